// The end signals, caught by a handler of our own: it only writes the
// signal's number to a pipe, the first signal's to the main loop's, any later
// one's to the thread that cuts the close short.
#include "end_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace tallo::platform {

namespace {

struct Caught {
  int number;
  const char* name;
};
constexpr std::array<Caught, 3> kEndSignals{{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};

// What the handler reads: lock-free atomics, safe in a signal handler. The
// pipes are set before the handlers are put in place and unset after they
// are taken off.
std::atomic<bool> g_in_use{false};
std::atomic<int> g_signals_seen{0};
std::atomic<int> g_first_write{-1};
std::atomic<int> g_second_write{-1};

void on_end_signal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  const int fd = g_signals_seen.fetch_add(1) == 0 ? g_first_write.load() : g_second_write.load();
  // Non-blocking: under a flood of signals a full pipe drops the rest.
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
  }
  errno = saved;
}

// A pipe whose ends are closed at exec; the write end never blocks, nor the
// read end unless `blocking_read`. False when none could be made.
bool make_pipe(int (&ends)[2], bool blocking_read) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  if (!blocking_read) ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  return true;
}

// The program ends by `number`, as it would have without our handler.
[[noreturn]] void end_by(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  ::_exit(128 + number);  // not reached: the default action ends the program
}

}  // namespace

EndSignals::EndSignals(std::function<void()> cut_short) : cut_short_(std::move(cut_short)) {
  if (g_in_use.exchange(true)) throw std::logic_error("the end signals are caught once at a time");
  int first[2], second[2];
  if (!make_pipe(first, false)) return;  // left to their default actions
  if (!make_pipe(second, true)) {
    ::close(first[0]);
    ::close(first[1]);
    return;
  }
  first_read_ = first[0];
  first_write_ = first[1];
  second_read_ = second[0];
  second_write_ = second[1];
  g_signals_seen = 0;
  g_first_write = first_write_;
  g_second_write = second_write_;
  cutter_ = std::thread([this] { wait_for_second(); });
  for (size_t i = 0; i < kEndSignals.size(); ++i) {
    struct sigaction& before = before_[i];
    if (::sigaction(kEndSignals[i].number, nullptr, &before) != 0) continue;
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = &on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    caught_[i] = ::sigaction(kEndSignals[i].number, &action, nullptr) == 0;
  }
}

EndSignals::~EndSignals() {
  for (size_t i = 0; i < kEndSignals.size(); ++i) {
    if (caught_[i]) ::sigaction(kEndSignals[i].number, &before_[i], nullptr);
  }
  if (cutter_.joinable()) {
    // A byte of its own ends the thread's wait, unless a second signal's
    // byte came first: that one is carried out.
    const unsigned char stop = 0;
    while (::write(second_write_, &stop, 1) < 0 && errno == EINTR) {
    }
    cutter_.join();
  }
  g_first_write = -1;
  g_second_write = -1;
  for (int fd : {first_read_, first_write_, second_read_, second_write_}) {
    if (fd >= 0) ::close(fd);
  }
  g_in_use = false;
}

const char* EndSignals::take_first_signal() const {
  unsigned char byte = 0;
  if (first_read_ < 0 || ::read(first_read_, &byte, 1) != 1) return nullptr;
  for (const Caught& c : kEndSignals) {
    if (c.number == byte) return c.name;
  }
  return nullptr;
}

void EndSignals::wait_for_second() {
  unsigned char byte = 0;
  ssize_t n;
  while ((n = ::read(second_read_, &byte, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1 || byte == 0) return;  // the close went its whole way
  cut_short_();
  end_by(byte);
}

}  // namespace tallo::platform
