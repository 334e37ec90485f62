// The sheet "Relevé rapproché": the statement as imported, one row per
// operation, with the reconciliation columns on the right.
#include <algorithm>
#include <optional>

#include "export/sheet_writer.hpp"
#include "tallo/display_formats.hpp"
#include "tallo/export.hpp"
#include "tallo/import.hpp"

namespace tallo::xlsx_export {

double title_width(std::string_view title) {
  size_t chars = 0;
  for (unsigned char c : title) chars += (c & 0xC0) != 0x80;  // code points, not bytes
  return static_cast<double>(std::clamp<size_t>(4 + chars, 10, 30));
}

namespace detail {
namespace {

struct Roles {
  Column date, label, debit, credit, amount;

  bool is(const Column& role, size_t k) const { return role && *role == k; }
  bool is_amount(size_t k) const { return is(debit, k) || is(credit, k) || is(amount, k); }
};

Roles roles_of(const Session& session) {
  if (!session.mapping) return {0, 1, 2, 3, std::nullopt};
  const StatementMapping& m = *session.mapping;
  return {m.date, m.label, m.debit, m.credit, m.amount};
}

void join_into(std::string& out, std::string_view piece, std::string_view sep, bool first) {
  if (!first) out.append(sep);
  out.append(piece);
}

// The sheet's columns: the statement's own, each as wide as its role asks,
// then the six of the reconciliation.
std::vector<std::pair<std::string, double>> sheet_columns(const std::vector<std::string>& titles, const Roles& roles) {
  std::vector<std::pair<std::string, double>> columns;
  columns.reserve(titles.size() + 6);
  for (size_t k = 0; k < titles.size(); ++k) {
    double w = roles.is(roles.label, k) ? 52 : roles.is(roles.date, k) ? 12 : roles.is_amount(k) ? 13
                                                                                                  : title_width(titles[k]);
    columns.emplace_back(titles[k], w);
  }
  for (auto [title, w] : {std::pair{"Rapprochement", 16}, {"Facture", 32}, {"N° facture", 16},
                          {"Date facture", 13}, {"Écart", 8}, {"Contrôles", 70}})
    columns.emplace_back(title, w);
  return columns;
}

// The formats of one row's cells, filled after its status (none for a credit).
struct RowFormats {
  lxw_format* text;
  lxw_format* number;
  lxw_format* date;
};

const std::string kEmpty;

// The line's `n` cells as the statement had them: its date and amounts as
// values where they read as such, as text otherwise.
void write_line_cells(Sheet& sheet, uint32_t row, const Operation& op, const Roles& roles, size_t n,
                      const RowFormats& f) {
  for (size_t k = 0; k < n; ++k) {
    const uint16_t col = static_cast<uint16_t>(k);
    const std::string& raw = k < op.raw.size() ? op.raw[k] : kEmpty;
    if (roles.is(roles.date, k)) {
      if (!sheet.date(row, col, op.date, f.date)) sheet.text(row, col, raw, f.text);
    } else if (roles.is_amount(k)) {
      if (std::optional<Decimal> v = import::parse_amount(raw))
        sheet.number(row, col, v->to_double(), f.number);
      else
        sheet.text(row, col, raw, f.text);
    } else if (op.raw.empty() && roles.is(roles.label, k)) {
      sheet.text(row, col, op.label, f.text);  // stored before raw cells were kept
    } else {
      sheet.text(row, col, raw, f.text);
    }
  }
}

// What the reconciliation's cells of a row fill anew, kept from row to row.
struct MatchTexts {
  std::vector<const Invoice*> linked;
  std::string suppliers, nums, dates, controls;
};

// The six reconciliation cells from column `c`: the status (or "Crédit"),
// the linked invoices' suppliers, numbers and dates, the first pair's gap in
// days, and the checks' titles.
void write_match_cells(Sheet& sheet, Styles& styles, uint32_t row, uint16_t c, const OpResult* result,
                       const Lookup& lookup, const RowFormats& f, MatchTexts& t) {
  if (result != nullptr)
    sheet.text(row, c, status_style(result->status).label, styles.status_label(result->status));
  else
    sheet.text(row, c, "Crédit", f.text);

  t.linked.clear();
  if (result != nullptr) {
    for (const Candidate& pair : result->pairs) {
      auto it = lookup.invoices.find(pair.invoiceId);
      if (it != lookup.invoices.end()) t.linked.push_back(it->second);
    }
  }
  t.suppliers.clear();
  t.nums.clear();
  for (size_t j = 0; j < t.linked.size(); ++j) {
    join_into(t.suppliers, invoice_supplier_text(*t.linked[j]), " + ", j == 0);
    join_into(t.nums, invoice_num_text(*t.linked[j]), " + ", j == 0);
  }
  sheet.text(row, c + 1, t.suppliers, f.text);
  sheet.text(row, c + 2, t.nums, f.text);

  if (t.linked.size() == 1) {
    if (!sheet.date(row, c + 3, t.linked[0]->date, f.date)) sheet.blank(row, c + 3, f.text);
  } else {
    t.dates.clear();
    for (size_t j = 0; j < t.linked.size(); ++j) join_into(t.dates, invoice_date_text(*t.linked[j]), " + ", j == 0);
    sheet.text(row, c + 3, t.dates, f.text);
  }

  if (result != nullptr && !result->pairs.empty())
    sheet.text(row, c + 4, format_day_offset(result->pairs.front().delta), f.text);
  else
    sheet.text(row, c + 4, kEmpty, f.text);

  t.controls.clear();
  if (result != nullptr) {
    for (size_t j = 0; j < result->reasons.size(); ++j)
      join_into(t.controls, result->reasons[j].title, " \u00B7 ", j == 0);
  }
  sheet.text(row, c + 5, t.controls, f.text);
}

}  // namespace

void write_statement_sheet(lxw_workbook* wb, Styles& styles, const Session& session, const Lookup& lookup) {
  Sheet sheet(wb, kStatementSheet.data());

  static const std::vector<std::string> kDefaultTitles{"Date", "Libellé", "Débit", "Crédit"};
  const std::vector<std::string>& titles = session.headers.empty() ? kDefaultTitles : session.headers;
  const Roles roles = roles_of(session);
  const size_t n = titles.size();
  sheet.header_row(styles, sheet_columns(titles, roles));

  // Checked once here so that the cells below cannot leave the sheet.
  const uint16_t last_col = col_index(n + 5);
  const uint32_t last_row = row_index(session.operations.size());

  // The lines in the statement's order.
  std::vector<const Operation*> ops;
  ops.reserve(session.operations.size());
  for (const Operation& op : session.operations) ops.push_back(&op);
  std::stable_sort(ops.begin(), ops.end(), [](const Operation* a, const Operation* b) { return a->row < b->row; });

  MatchTexts texts;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Operation& op = *ops[i];
    const uint32_t row = static_cast<uint32_t>(i + 1);
    auto found = lookup.results.find(op.id);
    const OpResult* result = found == lookup.results.end() ? nullptr : found->second;
    std::optional<MatchStatus> fill;
    if (result != nullptr) fill = result->status;
    const RowFormats formats{styles.cell(fill, NumKind::Text), styles.cell(fill, NumKind::Number),
                             styles.cell(fill, NumKind::Date)};
    write_line_cells(sheet, row, op, roles, n, formats);
    write_match_cells(sheet, styles, row, static_cast<uint16_t>(n), result, lookup, formats, texts);
  }

  sheet.autofilter(last_row, last_col);
}

}  // namespace detail
}  // namespace tallo::xlsx_export
