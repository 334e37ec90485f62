// Operations and invoices built from rows through a column mapping.
#include <cmath>

#include <gtest/gtest.h>

#include "import/helpers.hpp"
#include "tallo/import.hpp"

using namespace tallo;
using namespace tallo::import;
using import_test::row;
using import_test::ymd;

namespace {

// A dash stands for an absent amount, which keeps it distinct from a zero one.
std::string side(const std::optional<Decimal>& d) { return d ? d->to_string() : "-"; }

// In order: header row, date, label, debit, credit, single amount column. Indexes start at 0, and
// nullopt means the statement has no such column.
const StatementMapping kTwoColumns{0, 0, 1, 2, 3, std::nullopt};
const StatementMapping kSingleColumn{0, 0, 1, std::nullopt, std::nullopt, 2};

// A date, a label and either a debit or an amount column are needed; without them the result is
// empty rather than an error.
TEST(ParseOperations, RequiredColumns) {
  Rows rows{row({"Date", "Libellé", "Débit", "Crédit"}), row({"03/10/2026", "PRLV EDF", "45,20", "10"})};
  EXPECT_TRUE(parse_operations(rows, {0, 0, 1, std::nullopt, 3, std::nullopt}).empty());  // credit alone
  EXPECT_TRUE(parse_operations(rows, {0, 0, std::nullopt, std::nullopt, std::nullopt, 2}).empty());  // no label
  EXPECT_TRUE(parse_operations(rows, {0, std::nullopt, 1, 2, 3, std::nullopt}).empty());  // no date
  // the debit column wins over a set amount column
  auto ops = parse_operations(rows, {0, 0, 1, 2, std::nullopt, 3});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(side(ops[0].debit), "45.20");
  EXPECT_EQ(side(ops[0].credit), "-");
}

TEST(ParseOperations, TwoColumnRecord) {
  Rows rows{
      row({"Date", "Libellé", "Débit", "Crédit", "Note"}),
      row({"03/10/2026", "  PRLV SEPA EDF ECH/031026 ", "45,20", "", 1234.5}),
      row({"04/10/2026", "DOUBLE", "10", "5", 1234}),
      row({"05/10/2026", "ZERO", "0,00", "0"}),
      row({"06/10/2026", "SIGNE", "-45,20", ""}),
  };
  auto ops = parse_operations(rows, kTwoColumns);
  // Four data rows give three operations: ZERO has nothing on either side and is dropped.
  ASSERT_EQ(ops.size(), 3u);
  const Operation& a = ops[0];
  EXPECT_EQ(a.id, "o0");
  EXPECT_EQ(a.row, 2u);
  EXPECT_EQ(a.date, ymd(2026, 10, 3));
  EXPECT_EQ(a.label, "PRLV SEPA EDF ECH/031026");
  EXPECT_EQ(a.label_norm, "PRLV SEPA EDF ECH 031026");
  EXPECT_EQ(a.clean, "EDF");
  EXPECT_EQ(a.kind, OpKind::Prelevement);
  EXPECT_EQ(side(a.debit), "45.20");
  EXPECT_EQ(side(a.credit), "-");
  // The key drops trailing zeros (45.20 becomes 45.2), so the scale of an amount does not change
  // it. The last field is the absent credit.
  EXPECT_EQ(a.key, "2026-10-03|PRLV SEPA EDF ECH 031026|45.2|");
  // Raw cells are kept as trimmed text, and a numeric cell is written the French way: 1234.5
  // becomes "1234,50", while the whole number 1234 stays "1234".
  EXPECT_EQ(a.raw, (std::vector<std::string>{"03/10/2026", "PRLV SEPA EDF ECH/031026", "45,20", "", "1234,50"}));
  EXPECT_EQ(ops[1].key, "2026-10-04|DOUBLE|10|5");
  EXPECT_EQ(ops[1].raw.back(), "1234");
  // The id numbers the kept operations from 0, while row is the position in the sheet counted from
  // 1 with the header: the fifth row is the third operation, o2.
  EXPECT_EQ(ops[2].id, "o2");
  EXPECT_EQ(ops[2].row, 5u);
  // A negative debit is stored without its sign.
  EXPECT_EQ(side(ops[2].debit), "45.20");
}

TEST(ParseOperations, SkippedRowsLeaveNoGapInIds) {
  Rows rows{
      row({"Date", "Libellé", "Débit"}), row({"", "SANS DATE", "1"}), row({"pas une date", "X", "1"}),
      row({"01/10/2026", "", "1"}), row({"01/10/2026", "SANS MONTANT", "abc"}), row({"01/10/2026", "GARDE", "2"}),
  };
  // Four rows fall out in turn: no date, unreadable date, no label, unreadable amount.
  auto ops = parse_operations(rows, {0, 0, 1, 2, std::nullopt, std::nullopt});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].id, "o0");
  EXPECT_EQ(ops[0].row, 6u);
}

// In a single column the sign held by more amounts is taken as the debit side. Two negatives
// against one positive make the negatives debits, one against two makes the positives debits, and
// a tie goes to the negatives. Zero, blank and unreadable amounts have no say, so a lone 10 is a
// debit.
TEST(ParseOperations, SingleColumnSigns) {
  struct Case {
    std::vector<const char*> amounts;
    std::vector<std::string> sides;  // "D12" debit, "C12" credit
  } cases[] = {
      {{"-10", "-20", "30"}, {"D10", "D20", "C30"}},
      {{"-10", "20", "30"}, {"C10", "D20", "D30"}},
      {{"-10", "10"}, {"D10", "C10"}},
      {{"10", "0", "", "x"}, {"D10"}},
  };
  for (const auto& c : cases) {
    Rows rows{row({"Date", "Libellé", "Montant"})};
    for (const char* a : c.amounts) rows.push_back(row({"01/10/2026", "L", a}));
    std::vector<std::string> got;
    for (const auto& op : parse_operations(rows, kSingleColumn))
      got.push_back(op.debit ? "D" + op.debit->to_string() : "C" + op.credit->to_string());
    EXPECT_EQ(got, c.sides) << c.amounts.size();
  }
  // Rows without date or label still count in the sign pass: two negatives
  // there make the lone positive a credit.
  Rows rows{row({"Date", "Libellé", "Montant"}), row({"", "L", "-1"}), row({"01/10/2026", "", "-1"}),
            row({"01/10/2026", "L", "5"})};
  // If only kept rows were counted, the 5 would be the majority by itself and come out as a debit.
  auto ops = parse_operations(rows, kSingleColumn);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(side(ops[0].credit), "5");
}

// Indexes are only compared with the size of the row at hand, never trusted to fit it; a column
// out of reach reads as an empty cell.
TEST(ParseOperations, OutOfRangeMappingReadsEmpty) {
  Rows rows{row({"Date", "Libellé", "Débit"}), row({"01/10/2026", "A", "1"}), row({"02/10/2026", "B"})};
  // a debit column past the end of every row: no amounts, no records, no crash
  EXPECT_TRUE(parse_operations(rows, {0, 0, 1, 1000000, std::nullopt, std::nullopt}).empty());
  EXPECT_TRUE(parse_operations(rows, {0, 0, 1, UINT64_MAX, UINT64_MAX, std::nullopt}).empty());
  // a header row past the end (or the largest value, which must not wrap to 0)
  EXPECT_TRUE(parse_operations(rows, {3, 0, 1, 2, std::nullopt, std::nullopt}).empty());
  EXPECT_TRUE(parse_operations(rows, {UINT64_MAX, 0, 1, 2, std::nullopt, std::nullopt}).empty());
  EXPECT_TRUE(parse_invoices(rows, {UINT64_MAX, 0, 1, 2, std::nullopt}).empty());
  // the credit column past the end of a short row is simply empty
  Rows r2{row({"h"}), row({"01/10/2026", "A", "1"})};
  auto ops = parse_operations(r2, {0, 0, 1, 2, 9, std::nullopt});
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(side(ops[0].credit), "-");
}

TEST(ParseInvoices, RecordsAndKeys) {
  Rows rows{
      row({"N°", "Date", "Fournisseur", "TTC"}),
      row({"FA-2026-0412", "01/10/2026", " Orange ", "89,90"}),
      row({"", "02/10/2026", "Papeterie du Port", 89.9}),
      row({"-", "02/10/2026", "X", "1"}),
      row({"FA-1", "02/10/2026", "Y", "n/a"}),
      row({"FA-2", "02/10/2026", "Z", "0"}),
      row({"FA-3", "", "Z", "10"}),
      row({"FA-4", "03/10/2026", "", "-7,5"}),
  };
  // The mapping order is header row, date, supplier, amount, number. FA-1 has an unreadable
  // amount, FA-2 a zero one and FA-3 no date, so four of seven rows remain.
  auto invs = parse_invoices(rows, {0, 1, 2, 3, 0});
  ASSERT_EQ(invs.size(), 4u);
  EXPECT_EQ(invs[0].id, "f0");
  EXPECT_EQ(invs[0].row, 2u);
  EXPECT_EQ(invs[0].num, "FA-2026-0412");
  EXPECT_EQ(invs[0].supplier, "Orange");
  EXPECT_EQ(invs[0].supplier_norm, "ORANGE");
  EXPECT_EQ(invs[0].amount.to_string(), "89.90");
  // An invoice with a number is keyed by that number alone, normalized; one without falls back to
  // date, supplier and amount, as the next key shows.
  EXPECT_EQ(invs[0].key, "N:FA 2026 0412");
  EXPECT_EQ(invs[1].key, "2026-10-02|PAPETERIE DU PORT|89.9");
  // The number "-" normalizes to nothing, but since the cell is not empty the key still takes the
  // number form.
  EXPECT_EQ(invs[2].key, "N:");
  EXPECT_EQ(invs[3].id, "f3");
  EXPECT_EQ(invs[3].row, 8u);
  EXPECT_EQ(invs[3].amount.to_string(), "7.5");
  EXPECT_EQ(invs[3].supplier, "");

  // supplier and number are optional; date and amount are not
  auto bare = parse_invoices(rows, {0, 1, std::nullopt, 3, std::nullopt});
  ASSERT_EQ(bare.size(), 4u);
  EXPECT_EQ(bare[0].key, "2026-10-01||89.9");
  EXPECT_TRUE(parse_invoices(rows, {0, std::nullopt, 2, 3, 0}).empty());
  EXPECT_TRUE(parse_invoices(rows, {0, 1, 2, std::nullopt, 0}).empty());
}

TEST(ParseRecords, AnyCellContentIsSafe) {
  // Whatever the readers hand over, building records never throws.
  Rows rows{row({"Date", "Libellé", "Débit", "Crédit"})};
  const double nasty[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 5e-324, 45292.5, -0.0};
  for (double x : nasty) {
    // The value fills the date column too, so the row may be dropped early; the next row has a
    // readable date so that the value also reaches the label and amount code.
    rows.push_back(row({x, x, x, x}));
    rows.push_back(row({"01/10/2026", x, x, x}));
  }
  // Bytes that are not UTF-8, including sequences cut after one or two bytes, and unbalanced
  // parentheses in the amount.
  rows.push_back(row({"\xff\xfe", "\xc3", "\xe2\x82", "(((("}));
  rows.push_back(row({"01/10/2026", "\xff", "1e99999999999999", "--"}));
  EXPECT_NO_THROW({
    auto ops = parse_operations(rows, kTwoColumns);
    auto single = parse_operations(rows, {0, 0, 1, std::nullopt, std::nullopt, 2});
    auto invs = parse_invoices(rows, {0, 0, 1, 2, 3});
    for (const auto& op : ops) EXPECT_FALSE(op.raw.empty());
  });
}

}  // namespace
