// Amounts read from texts (French and English forms) and from cells.
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tallo/import.hpp"

using namespace tallo;
using namespace tallo::import;

namespace {

// The decimal's text keeps its scale: "45.2" and "45.20" are told apart.
std::string shown(const std::optional<Decimal>& d) { return d ? d->to_string() : "absent"; }

TEST(ParseAmount, FrenchAndEnglishForms) {
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"1\u202F234,56\u00A0€", "1234.56"},
      {"1\u00A0234,56 €", "1234.56"},
      {"1 234,56", "1234.56"},
      {"-45,20", "-45.20"},
      {"45,2", "45.2"},
      {"12", "12"},
      {"1.234,56", "1234.56"},
      {"1,234.56", "1234.56"},
      {"1.234.567,8", "1234567.8"},
      {"1.234", "1234"},
      {"1.234.567", "1234567"},
      {"-1.234", "-1234"},
      {"0.500", "500"},
      {"12.50", "12.50"},
      {"1234.567", "1234.57"},
      {"1.2345", "1.23"},
      {"12,345", "12.34"},
      {"12,355", "12.36"},
      {"0,125", "0.12"},
      {"0,135", "0.14"},
      {"0,1251", "0.13"},
      {"9,995", "10.00"},
      {"12,500", "12.50"},
      {"1,234,567", "absent"},
      {"(12,50)", "-12.50"},
      {"(-5)", "5"},
      {"(12,50", "12.50"},
      {"12)", "12"},
      {"((7))", "-7"},
      {"()", "absent"},
      {"-(5)", "absent"},
      {"12 EUR", "12"},
      {"12eur", "12"},
      {"€12", "12"},
      {"EUR 1 250,00", "1250.00"},
      {"12 Eur", "absent"},
      {"EEURUR", "absent"},
      {"+7", "7"},
      {"1,5e3", "1500"},
      {"1.23E+05", "123000"},
      {"2E-2", "0.02"},
      {"1.5e-3", "0.00"},
      {"5.", "5"},
      {".5", "0.5"},
      {"", "absent"},
      {"   ", "absent"},
      {"€", "absent"},
      {"45,20-", "absent"},
      {"\u221245,20", "absent"},
      {"--5", "absent"},
      {"1.2.3,4.5", "absent"},
      {"abc", "absent"},
      {"inf", "absent"},
      {"nan", "absent"},
      {"1e", "absent"},
      {"e5", "absent"},
      {"0x10", "absent"},
      {"1_000", "absent"},
      {"\xff", "absent"},
      {"1\xE2\x80 234", "absent"},  // a cut U+202F is no blank: its bytes stay
      {"1e999999999", "absent"},
      {"1e-999999999", "0.00"},
      {"0e999999999", "0"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"79228162514264337593543950336", "absent"},
      {"-0", "0"},
      {"+0,5", "0.5"},
      {"007", "7"},
      {"12.5", "12.5"},
      {"12.", "12"},
      {",5", "0.5"},
      {"1,2,3", "absent"},
      {"12345678901234567890123456", "12345678901234567890123456"},
      {"0.000", "0"},  // groups of three after a point are thousands
      {"0,000", "0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(parse_amount(c.text)), c.value) << c.text;
}

TEST(ParseAmount, PlainTextsReadAsWithBlanks) {
  // Plain amounts ("1234,56", "-45.2", "500") take a shorter road; a leading
  // blank sends the same text down the general one. Both must give the same
  // value and the same scale, whatever the separator and digit count.
  const char* texts[] = {"0",      "-0",      "+0",     "7",        "+7",      "-7",      "007",
                         "12,5",   "12.5",    "-12,50", "-12.50",   "0,00",    "-0,00",   "0.05",
                         "1.234",  "-1.234",  "1,234",  "12,345",   "12.345",  "1.2345",  "0.500",
                         "12,",    "12.",     ",5",     ".5",       "1,2",     "99,99",   "100.00",
                         "-",      "+",       ",",      ".",        "1..2",    "1,,2",    "12,3a",
                         "12345678901234567890123456",  "12345678901234567890123456,99",
                         "123456789012345678901234567", "1234567890123456789012345678,9"};
  for (const char* t : texts)
    EXPECT_EQ(shown(parse_amount(t)), shown(parse_amount(std::string(" ") + t))) << t;
}

TEST(ParseAmount, HugeExponentCostsNothing) {
  // A long run of digits with a far exponent either way must stay cheap.
  std::string many(100000, '9');
  EXPECT_EQ(shown(parse_amount("0," + many)), "1.00");
  EXPECT_EQ(shown(parse_amount(many + "e-99999999999999999999")), "0.00");
  EXPECT_EQ(shown(parse_amount(many)), "absent");
}

TEST(CellAmount, NumbersFromTheirBinaryValue) {
  struct Case {
    double x;
    const char* value;
  } cases[] = {
      {12.0, "12"},
      {12.5, "12.5"},
      {12.34, "12.34"},
      {0.125, "0.12"},
      {0.375, "0.38"},
      {2.675, "2.67"},
      {-45.2, "-45.20"},  // binary value just above -45.2: rounded, so two digits
      {1e30, "absent"},
      {-1e30, "absent"},
      {std::numeric_limits<double>::quiet_NaN(), "absent"},
      {std::numeric_limits<double>::infinity(), "absent"},
      {1e-30, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(cell_amount(Cell::of_number(c.x))), c.value) << c.x;
}

TEST(CellAmount, OtherCells) {
  EXPECT_EQ(shown(cell_amount(Cell::of_text(" 1 234,50 "))), "1234.50");
  EXPECT_EQ(shown(cell_amount(Cell::empty())), "absent");
  EXPECT_EQ(shown(cell_amount(Cell::of_date(Date{std::chrono::year{2024}, std::chrono::month{1}, std::chrono::day{1}}))),
            "absent");
}

}  // namespace
