// The program's own start: when the heap asks for huge pages.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tallo::platform
