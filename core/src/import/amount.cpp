// Amounts written the French or English way, and amounts of number cells.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tallo/import.hpp"
#include "tallo/unicode_text.hpp"
#include "tallo/utf8.hpp"

namespace tallo::import {

namespace {

// Every white-space character and euro sign removed, wherever they stand.
std::string drop_blanks_and_euro(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // ASCII: its white space is TAB to CR and the blank
      if (b != 0x20 && (b < 0x09 || b > 0x0D)) out.push_back(s[i]);
      ++i;
      continue;
    }
    size_t next = i;
    const int32_t cp = utf8::next(s, next);
    if (cp < 0) {  // invalid byte: kept, it makes the text unreadable
      out.push_back(s[i]);
      ++i;
      continue;
    }
    if (!is_white_space(static_cast<char32_t>(cp)) && cp != 0x20AC) out.append(s.substr(i, next - i));
    i = next;
  }
  return out;
}

// str.replace(word, "") — one pass, left to right, no overlap.
std::string remove_all(std::string&& s, std::string_view word) {
  if (s.find(word) == std::string::npos) return std::move(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(word, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    pos = hit + word.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The "." only case: "1.234", "-1.234.567" are thousands groups; anything
// else keeps the point as the decimal mark.
bool points_are_groups(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  size_t first = s.find('.');
  if (first == std::string_view::npos) return false;
  if (first < 1 || first > 3) return false;
  size_t pos = first + 1;
  for (;;) {
    size_t next = s.find('.', pos);
    size_t end = next == std::string_view::npos ? s.size() : next;
    if (end - pos != 3) return false;
    for (size_t k = pos; k < end; ++k)
      if (!is_digit(s[k])) return false;
    if (next == std::string_view::npos) return true;
    pos = next + 1;
  }
}

// Beyond this an exponent only makes the value overflow or round to zero, so
// the digits of "1e999999999" are never expanded.
constexpr int64_t kExponentCap = 100;

// The common form, [sign] digits [. at most two digits] with at most 28
// digits in all, read straight into its value; none for any other text.
std::optional<Decimal> read_short_decimal(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned __int128 mantissa = 0;
  size_t count = 0, frac = 0;
  while (i < s.size() && is_digit(s[i])) mantissa = mantissa * 10 + static_cast<unsigned>(s[i++] - '0'), ++count;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i]) && frac < 3)
      mantissa = mantissa * 10 + static_cast<unsigned>(s[i++] - '0'), ++count, ++frac;
  }
  if (i == s.size() && count > 0 && count <= 28 && frac <= 2)
    return Decimal::from_parts(negative && mantissa != 0, mantissa, static_cast<uint32_t>(frac));
  return std::nullopt;
}

// A number's text read as digits × 10^exponent, the sign apart.
struct Written {
  bool negative = false;
  std::string digits;     // integer and fraction digits, leading zeros dropped
  int64_t exponent = 0;   // the written exponent less the fraction digits
};

// Plain or scientific notation; none for anything else.
std::optional<Written> read_written(std::string_view s) {
  Written w;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) w.negative = s[i++] == '-';
  size_t frac_digits = 0;
  size_t seen = 0;
  auto take = [&](char c) {
    ++seen;
    if (w.digits.empty() && c == '0') return;
    w.digits.push_back(c);
  };
  while (i < s.size() && is_digit(s[i])) take(s[i++]);
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      take(s[i++]);
      ++frac_digits;
    }
  }
  if (seen == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i >= s.size() || !is_digit(s[i])) return std::nullopt;
    while (i < s.size() && is_digit(s[i])) {
      if (exponent <= 1'000'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;
  // Leading zeros of the fraction were dropped from `digits` too; the value
  // is digits × 10^(exponent − frac_digits) either way.
  w.exponent = exponent - static_cast<int64_t>(frac_digits);
  return w;
}

// `head` (digits) plus one in its last place, carried.
void add_one(std::string& head) {
  size_t k = head.size();
  while (k > 0 && head[k - 1] == '9') head[--k] = '0';
  if (k == 0) {
    head.insert(head.begin(), '1');
  } else {
    ++head[k - 1];
  }
}

// The digits of `kept` without their last `n`, rounded half to even on what
// is dropped; at least one digit stays.
void drop_rounding_half_even(std::string& kept, size_t n) {
  // Pad on the left so that at least one digit remains after dropping.
  if (kept.size() <= n) kept.insert(0, n - kept.size() + 1, '0');
  const size_t head_len = kept.size() - n;
  const std::string_view dropped(kept.data() + head_len, n);
  bool round_up = false;
  if (dropped[0] > '5') {
    round_up = true;
  } else if (dropped[0] == '5') {
    const bool rest_nonzero = dropped.find_first_not_of('0', 1) != std::string_view::npos;
    round_up = rest_nonzero || ((kept[head_len - 1] - '0') % 2 == 1);
  }
  kept.resize(head_len);
  if (round_up) add_one(kept);
}

// The value of what was written, kept to at most two fraction digits; none
// when it does not fit a decimal.
std::optional<Decimal> written_value(const Written& w) {
  int64_t e = w.exponent;
  if (w.digits.empty()) {  // zero: keep the written scale, capped at two
    const int64_t scale = e < 0 ? -e : 0;
    return Decimal::from_parts(false, 0, static_cast<uint32_t>(scale > 2 ? 2 : scale));
  }
  if (e > kExponentCap) return std::nullopt;
  if (e < -kExponentCap - static_cast<int64_t>(w.digits.size())) e = -kExponentCap - static_cast<int64_t>(w.digits.size());

  std::string kept = w.digits;
  uint32_t scale = 0;
  if (e >= 0) {
    if (static_cast<int64_t>(kept.size()) + e > 29) return std::nullopt;
    kept.append(static_cast<size_t>(e), '0');
  } else {
    const int64_t frac = -e;
    const int64_t drop = frac > 2 ? frac - 2 : 0;
    scale = static_cast<uint32_t>(frac - drop);
    if (drop > 0) drop_rounding_half_even(kept, static_cast<size_t>(drop));
  }
  const size_t nz = kept.find_first_not_of('0');
  if (nz == std::string::npos) return Decimal::from_parts(false, 0, scale);
  if (kept.size() - nz > 29) return std::nullopt;
  unsigned __int128 mantissa = 0;
  for (size_t k = nz; k < kept.size(); ++k) mantissa = mantissa * 10 + static_cast<unsigned>(kept[k] - '0');
  return Decimal::from_parts(w.negative, mantissa, scale);
}

// Plain ("-12.50", "+7", ".5", "5.") or scientific ("1.23E+05") notation,
// rounded to two fraction digits when written with more. None when the text
// is anything else or the value does not fit a decimal.
std::optional<Decimal> read_decimal_text(std::string_view s) {
  if (std::optional<Decimal> quick = read_short_decimal(s)) return quick;
  const std::optional<Written> written = read_written(s);
  if (!written) return std::nullopt;
  return written_value(*written);
}

}  // namespace

// Plain amounts such as "1234,56", "-45.2" or "500": digits with at most
// one separator followed by at most two digits. The general road gives the
// same answer; this one spares its copies. None: take the general road.
std::optional<std::optional<Decimal>> quick_amount(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned __int128 mantissa = 0;
  size_t int_digits = 0, frac = 0;
  while (i < s.size() && is_digit(s[i])) mantissa = mantissa * 10 + static_cast<unsigned>(s[i++] - '0'), ++int_digits;
  if (int_digits == 0 || int_digits > 26) return std::nullopt;
  if (i < s.size() && (s[i] == ',' || s[i] == '.')) {
    ++i;
    while (i < s.size() && is_digit(s[i]) && frac < 3) mantissa = mantissa * 10 + static_cast<unsigned>(s[i++] - '0'), ++frac;
    // three digits after a lone point may be a thousands group: general road
    if (frac == 0 || frac > 2) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return Decimal::from_parts(negative && mantissa != 0, mantissa, static_cast<uint32_t>(frac));
}

std::optional<Decimal> parse_amount(std::string_view text) {
  if (auto quick = quick_amount(text)) return *quick;
  std::string s = drop_blanks_and_euro(text);
  bool has_e = false;
  for (char c : s) has_e |= (c == 'E' || c == 'e');
  if (has_e) {
    s = remove_all(std::move(s), "EUR");
    s = remove_all(std::move(s), "eur");
  }
  if (s.empty()) return std::nullopt;
  bool by_parentheses = s.front() == '(' && s.back() == ')';
  size_t b = s.find_first_not_of("()");
  if (b == std::string::npos) return std::nullopt;
  size_t e = s.find_last_not_of("()");
  if (b > 0 || e + 1 < s.size()) s = s.substr(b, e - b + 1);

  bool has_comma = s.find(',') != std::string::npos;
  bool has_point = s.find('.') != std::string::npos;
  if (has_comma && has_point) {
    if (s.rfind('.') < s.rfind(',')) {
      s = remove_all(std::move(s), ".");
      for (char& c : s)
        if (c == ',') c = '.';
    } else {
      s = remove_all(std::move(s), ",");
    }
  } else if (has_point) {
    if (points_are_groups(s)) s = remove_all(std::move(s), ".");
  } else if (has_comma) {
    for (char& c : s)
      if (c == ',') c = '.';
  }

  auto value = read_decimal_text(s);
  if (!value) return std::nullopt;
  return by_parentheses ? -*value : *value;
}

std::optional<Decimal> cell_amount(const Cell& c) {
  switch (c.kind) {
    case Cell::Kind::Text: return parse_amount(c.text);
    case Cell::Kind::Number: {
      auto d = Decimal::from_double(c.number);  // none for NaN, ±inf, ≥ 2^96
      if (!d) return std::nullopt;
      return d->normalized().round2();
    }
    case Cell::Kind::Empty:
    case Cell::Kind::Date: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tallo::import
