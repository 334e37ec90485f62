/*
 * Turns short literals into complete operations, invoices and rules, and reads a reconciliation
 * back by operation id or as one line of text. An operation or invoice gets its date and source
 * text first, then the normalised text, and its key last, because the key is computed from those
 * fields. The builders return values and share no state, so a test may change one record without
 * touching another.
 */
#pragma once
// Builders of operations, invoices and rules for the matcher tests.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tallo/matcher.hpp"
#include "tallo/normalize.hpp"
#include "support/match_data.hpp"
#include "tallo/records.hpp"

namespace tallo::test {

// "o3", "f12": built with snprintf (g++ 12 warns falsely on "o" + to_string at -O3).
inline std::string nid(const char* prefix, int k) {
  // snprintf cuts the text at 31 characters. An int takes at most 11, which leaves 20 for the
  // prefix.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, k);
  return buf;
}

// The text must be a valid number: the parse result is dereferenced without a check.
inline Decimal dec(const char* text) { return *Decimal::parse(text); }

inline Date day(int y, unsigned m, unsigned d) {
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}
// 2026-10-01 plus n days.
inline Date oct(int n) {
  // The sum goes through sys_days because year_month_day has no day arithmetic. Month ends carry
  // over: oct(31) is 2026-11-01 and oct(-1) is 2026-09-30.
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2026} / 10 / 1} + std::chrono::days{n}};
}

// An operation with its normalised label and key; one of debit and credit set.
inline Operation operation(std::string id, Date date, std::string label, std::optional<Decimal> debit,
                           std::optional<Decimal> credit) {
  Operation op;
  op.id = std::move(id);
  op.date = date;
  op.label = std::move(label);
  // Reads the field, since the parameter `label` has been moved from by now.
  op.label_norm = normalize_text(op.label);
  op.debit = std::move(debit);
  op.credit = std::move(credit);
  op.key = operation_key(op.date, op.label_norm, op.debit, op.credit);
  return op;
}

inline Operation debit_op(std::string id, Date date, std::string label, const char* debit) {
  return operation(std::move(id), date, std::move(label), dec(debit), std::nullopt);
}

inline Operation credit_op(std::string id, Date date, std::string label, const char* credit) {
  return operation(std::move(id), date, std::move(label), std::nullopt, dec(credit));
}

inline Invoice invoice(std::string id, Date date, std::string supplier, const char* amount, std::string num = "") {
  Invoice inv;
  inv.id = std::move(id);
  inv.date = date;
  inv.supplier = std::move(supplier);
  inv.supplier_norm = normalize_text(inv.supplier);
  inv.amount = dec(amount);
  inv.num = std::move(num);
  inv.key = invoice_key(inv.num, inv.date, inv.supplier_norm, inv.amount);
  return inv;
}

inline Rule rule(std::string id, RuleKind kind, std::string pattern, std::string supplier = "", bool deleted = false) {
  Rule r;
  r.id = std::move(id);
  r.kind = kind;
  r.pattern = std::move(pattern);
  r.supplier = std::move(supplier);
  r.createdAt = "2026-01-01T00:00:00.000Z";
  r.updatedAt = r.createdAt;
  r.deleted = deleted;
  return r;
}

// The pointer refers into `rec`, so it is valid only while `rec` lives and its results are not
// changed. An unknown id gives nullptr.
inline const OpResult* result_of(const Reconciliation& rec, const std::string& op_id) {
  for (const OpResult& r : rec.results) {
    if (r.opId == op_id) return &r;
  }
  return nullptr;
}

// "o1→f2" for each result with pairs, in result order; "o3:bad" otherwise.
inline std::string summary(const Reconciliation& rec) {
  std::string out;
  for (const OpResult& r : rec.results) {
    if (!out.empty()) out += ' ';
    out += r.opId;
    if (r.pairs.empty()) {
      out += ':';
      out += to_string(r.status);
      continue;
    }
    out += "\u2192";
    for (size_t k = 0; k < r.pairs.size(); ++k) {
      if (k) out += '+';
      out += r.pairs[k].invoiceId;
    }
    // The status follows the invoices as well: pairs with f2 and f5 give "o1→f2+f5:" and then the
    // status.
    out += ':';
    out += to_string(r.status);
  }
  return out;
}

}  // namespace tallo::test
