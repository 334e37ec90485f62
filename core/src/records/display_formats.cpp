// The display formats of amounts and day offsets, as the export and the
// reasons write them.
#include <charconv>
#include <string>

#include "tallo/display_formats.hpp"

namespace tallo {
namespace {

void append_digits(std::string& out, uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

constexpr std::string_view kMinus = "\u2212";
constexpr std::string_view kNarrowNbsp = "\u202F";

}  // namespace

std::string format_amount(const Decimal& value) {
  const Decimal r = value.round_dp(2);
  // |r| · 100 as a whole number: the digits with exactly two fraction digits.
  unsigned __int128 m = r.mantissa();
  for (uint32_t s = r.scale(); s < 2; ++s) m *= 10;  // < 2^96 · 100: no overflow
  char digits[48];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  while (len < 3) digits[len++] = '0';
  // digits[] is reversed: [0],[1] are the fraction, [2..len) the integer part.
  std::string out;
  out.reserve(static_cast<size_t>(len) * 2 + 12);
  if (r.is_negative()) out += kMinus;
  const int int_digits = len - 2;
  for (int i = 0; i < int_digits; ++i) {
    if (i > 0 && (int_digits - i) % 3 == 0) out += kNarrowNbsp;
    out += digits[len - 1 - i];
  }
  out += ',';
  out += digits[1];
  out += digits[0];
  out += " \u20AC";
  return out;
}

std::string format_day_offset(int64_t days) {
  std::string out = "J";
  if (days == 0) return out;
  if (days > 0) {
    out += '+';
    append_digits(out, static_cast<uint64_t>(days));
  } else {
    out += kMinus;
    append_digits(out, 0 - static_cast<uint64_t>(days));  // exact for INT64_MIN
  }
  return out;
}

}  // namespace tallo
