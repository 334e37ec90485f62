// normalize_text: the table of cases, the form of what it gives, and the
// whole-text pipeline it must agree with on every code point.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/naive_normalize.hpp"
#include "tallo/normalize.hpp"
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
