// The end signals: the first is told to the main loop and ends nothing; the
// second ends what the program started, then the program, by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/end_signals.hpp"

namespace tallo::platform {
namespace {

void tell(int fd, const std::string& text) {
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
}

// Told by the process on `fd` until it closes it (it ends); killed after a
// minute without a word, a hang guard only.
std::string told_until_closed(int fd, pid_t pid) {
  std::string text;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) == 0) {
      ::kill(pid, SIGKILL);
      return text + " (hung)";
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

TEST(EndSignals, TheFirstIsToldTheSecondCutsTheCloseShortThenEndsTheProgramByItself) {
  int said[2];
  ASSERT_EQ(::pipe2(said, O_CLOEXEC), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(said[0]);
    EndSignals signals([&] { tell(said[1], "cut short; "); });
    ::kill(::getpid(), SIGTERM);
    pollfd first{signals.first_signal_fd(), POLLIN, 0};
    if (::poll(&first, 1, 60'000) != 1) ::_exit(2);
    const char* name = signals.take_first_signal();
    tell(said[1], std::string(name ? name : "none") + " told; ");
    ::kill(::getpid(), SIGINT);
    for (;;) ::pause();  // the second signal ends the program
  }
  ::close(said[1]);
  const std::string told = told_until_closed(said[0], program);
  ::close(said[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  EXPECT_EQ(told, "SIGTERM told; cut short; ");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
}

}  // namespace
}  // namespace tallo::platform
