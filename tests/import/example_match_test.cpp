// The example session is the first thing a new user sees: its rows, through
// the preview, the record building and the matching engine, must show every
// situation it was written for.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tallo/import.hpp"
#include "tallo/matcher.hpp"

using namespace tallo;
using namespace tallo::import;

namespace {

TEST(ExampleSession, PreviewRecordsAndMatching) {
  Rows st_rows = sample_statement_rows();
  Rows inv_rows = sample_invoice_rows();
  FilePreview st = preview_rows(st_rows, "BNP_releve_octobre_2026.xlsx");
  FilePreview inv = preview_rows(inv_rows, "factures_achats_octobre.csv");
  ASSERT_EQ(st.kind, FileKind::Statement);
  ASSERT_EQ(inv.kind, FileKind::Invoices);
  ASSERT_FALSE(st.warning);
  ASSERT_FALSE(inv.warning);
  auto ops = parse_operations(st_rows, *st.statementMapping);
  auto invs = parse_invoices(inv_rows, *inv.invoiceMapping);
  ASSERT_EQ(ops.size(), st.count);
  ASSERT_EQ(invs.size(), inv.count);

  Settings settings = Settings::defaults();
  std::vector<Rule> rules;
  std::map<std::string, Decision> decisions;
  matcher::MatchInput in{ops, invs, settings, rules, decisions};
  Reconciliation rec = matcher::run(in);

  // Status of every debit, by statement row.
  const std::map<uint64_t, MatchStatus> expected = {
      // same amount, same day or paid 1 to 3 days later, supplier named
      {6, MatchStatus::Ok}, {7, MatchStatus::Ok}, {9, MatchStatus::Ok}, {13, MatchStatus::Ok},
      {14, MatchStatus::Ok}, {18, MatchStatus::Ok}, {20, MatchStatus::Ok}, {23, MatchStatus::Ok},
      {24, MatchStatus::Ok}, {26, MatchStatus::Ok}, {27, MatchStatus::Ok}, {30, MatchStatus::Ok},
      {32, MatchStatus::Ok},
      // three of the four Google payments find their invoice of the same day
      {8, MatchStatus::Ok}, {15, MatchStatus::Ok}, {28, MatchStatus::Ok}, {21, MatchStatus::Bad},
      // supplier not recognisable from the label
      {12, MatchStatus::Warn}, {16, MatchStatus::Warn},
      // paid before the invoice date, paid long after it
      {17, MatchStatus::Warn}, {25, MatchStatus::Warn},
      // slightly different amount
      {29, MatchStatus::Bad},
      // debits that need no invoice (no rule yet)
      {10, MatchStatus::Bad}, {19, MatchStatus::Bad}, {31, MatchStatus::Bad}, {33, MatchStatus::Bad},
  };
  std::map<std::string, uint64_t> row_of;
  for (const auto& op : ops) row_of[op.id] = op.row;
  ASSERT_EQ(rec.results.size(), 26u);
  for (const auto& r : rec.results) {
    uint64_t row = row_of.at(r.opId);
    ASSERT_TRUE(expected.count(row)) << row;
    EXPECT_EQ(r.status, expected.at(row)) << "row " << row;
    EXPECT_FALSE(r.group) << "row " << row;
    if (r.status == MatchStatus::Ok || r.status == MatchStatus::Warn) {
      EXPECT_EQ(r.pairs.size(), 1u);
    }
  }
  // Each matched debit pays the invoice of its own supplier.
  std::map<std::string, std::string> supplier_of;
  for (const auto& i : invs) supplier_of[i.id] = i.supplier;
  std::map<uint64_t, std::string> paid = {{6, "OVHcloud"}, {8, "Google Ireland Ltd"}, {12, "Cave du Commerce"},
                                          {16, "Meta Platforms Ireland"}, {17, "SNCF Voyageurs"},
                                          {25, "Bureau Vallée"}, {28, "Google Ireland Ltd"}};
  for (const auto& r : rec.results) {
    if (paid.count(row_of.at(r.opId))) {
      EXPECT_EQ(supplier_of.at(r.pairs.at(0).invoiceId), paid.at(row_of.at(r.opId)));
    }
  }

  const Counts& c = rec.counts;
  EXPECT_EQ(c.debits, 26u);
  EXPECT_EQ(c.credits, 2u);
  EXPECT_EQ(c.ok, 16u);
  EXPECT_EQ(c.warn, 4u);
  EXPECT_EQ(c.bad, 6u);
  EXPECT_EQ(c.none, 0u);
  EXPECT_EQ(c.warnAmount, *Decimal::parse("714.30"));
  EXPECT_EQ(c.badAmount, *Decimal::parse("6641.10"));
  // Studio Pixel and La Poste, plus Le Lieu Unique whose payment differs by 1,00
  EXPECT_EQ(rec.unpaid, (std::vector<std::string>{"f14", "f19", "f22"}));
  EXPECT_EQ(c.unpaid, 3u);
  EXPECT_EQ(c.unpaidAmount, *Decimal::parse("2250.60"));
  EXPECT_EQ(c.justifiedRate, 62u);
}

}  // namespace
