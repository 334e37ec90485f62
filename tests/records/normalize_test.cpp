// normalize_text, format_amount, format_day_offset, now_rfc3339 and the
// Unicode helpers.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/naive_normalize.hpp"
#include "tallo/display_formats.hpp"
#include "tallo/normalize.hpp"
#include "tallo/stamp.hpp"
#include "tallo/unicode_text.hpp"
#include "tallo/utf8.hpp"

using namespace tallo;

namespace {

// "[A-Z0-9]+( [A-Z0-9]+)*" or empty.
bool normalized_shape(const std::string& s) {
  if (s.empty()) return true;
  if (s.front() == ' ' || s.back() == ' ') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c == ' ' && s[i - 1] != ' ');
    if (!ok) return false;
  }
  return true;
}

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

TEST(NormalizeText, Table) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"", ""},
      {" -/. ", ""},
      {"  Caf\u00e9  du   Port ", "CAFE DU PORT"},
      {"L'Or\u00e9al", "L OREAL"},
      {"Pr\u00e9l\u00e8vement SEPA", "PRELEVEMENT SEPA"},
      {"Stra\u00dfe", "STRASSE"},
      {"STRA\u1E9EE", "STRA E"},  // capital sharp s has no ASCII form
      {"\u0152uvre", "UVRE"},
      {"Sm\u00f8rrebr\u00f8d", "SM RREBR D"},
      {"\uFB01nance", "FINANCE"},
      {"m\u00b2", "M2"},
      {"\u2116 12", "NO 12"},
      {"\u00bd", "1 2"},
      {"A\u00a0B", "A B"},
      {"A\u202fB", "A B"},
      {"FA-2026/0412", "FA 2026 0412"},
      {"--A--", "A"},
      // Marks dropped take no part in the walk.
      {"A\u0301B", "AB"},
      {"e\u0301\u0300\u0327", "E"},
      {"\u0301abc", "ABC"},
      // Hangul splits into jamo, which are not ASCII.
      {"x\uAC00y", "X Y"},
      // Language-independent upper case: i is always I, dotless i too.
      {"istanbul \u0131", "ISTANBUL I"},
      {"\u0130", "I"},  // capital I with dot: I + combining dot above
      {"\u00c6ther \u00e6", "THER"},
      {"\u0141\u00f3d\u017a", "ODZ"},  // Ł has no decomposition
      {"\u0391\u03b8\u03ae\u03bd\u03b1", ""},  // Greek: all separators
      {"\u041c\u043e\u0441\u043a\u0432\u0430 2026", "2026"},
      {"\u3389", "KCAL"},  // expansion: longer than its UTF-8 input
      {"\uFF21\uFF22\uFF23\uFF11", "ABC1"},  // full-width forms
      {"\u2460\u2461", "12"},                 // circled digits
      {"\u0661\u0662", ""},                   // Arabic-Indic digits are not ASCII digits
      {"50\u20ac", "50"},
      {"12,50\u00a0\u20ac", "12 50"},
      {"\u00ab\u00a0Caf\u00e9\u00a0\u00bb", "CAFE"},
      {"C\u2019est", "C EST"},
      {"\u01c4", "DZ"},  // DŽ → D Z caron
      {"\u2167", "VIII"},
      {"\u1E9B\u0323", "S"},  // long s with dot above and dot below
      {"\U0001D400\U0001D7CE", "A0"},  // mathematical bold A and bold digit zero
      {"\xff" "A\xc3", "A"},              // ill-formed bytes: separators
      {"A\xc3" "B", "A B"},
      {"A\xe2\x82" "B", "A B"},
      {"A\xed\xa0\x80" "B", "A B"},       // encoded surrogate
      {"A\xc0\xaf" "B", "A B"},           // overlong
      {"A\xf4\x90\x80\x80" "B", "A B"},   // past U+10FFFF
      {"\xc3" "\xa9", "E"},
      {"\t\n\r", ""},
      {"abc123XYZ", "ABC123XYZ"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(normalize_text(r.in), r.out) << r.in;
    EXPECT_EQ(test::naive_normalize(r.in), r.out) << "reference: " << r.in;
  }
}

TEST(NormalizeText, OutputAlphabet) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    for (int k = 0; k < 12; ++k) s += static_cast<char>(rng() & 0xFF);
    EXPECT_TRUE(normalized_shape(normalize_text(s))) << normalize_text(s);
  }
}

// Per character, one pass, against the whole-text pipeline.
TEST(NormalizeText, MatchesWholeTextPipelineOnEveryCodePoint) {
  std::string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one = "a";
    utf8::append(one, c);
    one += "b";
    ASSERT_EQ(normalize_text(one), test::naive_normalize(one)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(NormalizeText, MatchesWholeTextPipelineOnRandomTexts) {
  // Random mixes of ASCII, Latin, combining marks, punctuation, Hangul,
  // compatibility characters and ill-formed bytes.
  const std::vector<char32_t> pool = {
      'a',    'Z',    '5',    ' ',    '-',    '/',    '\'',   0xE9,   0xC0,   0xDF,   0x1E9E, 0x152,  0x153,
      0xF8,   0x301,  0x300,  0x327,  0x323,  0x345,  0x1F80, 0x390,  0x3B0,  0x587,  0xFB01, 0xFB03, 0xB2,
      0x2116, 0xBD,   0xA0,   0x202F, 0x2019, 0x20AC, 0xAC00, 0xD4DB, 0x1100, 0x1161, 0x3389, 0x131,  0x130,
      0x149,  0x1F0,  0x1E96, 0x1E9A, 0x3C3,  0x3C2,  0x1C4,  0x1C5,  0x2167, 0xFF41, 0x1D400, 0x10428, 0x0F73,
      0x0F75, 0x0F81, 0x1D15E, 0x1D160, 0xFDFA, 0x3250, 0x33FF, 0x2474, 0x2488, 0x1F100, 0x1F12A};
  std::mt19937_64 rng(2026);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    int len = static_cast<int>(rng() % 16);
    for (int k = 0; k < len; ++k) {
      if (rng() % 20 == 0) {
        s += static_cast<char>(0x80 + rng() % 0x80);  // stray byte
      } else {
        utf8::append(s, pool[rng() % pool.size()]);
      }
    }
    ASSERT_EQ(normalize_text(s), test::naive_normalize(s)) << s;
  }
}

TEST(FormatAmount, Table) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"0", "0,00 \u20ac"},
      {"5", "5,00 \u20ac"},
      {"100", "100,00 \u20ac"},
      {"1000", "1\u202f000,00 \u20ac"},
      {"999.995", "1\u202f000,00 \u20ac"},
      {"2.675", "2,68 \u20ac"},
      {"-0.005", "0,00 \u20ac"},
      {"-0.004", "0,00 \u20ac"},
      {"1234.5", "1\u202f234,50 \u20ac"},
      {"-1234567.891", "\u22121\u202f234\u202f567,89 \u20ac"},
      {"0.125", "0,12 \u20ac"},
      {"0.135", "0,14 \u20ac"},
      {"-12.3", "\u221212,30 \u20ac"},
      {"0.01", "0,01 \u20ac"},
      {"123456", "123\u202f456,00 \u20ac"},
      {"-0", "0,00 \u20ac"},
      {"79228162514264337593543950335",
       "79\u202f228\u202f162\u202f514\u202f264\u202f337\u202f593\u202f543\u202f950\u202f335,00 \u20ac"},
  };
  for (const Row& r : rows) EXPECT_EQ(format_amount(*Decimal::parse(r.in)), r.out) << r.in;
  // The blank before "€" is an ordinary U+0020.
  EXPECT_EQ(format_amount(Decimal{}).substr(4), " \u20ac");
  EXPECT_EQ(format_amount(*Decimal::from_double(2.675)), "2,67 \u20ac");  // binary 2.67499…
}

TEST(FormatDayOffset, Table) {
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  struct Row {
    int64_t in;
    const char* out;
  };
  const Row rows[] = {
      {0, "J"},
      {1, "J+1"},
      {4, "J+4"},
      {-2, "J\u22122"},
      {-15, "J\u221215"},
      {max, "J+9223372036854775807"},
      {min, "J\u22129223372036854775808"},
      {min + 1, "J\u22129223372036854775807"},
  };
  for (const Row& r : rows) EXPECT_EQ(format_day_offset(r.in), r.out) << r.in;
  EXPECT_EQ(format_day_offset(-2).find('-'), std::string::npos);
}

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

TEST(UnicodeHelpers, WhiteSpace) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000', U'\u200a',
                     U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
    EXPECT_TRUE(is_white_space(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {U'a', U'\0', U'\u200b', U'\ufeff', U'\u180e', U'_', char32_t{0x110000}})
    EXPECT_FALSE(is_white_space(c)) << static_cast<uint32_t>(c);
}

TEST(UnicodeHelpers, Trim) {
  EXPECT_EQ(trim_white_space("  a b  "), "a b");
  EXPECT_EQ(trim_white_space("\u00a0\u202f x \u3000\t"), "x");
  EXPECT_EQ(trim_white_space(" \u00a0 "), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space("\xc3 x \xc3"), "\xc3 x \xc3");  // ill-formed bytes are not white space
  EXPECT_EQ(trim_white_space_start("\u202f x \u00a0"), "x \u00a0");
  EXPECT_EQ(trim_white_space("caf\u00e9\u00a0"), "caf\u00e9");
}

TEST(UnicodeHelpers, UpperFull) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"abc", "ABC"},
      {"stra\u00dfe", "STRASSE"},
      {"\uFB01n", "FIN"},
      {"istanbul", "ISTANBUL"},  // never Turkish rules
      {"\u0131", "I"},
      {"caf\u00e9", "CAF\u00c9"},
      {"\u0149", "\u02bcN"},
      {"\u1f80", "\u1f08\u0399"},
      {"\xff" "a", "\uFFFD" "A"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(upper_full(r.in), r.out) << r.in;
}

TEST(UnicodeHelpers, RootLocaleWhateverTheProcessLocale) {
  // With the process locale (a NULL locale), Turkish rules would turn "i"
  // into "\u0130", which is no ASCII letter.
  const std::string saved = uloc_getDefault();
  UErrorCode err = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &err);
  ASSERT_TRUE(U_SUCCESS(err));
  const std::string upper = upper_full("istanbul \u00ee\u0131");
  const std::string norm = normalize_text("istanbul \u00ee\u0131 \u012f");
  err = U_ZERO_ERROR;
  uloc_setDefault(saved.c_str(), &err);
  EXPECT_EQ(upper, "ISTANBUL \u00ceI");
  EXPECT_EQ(norm, "ISTANBUL II I");
}
