// The program's own start: when the heap asks for huge pages, and what a
// restart leaves to wait for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/process.hpp"

namespace tallo::platform {
namespace {

TEST(HeapTuning, HugePagesAreAskedForWhereTheKernelWaitsToBeAskedAndGlibcWasToldNothing) {
  struct Case {
    const char* thp_enabled;
    const char* tunables;
    bool wanted;
  };
  const Case cases[] = {
      {"always [madvise] never", nullptr, true},
      {"always [madvise] never", "", true},
      {"always [madvise] never\n", nullptr, true},
      {"[always] madvise never", nullptr, false},  // given everywhere already
      {"always madvise [never]", nullptr, false},  // given nowhere
      {"", nullptr, false},                        // no such setting (no huge pages)
      {"always [madvise] never", "glibc.malloc.arena_max=2", false},  // the user's own settings stand
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heap_wants_huge_pages(c.thp_enabled, c.tunables), c.wanted) << c.thp_enabled << " / " << (c.tunables ? c.tunables : "none");
  }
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
// to wait for.
TEST(FormerChildren, AreWaitedForWhenTheyEndAndLaterOnesAreLeftToTheirStarter) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t ended = child_until_closed(nullptr);
  const pid_t running = child_until_closed(gate);
  ASSERT_GT(ended, 0);
  ASSERT_GT(running, 0);
  ::close(gate[0]);

  reap_former_children();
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
  int status = 0;
  ASSERT_EQ(::waitpid(later, &status, 0), later);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

}  // namespace
}  // namespace tallo::platform
