// Versions as semantic versioning orders them, and the texts that are none.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "platform/semver.hpp"

namespace tallo::platform {
namespace {

TEST(SemVer, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const char* ordered[] = {"0.9.9",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.1",
                           "1.9.0",        "1.10.0",        "2.0.0-0",      "2.0.0-1",          "2.0.0-a",
                           "2.0.0"};
  // Only neighbours are compared. Among them, beta.2 before beta.11 and 1.9.0 before 1.10.0 need
  // numbers compared as numbers, since as text "11" sorts before "2".
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    // Stops the test here if either text fails to parse, as the next lines dereference both.
    ASSERT_TRUE(a && b);
    EXPECT_LT(compare_semver(*a, *b), 0);
    EXPECT_GT(compare_semver(*b, *a), 0);
    EXPECT_EQ(compare_semver(*a, *a), 0);
  }
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a.1"), *parse_semver("1.0.0+b")), 0) << "build metadata is ignored";
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0-rc.1+x"), *parse_semver("1.0.0-rc.1")), 0);
}

TEST(SemVer, MalformedVersionsAreRefused) {
  // The last text has a major number of twenty nines, beyond the largest 64-bit value, so it must
  // be refused and not wrapped.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                           "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", "1.2.3-é", " 1.2.3", "1.2.-3", "99999999999999999999.0.0"}) {
    EXPECT_EQ(parse_semver(text), std::nullopt) << text;
  }
  // These sit just inside the rules: "0a" may begin with a zero because it is not a number, and
  // build metadata such as "001" may too.
  for (const char* text : {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-x-y", "1.2.3+001", "1.2.3-rc.1+build.5"}) {
    EXPECT_NE(parse_semver(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace tallo::platform
