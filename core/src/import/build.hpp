#pragma once
// Record building in two steps: a walk that decides which data rows give a
// record (date and amounts), and the making of the full record. The preview
// walks every row but makes only the records it shows.
#include <cstddef>
#include <optional>
#include <string>

#include "import/trim.hpp"
#include "tallo/import.hpp"

namespace tallo::import::build {

// The cell at `col` of the row, or an empty cell when the column is not set
// or lies past the row's end.
const Cell& cell_at(const Row& row, const Column& col);

// Index of the first data row; rows.size() when the header row is the last
// row or lies past the end (never wraps).
size_t first_data_row(const Rows& rows, uint64_t header_row);

struct OperationRow {
  size_t index;  // 0-based row index
  Date date;
  const Cell* label;  // never blank
  std::optional<Decimal> debit;
  std::optional<Decimal> credit;
};

struct InvoiceRow {
  size_t index;
  Date date;
  Decimal amount;  // absolute
};

// Calls f(const OperationRow&) for every data row that gives an operation, in
// row order. Nothing when the mapping lacks a required column.
template <class F>
void for_each_operation(const Rows& rows, const StatementMapping& m, F&& f);

template <class F>
void for_each_invoice(const Rows& rows, const InvoiceMapping& m, F&& f);

Operation make_operation(size_t ordinal, const Row& row, const OperationRow& r);
Invoice make_invoice(size_t ordinal, const Row& row, const InvoiceMapping& m, const InvoiceRow& r);

// ---------------------------------------------------------------- implementation

// cell_text(c) is empty, without building the text.
inline bool blank_cell(const Cell& c) {
  return c.kind == Cell::Kind::Empty || (c.kind == Cell::Kind::Text && detail::trim_cell(c.text).empty());
}

inline std::optional<Decimal> kept_amount(const Cell& c) {
  auto v = cell_amount(c);
  if (!v || v->is_zero()) return std::nullopt;
  return v->abs();
}

template <class F>
void for_each_operation(const Rows& rows, const StatementMapping& m, F&& f) {
  if (!m.date || !m.label || (!m.debit && !m.amount)) return;
  const size_t begin = first_data_row(rows, m.headerRow);
  const bool two_columns = m.debit.has_value();

  bool negatives_are_debits = true;
  if (!two_columns) {
    size_t negatives = 0, positives = 0;
    for (size_t i = begin; i < rows.size(); ++i) {
      auto v = cell_amount(cell_at(rows[i], m.amount));
      if (!v || v->is_zero()) continue;
      if (v->is_negative()) ++negatives;
      else ++positives;
    }
    negatives_are_debits = negatives >= positives;
  }

  for (size_t i = begin; i < rows.size(); ++i) {
    const Row& row = rows[i];
    auto date = cell_date(cell_at(row, m.date));
    if (!date) continue;
    const Cell& label = cell_at(row, m.label);
    if (blank_cell(label)) continue;
    OperationRow r{i, *date, &label, std::nullopt, std::nullopt};
    if (two_columns) {
      r.debit = kept_amount(cell_at(row, m.debit));
      if (m.credit) r.credit = kept_amount(cell_at(row, m.credit));
      if (!r.debit && !r.credit) continue;
    } else {
      auto v = cell_amount(cell_at(row, m.amount));
      if (!v || v->is_zero()) continue;
      if (v->is_negative() == negatives_are_debits) r.debit = v->abs();
      else r.credit = v->abs();
    }
    f(r);
  }
}

template <class F>
void for_each_invoice(const Rows& rows, const InvoiceMapping& m, F&& f) {
  if (!m.date || !m.amount) return;
  for (size_t i = first_data_row(rows, m.headerRow); i < rows.size(); ++i) {
    const Row& row = rows[i];
    auto v = cell_amount(cell_at(row, m.amount));
    if (!v || v->is_zero()) continue;
    auto date = cell_date(cell_at(row, m.date));
    if (!date) continue;
    f(InvoiceRow{i, *date, v->abs()});
  }
}

}  // namespace tallo::import::build
