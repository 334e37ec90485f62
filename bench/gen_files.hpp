/*
 * Both writers draw their rows from statement_line, which computes a record from the row index
 * alone, so the workbook and the CSV hold the same data for the same count. The records stay
 * UTF-8; only the CSV path sends text through to_cp1252. Nothing is shared between calls, and a
 * file that cannot be created or finished ends in a std::runtime_error.
 */
#pragma once
// A generated bank statement of `rows` lines and six columns (Date, Libellé,
// Débit, Crédit, Date valeur, Référence), written as an xlsx workbook (dates
// as date cells, labels as shared strings, amounts as numbers) or as a
// windows-1252 CSV with ';' between fields and CR LF line ends, the way
// French banks export them. Deterministic: one `rows` gives one file.
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tallo::bench_gen {

inline constexpr std::size_t kStatementRows = 100'000;

struct StatementLine {
  // day runs 1 to 28, so the date exists in February too; value_day falls in the same month.
  int day, month, value_day;
  std::string label;      // UTF-8
  double amount;          // > 0
  bool debit;
  std::string reference;
};

inline StatementLine statement_line(std::size_t i) {
  // The snprintf below passes two std::size_t values whichever entry is picked, so a new label
  // needs exactly two %zu conversions.
  static const char* kLabels[] = {
      "PRLV SEPA EDF SA ECH/%02zu ID EMETTEUR/FR%06zu",   "CB CARREFOUR MARKET %02zu/01 NANTES %zu",
      "VIR SEPA RECU /DE SARL DUPRÉ /MOTIF FACTURE %zu-%zu", "FRAIS TENUE DE COMPTE %02zu %zu",
      "PRLV SEPA ORANGE SA ECH/%02zu REF %zu",              "CB STATION TOTAL ÉNERGIES %02zu/01 %zu",
      "VIR SEPA EMIS /A IMPRIMERIE LORRAINE /FAC %02zu-%zu", "ECHEANCE PRET N° %02zu%zu"};
  StatementLine l;
  l.day = int(1 + i % 28);
  // The month moves on every 28 lines and wraps after 336: i = 27 gives 28 January, i = 28 gives 1
  // February.
  l.month = int(1 + (i / 28) % 12);
  l.value_day = l.day < 28 ? l.day + 1 : l.day;
  char buf[160];
  std::snprintf(buf, sizeof buf, kLabels[i % 8], std::size_t(1 + i % 28), i % 997);
  l.label = buf;
  // Whole cents from 1000 to 250999, so 10.00 to 2509.99; i = 1 gives 8919 cents, 89.19.
  l.amount = double(1000 + (i * 7919) % 250000) / 100.0;
  l.debit = i % 5 != 0;
  std::snprintf(buf, sizeof buf, "REF%08zu", i);
  l.reference = buf;
  return l;
}

inline void write_statement_xlsx(const std::filesystem::path& path, std::size_t rows = kStatementRows) {
  lxw_workbook* wb = workbook_new(path.c_str());
  if (!wb) throw std::runtime_error("cannot create " + path.string());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Relevé");
  lxw_format* date_fmt = workbook_add_format(wb);
  format_set_num_format(date_fmt, "dd/mm/yyyy");
  lxw_format* money_fmt = workbook_add_format(wb);
  format_set_num_format(money_fmt, "#,##0.00");
  const char* titles[] = {"Date", "Libellé", "Débit", "Crédit", "Date valeur", "Référence"};
  for (int c = 0; c < 6; ++c) worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
  for (std::size_t i = 0; i < rows; ++i) {
    StatementLine l = statement_line(i);
    // Row 0 holds the titles, so line i lands on row i + 1.
    lxw_row_t r = lxw_row_t(i + 1);
    lxw_datetime d{2024, l.month, l.day, 0, 0, 0};
    lxw_datetime v{2024, l.month, l.value_day, 0, 0, 0};
    worksheet_write_datetime(ws, r, 0, &d, date_fmt);
    worksheet_write_string(ws, r, 1, l.label.c_str(), nullptr);
    worksheet_write_number(ws, r, l.debit ? 2 : 3, l.amount, money_fmt);
    worksheet_write_datetime(ws, r, 4, &v, date_fmt);
    worksheet_write_string(ws, r, 5, l.reference.c_str(), nullptr);
  }
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
}

// UTF-8 -> windows-1252 for the few non-ASCII letters of the generated text.
inline std::string to_cp1252(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A C2 lead byte is dropped and its follower kept (° is C2 B0, giving B0); after C3 the
    // follower gains 0x40 (É is C3 89, giving C9). Other bytes pass unchanged, so a label with a
    // three-byte character such as € would need its own case.
    if (c == 0xC2 && i + 1 < s.size()) out.push_back(s[++i]);                        // U+0080..U+00BF
    else if (c == 0xC3 && i + 1 < s.size()) out.push_back(char(s[++i] + 0x40));      // U+00C0..U+00FF
    else out.push_back(char(c));
  }
  return out;
}

inline void write_statement_csv(const std::filesystem::path& path, std::size_t rows = kStatementRows) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path.string());
  std::string out = to_cp1252("Date;Libellé;Débit;Crédit;Date valeur;Référence\r\n");
  char line[320];
  for (std::size_t i = 0; i < rows; ++i) {
    StatementLine l = statement_line(i);
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.2f", l.amount);
    for (char* p = amount; *p; ++p)
      if (*p == '.') *p = ',';
    std::snprintf(line, sizeof line, "%02d/%02d/2024;%s;%s;%s;%02d/%02d/2024;%s\r\n", l.day, l.month,
                  to_cp1252(l.label).c_str(), l.debit ? amount : "", l.debit ? "" : amount, l.value_day, l.month,
                  l.reference.c_str());
    out += line;
  }
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose stands first so that it runs even after a short write; it also reports errors from
  // flushing buffered data.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tallo::bench_gen
