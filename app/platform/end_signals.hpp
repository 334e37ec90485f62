#pragma once
// The signals that end a program: a logout or a shutdown sends SIGTERM,
// Ctrl-C in a terminal SIGINT, a terminal that goes away SIGHUP. They are
// caught from before the window is made until the processes the program
// started have ended: a signal that took its default action in between would
// end the program before them, and leave a stopped page with its sandbox
// behind.
//
// The first one is a close request, the same close as the window's (the
// commands already accepted are stored, the backup written): it is told
// through a descriptor that the main loop watches while the window is there.
// Once the window has gone the program is ending already, and it changes
// nothing. Whatever holds the close up (a long import, a hung disk), the next
// signal cuts it short at once, without the main loop: on a thread of its
// own, the processes the program started are ended, then the program ends by
// that signal.
#include <signal.h>

#include <array>
#include <functional>
#include <thread>

namespace tallo::platform {

class EndSignals {
 public:
  // Catches each of the signals from now on, but one that was ignored when
  // the program started (nohup, a background job): that one stays ignored.
  // `cut_short` runs at the second signal, on the thread that waits for it.
  // The handlers are the process's: one EndSignals at a time.
  explicit EndSignals(std::function<void()> cut_short);
  // Each signal back to what it was before; a second signal that came
  // before that is carried out first.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // Reads as ready once the first signal has come.
  int first_signal_fd() const { return first_read_; }
  // That first signal's name ("SIGTERM"), read from the descriptor once it
  // is ready; null before.
  const char* take_first_signal() const;

 private:
  void wait_for_second();

  std::function<void()> cut_short_;
  int first_read_ = -1, first_write_ = -1;    // the first signal, for the main loop
  int second_read_ = -1, second_write_ = -1;  // any later one, for the thread
  std::array<struct sigaction, 3> before_{};  // each signal's handling before
  std::array<bool, 3> caught_{};
  std::thread cutter_;
};

}  // namespace tallo::platform
