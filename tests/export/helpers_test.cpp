// The export's text and number helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "export/sheet_writer.hpp"
#include "export/test_session.hpp"
#include "tallo/export.hpp"

using namespace tallo;
using tallo::test::ymd;
namespace xe = tallo::xlsx_export;

// Checks the helpers one at a time without writing a workbook, mostly through tables of cases that
// sit on the limits: shortest and longest widths, extreme integers, the first and last calendar
// days, malformed bytes. The cases are independent of each other, and each loop names or prints
// the value that failed.
TEST(ExportHelpers, TitleWidthCountsCodePointsWithinTenToThirty) {
  // The widths fit code points plus 4, held between 10 and 30: 3 + 4 = 7 is raised to 10, 15 + 4
  // gives 19, 43 + 4 is cut to 30. Counting bytes would give 20 instead of 19 for the fourth
  // title.
  struct Case {
    const char* title;
    double width;
  } cases[] = {
      {"", 10},
      {"Réf", 10},                                       // 3 characters
      {"Débit", 10},                                     // 5 characters, 6 bytes
      {"Numéro de pièce", 19},                           // 15 characters, 16 bytes
      {"Libellé complémentaire", 26},                    // 22 characters, 24 bytes
      {"Seize caractères", 20},                          // 16 characters
      {"Référence de l'opération bancaire chez nous", 30}, // 43 characters
  };
  for (const Case& c : cases) EXPECT_EQ(xe::title_width(c.title), c.width) << c.title;
}

TEST(ExportHelpers, WindowTextNegatesBeforeForEveryInt64) {
  // before counts days backwards, so its sign flips in the text: 2 gives J−2 and -3 gives J+3,
  // while 0 leaves a bare J. The smallest int64_t has no positive counterpart in its type, so its
  // text, 9223372036854775808, cannot come from a plain negation.
  struct Case {
    int64_t before, after;
    const char* tolerance;
    std::string text;
  } cases[] = {
      {0, 4, "0.01", "Fenêtre de dates : J à J+4 · tolérance 0,01 €"},
      {2, 4, "0.01", "Fenêtre de dates : J\u22122 à J+4 · tolérance 0,01 €"},
      {-3, -1, "1500", "Fenêtre de dates : J+3 à J\u22121 · tolérance 1\u202F500,00 €"},
      {std::numeric_limits<int64_t>::max(), 0, "0",
       "Fenêtre de dates : J\u22129223372036854775807 à J · tolérance 0,00 €"},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min(), "0",
       "Fenêtre de dates : J+9223372036854775808 à J\u22129223372036854775808 · tolérance 0,00 €"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.before = c.before;
    s.after = c.after;
    // Dereferenced unchecked: a tolerance added to the table must be a valid decimal.
    s.tolerance = *Decimal::parse(c.tolerance);
    EXPECT_EQ(xe::window_text(s), c.text) << c.before;
  }
}

TEST(ExportHelpers, ExportStampPadsEveryField) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 10 is November and prints as 11.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 10;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  EXPECT_EQ(xe::export_stamp(t), "03/11/2026 à 09:05");
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  EXPECT_EQ(xe::export_stamp(t), "31/12/2026 à 23:59");
}

TEST(ExportHelpers, ExcelSerialKeepsToTheWorkbookCalendar) {
  // The serial is a day count where 1 January 1900 is 1. It jumps from 59 to 61 between 28
  // February and 1 March 1900. Days outside the years 1900 to 9999, and days that do not exist,
  // have no serial.
  struct Case {
    Date date;
    std::optional<double> serial;
  } cases[] = {
      {ymd(1850, 3, 1), std::nullopt},
      {ymd(1899, 12, 31), std::nullopt},
      {ymd(1900, 1, 1), 1},
      {ymd(1900, 2, 28), 59},
      {ymd(1900, 3, 1), 61},  // after the phantom 29 February 1900
      {ymd(2026, 10, 5), 46300},
      {ymd(9999, 12, 31), 2958465},
      {ymd(10000, 1, 1), std::nullopt},
      {ymd(-5, 1, 1), std::nullopt},
      {ymd(2026, 2, 30), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(xlsx_export::detail::excel_serial(c.date), c.serial) << format_iso_date(c.date);
}

TEST(ExportHelpers, InvalidUtf8BytesBecomeReplacementCharacters) {
  const std::string r = "\uFFFD";
  // Each rejected byte gets its own replacement character, so a cut sequence of two bytes gives
  // two. NUL is replaced as well, although it is valid UTF-8; its case passes the length 3 because
  // a plain literal would end at the NUL.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Crédit · € 𝄞", "Crédit · € 𝄞"},
      {"Caf\xE9", "Caf" + r},
      {"a\x80z", "a" + r + "z"},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xE2\x82", r + r},                  // cut at the end
      {std::string("a\0b", 3), "a" + r + "b"},
  };
  for (const Case& c : cases) {
    std::string out;
    xlsx_export::detail::append_valid_utf8(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ExportHelpers, CollectUnpaidKeepsTheOrderOfKnownIds) {
  auto [session, rec] = test::make_session();
  xlsx_export::detail::Lookup lookup(session, rec);
  // Four ids give three invoices: the unknown one is dropped without an error, and the repeated
  // one is kept twice, in the order asked.
  auto invoices = xlsx_export::detail::collect_unpaid_invoices({"f7", "nope", "f1", "f7"}, lookup);
  ASSERT_EQ(invoices.size(), 3u);
  EXPECT_EQ(invoices[0]->id, "f7");
  EXPECT_EQ(invoices[1]->id, "f1");
  EXPECT_EQ(invoices[2]->id, "f7");
  EXPECT_EQ(xlsx_export::detail::invoice_date_text(*invoices[1]), "01/10/2026");
}
