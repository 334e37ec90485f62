/*
 * Reads single values out of a store database and builds records whose content follows from the
 * arguments alone, so two calls with the same arguments give equal records. make_session assembles
 * a whole session from make_operation and make_invoice, numbering both lists from 0. Time stamps
 * come from the caller or are fixed, never from the clock.
 */
#pragma once
// Shared helpers of the store tests: a temporary folder per test, raw SQL
// access, and small records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tallo/normalize.hpp"
#include "tallo/store.hpp"
#include "support/dates.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace tallo::store_test {

namespace fs = std::filesystem;

using test::TempDir;

using test::read_file;
using test::write_file;
using test::ymd;

// First column of the first row as text ("NULL" for SQL NULL).
inline std::string query_text(store::Connection& conn, const std::string& sql) {
  sqlite::Statement st = conn.prepare(sql);
  // Kept apart from "NULL", so a test can tell an empty result from a null value; a stored text
  // 'NULL', however, reads like SQL NULL.
  if (!st.step()) return "<no row>";
  if (st.column_type(0) == sqlite::ColumnType::Null) return "NULL";
  if (st.column_type(0) == sqlite::ColumnType::Integer) return std::to_string(st.column_int64(0));
  return st.column_text(0);
}

// Unlike query_text it has no marker for a null, so it suits queries that yield a number, such as
// a COUNT.
inline int64_t query_int(store::Connection& conn, const std::string& sql) {
  sqlite::Statement st = conn.prepare(sql);
  st.step_row();
  return st.column_int64(0);
}


// The parse result is dereferenced unchecked: `text` must be a valid decimal, such as "0.5".
inline Decimal dec(const char* text) { return *Decimal::parse(text); }

inline Rule make_rule(std::string id, std::string stamp, std::string pattern = "PATTERN", bool deleted = false) {
  Rule r;
  r.id = std::move(id);
  r.kind = RuleKind::Alias;
  r.pattern = std::move(pattern);
  r.supplier = "FOURNISSEUR";
  // Copied here before the next line moves `stamp` away; the other order could leave createdAt
  // empty.
  r.createdAt = stamp;
  r.updatedAt = std::move(stamp);
  r.deleted = deleted;
  return r;
}

inline View make_view(std::string id, std::string stamp, std::string name = "vue", bool deleted = false) {
  View v;
  v.id = std::move(id);
  v.name = std::move(name);
  v.filters = json::parse_value(R"([{"col":"status","op":"eq","value":"bad"}])");
  v.sort = json::parse_value(R"({"key":"date","dir":"asc"})");
  v.updatedAt = std::move(stamp);
  v.deleted = deleted;
  return v;
}

inline Profile make_profile(std::string fingerprint, std::string stamp, bool deleted = false) {
  Profile p;
  p.fingerprint = std::move(fingerprint);
  p.bank = "Crédit Agricole";
  // Debit and credit have separate columns here, hence the null amount.
  p.mapping = json::parse_value(R"({"headerRow":2,"date":0,"label":1,"debit":3,"credit":4,"amount":null})");
  p.updatedAt = std::move(stamp);
  p.deleted = deleted;
  return p;
}

inline Operation make_operation(size_t i) {
  Operation op;
  op.id = "o" + std::to_string(i);
  op.row = i + 2;
  // The remainder keeps the day within 1 to 28: i = 27 gives the 28th, i = 28 the 1st again.
  op.date = ymd(2026, 10, static_cast<unsigned>(1 + i % 28));
  op.label = "CB CARREFOUR " + std::to_string(i) + " FACT 1234";
  op.label_norm = normalize_text(op.label);
  op.clean = "Carrefour " + std::to_string(i);
  op.kind = (i % 3 == 0) ? OpKind::Carte : (i % 3 == 1 ? OpKind::Virement : OpKind::Operation);
  // Operations 4, 9, 14 and so on are credits, the others debits; one operation never has both.
  if (i % 5 == 4) {
    op.credit = Decimal::from_parts(false, 100000 + i, 2);
  } else {
    op.debit = Decimal::from_parts(false, 1250 + i * 7, 2);
  }
  op.key = "k-op-" + std::to_string(i);
  // Only the label follows `i`; the other cells are fixed and need not agree with the fields
  // above. They include an empty cell and one with an accent and a quote.
  op.raw = {"01/10/2026", op.label, "12,50", "", "é\"x"};
  return op;
}

inline Invoice make_invoice(size_t i) {
  Invoice inv;
  inv.id = "f" + std::to_string(i);
  inv.row = i + 1;
  inv.num = "FA-" + std::to_string(1000 + i);
  // September has 30 days, so the day stays valid: i = 29 gives the 30th, i = 30 the 1st.
  inv.date = ymd(2026, 9, static_cast<unsigned>(1 + i % 30));
  // Supplier names repeat after 300 invoices: 0 and 300 share one, but their ids, numbers and keys
  // differ.
  inv.supplier = "Société Générale d'Équipement " + std::to_string(i % 300);
  inv.supplier_norm = normalize_text(inv.supplier);
  inv.amount = *Decimal::from_parts(false, 1250 + i * 7, 2);
  inv.key = "k-inv-" + std::to_string(i);
  return inv;
}

inline Session make_session(std::string id, size_t ops, size_t invoices) {
  Session s;
  s.id = std::move(id);
  s.title = "Relevé octobre 2026";
  s.bank = "Crédit Agricole";
  s.createdAt = "2026-10-31T17:45:02.123Z";
  s.statementName = "releve.xlsx";
  s.invoicesName = "factures.csv";
  s.settings.before = 1;
  s.settings.after = 6;
  s.settings.tolerance = dec("0.5");
  s.settings.useRules = false;
  Period p;
  p.from = ymd(2026, 10, 1);
  // The period covers the whole of October 2026, where make_operation puts its dates; the invoices
  // fall in September.
  p.to = ymd(2026, 10, 31);
  p.label = "octobre 2026";
  s.period = p;
  s.sample = false;
  s.headers = {"Date", "Libellé", "Débit", "Crédit"};
  StatementMapping m;
  // The four column indexes below follow the order of `headers`, counted from 0.
  m.headerRow = 3;
  m.date = 0;
  m.label = 1;
  m.debit = 2;
  m.credit = 3;
  s.mapping = m;
  // Ids follow the position in the list: `ops` = 3 gives o0, o1 and o2, and 0 leaves it empty.
  for (size_t i = 0; i < ops; ++i) s.operations.push_back(make_operation(i));
  for (size_t i = 0; i < invoices; ++i) s.invoices.push_back(make_invoice(i));
  return s;
}

}  // namespace tallo::store_test
