// Column detection: the statement's and the invoices' header rows and mappings, the file kind,
// header fingerprints.
#include <gtest/gtest.h>

#include "import/helpers.hpp"
#include "tallo/import.hpp"

using namespace tallo;
using namespace tallo::import;
using import_test::row;

namespace {

// Checks which row is taken as the header and which column gets each role, for statements and for
// invoices. This helper puts a header at row index 4, below three title rows and an empty one, so
// the search has something to pass over. The mapping tests give small sets of rows to the
// detectors and compare whole mappings, where nullopt means no column was found for that role. The
// file kind, the fingerprint and the header texts are then tested on the same sort of rows.
Rows with_preamble(Row header) {
  return {row({"BNP PARIBAS"}), row({"Compte courant"}), row({"Période", "octobre"}), Row{}, std::move(header)};
}

TEST(StatementMapping, HeaderBelowPreamble) {
  auto m = detect_statement_mapping(with_preamble(row({"Date opération", "Libellé", "Débit", "Crédit"})));
  ASSERT_TRUE(m);
  // The values are the header row, then the date, label, debit, credit and single amount columns.
  EXPECT_EQ(*m, (StatementMapping{4, 0, 1, 2, 3, std::nullopt}));
}

TEST(StatementMapping, ColumnTable) {
  struct Case {
    Row header;
    StatementMapping expected;
  } cases[] = {
      {row({"Date", "Libellé", "Montant"}), {0, 0, 1, std::nullopt, std::nullopt, 2}},
      {row({"Date", "Libellé", "Amount"}), {0, 0, 1, std::nullopt, std::nullopt, 2}},
      {row({"Date", "Libellé", "Montant débit", "Montant crédit"}), {0, 0, 1, 2, 3, 2}},
      // second date test: "VALEUR" is passed over; third: any DATE
      {row({"Date de valeur", "Date comptable", "Libellé", "Montant"}), {0, 1, 2, std::nullopt, std::nullopt, 3}},
      {row({"Date de valeur", "Libellé", "Montant"}), {0, 0, 1, std::nullopt, std::nullopt, 2}},
      // first test beats column order: "Date d'opération" after "Date de valeur"
      {row({"Date de valeur", "Date d'opération", "Description", "Débit"}), {0, 1, 2, 3, std::nullopt, std::nullopt}},
      {row({"Libellé :", "DEBIT", "Date"}), {0, 2, 0, 1, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // The header is the only row, so each expected mapping starts with row 0. A column may serve
    // twice: "Montant débit" is both the debit and the amount column.
    auto m = detect_statement_mapping(Rows{c.header});
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, c.expected) << m->serialize();
  }
}

TEST(StatementMapping, HeaderRowNeedsLabelAndMoneyWithin25Rows) {
  // The first row has a date and a label but no money column, so the search goes on to the second.
  Rows rows{row({"Date", "Libellé"}), row({"Date", "Libellé", "Crédit"})};
  auto m = detect_statement_mapping(rows);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->headerRow, 1u);

  // Twenty-five filler rows put the header at index 25, one past the last row searched.
  Rows late(25, row({"x"}));
  late.push_back(row({"Date", "Libellé", "Montant"}));
  EXPECT_FALSE(detect_statement_mapping(late));
  late.erase(late.begin());  // header now in row 24, the last searched
  EXPECT_EQ(detect_statement_mapping(late)->headerRow, 24u);
  EXPECT_FALSE(detect_statement_mapping(Rows{}));
}

TEST(InvoiceMapping, ColumnTable) {
  struct Case {
    Row header;
    InvoiceMapping expected;
  } cases[] = {
      {row({"N° facture", "Date facture", "Fournisseur", "Montant HT", "Montant TTC"}), {0, 1, 2, 4, 0}},
      {row({"Fournisseur", "Date", "Total HT", "Montant"}), {0, 1, 0, 3, std::nullopt}},
      {row({"Fournisseur", "Date", "Total HT"}), {0, 1, 0, std::nullopt, std::nullopt}},
      {row({"Fournisseur", "Montant HTVA", "Total"}), {0, std::nullopt, 0, 2, std::nullopt}},
      {row({"Tiers", "Date d'échéance", "Date d'émission", "TTC"}), {0, 2, 0, 3, std::nullopt}},
      {row({"Raison sociale", "Date d'échéance", "Date pièce", "Total TTC"}), {0, 2, 0, 3, std::nullopt}},
      {row({"Codes fournisseurs", "Numéro", "Date", "Montant"}), {0, 2, 0, 3, 1}},
      {row({"Référence", "N", "Fournisseur", "Date", "Montant"}), {0, 3, 2, 4, 0}},
      {row({"Facture", "Fournisseur", "Date", "Montant"}), {0, 2, 1, 3, 0}},
      {row({"NUM", "Fournisseur"}), {0, std::nullopt, 1, std::nullopt, 0}},
      {row({"Nom", "Fournisseur"}), {0, std::nullopt, 1, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Tax-exclusive columns are not taken as the amount: "Total HT" alone leaves it empty, and
    // "Montant TTC" wins over "Montant HT". An issue date is preferred to a due date even when it
    // comes later in the row.
    auto m = detect_invoice_mapping(Rows{c.header});
    ASSERT_TRUE(m);
    // The JSON only serves to make a failed comparison readable.
    std::string got;
    write_json(got, *m);
    EXPECT_EQ(*m, c.expected) << got;
  }
}

TEST(InvoiceMapping, HeaderRowSearch) {
  Rows rows{row({"Société X"}), row({"Date", "Montant"}), row({"Fournisseur", "Date", "Montant TTC"})};
  // The row with "Date" and "Montant" is passed over because it names no supplier.
  EXPECT_EQ(detect_invoice_mapping(rows)->headerRow, 2u);
  Rows late(25, Row{});
  late.push_back(row({"Fournisseur", "Date", "Montant TTC"}));
  EXPECT_FALSE(detect_invoice_mapping(late));
  // The kind follows the same 25-row limit, so a supplier title below it leaves the file a
  // statement.
  EXPECT_EQ(detect_file_kind(late), FileKind::Statement);
}

TEST(FileKindRule, SupplierTitleInFirst25Rows) {
  EXPECT_EQ(detect_file_kind(with_preamble(row({"Date", "Libellé", "Débit"}))), FileKind::Statement);
  Rows rows = with_preamble(row({"Date", "Libellé", "Débit"}));
  // The supplier title now sits in the preamble, above a header that still looks like a
  // statement's; that is enough to change the kind.
  rows[1] = row({"Relevé", "Fournisseur : banque"});
  EXPECT_EQ(detect_file_kind(rows), FileKind::Invoices);
  EXPECT_EQ(detect_file_kind(Rows{row({"tiers"})}), FileKind::Invoices);
  EXPECT_EQ(detect_file_kind(Rows{row({"Tiers payant"})}), FileKind::Statement);  // equals, not contains
  EXPECT_TRUE(is_supplier_header("CODE FOURNISSEUR"));
  EXPECT_TRUE(is_supplier_header("FOURNISSEURS"));
  EXPECT_TRUE(is_amount_header("MONTANT EUR"));
  // MONTANT may be followed by other words, AMOUNT may not.
  EXPECT_FALSE(is_amount_header("AMOUNT EUR"));
}

TEST(HeaderTexts, FingerprintAndTexts) {
  Rows rows = with_preamble(row({"Date opération", "", "Libellé", "Débit", "Crédit", "", ""}));
  // Empty cells are left out of the fingerprint, in the middle as well as at the end, so blank
  // columns do not change it.
  EXPECT_EQ(header_fingerprint(rows, 4), "DATE OPERATION|LIBELLE|DEBIT|CREDIT");
  EXPECT_EQ(header_fingerprint(rows, 3), "");
  EXPECT_EQ(header_fingerprint(rows, 99), "");
  // The largest index guards the bounds check: adding 1 to it would wrap to 0.
  EXPECT_EQ(header_fingerprint(rows, UINT64_MAX), "");

  Rows r2{row({"Date", "", "Libellé", "", ""}), row({"", ""})};
  // Only trailing blanks go; the middle one stays so that a position in the list is still the
  // column number.
  EXPECT_EQ(header_texts(r2, 0), (std::vector<std::string>{"Date", "", "Libellé"}));
  EXPECT_TRUE(header_texts(r2, 1).empty());
  EXPECT_TRUE(header_texts(r2, 2).empty());
  EXPECT_EQ(row_texts(r2[0]), (std::vector<std::string>{"Date", "", "Libellé", "", ""}));
  // The number becomes "12.5" first, and normalizing then turns its point into a space.
  EXPECT_EQ(normalized_row_texts(Rows{row({" libellé : ", 12.5})}, 0), (std::vector<std::string>{"LIBELLE", "12 5"}));
  EXPECT_TRUE(normalized_row_texts(r2, 7).empty());
}

}  // namespace
