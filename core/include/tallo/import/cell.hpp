#pragma once
// One value read from an input file, and the rows a reader returns.
#include <string>
#include <utility>
#include <vector>

#include "tallo/records.hpp"

namespace tallo::import {

struct Cell {
  enum class Kind { Empty, Text, Number, Date };
  Kind kind = Kind::Empty;
  std::string text;   // Kind::Text, exactly as read (not trimmed)
  double number = 0;  // Kind::Number
  tallo::Date date{}; // Kind::Date

  static Cell empty() { return {}; }
  static Cell of_text(std::string s) { Cell c; c.kind = Kind::Text; c.text = std::move(s); return c; }
  static Cell of_number(double v) { Cell c; c.kind = Kind::Number; c.number = v; return c; }
  static Cell of_date(tallo::Date d) { Cell c; c.kind = Kind::Date; c.date = d; return c; }

  bool is_empty() const { return kind == Kind::Empty; }
};

using Row = std::vector<Cell>;
using Rows = std::vector<Row>;

}  // namespace tallo::import
