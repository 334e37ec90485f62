// The example session's rows: their shape, their import steps and preview, neutral customer texts.
#include <cstdio>

#include <gtest/gtest.h>

#include "import/helpers.hpp"
#include "tallo/import.hpp"
#include "tallo/normalize.hpp"

using namespace tallo;
using namespace tallo::import;
using import_test::ymd;

namespace {

// Runs the built-in example statement and invoice list through the same steps as an imported file:
// mapping detection, parsing, period and preview. The expected values tie the stages together,
// since row numbers, ids and keys follow from each record's position in the sheet. A last test
// keeps the wording of chosen labels free of words that could steer detection or matching.
// Changing, adding or moving an example row therefore means updating several of these checks
// together.
TEST(SampleRows, Shape) {
  Rows st = sample_statement_rows();
  // Five rows up to and including the titles, then 28 operations.
  ASSERT_EQ(st.size(), 33u);
  EXPECT_EQ(st[0].size(), 1u);
  EXPECT_EQ(st[0][0].text, "BNP PARIBAS \u00B7 Relev\u00E9 de compte");
  EXPECT_EQ(st[2].size(), 2u);
  EXPECT_TRUE(st[3].empty());
  for (size_t r = 5; r < 33; ++r) {
    ASSERT_EQ(st[r].size(), 4u);
    // Dates and amounts are held as text too, so the example exercises the text parsers instead of
    // typed cells.
    for (const Cell& c : st[r]) EXPECT_TRUE(c.kind == Cell::Kind::Text || c.kind == Cell::Kind::Empty);
  }
  Rows inv = sample_invoice_rows();
  ASSERT_EQ(inv.size(), 24u);
  EXPECT_EQ(inv[0][0].text, "N\u00B0 facture");
  for (size_t r = 1; r < 24; ++r) EXPECT_EQ(inv[r].size(), 5u);
}

TEST(SampleRows, ImportSteps) {
  Rows st = sample_statement_rows();
  auto sm = detect_statement_mapping(st);
  ASSERT_TRUE(sm);
  EXPECT_EQ(*sm, (StatementMapping{4, 0, 1, 2, 3, std::nullopt}));
  auto ops = parse_operations(st, *sm);
  ASSERT_EQ(ops.size(), 28u);
  size_t debits = 0, credits = 0;
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].id, "o" + std::to_string(i));
    // Titles sit at index 4, the first operation at index 5, which is sheet row 6 counted from
    // one.
    EXPECT_EQ(ops[i].row, i + 6);
    // The two flags must differ, so each line has exactly one of debit and credit.
    EXPECT_NE(ops[i].debit.has_value(), ops[i].credit.has_value());
    (ops[i].debit ? debits : credits)++;
  }
  EXPECT_EQ(debits, 26u);
  EXPECT_EQ(credits, 2u);
  EXPECT_TRUE(ops[5].credit && ops[16].credit);  // rows 11 and 22
  EXPECT_EQ(ops[5].row, 11u);
  EXPECT_EQ(ops[16].row, 22u);

  struct Expect {
    size_t index;
    const char* clean;
    OpKind kind;
  } cleaned[] = {
      {0, "OVH SAS", OpKind::Prelevement},
      {1, "ADOBE *CREATIVE CLD", OpKind::Carte},
      {4, "ECHEANCE PRET N°00412", OpKind::Pret},
      {7, "IMPRIMERIE LORRAINE", OpKind::Virement},
      {13, "URSSAF PAYS DE LA LOIRE", OpKind::Prelevement},
      {27, "COMMISSIONS ET FRAIS", OpKind::Frais},
  };
  // clean is the label left once the words that tell the payment kind are taken off; the kind
  // itself is kept separately.
  for (const auto& e : cleaned) {
    EXPECT_EQ(ops[e.index].clean, e.clean);
    EXPECT_EQ(ops[e.index].kind, e.kind) << e.clean;
  }
  EXPECT_EQ(ops[4].debit->to_string(), "1250.00");

  Rows inv = sample_invoice_rows();
  auto im = detect_invoice_mapping(inv);
  ASSERT_TRUE(im);
  // Header row 0, date 1, supplier 2, amount 4, number 0. Column 3 is the amount before tax and
  // must not be picked.
  EXPECT_EQ(*im, (InvoiceMapping{0, 1, 2, 4, 0}));
  auto invs = parse_invoices(inv, *im);
  ASSERT_EQ(invs.size(), 23u);
  for (size_t i = 0; i < invs.size(); ++i) {
    EXPECT_EQ(invs[i].id, "f" + std::to_string(i));
    EXPECT_EQ(invs[i].row, i + 2);
    char key[32];
    // Numbers run on without a gap: i = 0 gives "N:FA 2026 0412" and i = 22 gives "N:FA 2026
    // 0434". Where an invoice has a number, its key is built from that and not from date, supplier
    // and amount.
    std::snprintf(key, sizeof key, "N:FA 2026 %04zu", 412 + i);
    EXPECT_EQ(invs[i].key, key);
  }
  EXPECT_EQ(invs[13].amount.to_string(), "1440.00");

  std::vector<Date> dates;
  for (const auto& op : ops) dates.push_back(op.date);
  auto period = period_of_dates(dates);
  EXPECT_EQ(period->from, ymd(2026, 10, 1));
  EXPECT_EQ(period->to, ymd(2026, 10, 31));
  EXPECT_EQ(period->label, "Octobre 2026");
  // header_texts returns the titles with their accents, unlike the fingerprint.
  EXPECT_EQ(header_texts(st, sm->headerRow), (std::vector<std::string>{"Date opération", "Libellé", "Débit", "Crédit"}));
}

TEST(SampleRows, Preview) {
  FilePreview st = preview_rows(sample_statement_rows(), "BNP_releve_octobre_2026.xlsx");
  EXPECT_EQ(st.kind, FileKind::Statement);
  EXPECT_FALSE(st.warning);
  EXPECT_EQ(st.count, 28u);
  EXPECT_EQ(st.period->from, ymd(2026, 10, 1));
  EXPECT_EQ(st.period->to, ymd(2026, 10, 31));
  EXPECT_EQ(st.fingerprint, "DATE OPERATION|LIBELLE|DEBIT|CREDIT");
  EXPECT_EQ(st.bank, "BNP Paribas");
  // The file name used here names no bank, so the answer has to come from the rows.
  EXPECT_EQ(detect_bank("releve.xlsx", sample_statement_rows()), "BNP Paribas");

  FilePreview inv = preview_rows(sample_invoice_rows(), "factures_achats_octobre.csv");
  EXPECT_EQ(inv.kind, FileKind::Invoices);
  EXPECT_FALSE(inv.warning);
  EXPECT_EQ(inv.count, 23u);
  EXPECT_EQ(inv.period->from, ymd(2026, 10, 1));
  // The last invoice is dated the 30th, a day before the last bank line, yet both periods get the
  // same month label.
  EXPECT_EQ(inv.period->to, ymd(2026, 10, 30));
  EXPECT_EQ(inv.period->label, "Octobre 2026");
  EXPECT_EQ(inv.fingerprint, "N FACTURE|DATE FACTURE|FOURNISSEUR|MONTANT HT|MONTANT TTC");
}

TEST(SampleRows, CustomerTextsStayNeutral) {
  // The texts chosen for the customers and the billing domain name no
  // supplier and carry no word that would change a kind, a hint, a rule,
  // a header or the file kind.
  const char* forbidden[] = {"FOURNISSEUR", "TIERS", "RAISON SOCIALE", "PRET", "FRAIS", "COMMISSION", "COTIS",
                             "ECHEANCE", "URSSAF", "DGFIP", "IMPOT", "SALAIRE", "TRESOR PUBLIC", "AGIOS",
                             "PRELEVEMENT", "LIBELL", "DESCRIPTION", "DEBIT", "CREDIT", "MONTANT", "DATE"};
  Rows st = sample_statement_rows();
  Rows inv = sample_invoice_rows();
  // These are one-based sheet rows, hence r - 1 below. Rows 11 and 22 are the two credits.
  for (size_t r : {11u, 22u, 14u}) {
    std::string norm = normalize_text(cell_text(st[r - 1][1]));
    // A plain substring search on normalised text, so a forbidden word is also caught inside a
    // longer one, whatever its case or accents.
    for (const char* w : forbidden) EXPECT_EQ(norm.find(w), std::string::npos) << norm << " / " << w;
    for (size_t i = 1; i < inv.size(); ++i) {
      std::string supplier = normalize_text(cell_text(inv[i][2]));
      // no supplier word of three letters or more appears in these labels
      size_t start = 0;
      while (start < supplier.size()) {
        size_t end = supplier.find(' ', start);
        if (end == std::string::npos) end = supplier.size();
        std::string word = supplier.substr(start, end - start);
        // Short words and DES are too common to point to a supplier. Row 14 is held only to the
        // forbidden list above.
        if (word.size() >= 3 && r != 14 && word != "DES") {
          // The added spaces make this a whole-word search that also works at both ends of the
          // label: ORANGE would not be found in ORANGERIE.
          EXPECT_EQ((" " + norm + " ").find(" " + word + " "), std::string::npos) << norm << " / " << word;
        }
        // After the last word start passes the size and the loop ends.
        start = end + 1;
      }
    }
  }
}

}  // namespace
