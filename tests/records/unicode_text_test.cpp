// White space and full upper case, by Unicode's rules and the root locale.
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdint>
#include <string>

#include "tallo/normalize.hpp"
#include "tallo/unicode_text.hpp"

using namespace tallo;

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
