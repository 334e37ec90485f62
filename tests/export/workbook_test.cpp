// The exported workbook read back by an independent reader (openpyxl, through
// tests/export/dump_workbook.py): sheets, every value and its kind, number
// formats, fills, fonts, borders, widths, the header row, panes and filters.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "export/test_session.hpp"
#include "support/temp_dir.hpp"
#include "tallo/error.hpp"
#include "tallo/export.hpp"

namespace fs = std::filesystem;
using J = nlohmann::json;
using namespace tallo;
using tallo::test::make_session;

namespace {

// Separates the thousands in amounts the summary writes as text, as in 1 234,50 €. Named because
// in the source it would look like an ordinary space.
const std::string kNnbsp = "\u202F";

// Runs the reader script on the workbook and parses what it prints as JSON. Each failure throws,
// which makes GoogleTest fail the calling test, so callers need no check of their own.
J dump(const fs::path& file) {
  // TALLO_SOURCE_DIR has to be defined as a string literal, because it is joined to its neighbours
  // by literal concatenation.
  std::string cmd = "/usr/bin/python3 " TALLO_SOURCE_DIR "/tests/export/dump_workbook.py '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen");
  std::string out;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  // The pipe is read to its end before this call, which waits for the script; closing earlier
  // could break the script's output and turn a good run into a failure. The status is tested
  // before parsing, so a failed script is reported as such and not as malformed JSON.
  int status = ::pclose(p);
  if (status != 0) throw std::runtime_error("dump_workbook.py failed: " + out);
  return J::parse(out);
}

// A fixed time keeps the export line of the summary the same on every run.
std::tm stamp_time() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // Months count from 0 in std::tm, so 10 is November and the summary reads 03/11/2026.
  t.tm_mon = 10;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  return t;
}

using test::TempDir;

// What one cell must hold. `v` null: a blank cell (stored, styled).
struct Want {
  const char* ref;
  J v;
  const char* t;  // openpyxl kind: s text, n number or blank, d date
  // The defaults from here on describe a plain cell, so an entry names only what differs from
  // that.
  const char* fmt = "General";
  const char* fill = nullptr;
  bool bold = false;
  // Null does not skip the check: the cell must then have no font colour or black.
  const char* color = nullptr;
};

// Checks only the cells listed; a stray cell elsewhere goes unnoticed here, which is why tests
// also compare cell counts or call expect_row_absent. With `bordered` set each cell needs a thin
// bottom line, otherwise none, and in both cases no border on another side.
void expect_cells(const J& sheet, std::initializer_list<Want> wants, bool bordered) {
  for (const Want& w : wants) {
    SCOPED_TRACE(w.ref);
    // Must come before the lookup below, because operator[] on a const JSON object requires the
    // key to exist. On failure ASSERT returns from this helper only: the remaining cells are
    // skipped, but the calling test goes on.
    ASSERT_TRUE(sheet["cells"].contains(w.ref)) << "no cell";
    const J& c = sheet["cells"][w.ref];
    EXPECT_EQ(c["v"], w.v);
    EXPECT_EQ(c["t"], w.t);
    EXPECT_EQ(c["fmt"], w.fmt);
    // A null pointer is turned into JSON null explicitly, as building a JSON string from a null
    // char pointer is not valid.
    EXPECT_EQ(c["fill"], w.fill ? J(w.fill) : J());
    EXPECT_EQ(c["bold"], w.bold);
    if (w.color) EXPECT_EQ(c["color"], w.color);
    else EXPECT_TRUE(c["color"].is_null() || c["color"] == "000000") << c["color"];
    if (bordered) {
      EXPECT_EQ(c["bottom"], "thin");
      EXPECT_EQ(c["bottom_color"], "E3E8ED");
    } else {
      EXPECT_TRUE(c["bottom"].is_null());
    }
    EXPECT_TRUE(c["other_borders"].empty());
  }
}

// Absent is stricter than blank: a blank styled cell is present with a null value, while these
// must not be stored at all.
void expect_row_absent(const J& sheet, const std::string& row, std::initializer_list<const char*> cols) {
  for (const char* col : cols) EXPECT_FALSE(sheet["cells"].contains(col + row)) << col << row;
}

// Checks row 1 from column A on, together with the sheet settings that go with it. `cols` may be
// shorter than the real header, in which case the later titles are left unchecked. An empty
// `filter` means the sheet must have no autofilter.
void expect_header(const J& sheet, const std::vector<std::pair<std::string, double>>& cols,
                   const std::string& filter) {
  ASSERT_EQ(sheet["freeze"], "A2");
  EXPECT_EQ(sheet["heights"]["1"], 21.75);  // 29 pixels
  EXPECT_EQ(sheet["autofilter"], filter.empty() ? J() : J(filter));
  for (size_t i = 0; i < cols.size(); ++i) {
    // One letter per column, so at most 26 titles: index 10 gives K1.
    std::string ref = std::string(1, static_cast<char>('A' + i)) + "1";
    SCOPED_TRACE(ref);
    const J& c = sheet["cells"][ref];
    EXPECT_EQ(c["v"], cols[i].first);
    EXPECT_EQ(c["t"], "s");
    EXPECT_EQ(c["bold"], true);
    EXPECT_EQ(c["color"], "FFFFFF");
    EXPECT_EQ(c["fill"], "26445F");
    EXPECT_EQ(c["valign"], "center");
    EXPECT_TRUE(c["bottom"].is_null());
    EXPECT_EQ(sheet["widths"][ref.substr(0, 1)], cols[i].second);
  }
}

// Row fills by match status, shared by the statement rows and the status table of the summary;
// unpaid invoices use the bad fill.
constexpr const char* kOk = "E2F6EE";
constexpr const char* kWarn = "FCF0DC";
constexpr const char* kBad = "FCE6E2";
constexpr const char* kNone = "E8EEF3";
constexpr const char* kNum = "#,##0.00";
constexpr const char* kDate = "dd/mm/yyyy";
// The euro sign is quoted inside the format, which makes it literal text; the cell itself still
// holds a number.
constexpr const char* kEuro = "#,##0.00 \"€\"";

// Each expectation below follows from the data in make_session, so the two have to be changed
// together. The sheets are checked in workbook order, and the summary is also checked for cells
// that should not be there.
TEST(Workbook, SmallSessionReadsBackCellByCell) {
  TempDir dir;
  fs::path file = dir.path() / "rapprochement.xlsx";
  auto [session, rec] = make_session();
  xlsx_export::export_workbook(file.string(), session, rec, stamp_time());

  J wb = dump(file);
  // Array comparison, so the order of the sheets counts as well as their names.
  ASSERT_EQ(wb["sheets"], J({"Relevé rapproché", "Factures sans paiement", "Synthèse"}));
  EXPECT_EQ(wb["active"], 0);

  // ---------------------------------------------------------------- statement
  const J& st = wb["sheet"]["Relevé rapproché"];
  // Five titles come from the session and six are added by the export, hence column K; seven
  // operations under the header give row 8. The fifth title has no mapped role, and its 23 is not
  // one of the role widths.
  expect_header(st,
                {{"Date opé", 12}, {"Libellé", 52}, {"Débit", 13}, {"Crédit", 13}, {"Référence opération", 23},
                 {"Rapprochement", 16}, {"Facture", 32}, {"N° facture", 16}, {"Date facture", 13}, {"Écart", 8},
                 {"Contrôles", 70}},
                "A1:K8");
  // One row per operation plus the header: o7, which has no raw cells, and o4, which has only two,
  // still get theirs.
  EXPECT_EQ(st["max_row"], 8);
  // Rows sorted by statement row (3, 5, 5, 7, 9, 10, 11), ties in statement order.
  expect_cells(st,
               {
                   // row 3: grouped payment, warn; a pair naming no invoice is skipped
                   {"A2", "2026-10-09", "d", kDate, kWarn},
                   {"B2", "VIR BUREAU VALLEE METRO", "s", "General", kWarn},
                   {"C2", 1234.5, "n", kNum, kWarn},
                   {"D2", nullptr, "n", "General", kWarn},
                   {"E2", "REF2", "s", "General", kWarn},
                   {"F2", "À vérifier", "s", "General", kWarn, true, "8A560B"},
                   {"G2", "Bureau Vallée + Métro", "s", "General", kWarn},
                   {"H2", "A12 + ", "s", "General", kWarn},
                   {"I2", "05/10/2026 + 07/10/2026", "s", "General", kWarn},
                   {"J2", "J+4", "s", "General", kWarn},
                   {"K2", "Paiement groupé · Écart de montant", "s", "General", kWarn},
                   // row 5: bad, a raw debit that is no amount stays text
                   {"A3", "2026-10-10", "d", kDate, kBad},
                   {"B3", "CB INCONNU", "s", "General", kBad},
                   {"C3", "—", "s", "General", kBad},
                   {"D3", nullptr, "n", "General", kBad},
                   {"E3", nullptr, "n", "General", kBad},
                   {"F3", "Sans facture", "s", "General", kBad, true, "A62E1C"},
                   {"G3", nullptr, "n", "General", kBad},
                   {"H3", nullptr, "n", "General", kBad},
                   {"I3", nullptr, "n", "General", kBad},
                   {"J3", nullptr, "n", "General", kBad},
                   {"K3", "Aucune facture", "s", "General", kBad},
                   // row 5 again: no invoice expected, two raw cells for five columns
                   {"A4", "2026-10-11", "d", kDate, kNone},
                   {"B4", "ECHEANCE PRET", "s", "General", kNone},
                   {"C4", nullptr, "n", "General", kNone},
                   {"D4", nullptr, "n", "General", kNone},
                   {"E4", nullptr, "n", "General", kNone},
                   {"F4", "Ignoré", "s", "General", kNone, true, "3E5D78"},
                   {"K4", "Règle : ECHEANCE PRET", "s", "General", kNone},
                   // row 7: ok, one invoice; the later of two results with its id counts
                   {"A5", "2026-10-03", "d", kDate, kOk},
                   {"C5", 59.99, "n", kNum, kOk},
                   {"F5", "Rapproché", "s", "General", kOk, true, "1D7357"},
                   {"G5", "Orange", "s", "General", kOk},
                   {"H5", "F-001", "s", "General", kOk},
                   {"I5", "2026-10-01", "d", kDate, kOk},
                   {"J5", "J+2", "s", "General", kOk},
                   {"K5", "Montant exact · Fournisseur reconnu", "s", "General", kOk},
                   // row 9: a credit, no fill
                   {"A6", "2026-10-12", "d", kDate},
                   {"B6", "VIR CLIENT", "s"},
                   {"C6", nullptr, "n"},
                   {"D6", 1500.0, "n", kNum},
                   {"E6", "REF5", "s"},
                   {"F6", "Crédit", "s"},
                   {"G6", nullptr, "n"},
                   {"H6", nullptr, "n"},
                   {"I6", nullptr, "n"},
                   {"J6", nullptr, "n"},
                   {"K6", nullptr, "n"},
                   // row 10: dated 1850: raw date text; its 1850 invoice leaves a blank
                   {"A7", "01/03/1850", "s", "General", kOk},
                   {"C7", 10.0, "n", kNum, kOk},
                   {"E7", "Caf\uFFFD", "s", "General", kOk},
                   {"G7", "Ancien", "s", "General", kOk},
                   {"I7", nullptr, "n", "General", kOk},
                   {"J7", "J", "s", "General", kOk},
                   // row 11: stored before raw cells were kept: the label alone
                   {"A8", "2026-10-30", "d", kDate, kBad},
                   {"B8", "LEGACY LABEL", "s", "General", kBad},
                   {"C8", nullptr, "n", "General", kBad},
                   {"E8", nullptr, "n", "General", kBad},
               },
               true);

  // ---------------------------------------------------------------- unpaid
  const J& up = wb["sheet"]["Factures sans paiement"];
  // Four ids are listed as unpaid but f-unknown gives no row, so the filter ends at row 4 and not
  // 5.
  expect_header(up, {{"Date facture", 13}, {"N°", 16}, {"Fournisseur", 36}, {"Montant TTC", 14}}, "A1:D4");
  EXPECT_EQ(up["max_row"], 4);
  // f6 has an 1850 date and an empty number, so A3 and B3 are blank yet still filled and bordered.
  // The zero amount of f7 must be written as the number 0, not left blank, and its invalid byte
  // becomes a single U+FFFD.
  expect_cells(up,
               {
                   {"A2", "2026-10-20", "d", kDate, kBad},
                   {"B2", "U-1", "s", "General", kBad},
                   {"C2", "EDF", "s", "General", kBad},
                   {"D2", 1200.0, "n", kEuro, kBad},
                   // the unknown id between gives no row
                   {"A3", nullptr, "n", "General", kBad},
                   {"B3", nullptr, "n", "General", kBad},
                   {"C3", "Sans numéro", "s", "General", kBad},
                   {"D3", 34.5, "n", kEuro, kBad},
                   {"A4", "2026-10-25", "d", kDate, kBad},
                   {"B4", "U-3", "s", "General", kBad},
                   {"C4", "Caf\uFFFD Bad", "s", "General", kBad},
                   {"D4", 0.0, "n", kEuro, kBad},
               },
               true);

  // ---------------------------------------------------------------- summary
  const J& sy = wb["sheet"]["Synthèse"];
  // The summary is a page of text rather than a table, so it has no frozen row, no filter and no
  // row height of its own.
  EXPECT_TRUE(sy["freeze"].is_null());
  EXPECT_TRUE(sy["autofilter"].is_null());
  EXPECT_TRUE(sy["heights"].empty());
  // A braced list of pairs that each start with a string becomes a JSON object, here keyed by
  // column letter. Equality also rules out widths for further columns.
  EXPECT_EQ(sy["widths"], J({{"A", 34.0}, {"B", 16.0}, {"C", 18.0}}));
  expect_cells(sy, {{"A1", "Rapprochement · Banque Exemple · Octobre 2026", "s", "General", nullptr, true, "26445F"}},
               false);
  EXPECT_EQ(sy["cells"]["A1"]["size"], 14.0);
  // The window line comes from settings.before = 2 and settings.after = 4, and its lower bound
  // uses the minus sign U+2212, not a hyphen. The other figures are those of rec.counts: a
  // justified rate of 87, and 3 unpaid invoices for 1234.50.
  expect_cells(sy,
               {
                   {"A2", "Relevé : releve.xlsx", "s"},
                   {"A3", "Factures : factures.csv", "s"},
                   {"A4", "Fenêtre de dates : J\u22122 à J+4 · tolérance 0,01 €", "s"},
                   {"A6", "État", "s", "General", nullptr, true},
                   {"B6", "Débits", "s", "General", nullptr, true},
                   {"C6", "Montant", "s", "General", nullptr, true},
                   {"A12", "Débits justifiés : 87 %", "s"},
                   {"A13", "Factures sans paiement : 3 (1" + kNnbsp + "234,50 €)", "s"},
                   {"A14", "Exporté le 03/11/2026 à 09:05", "s"},
               },
               false);
  // Counts and amounts are text here, unlike the numeric cells of the other two sheets. Only the
  // warn and bad rows show an amount; the ok and none rows keep an empty C cell so that fill and
  // border run across the table.
  expect_cells(sy,
               {
                   {"A7", "Rapprochés", "s", "General", kOk, true, "1D7357"},
                   {"B7", "2", "s", "General", kOk},
                   {"C7", nullptr, "n", "General", kOk},
                   {"A8", "À vérifier", "s", "General", kWarn, true, "8A560B"},
                   {"B8", "1", "s", "General", kWarn},
                   {"C8", "1" + kNnbsp + "234,50 €", "s", "General", kWarn},
                   {"A9", "Sans facture", "s", "General", kBad, true, "A62E1C"},
                   {"B9", "2", "s", "General", kBad},
                   {"C9", "5,00 €", "s", "General", kBad},
                   {"A10", "Pas de facture attendue", "s", "General", kNone, true, "3E5D78"},
                   {"B10", "1", "s", "General", kNone},
                   {"C10", nullptr, "n", "General", kNone},
               },
               true);
  // Rows 5 and 11 are the gaps before and after the status table.
  expect_row_absent(sy, "5", {"A", "B", "C"});
  expect_row_absent(sy, "11", {"A", "B", "C"});
  for (const char* row : {"1", "2", "3", "4", "12", "13", "14"}) expect_row_absent(sy, row, {"B", "C"});
  // Title, three source lines, three headings, four status rows of three cells, three closing
  // lines: 22 in all. With the absence checks above, this rules out stray cells. The `u` keeps the
  // comparison with size() unsigned.
  EXPECT_EQ(sy["cells"].size(), 1u + 3 + 3 + 12 + 3);
}

// Exports default-built records with only a title and a bank set: the sheets must still carry
// their headers, and the summary its zero figures.
TEST(Workbook, SessionWithoutOperations) {
  TempDir dir;
  fs::path file = dir.path() / "vide.xlsx";
  Session session;
  session.title = "Vide";
  session.bank = "Banque";
  Reconciliation rec;
  xlsx_export::export_workbook(file.string(), session, rec, stamp_time());

  J wb = dump(file);
  const J& st = wb["sheet"]["Relevé rapproché"];
  // No headers, no mapping: the four default titles with their role widths.
  expect_header(st,
                {{"Date", 12}, {"Libellé", 52}, {"Débit", 13}, {"Crédit", 13}, {"Rapprochement", 16},
                 {"Facture", 32}, {"N° facture", 16}, {"Date facture", 13}, {"Écart", 8}, {"Contrôles", 70}},
                "A1:J1");
  // Four default titles and six added ones, and nothing below them.
  EXPECT_EQ(st["cells"].size(), 10u);

  const J& up = wb["sheet"]["Factures sans paiement"];
  // An empty unpaid list gets no autofilter, whereas the empty statement above keeps one over its
  // header row.
  expect_header(up, {{"Date facture", 13}, {"N°", 16}, {"Fournisseur", 36}, {"Montant TTC", 14}}, "");
  EXPECT_EQ(up["cells"].size(), 4u);

  const J& sy = wb["sheet"]["Synthèse"];
  // A lower bound with no offset prints as J alone, just as a delta of 0 does in the statement.
  expect_cells(sy,
               {
                   {"A4", "Fenêtre de dates : J à J+4 · tolérance 0,01 €", "s"},
                   {"A12", "Débits justifiés : 0 %", "s"},
                   {"A13", "Factures sans paiement : 0 (0,00 €)", "s"},
               },
               false);
  // A zero amount to check is written out as 0,00 € and not left blank.
  expect_cells(sy,
               {
                   {"B7", "0", "s", "General", kOk},
                   {"B8", "0", "s", "General", kWarn},
                   {"C8", "0,00 €", "s", "General", kWarn},
               },
               true);
}

// With no mapping the first four columns are taken as date, label, debit and credit by position;
// the titles here are deliberately ones that name no role. The fifth has none and gets width 10.
TEST(Workbook, HeadersWithoutMappingTakeTheDefaultRoles) {
  TempDir dir;
  fs::path file = dir.path() / "roles.xlsx";
  Session session;
  session.headers = {"Quand", "Quoi", "Sortie", "Entrée", "Note"};
  Operation op;
  op.id = "o1";
  op.row = 2;
  op.date = Date{std::chrono::year(2026), std::chrono::month(10), std::chrono::day(5)};
  // Six cells for five titles: if the last one were written it would land in F, where the status
  // column begins.
  op.raw = {"05/10/2026", "VIREMENT", "", "12,50", "x", "beyond the last title"};
  session.operations.push_back(op);
  // An operation without a result is expected to show as Crédit, with no fill.
  Reconciliation rec;
  xlsx_export::export_workbook(file.string(), session, rec, stamp_time());

  // Held by value because dump returns a temporary: a reference to an element inside it would
  // dangle after this statement.
  const J st = dump(file)["sheet"]["Relevé rapproché"];
  expect_header(st, {{"Quand", 12}, {"Quoi", 52}, {"Sortie", 13}, {"Entrée", 13}, {"Note", 10}}, "A1:K2");
  expect_cells(st,
               {
                   {"A2", "2026-10-05", "d", kDate},
                   {"B2", "VIREMENT", "s"},
                   {"C2", nullptr, "n"},
                   {"D2", 12.5, "n", kNum},
                   {"E2", "x", "s"},
                   {"F2", "Crédit", "s"},  // raw cells beyond the titles are not written
               },
               true);
}

// Column indexes past the last title must add no column and disturb no valid role: label and
// amount keep their widths and formats.
TEST(Workbook, MappingBeyondTheTitlesChangesNothing) {
  TempDir dir;
  fs::path file = dir.path() / "map.xlsx";
  Session session;
  session.headers = {"Libellé long", "Montant"};
  StatementMapping m;
  m.label = 0;
  m.amount = 1;
  m.date = 7;   // past the last title
  m.debit = 9;  // idem
  session.mapping = m;
  Operation op;
  op.id = "o1";
  op.row = 1;
  // The third cell holds a date but has no title above it, so it must not appear in the sheet.
  op.raw = {"PRLV", "-12,50", "09/10/2026"};
  session.operations.push_back(op);
  Reconciliation rec;
  xlsx_export::export_workbook(file.string(), session, rec, stamp_time());

  const J st = dump(file)["sheet"]["Relevé rapproché"];
  // Two titles and six added ones reach column H; only the first three are compared.
  expect_header(st, {{"Libellé long", 52}, {"Montant", 13}, {"Rapprochement", 16}}, "A1:H2");
  // The amount column keeps its sign: "-12,50" is read back as -12.5.
  expect_cells(st, {{"A2", "PRLV", "s"}, {"B2", -12.5, "n", kNum}, {"C2", "Crédit", "s"}}, true);
}

}  // namespace
