// Amounts and day offsets as the French texts show them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tallo/display_formats.hpp"

using namespace tallo;

// Tables pair each input with its exact French text for two formatters, one for decimal amounts
// and one for signed day offsets. Amounts round to two decimals with ties going to the even digit:
// 0.125 gives 0,12 while 0.135 gives 0,14. U+202F separates the thousands, U+2212 marks negatives,
// and a result that rounds to zero loses its sign.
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
  // The double lies just below the tie and rounds down, whereas the text "2.675" in the table is
  // an exact tie and gives 2,68.
  EXPECT_EQ(format_amount(*Decimal::from_double(2.675)), "2,67 \u20ac");  // binary 2.67499…
}

TEST(FormatDayOffset, Table) {
  // Negating this value overflows int64_t, so its digits need another route.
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
