// Display text and date of a cell.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "import/trim.hpp"
#include "tallo/import.hpp"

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

bool digit(char c) { return c >= '0' && c <= '9'; }
bool date_separator(char c) { return c == '/' || c == '.' || c == '-'; }

// The form nearly every statement uses, "dd/mm/yyyy" (or with '.' or '-'),
// read without the general parser; the answer is the same.
std::optional<std::optional<Date>> quick_day_first_date(std::string_view s) {
  if (s.size() != 10 || !date_separator(s[2]) || !date_separator(s[5])) return std::nullopt;
  for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (!digit(s[i])) return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t k = 0; k < n; ++k) v = v * 10 + (s[at + k] - '0');
    return v;
  };
  int y = num(6, 4);
  if (y < 100) y += 2000;
  Date d{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(num(3, 2))},
         std::chrono::day{static_cast<unsigned>(num(0, 2))}};
  if (!d.ok()) return std::optional<Date>{};
  return std::optional<Date>{d};
}

}  // namespace

std::string cell_text(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty: return {};
    case Cell::Kind::Text: return std::string(detail::trim_cell(c.text));
    case Cell::Kind::Number: return number_text(c.number);
    case Cell::Kind::Date: return date_text(c.date);
  }
  return {};
}

std::optional<Date> cell_date(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Empty: return std::nullopt;
    case Cell::Kind::Text:
      if (auto quick = quick_day_first_date(c.text)) return *quick;
      return parse_date_text(c.text);
    case Cell::Kind::Number: return excel_serial_date(c.number);
    case Cell::Kind::Date:
      if (!c.date.ok()) return std::nullopt;
      return c.date;
  }
  return std::nullopt;
}

}  // namespace tallo::import
