#pragma once
// The signals that end a program, taken as a close request: a logout or a
// shutdown sends SIGTERM, Ctrl-C in a terminal SIGINT, a terminal that goes
// away SIGHUP. Each is the same close as the window's, so the commands
// already accepted are stored and the backup runs.
#include <glib.h>

#include <array>
#include <functional>

namespace tallo::platform {

class EndSignals {
 public:
  // `close` runs on the main loop when the first of the signals comes.
  explicit EndSignals(std::function<void()> close);
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // Watches each signal on the main loop, but one that was ignored when the
  // program started (nohup, a background job): that one stays ignored.
  void watch();
  // Watches none any more. Idempotent.
  void stop();

 private:
  struct Watch {
    EndSignals* owner;
    int number;
    const char* name;
    bool watched;  // false: ignored since the program started
    guint source;
  };
  static gboolean on_signal(gpointer watch);

  std::function<void()> close_;
  std::array<Watch, 3> watches_{};
};

}  // namespace tallo::platform
