// Header row, column roles, file kind, fingerprint and header texts.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tallo/import.hpp"
#include "tallo/normalize.hpp"

namespace tallo::import {

namespace {

using Texts = std::vector<std::string>;
using Test = std::function<bool(std::string_view)>;

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view w) { return s.substr(0, w.size()) == w; }

size_t window_size(const Rows& rows) { return std::min(rows.size(), kHeaderSearchRows); }

// The first column passing the first test; failing that the first passing the
// second test, and so on. None when no test finds a column.
Column find_column(const Texts& texts, std::initializer_list<Test> tests) {
  for (const Test& test : tests)
    for (size_t c = 0; c < texts.size(); ++c)
      if (test(texts[c])) return c;
  return std::nullopt;
}

// The patterns here and below are capitals without accents, so they must be given normalize_text
// output, not raw cell text.
bool is_label_header(std::string_view t) { return contains(t, "LIBELL") || contains(t, "DESCRIPTION"); }
bool is_money_header(std::string_view t) {
  return contains(t, "DEBIT") || contains(t, "CREDIT") || is_amount_header(t);
}

}  // namespace

// One entry per cell, blank cells included, so an index in the result is also the column index
// that find_column returns. A row past the end gives an empty list.
std::vector<std::string> normalized_row_texts(const Rows& rows, uint64_t row) {
  std::vector<std::string> out;
  if (row >= rows.size()) return out;
  out.reserve(rows[row].size());
  for (const Cell& c : rows[row]) out.push_back(normalize_text(cell_text(c)));
  return out;
}

bool is_supplier_header(std::string_view t) {
  return contains(t, "FOURNISSEUR") || t == "TIERS" || contains(t, "RAISON SOCIALE");
}

bool is_amount_header(std::string_view t) { return starts_with(t, "MONTANT") || t == "AMOUNT"; }

// The first row of the window with both a label header and a money header, in any two cells, is
// the header row. The other columns may stay unset; the preview then warns about the missing ones.
std::optional<StatementMapping> detect_statement_mapping(const Rows& rows) {
  for (size_t r = 0; r < window_size(rows); ++r) {
    Texts texts = normalized_row_texts(rows, r);
    bool label = std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return is_label_header(t); });
    bool money = std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return is_money_header(t); });
    if (!label || !money) continue;
    StatementMapping m;
    m.headerRow = r;
    // The test order outranks the column order: with "DATE VALEUR" before "DATE OPERATION", the
    // first test picks column 1. A value date is taken only when no other date column exists.
    m.date = find_column(texts, {
        [](std::string_view t) { return t == "DATE" || contains(t, "DATE OPE") || t == "DATE D OPERATION"; },
        [](std::string_view t) { return contains(t, "DATE") && !contains(t, "VALEUR"); },
        [](std::string_view t) { return contains(t, "DATE"); },
    });
    m.label = find_column(texts, {is_label_header});
    m.debit = find_column(texts, {[](std::string_view t) { return contains(t, "DEBIT"); }});
    m.credit = find_column(texts, {[](std::string_view t) { return contains(t, "CREDIT"); }});
    // The walk over operations reads this column only when no debit column is set, and then tells
    // debits from credits by sign.
    m.amount = find_column(texts, {is_amount_header});
    return m;
  }
  return std::nullopt;
}

// A supplier header alone marks the header row, so amount, date and number may each stay unset.
std::optional<InvoiceMapping> detect_invoice_mapping(const Rows& rows) {
  for (size_t r = 0; r < window_size(rows); ++r) {
    Texts texts = normalized_row_texts(rows, r);
    if (std::none_of(texts.begin(), texts.end(), [](const std::string& t) { return is_supplier_header(t); }))
      continue;
    InvoiceMapping m;
    m.headerRow = r;
    m.supplier = find_column(texts, {is_supplier_header});
    // The total with tax comes first: "MONTANT HT", "MONTANT TTC" gives column 1. A sheet with
    // only "MONTANT HT" gets no amount column.
    m.amount = find_column(texts, {
        [](std::string_view t) { return contains(t, "MONTANT TTC") || t == "TTC" || contains(t, "TOTAL TTC"); },
        [](std::string_view t) { return (contains(t, "MONTANT") || contains(t, "TOTAL")) && !contains(t, "HT"); },
    });
    // The fallback refuses due dates, so a sheet whose only date is "DATE ECHEANCE" has no date
    // column.
    m.date = find_column(texts, {
        [](std::string_view t) { return contains(t, "DATE FACTURE") || t == "DATE" || contains(t, "DATE D EMISSION"); },
        [](std::string_view t) { return contains(t, "DATE") && !contains(t, "ECHEANCE"); },
    });
    // "N " is matched with its space, so that "N FACTURE" counts but "NOM" does not.
    m.num = find_column(texts, {[](std::string_view t) {
      return t == "N" || contains(t, "NUMERO") || starts_with(t, "N ") || t == "NUM" || contains(t, "REFERENCE") ||
             t == "FACTURE";
    }});
    return m;
  }
  return std::nullopt;
}

// Uses the same window and the same supplier test as detect_invoice_mapping, so a file found to be
// Invoices here also gets an invoice mapping there. Everything else, empty input included, is a
// Statement.
FileKind detect_file_kind(const Rows& rows) {
  for (size_t r = 0; r < window_size(rows); ++r)
    for (const Cell& c : rows[r])
      if (is_supplier_header(normalize_text(cell_text(c)))) return FileKind::Invoices;
  return FileKind::Statement;
}

// Blank cells are dropped, so empty columns do not change the result: "DATE", "", "DEBIT" gives
// "DATE|DEBIT". A header row past the end gives an empty string.
std::string header_fingerprint(const Rows& rows, uint64_t header_row) {
  std::string out;
  for (const std::string& t : normalized_row_texts(rows, header_row)) {
    if (t.empty()) continue;
    if (!out.empty()) out.push_back('|');
    out += t;
  }
  return out;
}

std::vector<std::string> row_texts(const Row& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const Cell& c : row) out.push_back(cell_text(c));
  return out;
}

// Only blanks at the end are cut; those in between stay, so positions still match the column
// indexes.
std::vector<std::string> header_texts(const Rows& rows, uint64_t row) {
  if (row >= rows.size()) return {};
  std::vector<std::string> out = row_texts(rows[row]);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace tallo::import
