// The processes under the program end with it, a stopped one too, and no
// process outside its tree is touched, nor the children it had at its start,
// which are waited for when they end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

    std::string out = "signalled " + std::to_string(end_descendants(InheritedChildren{}, std::chrono::seconds(10)));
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

// A launcher's shell that started a process, then this program in its place
// (`sleep 600 & exec tallimo`): that process, and the one it started in turn,
// were the program's before it started anything. They are left alone; the
// process the program started itself is ended.
TEST(Descendants, ThoseInheritedAtTheStartAreLeftWithAllUnderThem) {
  const std::string told = test::text_from_child([] {
    int pids[2];
    if (::pipe(pids) != 0) return std::string("no pipe");
    const pid_t launched = start([&] {
      const pid_t under = start([] { ::pause(); });
      write_pid(pids[1], under);
      ::waitpid(under, nullptr, 0);
    });
    const pid_t under = read_pid(pids[0]);
    const InheritedChildren inherited = InheritedChildren::adopt();
    const pid_t own = start([] { ::pause(); });

    std::string out = "signalled " + std::to_string(end_descendants(inherited, std::chrono::seconds(10)));
    out += runs(launched) ? ", the inherited one left" : ", the inherited one ended";
    out += runs(under) ? ", the one under it left" : ", the one under it ended";
    int status = 0;
    const bool killed = ::waitpid(own, &status, WNOHANG) == own && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    out += killed ? ", its own killed" : ", its own left";
    ::kill(under, SIGKILL);
    ::kill(own, SIGKILL);
    return out;
  });
  EXPECT_EQ(told, "signalled 1, the inherited one left, the one under it left, its own killed");
}


// A child that ends once the write end of `gate` is closed; at once
// without a gate.
pid_t child_until_closed(const int* gate) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (gate != nullptr) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  return pid;
}

// After a restart, the program image inherits the processes its former image
// started: each is waited for when it ends, whether it had ended already or
// ends later. A process the new image starts afterwards stays its starter's
// to wait for. Once waited for, a number is no longer an inherited child's.
TEST(InheritedChildren, AreWaitedForWhenTheyEndAndLaterOnesAreLeftToTheirStarter) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t ended = child_until_closed(nullptr);
  const pid_t running = child_until_closed(gate);
  ASSERT_GT(ended, 0);
  ASSERT_GT(running, 0);
  ::close(gate[0]);

  const InheritedChildren inherited = InheritedChildren::adopt();
  const pid_t later = ::fork();
  if (later == 0) ::_exit(3);
  ASSERT_GT(later, 0);
  ::close(gate[1]);  // the running one ends now

  // A child ended but not waited for still answers signals: only waiting
  // for it makes it go.
  const auto gone = [](pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(gone(ended) && gone(running)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone(ended)) << "the child that had ended was waited for";
  EXPECT_TRUE(gone(running)) << "the child that ended later was waited for";
  EXPECT_FALSE(inherited.includes(ended) || inherited.includes(running)) << "their numbers are free for others";
  int status = 0;
  ASSERT_EQ(::waitpid(later, &status, 0), later);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

}  // namespace
}  // namespace tallo::platform
