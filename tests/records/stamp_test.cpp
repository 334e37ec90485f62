// The stamps of records: now_rfc3339, and how stamps compare and follow each
// other, whatever text a colleague's file holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tallo/stamp.hpp"

using namespace tallo;

namespace {

// "YYYY-MM-DDTHH:MM:SS.mmmZ"
bool stamp_shape(const std::string& s) {
  const std::string pattern = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (s.size() != pattern.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (pattern[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != pattern[i]) return false;
  }
  return true;
}

}  // namespace

TEST(NowRfc3339, ShapeAndOrder) {
  std::string prev = now_rfc3339();
  for (int i = 0; i < 200; ++i) {
    std::string s = now_rfc3339();
    EXPECT_EQ(s.size(), 24u);
    EXPECT_TRUE(stamp_shape(s)) << s;
    EXPECT_LE(prev, s);  // text order is time order
    prev = s;
  }
}

TEST(NowRfc3339, IsUtcWhateverTheLocalZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
  tzset();
  std::string a = now_rfc3339();
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  std::string b = now_rfc3339();
  EXPECT_EQ(a.back(), 'Z');
  // Taken moments apart: same hour (barring an hour change in between).
  EXPECT_EQ(a.substr(0, 13), b.substr(0, 13));
}

// Valid stamps, earliest first; the stamps of one group are the same instant.
TEST(StampBefore, ValidStampsCompareAsInstants) {
  const std::vector<std::vector<std::string>> groups = {
      {"1970-01-01T00:00:00Z", "1970-01-01T01:00:00+01:00"},
      {"2024-02-29T00:00:00Z"},
      {"2026-10-01T09:59:59.999999999999Z"},
      {"2026-10-01T10:00:00Z", "2026-10-01T12:00:00+02:00", "2026-10-01T10:00:00.000Z", "2026-10-01t10:00:00z",
       "2026-10-01T07:30:00-02:30"},
      {"2026-10-01T10:00:00.0001Z"},
      {"2026-10-01T10:00:00.001Z", "2026-10-01T10:00:00.00100Z", "2026-10-01T12:00:00.001+02:00"},
      {"2026-10-01T10:00:00.01Z"},
      {"2026-10-01T10:00:00.5Z", "2026-10-01T11:00:00.500+01:00"},
      {"2026-10-01T11:00:00.500Z"},
      {"2026-10-01T23:59:60Z", "2026-10-02T00:00:00Z"},  // a leap second counts as the next one
      {"2026-10-01T23:30:00-01:00"},
      {"9999-12-31T23:59:59Z"},
  };
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = 0; j < groups.size(); ++j) {
      for (const std::string& a : groups[i]) {
        for (const std::string& b : groups[j]) EXPECT_EQ(stamp_before(a, b), i < j) << a << " before " << b;
      }
    }
  }
}

TEST(StampBefore, TextsThatAreNoStampComeFirst) {
  const std::string invalid[] = {"~", "", "2026-10-01", "2026-10-01T12:00:00", "2026-10-01T12:00:00.000",
                                 "2026-10-01 12:00:00Z", "2026-10-01T12:00Z", "2026-02-29T00:00:00Z",
                                 "2026-10-01T24:00:00Z", "2026-10-01T12:60:00Z", "2026-10-01T12:00:61Z",
                                 "2026-10-01T12:00:00.Z", "2026-10-01T12:00:00+0200", "2026-10-01T12:00:00+24:00",
                                 "2026-10-01T12:00:00Z ", " 2026-10-01T12:00:00Z", "2026-1-01T12:00:00Z",
                                 "+2026-10-01T12:00:00Z", "2026-10-01T12:00:00\u00b9Z", "2026-10-01T12:00:00ZZ"};
  const std::string valid[] = {"0000-01-01T00:00:00Z", "2026-10-01T12:00:00Z", "2026-10-01T12:00:00.5-01:00"};
  for (const std::string& bad : invalid) {
    for (const std::string& good : valid) {
      EXPECT_TRUE(stamp_before(bad, good)) << '"' << bad << "\" before " << good;
      EXPECT_FALSE(stamp_before(good, bad)) << good << " before \"" << bad << '"';
    }
  }
  // Between two of them, byte order (a prefix comes first), as before.
  EXPECT_TRUE(stamp_before("", "~"));
  EXPECT_FALSE(stamp_before("~", ""));
  EXPECT_TRUE(stamp_before("2026-10-01", "2026-10-01T12:00:00"));
  EXPECT_TRUE(stamp_before("2026-10-01T12:00:00", "2026-10-01T12:00:00.000"));
  EXPECT_FALSE(stamp_before("~", "~"));
}

TEST(StampAfter, TheLaterOfNowAndTheMillisecondAfterTheReplacedStamp) {
  using namespace std::chrono;
  const sys_time<milliseconds> now = sys_days(year(2026) / 10 / 3) + hours(8) + minutes(15) + milliseconds(30250);
  const std::string now_text = "2026-10-03T08:15:30.250Z";
  struct Row {
    std::string replaced;
    std::string out;
  } rows[] = {
      // A copy stamped before now: now, as any change.
      {"2026-10-03T08:15:30.249Z", now_text},
      {"2026-10-01T10:00:00+02:00", now_text},
      {"1970-01-01T00:00:00Z", now_text},
      // Stamped now, or later: the millisecond after it.
      {now_text, "2026-10-03T08:15:30.251Z"},
      {"2026-10-03T08:15:30.2509Z", "2026-10-03T08:15:30.251Z"},
      {"2026-10-03T08:15:30.25Z", "2026-10-03T08:15:30.251Z"},
      {"2026-10-03T10:15:30.250+02:00", "2026-10-03T08:15:30.251Z"},
      {"2026-10-03T08:15:59.999Z", "2026-10-03T08:16:00.000Z"},
      {"2026-10-03t08:15:31.5z", "2026-10-03T08:15:31.501Z"},
      {"2026-12-31T23:59:60Z", "2027-01-01T00:00:00.001Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59.001Z"},
      {"9999-12-31T23:59:59.998Z", "9999-12-31T23:59:59.999Z"},
      {"9999-12-31T23:59:59.9989999Z", "9999-12-31T23:59:59.999Z"},
      // No millisecond of the form comes after these: the latest of the
      // form, or the copy's own stamp when it is later still (a tie).
      {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59.999Z"},
      {"9999-12-31T23:59:59.99900Z", "9999-12-31T23:59:59.999Z"},
      {"9999-12-31T23:59:59.9991Z", "9999-12-31T23:59:59.9991Z"},
      {"9999-12-31T23:59:60Z", "9999-12-31T23:59:60Z"},
      {"9999-12-31T23:59:59.999-23:59", "9999-12-31T23:59:59.999-23:59"},
      // No stamp: now.
      {"", now_text},
      {"~", now_text},
      {"9999-12-31T23:59:59", now_text},
      {"99999-12-31T23:59:59Z", now_text},
      {"2026-02-29T00:00:00Z", now_text},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.replaced);
    const std::string out = stamp_after(r.replaced, now);
    EXPECT_EQ(out, r.out);
    // Never before the copy it replaces; strictly after it whenever it can be.
    EXPECT_FALSE(stamp_before(out, r.replaced));
    if (out != r.replaced && out != "9999-12-31T23:59:59.999Z") {
      EXPECT_TRUE(stamp_before(r.replaced, out));
    }
  }
  // Without a clock given, the system's.
  const std::string before = now_rfc3339();
  const std::string out = stamp_after("2000-01-01T00:00:00.000Z");
  EXPECT_TRUE(stamp_shape(out)) << out;
  EXPECT_LE(before, out);
  EXPECT_LE(out, now_rfc3339());
}
