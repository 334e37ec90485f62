// The bank told from a statement's file name and preamble, and the period from its dates.
#include <gtest/gtest.h>

#include "import/helpers.hpp"
#include "tallo/import.hpp"

using namespace tallo;
using namespace tallo::import;
using import_test::row;
using import_test::ymd;

namespace {

// Neighbouring cells and successive rows are read as continuous text, so "Crédit" then "Agricole"
// matches either way, but an empty cell between them breaks the name. Position does not settle two
// candidates: CIC wins although it comes second, Société Générale although it comes first. Whole
// words count, so CICERON is not CIC, and Banque is the fallback.
TEST(DetectBank, FileNameAndPreamble) {
  struct Case {
    const char* file;
    Rows rows;
    const char* bank;
  } cases[] = {
      {"export.csv", {row({"BNP PARIBAS - Compte professionnel"})}, "BNP Paribas"},
      {"releve-bnp-octobre.xlsx", {}, "BNP Paribas"},
      {"export.csv", {row({"Crédit", "Agricole"})}, "Crédit Agricole"},
      {"export.csv", {row({"Crédit", "", "Agricole"})}, "Banque"},
      {"export.csv", {row({"Crédit"}), row({"Agricole"})}, "Crédit Agricole"},
      {"export.csv", {row({"Crédit Mutuel"}), row({"CIC"})}, "CIC"},
      {"export.csv", {row({"Carte Amex"})}, "American Express"},
      {"export.csv", {row({"CICERON"})}, "Banque"},
      {"export.csv", {row({"Caisse d'Épargne Île-de-France"})}, "Caisse d'Épargne"},
      {"export.csv", {row({"Société Générale"}), row({"LCL"})}, "Société Générale"},
      {"qonto.csv", {row({"Shine"})}, "Qonto"},
      {"", {}, "Banque"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_bank(c.file, c.rows), c.bank) << c.file;

  Rows late(9, row({"x"}));
  late[9 - 1] = row({"BNP PARIBAS"});  // the ninth row is past the preamble
  EXPECT_EQ(detect_bank("export.csv", late), "Banque");
  // Index 7 is the eighth row, the last one that still counts.
  late[7] = row({"BNP PARIBAS"});
  EXPECT_EQ(detect_bank("export.csv", late), "BNP Paribas");
}

TEST(PeriodOfDates, MonthWithMostDates) {
  EXPECT_FALSE(period_of_dates({}));
  // October has three dates against two, so it gives the label, but the bounds still span all the
  // dates, from 28 September on.
  auto p = period_of_dates({ymd(2026, 10, 5), ymd(2026, 9, 28), ymd(2026, 9, 30), ymd(2026, 10, 1), ymd(2026, 10, 2)});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->from, ymd(2026, 9, 28));
  EXPECT_EQ(p->to, ymd(2026, 10, 5));
  EXPECT_EQ(p->label, "Octobre 2026");
  // Two dates each: the earlier month wins, whatever the input order.
  EXPECT_EQ(period_of_dates({ymd(2026, 10, 1), ymd(2026, 9, 1), ymd(2026, 10, 2), ymd(2026, 9, 2)})->label,
            "Septembre 2026");
  // The same tie across a year end: the year is compared before the month.
  EXPECT_EQ(period_of_dates({ymd(2026, 1, 1), ymd(2025, 12, 1), ymd(2026, 1, 2), ymd(2025, 12, 2)})->label,
            "Décembre 2025");
  auto one = period_of_dates({ymd(2024, 8, 15)});
  EXPECT_EQ(one->from, ymd(2024, 8, 15));
  EXPECT_EQ(one->to, ymd(2024, 8, 15));
  EXPECT_EQ(one->label, "Août 2024");
  // Indexed from 0, so 1 is February.
  EXPECT_EQ(MONTH_NAMES[1], "Février");
  EXPECT_EQ(KNOWN_BANKS[9].name, "Caisse d'\u00C9pargne");
}

}  // namespace
