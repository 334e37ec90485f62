// Display text and date of a cell.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "tallo/import.hpp"
#include "tallo/normalize.hpp"

namespace tallo::import {

namespace {

// A whole float converted to int64 without the undefined behaviour of a plain
// cast: out-of-range values stick to the nearest bound.
int64_t saturate_to_i64(double x) {
  constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exact in a double
  if (x >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (x < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x - std::trunc(x) == 0) return std::to_string(saturate_to_i64(x));
  // Shortest round-trip digits in fixed notation; the smallest subnormal
  // needs about 330 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string date_text(Date d) {
  int year = static_cast<int>(d.year());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%s%04d", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), year < 0 ? "-" : "", year < 0 ? -year : year);
  return buf;
}

}  // namespace

std::string cell_text(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty: return {};
    case Cell::Kind::Text: return std::string(trim_white_space(c.text));
    case Cell::Kind::Number: return number_text(c.number);
    case Cell::Kind::Date: return date_text(c.date);
  }
  return {};
}

std::optional<Date> cell_date(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty: return std::nullopt;
    case Cell::Kind::Text: return parse_date_text(c.text);
    case Cell::Kind::Number: return excel_serial_date(c.number);
    case Cell::Kind::Date:
      if (!c.date.ok()) return std::nullopt;
      return c.date;
  }
  return std::nullopt;
}

}  // namespace tallo::import
