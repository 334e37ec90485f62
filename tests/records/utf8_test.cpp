// UTF-8 checked, repaired and decoded.
#include "tallo/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tallo;

// Defined above kCases because both are initialised at run time, in the order they stand in the
// file, and the rows build their expected texts from R.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  const char* what;
  std::string in;
  // E2 82 followed by C3 is the start of a possible sequence, so the two bytes give one U+FFFD; in
  // ED A0 80 no sequence continues ED with A0, so each byte gives its own.
  std::string repaired;      // each maximal ill-formed subpart → one U+FFFD
  size_t valid_prefix;       // bytes before the first ill-formed one
  std::vector<int32_t> code;  // what next() reads, -1 for each ill-formed subpart
};

// In a new row, a \x escape swallows every hex digit after it: text following such a byte must not
// begin with 0-9, a-f or A-F unless the literal is split.
const Case kCases[] = {
    {"empty", "", "", 0, {}},
    {"ASCII past the eight-byte stride", "Virement SEPA 42", "Virement SEPA 42", 16,
     {'V', 'i', 'r', 'e', 'm', 'e', 'n', 't', ' ', 'S', 'E', 'P', 'A', ' ', '4', '2'}},
    {"one to four bytes", "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", 10,
     {0x41, 0xE9, 0x20AC, 0x1D11E}},
    {"edges", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 10,
     {0x7F, 0x80, 0xFFFF, 0x10FFFF}},
    {"stray continuation bytes", "a\x80\xBFz", "a" + R + R + "z", 1, {'a', -1, -1, 'z'}},
    {"Latin-1 byte", "Caf\xE9", "Caf" + R, 3, {'C', 'a', 'f', -1}},
    {"truncated at the end", "x\xE2\x82", "x" + R, 1, {'x', -1}},
    {"truncated four-byte before ASCII", "\xF0\x9D\x84z", R + "z", 0, {-1, 'z'}},
    {"truncated then a new lead", "\xE2\x82\xC3\xA9", R + "\xC3\xA9", 0, {-1, 0xE9}},
    {"overlong two-byte", "\xC0\xAF", R + R, 0, {-1, -1}},
    {"overlong three-byte", "\xE0\x80\xAF", R + R + R, 0, {-1, -1, -1}},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", R + R + R + R, 0, {-1, -1, -1, -1}},
    {"surrogate", "\xED\xA0\x80", R + R + R, 0, {-1, -1, -1}},
    {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, 0, {-1, -1, -1, -1}},
    {"lead bytes that never start a sequence", "\xF5\x80\xFF", R + R + R, 0, {-1, -1, -1}},
    {"bad byte after ASCII stride", "abcdefgh\xFFij", "abcdefgh" + R + "ij", 8,
     {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', -1, 'i', 'j'}},
};

TEST(Utf8, CheckRepairAndDecode) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8::valid_prefix(c.in), c.valid_prefix);
    // A text is valid when its valid prefix is all of it; the empty text is, with 0 == 0.
    EXPECT_EQ(utf8::is_valid(c.in), c.valid_prefix == c.in.size());
    EXPECT_EQ(utf8::to_valid(c.in), c.repaired);
    // Starting from "<" shows that append_valid keeps what the string already holds.
    std::string appended = "<";
    utf8::append_valid(appended, c.in);
    EXPECT_EQ(appended, "<" + c.repaired);

    // next() and sequence() step over the same units; re-encoding what next()
    // reads gives the repaired text back.
    std::vector<int32_t> code;
    std::string encoded;
    for (size_t i = 0; i < c.in.size();) {
      // Read before next(), which moves i. The length is negative for an ill-formed subpart: E2 82
      // C3 A9 gives -2, then 2, and i goes 0, 2, 4.
      const int len = utf8::sequence(c.in, i);
      const size_t before = i;
      code.push_back(utf8::next(c.in, i));
      EXPECT_EQ(i - before, static_cast<size_t>(len < 0 ? -len : len)) << "at byte " << before;
      EXPECT_EQ(code.back() < 0, len < 0) << "at byte " << before;
      // A -1 is no code point to encode, so the replacement is added by hand.
      if (code.back() < 0) encoded += R;
      else utf8::append(encoded, static_cast<char32_t>(code.back()));
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(encoded, c.repaired);
  }
}

}  // namespace
