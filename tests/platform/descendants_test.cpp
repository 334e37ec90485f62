// The processes under the program end with it, a stopped one too, and no
// process outside its tree is touched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/descendants.hpp"
#include "support/child.hpp"

namespace tallo::platform {
namespace {

// Starts a process that runs `body` then ends; answers its number.
template <class F>
pid_t start(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

// The number another process wrote into `pipe`.
pid_t read_pid(int fd) {
  pid_t pid = 0;
  return ::read(fd, &pid, sizeof pid) == sizeof pid ? pid : 0;
}

void write_pid(int fd, pid_t pid) {
  if (::write(fd, &pid, sizeof pid) != sizeof pid) ::_exit(1);
}

// The state letter /proc gives `pid` (T: stopped), or '?' once it has gone.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Running, or stopped: not ended.
bool runs(pid_t pid) {
  const char state = state_of(pid);
  return state != '?' && state != 'Z' && state != 'X';
}

// As WebKit's page runs in its sandbox: a process (bubblewrap) that waits
// for its child (the page), which is stopped. Beside it, a process that
// started another and ended: that other one is no longer under the program.
TEST(Descendants, AreEndedStoppedOnesTooAndOnlyThey) {
  const std::string told = test::text_from_child([] {
    int pids[2];
    if (::pipe(pids) != 0) return std::string("no pipe");
    const pid_t sandbox = start([&] {
      const pid_t page = start([] { ::raise(SIGSTOP); });
      write_pid(pids[1], page);
      ::waitpid(page, nullptr, 0);
    });
    const pid_t page = read_pid(pids[0]);
    const pid_t starter = start([&] { write_pid(pids[1], start([] { ::pause(); })); });
    const pid_t outsider = read_pid(pids[0]);
    ::waitpid(starter, nullptr, 0);
    for (int i = 0; i < 1000 && state_of(page) != 'T'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (state_of(page) != 'T') return std::string("the page did not stop");

    std::string out = "signalled " + std::to_string(end_descendants(std::chrono::seconds(10)));
    int status = 0;
    const bool killed = ::waitpid(sandbox, &status, WNOHANG) == sandbox && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    out += killed ? ", the sandbox killed" : ", the sandbox left";
    out += runs(page) ? ", the page left" : ", the page ended";
    out += runs(outsider) ? ", the outsider left" : ", the outsider ended";
    ::kill(outsider, SIGKILL);
    return out;
  });
  EXPECT_EQ(told, "signalled 2, the sandbox killed, the page ended, the outsider left");
}

}  // namespace
}  // namespace tallo::platform
