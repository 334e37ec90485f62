#pragma once
// The display formats of amounts and day offsets. Pure, never throw.
#include <cstdint>
#include <string>

#include "tallo/decimal.hpp"

namespace tallo {

// "1 234,50 €" (U+202F groups, U+2212 minus, U+0020 before "€"); half to even.
std::string format_amount(const Decimal& value);

// "J", "J+4", "J−2" (U+2212). Exact for every int64 value, INT64_MIN included.
std::string format_day_offset(int64_t days);

}  // namespace tallo
