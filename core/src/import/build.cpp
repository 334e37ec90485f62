// Operations and invoices from the rows of a file and a column mapping.
#include "import/build.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tallo/label.hpp"
#include "tallo/normalize.hpp"

namespace tallo::import {

namespace build {

// The result refers either into `row` or to one static empty cell, so callers need no test for an
// unmapped column or a short row, but must not keep it longer than the row.
const Cell& cell_at(const Row& row, const Column& col) {
  static const Cell kEmpty{};
  if (!col || *col >= row.size()) return kEmpty;
  return row[static_cast<size_t>(*col)];
}

// Comparing before the cast and the addition keeps a huge header_row from wrapping. A header at or
// past the end gives rows.size(), which leaves no data rows; header 0 gives 1.
size_t first_data_row(const Rows& rows, uint64_t header_row) {
  if (header_row >= rows.size()) return rows.size();
  return static_cast<size_t>(header_row) + 1;
}

namespace {

// "12,50", "-3,14": a fractional number cell shown with two decimals.
std::string two_decimals_with_comma(double x) {
  auto d = Decimal::from_double(x);
  if (!d) return cell_text(Cell::of_number(x));
  std::string s = d->round_dp(2).to_string();
  size_t point = s.find('.');
  if (point == std::string::npos) {
    s += ",00";
  } else {
    // "12.5" has its point at 2 and size 4, so one zero is added: "12,50". The subtraction relies
    // on round_dp(2) leaving at most two fraction digits.
    s[point] = ',';
    s.append(2 - (s.size() - point - 1), '0');
  }
  return s;
}

std::string raw_text(const Cell& c) {
  // The finite test is needed because infinity minus itself is NaN, which compares unequal to 0
  // and would pass as a fraction. Whole numbers keep their cell_text form.
  if (c.kind == Cell::Kind::Number && std::isfinite(c.number) && c.number - std::trunc(c.number) != 0)
    return two_decimals_with_comma(c.number);
  return cell_text(c);
}

}  // namespace

// `r.label` is dereferenced untested, so it must point to a live cell. label_norm has to be set
// before the kind and the key, which both read it.
Operation make_operation(size_t ordinal, const Row& row, const OperationRow& r) {
  Operation op;
  op.id = 'o';
  op.id += std::to_string(ordinal);
  op.row = static_cast<uint64_t>(r.index) + 1;
  op.date = r.date;
  op.label = cell_text(*r.label);
  op.label_norm = normalize_text(op.label);
  op.clean = clean_label(op.label);
  op.kind = classify_kind(op.label_norm);
  op.debit = r.debit;
  op.credit = r.credit;
  op.key = operation_key(op.date, op.label_norm, op.debit, op.credit);
  op.raw.reserve(row.size());
  // All cells are kept, mapped or not, at their column positions, because the statement sheet
  // looks them up by column index.
  for (const Cell& c : row) op.raw.push_back(raw_text(c));
  return op;
}

Invoice make_invoice(size_t ordinal, const Row& row, const InvoiceMapping& m, const InvoiceRow& r) {
  Invoice inv;
  inv.id = 'f';
  inv.id += std::to_string(ordinal);
  inv.row = static_cast<uint64_t>(r.index) + 1;
  inv.date = r.date;
  // An unmapped supplier or number stays an empty string, and the key is then built from that.
  if (m.supplier) inv.supplier = cell_text(cell_at(row, m.supplier));
  if (m.num) inv.num = cell_text(cell_at(row, m.num));
  inv.supplier_norm = normalize_text(inv.supplier);
  inv.amount = r.amount;
  inv.key = invoice_key(inv.num, inv.date, inv.supplier_norm, inv.amount);
  return inv;
}

}  // namespace build

std::vector<Operation> parse_operations(const Rows& rows, const StatementMapping& mapping) {
  std::vector<Operation> out;
  build::for_each_operation(rows, mapping, [&](const build::OperationRow& r) {
    // out.size() is read before the push, so ids run o0, o1, o2 without holes, whatever rows the
    // walk passes over.
    out.push_back(build::make_operation(out.size(), rows[r.index], r));
  });
  return out;
}

std::vector<Invoice> parse_invoices(const Rows& rows, const InvoiceMapping& mapping) {
  std::vector<Invoice> out;
  build::for_each_invoice(rows, mapping, [&](const build::InvoiceRow& r) {
    out.push_back(build::make_invoice(out.size(), rows[r.index], mapping, r));
  });
  return out;
}

// Uses the same walk as parse_operations, so the count matches the size of its result without
// building labels or keys.
size_t count_operations(const Rows& rows, const StatementMapping& mapping) {
  size_t n = 0;
  build::for_each_operation(rows, mapping, [&](const build::OperationRow&) { ++n; });
  return n;
}

size_t count_invoices(const Rows& rows, const InvoiceMapping& mapping) {
  size_t n = 0;
  build::for_each_invoice(rows, mapping, [&](const build::InvoiceRow&) { ++n; });
  return n;
}

}  // namespace tallo::import
