#pragma once
// How the reader tests look at what a reader gave: a compact text per row,
// and the message of the Excel error it threw.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tallo/error.hpp"
#include "tallo/import/read.hpp"
#include "tallo/records.hpp"

namespace tallo::test {

// Spreadsheet name of a 0-based cell position: (0, 0) is A1, (2, 27) is AB3.
inline std::string cell_name(std::size_t row, std::size_t col) {
  std::string letters;
  for (std::size_t c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), char('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

// Cells joined by '|': E (empty), T:text, N:number (15 significant digits),
// D:yyyy-mm-dd.
inline std::string show(const import::Row& row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const import::Cell& c = row[i];
    if (i) out += "|";
    switch (c.kind) {
      case import::Cell::Kind::Empty: out += "E"; break;
      case import::Cell::Kind::Text: out += "T:" + c.text.str(); break;
      case import::Cell::Kind::Number: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "N:%.15g", c.number);
        out += buf;
        break;
      }
      case import::Cell::Kind::Date: out += "D:" + format_iso_date(c.date); break;
    }
  }
  return out;
}

// One string per row.
inline std::vector<std::string> show(const import::Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(show(r));
  return out;
}

// One line per row, each ending in '\n'.
inline std::string show_lines(const import::Rows& rows) {
  std::string out;
  for (const auto& r : rows) out += show(r) + "\n";
  return out;
}

// A cell for failure messages: kind and value, long texts cut at 60 bytes.
inline std::string describe(const import::Cell& c) {
  using Kind = import::Cell::Kind;
  switch (c.kind) {
    case Kind::Empty: return "(empty)";
    case Kind::Text: {
      const std::string t = c.text.str();
      return "text \"" + (t.size() > 60 ? t.substr(0, 60) + "…" : t) + "\"";
    }
    case Kind::Number: {
      char buf[48];
      std::snprintf(buf, sizeof buf, "number %.17g", c.number);
      return buf;
    }
    case Kind::Date: return "date " + format_iso_date(c.date);
  }
  return "?";
}

// Same kind and same value.
inline bool same_cell(const import::Cell& a, const import::Cell& b) {
  using Kind = import::Cell::Kind;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Empty: return true;
    case Kind::Text: return a.text == b.text;
    case Kind::Number: return a.number == b.number;
    case Kind::Date: return a.date == b.date;
  }
  return false;
}

// The payload of the CoreError::Excel that reading `p` throws; a test failure
// when it throws none or another kind.
inline std::string excel_error(const std::filesystem::path& p) {
  try {
    import::read_rows(p);
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Excel) << e.what();
    return e.payload();
  }
  ADD_FAILURE() << "no error for " << p;
  return {};
}

}  // namespace tallo::test
