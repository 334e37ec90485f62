// The file preview: the kind detected, its warnings byte for byte, a mapping given, its JSON form.
#include <gtest/gtest.h>

#include "import/helpers.hpp"
#include "tallo/import.hpp"

using namespace tallo;
using namespace tallo::import;
using import_test::row;
using import_test::ymd;

namespace {

// Builds small in-memory sheets and checks what preview_rows makes of them: the kind, the mapping,
// the warning, the record count, the sample and the written JSON. The shared sheet has three
// preamble rows, an empty row and its titles at index 4, so its records start at index 5 and a
// correct mapping must name header row 4. Some tests let the kind and mapping be detected; others
// pass them in and check how an incomplete or out-of-range mapping is handled.
Rows statement(size_t lines) {
  Rows rows{row({"Banque Populaire"}), row({"Compte"}), row({"Période"}), Row{},
            row({"Date opération", "Libellé", "Débit", "Crédit"})};
  // i % 28 keeps the day between 1 and 28. With 28 lines each day from 1 to 28 October occurs
  // once, which gives the period bounds checked below.
  for (size_t i = 0; i < lines; ++i)
    rows.push_back(row({ymd(2026, 10, static_cast<unsigned>(1 + i % 28)), "CB ACHAT", "12,50", ""}));
  return rows;
}

TEST(Preview, WarningTextsByteForByte) {
  // The escapes fix the UTF-8 bytes whatever the source encoding. The literal is cut after \xA9
  // where the next letter is b or d, because those are hex digits and would be read as part of the
  // escape.
  EXPECT_EQ(kWarnStatementNoHeader,
            "Ligne d'en-t\xC3\xAAte introuvable : choisissez les colonnes Date, Libell\xC3\xA9 et D\xC3\xA9"
            "bit/Cr\xC3\xA9" "dit ou Montant.");
  EXPECT_EQ(kWarnStatementColumns,
            "Certaines colonnes n'ont pas \xC3\xA9t\xC3\xA9 reconnues. Choisissez-les ci-dessous.");
  EXPECT_EQ(kWarnInvoicesNoHeader,
            "Ligne d'en-t\xC3\xAAte introuvable : choisissez les colonnes Date, Fournisseur et Montant TTC.");
  EXPECT_EQ(kWarnInvoicesColumns, "Il faut au moins la date et le montant TTC de chaque facture.");
}

TEST(Preview, StatementDetected) {
  Rows rows = statement(28);
  FilePreview p = preview_rows(rows, "releve.xlsx");
  EXPECT_EQ(p.kind, FileKind::Statement);
  // Header row 4, then the columns of date, label, debit and credit. The last slot stays empty
  // because the sheet has no fifth title.
  EXPECT_EQ(p.statementMapping, (StatementMapping{4, 0, 1, 2, 3, std::nullopt}));
  EXPECT_FALSE(p.invoiceMapping);
  EXPECT_FALSE(p.warning);
  EXPECT_EQ(p.count, 28u);
  // The sample stops at four records while count covers all 28. Ids are "o" plus a zero-based
  // index, so the fourth is o3.
  ASSERT_EQ(p.sample.size(), 4u);
  EXPECT_EQ(p.sample[3]["id"], "o3");
  EXPECT_EQ(p.headers, (std::vector<std::string>{"Date opération", "Libellé", "Débit", "Crédit"}));
  // The fingerprint joins the titles with bars after removing case and accents, whereas headers
  // keeps them as typed.
  EXPECT_EQ(p.fingerprint, "DATE OPERATION|LIBELLE|DEBIT|CREDIT");
  EXPECT_EQ(p.bank, "Banque Populaire");
  ASSERT_TRUE(p.period);
  EXPECT_EQ(p.period->from, ymd(2026, 10, 1));
  EXPECT_EQ(p.period->to, ymd(2026, 10, 28));

  // The sample is what the full record building gives.
  auto ops = parse_operations(rows, *p.statementMapping);
  // An ASSERT, so that a short result ends the test before ops[i] is read out of bounds.
  ASSERT_EQ(ops.size(), 28u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(json::equal(p.sample[i], sample_value(ops[i])));
}

TEST(Preview, SameStatementAsInvoices) {
  Rows rows = statement(28);
  FilePreview p = preview_rows(rows, "releve.xlsx", FileKind::Invoices);
  EXPECT_EQ(p.kind, FileKind::Invoices);
  EXPECT_EQ(p.warning, std::string(kWarnInvoicesNoHeader));
  // With no invoice title row found the mapping stays at its defaults, and the headers then come
  // from the first row, here the lone bank name.
  EXPECT_EQ(p.invoiceMapping, InvoiceMapping{});
  EXPECT_FALSE(p.statementMapping);
  EXPECT_EQ(p.count, 0u);
  EXPECT_TRUE(p.sample.empty());
  EXPECT_FALSE(p.period);
  EXPECT_FALSE(p.bank);
  EXPECT_EQ(p.headers, (std::vector<std::string>{"Banque Populaire"}));
  EXPECT_EQ(p.fingerprint, "BANQUE POPULAIRE");
}

TEST(Preview, Warnings) {
  // statement without header row
  FilePreview a = preview_rows(Rows{row({"a", "b"}), row({"01/10/2026", "x"})}, "a.csv");
  EXPECT_EQ(a.kind, FileKind::Statement);
  EXPECT_EQ(a.warning, std::string(kWarnStatementNoHeader));
  EXPECT_EQ(a.statementMapping, StatementMapping{});
  EXPECT_EQ(a.headers, (std::vector<std::string>{"a", "b"}));
  // Neither the file name nor the cells name a bank, so a statement gets the generic word.
  EXPECT_EQ(a.bank, "Banque");

  // statement whose only money title is a credit
  Rows credit_only{row({"Date", "Libellé", "Crédit"}), row({"01/10/2026", "VIR", "10"})};
  FilePreview b = preview_rows(credit_only, "b.csv");
  EXPECT_EQ(b.warning, std::string(kWarnStatementColumns));
  EXPECT_EQ(b.count, 0u);

  // a given mapping is judged the same way, and the other kind's mapping is ignored
  FilePreview c = preview_rows(credit_only, "b.csv", FileKind::Statement,
                               StatementMapping{0, 0, std::nullopt, 2, std::nullopt, std::nullopt},
                               InvoiceMapping{0, 0, 1, 2, std::nullopt});
  // A money column is given here, but the label slot, third in the mapping, is empty; that is
  // enough for the warning.
  EXPECT_EQ(c.warning, std::string(kWarnStatementColumns));
  EXPECT_FALSE(c.invoiceMapping);

  // invoice list with supplier and date but no amount
  Rows no_amount{row({"Fournisseur", "Date"}), row({"Orange", "01/10/2026"})};
  FilePreview d = preview_rows(no_amount, "f.csv");
  // The kind is settled apart from completeness: supplier and date titles make an invoice list
  // even when the amount is missing.
  EXPECT_EQ(d.kind, FileKind::Invoices);
  EXPECT_EQ(d.warning, std::string(kWarnInvoicesColumns));
  EXPECT_EQ(d.count, 0u);
  EXPECT_FALSE(d.bank);

  // a complete invoice list: no warning, two records give a sample of two
  Rows two{row({"Fournisseur", "Date", "Montant TTC"}), row({"Orange", "01/10/2026", "10"}),
           row({"Free", "02/10/2026", "20"})};
  FilePreview e = preview_rows(two, "f.csv");
  EXPECT_FALSE(e.warning);
  EXPECT_EQ(e.count, 2u);
  EXPECT_EQ(e.sample.size(), 2u);
  EXPECT_EQ(e.period->label, "Octobre 2026");
}

TEST(Preview, GivenMappingOutOfRange) {
  Rows rows = statement(3);
  FilePreview p = preview_rows(rows, "x.csv", FileKind::Statement,
                               StatementMapping{UINT64_MAX, 0, 1, 2, std::nullopt, std::nullopt});
  // The warning depends on which columns are set, not on whether the indexes exist in the sheet. A
  // header row of UINT64_MAX must also not wrap to 0 when the first data row is computed, or rows
  // would be counted.
  EXPECT_FALSE(p.warning);
  EXPECT_EQ(p.count, 0u);
  EXPECT_TRUE(p.headers.empty());
  EXPECT_EQ(p.fingerprint, "");
  // Header, date and label are valid here; only the money columns lie beyond the row ends, so no
  // line yields an amount.
  FilePreview q = preview_rows(rows, "x.csv", FileKind::Statement, StatementMapping{4, 0, 1, 77, 1u << 30, std::nullopt});
  EXPECT_EQ(q.count, 0u);
  FilePreview r = preview_rows(rows, "x.csv", FileKind::Invoices, std::nullopt,
                               InvoiceMapping{4, UINT64_MAX, 99, UINT64_MAX - 1, 5});
  EXPECT_EQ(r.count, 0u);
}

TEST(Preview, JsonForm) {
  Rows rows{row({"Fournisseur", "Date", "Montant TTC"}), row({"Orange", "01/10/2026", "10,50"})};
  FilePreview p = preview_rows(rows, "f.csv");
  // preview_rows receives only rows and a name, so the path and size are filled in by hand before
  // writing.
  p.path = "/tmp/f.csv";
  p.fileName = "f.csv";
  p.size = 42;
  std::string out;
  write_json(out, p);
  // "row" is the one-based sheet row: titles on 1, first invoice on 2. Without a number column the
  // key is made of date, normalised supplier and amount, and "10,50" is written as 10.5. Absent
  // optionals appear as null, not left out.
  EXPECT_EQ(out,
            "{\"path\":\"/tmp/f.csv\",\"fileName\":\"f.csv\",\"size\":42,\"kind\":\"invoices\",\"bank\":null,"
            "\"headers\":[\"Fournisseur\",\"Date\",\"Montant TTC\"],\"fingerprint\":\"FOURNISSEUR|DATE|MONTANT TTC\","
            "\"statementMapping\":null,"
            "\"invoiceMapping\":{\"headerRow\":0,\"date\":1,\"supplier\":0,\"amount\":2,\"num\":null},\"count\":1,"
            "\"period\":{\"from\":\"2026-10-01\",\"to\":\"2026-10-01\",\"label\":\"Octobre 2026\"},"
            "\"sample\":[{\"amount\":10.5,\"date\":\"2026-10-01\",\"id\":\"f0\",\"key\":\"2026-10-01|ORANGE|10.5\","
            "\"num\":\"\",\"row\":2,\"supplier\":\"Orange\",\"supplier_norm\":\"ORANGE\"}],\"warning\":null}");
}

}  // namespace
