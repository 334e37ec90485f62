#pragma once
// Small builders of in-memory rows for the import tests.
#include <chrono>
#include <initializer_list>
#include <string>
#include <variant>

#include "support/dates.hpp"
#include "tallo/import.hpp"

namespace import_test {

using tallo::test::ymd;

// A cell given as text ("" = empty cell), number or date.
struct V {
  tallo::import::Cell cell;
  V(const char* s) : cell(*s ? tallo::import::Cell::of_text(s) : tallo::import::Cell::empty()) {}
  V(double x) : cell(tallo::import::Cell::of_number(x)) {}
  V(int x) : cell(tallo::import::Cell::of_number(x)) {}
  V(tallo::Date d) : cell(tallo::import::Cell::of_date(d)) {}
};

inline tallo::import::Row row(std::initializer_list<V> values) {
  tallo::import::Row r;
  for (const V& v : values) r.push_back(v.cell);
  return r;
}

}  // namespace import_test
