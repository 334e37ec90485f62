/*
 * Turns cell text or an Excel serial number into a checked calendar date, or into no date when the
 * input does not fit. Text is trimmed, cut at its time part and split into three numbers, which
 * make_date checks as year, month and day; serials are counted in days from a fixed day zero.
 */
#include "tallo/import/dates.hpp"

#include <cmath>
#include <cstdint>

#include "tallo/unicode_text.hpp"

namespace tallo::import {

namespace {

// "[+]digits" within the 32-bit signed range.
std::optional<int32_t> part_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Tested after each digit, so v cannot overflow int64 however long the input is.
    if (v > INT32_MAX) return std::nullopt;
  }
  return int32_t(v);
}

std::optional<Date> make_date(int64_t y, int64_t m, int64_t d) {
  // Years a calendar date is written with here: four digits at most.
  if (y < 0 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  Date date{std::chrono::year(int(y)), std::chrono::month(unsigned(m)), std::chrono::day(unsigned(d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

std::optional<Date> parse_date_text(std::string_view text) {
  std::string_view s = trim_white_space(text);
  std::size_t cut = s.find_first_of(" T");
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/' || s[i] == '.' || s[i] == '-') {
      if (count == 3) return std::nullopt;
      parts[count++] = s.substr(start, i - start);
      start = i + 1;
    }
  }
  if (count != 3) return std::nullopt;
  std::optional<int32_t> n[3];
  for (int k = 0; k < 3; ++k) {
    n[k] = part_number(parts[k]);
    if (!n[k]) return std::nullopt;
  }
  // A first part of four characters means year first: "2024-03-05T10:00" is 5 March 2024, and so
  // is "5/3/24", where 24 becomes 2024.
  if (parts[0].size() == 4) return make_date(*n[0], *n[1], *n[2]);
  int64_t year = *n[2];
  if (year < 100) year += 2000;
  return make_date(year, *n[1], *n[0]);
}

std::optional<Date> excel_serial_date(double serial) {
  if (!(serial >= 20000 && serial < 80000)) return std::nullopt;  // NaN fails both
  auto days = std::chrono::days(static_cast<int64_t>(std::floor(serial)));
  // Excel counts a 29 February 1900 that never existed, hence 30 December 1899; 45000.75 gives 15
  // March 2023, the fraction being the time of day.
  constexpr std::chrono::sys_days kDayZero = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30);
  return Date(kDayZero + days);
}

}  // namespace tallo::import
