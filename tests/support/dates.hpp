#pragma once
// A calendar date written as a test writes it: year, month, day.
#include <chrono>

namespace tallo::test {

inline std::chrono::year_month_day ymd(int y, unsigned m, unsigned d) {
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

}  // namespace tallo::test
