// Cells as texts and dates: numbers shown as texts, date texts accepted and refused, Excel serial
// dates.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/dates.hpp"
#include "tallo/import.hpp"

using namespace tallo;
using namespace tallo::import;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

namespace {

using test::ymd;

// Pins down how a cell becomes text and how it becomes a date. Most checks run through tables of
// inputs and expected results, with the input streamed into the failure message. For dates, a
// number goes through the serial window that excel_serial_date tests alone, a text follows
// parse_date_text, and a date cell comes back as it is. Refusals show as nullopt, so an unreadable
// cell and an empty one look the same to the caller.
TEST(CellText, Numbers) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {1234.0, "1234"},
      {-3.0, "-3"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {1234.5, "1234.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {1e20, "9223372036854775807"},
      {-1e20, "-9223372036854775808"},
      {9223372036854775808.0, "9223372036854775807"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {std::numeric_limits<double>::max(), "9223372036854775807"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Whole numbers print as 64-bit integers clamped to their range: 9223372036854775808.0 is one
  // above the largest, so it prints as 9223372036854775807. That path also turns -0.0 into 0.
  for (const auto& c : cases) EXPECT_EQ(cell_text(Cell::of_number(c.x)), c.text) << c.x;
  // The smallest subnormal in fixed notation: long, but exact and round-trips.
  std::string tiny = cell_text(Cell::of_number(std::numeric_limits<double>::denorm_min()));
  // A leading "0." rules out exponent notation, which would start with the digit 5 and an e.
  EXPECT_EQ(tiny.substr(0, 2), "0.");
  EXPECT_EQ(std::strtod(tiny.c_str(), nullptr), std::numeric_limits<double>::denorm_min());
}

TEST(CellText, TextsDatesAndEmpty) {
  EXPECT_EQ(cell_text(Cell::of_text("  Loyer\u00A0")), "Loyer");
  // Unicode blanks are trimmed at both ends, but the two spaces between a and b stay.
  EXPECT_EQ(cell_text(Cell::of_text("\u202F\u3000a  b\t\n")), "a  b");
  EXPECT_EQ(cell_text(Cell::of_text("")), "");
  EXPECT_EQ(cell_text(Cell::empty()), "");
  EXPECT_EQ(cell_text(Cell::of_date(ymd(2024, 1, 1))), "01/01/2024");
  EXPECT_EQ(cell_text(Cell::of_date(ymd(2024, 3, 5))), "05/03/2024");
  // The year is padded to four digits, so 987 gives 0987.
  EXPECT_EQ(cell_text(Cell::of_date(ymd(987, 12, 31))), "31/12/0987");
}

TEST(CellDate, ByVariant) {
  EXPECT_EQ(cell_date(Cell::of_number(25000)), ymd(1968, 6, 11));
  // The fraction is the time of day: 45292.75 is 18:00 on 1 January 2024, and only the day is
  // kept.
  EXPECT_EQ(cell_date(Cell::of_number(45292.75)), ymd(2024, 1, 1));
  EXPECT_EQ(cell_date(Cell::of_number(19999.99)), std::nullopt);
  EXPECT_EQ(cell_date(Cell::of_number(std::nan(""))), std::nullopt);
  EXPECT_EQ(cell_date(Cell::of_text("45292")), std::nullopt);  // a text is never a serial
  EXPECT_EQ(cell_date(Cell::of_text(" 15/01/2024 ")), ymd(2024, 1, 15));
  EXPECT_EQ(cell_date(Cell::of_date(ymd(2026, 10, 3))), ymd(2026, 10, 3));
  EXPECT_EQ(cell_date(Cell::empty()), std::nullopt);
}

TEST(ParseDateText, AcceptedAndRefused) {
  struct Case {
    const char* text;
    std::optional<Date> date;
  } cases[] = {
      {"15/01/2024", ymd(2024, 1, 15)},
      {"15.01.2024", ymd(2024, 1, 15)},
      {"15-01-2024", ymd(2024, 1, 15)},
      {"15/01.2024", ymd(2024, 1, 15)},
      {"15/01/24", ymd(2024, 1, 15)},
      {"1/2/3", ymd(2003, 2, 1)},
      {"1/2/00", ymd(2000, 2, 1)},
      {"1/2/0024", ymd(2024, 2, 1)},
      {"2024-01-15", ymd(2024, 1, 15)},
      {"2024/1/5", ymd(2024, 1, 5)},
      {"2024.01.15", ymd(2024, 1, 15)},
      {"2024-01-15T10:30:00", ymd(2024, 1, 15)},
      {"15/01/2024 10:30", ymd(2024, 1, 15)},
      {"+15/01/2024", ymd(2024, 1, 15)},
      {"29/02/2024", ymd(2024, 2, 29)},
      {"2024-01-15t10:30", std::nullopt},
      {"29/02/2023", std::nullopt},
      {"31/02/2024", std::nullopt},
      {"01/15/2024", std::nullopt},
      {"15/01", std::nullopt},
      {"15//2024", std::nullopt},
      {"20240115", std::nullopt},
      {"15 janv. 2024", std::nullopt},
      {"0015/01/2024", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"15/01/99999999999", std::nullopt},
      {"15/01/2147483647", std::nullopt},
      {"-1/01/2024", std::nullopt},
      {"1/1/1/1", std::nullopt},
  };
  // Years below 100 count from 2000, however many digits they have: 3 gives 2003 and 0024 gives
  // 2024. A time is dropped after a space or a capital T, while a small t makes the whole text
  // refused.
  for (const auto& c : cases) EXPECT_EQ(parse_date_text(c.text), c.date) << c.text;
}

TEST(CellDate, TextCellsReadAsParseDateText) {
  // Text cells of the usual dd/mm/yyyy shape take a shorter road: it must
  // agree with parse_date_text everywhere.
  const char* texts[] = {"15/01/2024", "31/02/2024", "29/02/2023", "29/02/2024", "00/01/2024", "15/13/2024",
                         "15/00/2024", "15/01/0024", "15/01/0000", "15-01.2024", "15.01-2024", "1a/01/2024",
                         "15/01/202x", "15_01_2024", "2024/01/15", "15/01/2024 ", " 15/01/2024", "31/12/9999"};
  // Only agreement is checked here, for valid and impossible dates alike; the expected values
  // themselves are pinned by the table above.
  for (const char* t : texts) EXPECT_EQ(cell_date(Cell::of_text(t)), parse_date_text(t)) << t;
}

TEST(ExcelSerialDate, Window) {
  // The lower bound applies to the raw number: 19999.99 is refused although it would round to
  // 20000.
  EXPECT_EQ(excel_serial_date(19999.99), std::nullopt);
  EXPECT_EQ(excel_serial_date(20000), ymd(1954, 10, 3));
  EXPECT_EQ(excel_serial_date(45292), ymd(2024, 1, 1));
  // The fraction is cut, not rounded: 79999.5 stays on day 79999, the last one inside the window.
  EXPECT_EQ(excel_serial_date(79999.5), ymd(2119, 1, 10));
  EXPECT_EQ(excel_serial_date(80000), std::nullopt);
  EXPECT_EQ(excel_serial_date(std::numeric_limits<double>::infinity()), std::nullopt);
}

}  // namespace
