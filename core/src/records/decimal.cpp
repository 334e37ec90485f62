// Exact decimal: sign, 96-bit mantissa, scale 0..28.
//
// Every operation first computes its exact result as a wide (256-bit)
// mantissa with a scale that may exceed 28, then `fit` brings it into range:
// it drops the fewest fraction digits that make the scale at most 28 and the
// mantissa less than 2^96, rounding once, half to even, from the exact value
// (the dropped digits are tracked as "first dropped digit" + "sticky", so a
// value is never rounded twice). A result whose integer part alone needs more
// than 96 bits saturates to ±(2^96 − 1) (parse refuses it instead).
//
// Rounding rule, for every operation whose exact result cannot be held
// (the same as in decimal.hpp): keep as many fraction digits as fit (at most
// 28, mantissa < 2^96), rounding the exact result half to even.
#include "tallo/decimal.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tallo {
namespace {

using u128 = unsigned __int128;

constexpr u128 kLimit = u128{1} << 96;  // mantissas are < kLimit
constexpr u128 kMaxMantissa = kLimit - 1;

constexpr std::array<u128, 39> make_pow10() {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<u128, 39> kPow10 = make_pow10();  // 10^0 .. 10^38 (< 2^128)

// Unsigned 256-bit integer, little-endian 64-bit limbs. Only what the
// decimal needs: multiply by a small or 128-bit number, add, subtract,
// compare, divide by 10.
struct Wide {
  uint64_t w[4] = {0, 0, 0, 0};

  static Wide of(u128 v) {
    Wide r;
    r.w[0] = static_cast<uint64_t>(v);
    r.w[1] = static_cast<uint64_t>(v >> 64);
    return r;
  }
  bool is_zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  bool fits96() const { return w[3] == 0 && w[2] == 0 && (w[1] >> 32) == 0; }
  bool fits128() const { return w[3] == 0 && w[2] == 0; }
  u128 low128() const { return (u128{w[1]} << 64) | w[0]; }

  // *this * m + add; returns false on overflow past 256 bits.
  bool mul_small_add(uint64_t m, uint64_t add = 0) {
    u128 carry = add;
    for (auto& limb : w) {
      u128 t = u128{limb} * m + carry;
      limb = static_cast<uint64_t>(t);
      carry = t >> 64;
    }
    return carry == 0;
  }
  // Returns the remainder.
  uint32_t divmod_small(uint32_t d) {
    u128 rem = 0;
    for (int i = 3; i >= 0; --i) {
      u128 cur = (rem << 64) | w[i];
      w[i] = static_cast<uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<uint32_t>(rem);
  }
  // Returns false on overflow.
  bool add(const Wide& o) {
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
      u128 t = u128{w[i]} + o.w[i] + carry;
      w[i] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    return carry == 0;
  }
  // Requires *this >= o.
  void sub(const Wide& o) {
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      uint64_t a = w[i], b = o.w[i];
      uint64_t d = a - b - borrow;
      borrow = (a < b || (a == b && borrow)) ? 1 : 0;
      w[i] = d;
    }
  }
  friend int cmp(const Wide& a, const Wide& b) {
    for (int i = 3; i >= 0; --i) {
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
    }
    return 0;
  }
};

// Full 96×96 → 192-bit product (fits in 256 bits).
Wide mul_wide(u128 a, u128 b) {
  const uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
  const uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
  Wide r;
  u128 p00 = u128{a0} * b0;
  u128 p01 = u128{a0} * b1;
  u128 p10 = u128{a1} * b0;
  u128 p11 = u128{a1} * b1;
  r.w[0] = static_cast<uint64_t>(p00);
  u128 mid = (p00 >> 64) + static_cast<uint64_t>(p01) + static_cast<uint64_t>(p10);
  r.w[1] = static_cast<uint64_t>(mid);
  u128 hi = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + static_cast<uint64_t>(p11);
  r.w[2] = static_cast<uint64_t>(hi);
  r.w[3] = static_cast<uint64_t>((hi >> 64) + (p11 >> 64));
  return r;
}

// a * 10^k for k <= 38 (any a < 2^128 fits in 256 bits).
Wide mul_pow10(u128 a, uint32_t k) { return mul_wide(a, kPow10[k]); }

struct Fitted {
  u128 mantissa = 0;
  uint32_t scale = 0;
  bool overflow = false;  // integer part needs more than 96 bits
};

// Exact value (w + sticky·ε) / 10^scale, with 0 <= ε < 1 of the last unit
// ("sticky": some non-zero digits beyond w were already dropped; only given
// when w has more than 29 digits, so that at least one digit of w is dropped
// and the tail only breaks ties), brought to
// scale <= 28 and mantissa < 2^96 by one rounding half to even.
Fitted fit(Wide w, uint32_t scale, bool sticky = false) {
  if (!sticky && scale <= Decimal::kMaxScale && w.fits96()) return {w.low128(), scale, false};
  uint32_t dropped = 0;
  uint32_t last = 0;  // first digit dropped (the rounding digit)
  bool below = sticky;  // any non-zero digit below `last`
  auto round_up = [&](u128 q) {
    return last > 5 || (last == 5 && (below || (q & 1) != 0));
  };
  // Drop digits until the scale is in range.
  while (scale - dropped > Decimal::kMaxScale) {
    below = below || last != 0;
    last = w.divmod_small(10);
    ++dropped;
  }
  for (;;) {
    if (w.fits128() && w.low128() < kLimit) {
      const u128 q = w.low128();
      if (dropped == 0 && !sticky) return {q, scale, false};
      if (dropped > 0) {
        const u128 r = q + (round_up(q) ? 1 : 0);  // <= 2^96
        if (r < kLimit) return {r, scale - dropped, false};
      }
    }
    if (dropped == scale) return {kMaxMantissa, 0, true};
    below = below || last != 0;
    last = w.divmod_small(10);
    ++dropped;
  }
}

}  // namespace

Decimal Decimal::from_int(int64_t v) {
  Decimal d;
  d.negative_ = v < 0;
  d.mantissa_ = v < 0 ? u128{0 - static_cast<uint64_t>(v)} : u128{static_cast<uint64_t>(v)};
  return d;
}

std::optional<Decimal> Decimal::from_parts(bool negative, u128 mantissa, uint32_t scale) {
  if (mantissa >= kLimit || scale > kMaxScale) return std::nullopt;
  Decimal d;
  d.mantissa_ = mantissa;
  d.scale_ = scale;
  d.negative_ = negative && mantissa != 0;
  return d;
}

namespace {

Decimal make(bool negative, const Fitted& f) {
  // Fitted values are always in range.
  return *Decimal::from_parts(negative, f.mantissa, f.scale);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Significant digits kept exactly by a read: the rest only count as "sticky"
// (a mantissa has at most 29 digits, so they can only break ties).
constexpr int kKeep = 70;

// A number's text as value = ±(digits + sticky·ε) · 10^power.
struct Scanned {
  bool negative = false;
  Wide digits;
  int kept = 0;  // significant digits kept in `digits`
  bool sticky = false;
  int64_t power = 0;
};

// Plain or scientific notation; none for anything else.
std::optional<Scanned> scan_number(std::string_view text) {
  Scanned out;
  size_t i = 0;
  const size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    out.negative = text[i] == '-';
    ++i;
  }
  int64_t exp10 = 0;  // value = digits · 10^exp10 (+ sticky), before the fraction and exponent
  bool any_digit = false;
  int64_t frac_digits = 0;
  auto take = [&](char c, bool fractional) {
    any_digit = true;
    const uint32_t dgt = static_cast<uint32_t>(c - '0');
    if (fractional) ++frac_digits;
    if (out.kept == 0 && dgt == 0) return;  // leading zero
    if (out.kept < kKeep) {
      out.digits.mul_small_add(10, dgt);  // < 10^70 < 2^233: never overflows
      ++out.kept;
    } else {
      // Dropped digit: an integer one multiplies the kept part by 10; a
      // fractional one was counted in frac_digits, which this compensates.
      ++exp10;
      if (dgt != 0) out.sticky = true;
    }
  };
  while (i < n && is_digit(text[i])) take(text[i++], false);
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) take(text[i++], true);
  }
  if (!any_digit) return std::nullopt;
  int64_t e = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      eneg = text[i] == '-';
      ++i;
    }
    if (i >= n || !is_digit(text[i])) return std::nullopt;
    while (i < n && is_digit(text[i])) {
      if (e < 1'000'000'000) e = e * 10 + (text[i] - '0');  // saturates: far beyond any range
      ++i;
    }
    if (eneg) e = -e;
  }
  if (i != n) return std::nullopt;
  out.power = exp10 - frac_digits + e;
  return out;
}

// num / 2^k rounded half to even, for num < 2^147; none when that is 2^128
// or more.
std::optional<u128> shifted_half_even(const Wide& num, int k) {
  if (k >= 200) return 0;  // num < 2^147: far below one half of 2^200
  // q = num >> k, rem = num mod 2^k compared with 2^(k-1).
  Wide shifted;
  const int limb = k / 64, bit = k % 64;
  for (int i = 0; i < 4; ++i) {
    const int src = i + limb;
    uint64_t lo = src < 4 ? num.w[src] : 0;
    uint64_t hi = src + 1 < 4 ? num.w[src + 1] : 0;
    shifted.w[i] = bit == 0 ? lo : ((lo >> bit) | (hi << (64 - bit)));
  }
  // Half bit and the bits below it.
  const int hb = k - 1;
  const bool half = ((num.w[hb / 64] >> (hb % 64)) & 1) != 0;
  bool lower = false;
  for (int i = 0; i < hb / 64; ++i) lower = lower || num.w[i] != 0;
  if (hb % 64 != 0) lower = lower || (num.w[hb / 64] & ((uint64_t{1} << (hb % 64)) - 1)) != 0;
  if (!shifted.fits128()) return std::nullopt;  // ≥ 2^128: certainly too many digits
  const u128 q = shifted.low128();
  return q + ((half && (lower || (q & 1) != 0)) ? 1 : 0);
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text) {
  const std::optional<Scanned> read = scan_number(text);
  if (!read) return std::nullopt;
  const Scanned& v = *read;
  if (v.digits.is_zero() && !v.sticky) {
    uint32_t scale = v.power < 0 ? static_cast<uint32_t>(std::min<int64_t>(-v.power, kMaxScale)) : 0;
    return from_parts(false, 0, scale);
  }
  if (v.power >= 0) {
    // Integer: kept + power digits; 2^96 has 29 digits.
    if (v.sticky || v.kept + v.power > 29) return std::nullopt;
    // digits < 10^29 once multiplied: fits in 128 bits.
    u128 m = v.digits.low128() * kPow10[static_cast<size_t>(v.power)];
    if (m >= kLimit) return std::nullopt;
    return from_parts(v.negative, m, 0);
  }
  // Fractional scale -power; far beyond 28 + 70 digits the value rounds to 0.
  const int64_t scale = -v.power;
  if (scale > int64_t{kMaxScale} + kKeep + 2) return from_parts(v.negative, 0, kMaxScale);
  Fitted f = fit(v.digits, static_cast<uint32_t>(scale), v.sticky);
  if (f.overflow) return std::nullopt;
  return make(v.negative, f);
}

std::optional<Decimal> Decimal::from_double(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int ex;  // |v| = m · 2^ex
  if (biased == 0) {
    ex = -1074;
  } else {
    m |= uint64_t{1} << 52;
    ex = biased - 1075;
  }
  if (m == 0) return Decimal{};
  if (ex >= 0) {
    // |v| = m · 2^ex ≥ 2^52 · 2^ex; refuse ≥ 2^96.
    if (ex >= 64) return std::nullopt;
    u128 mant = u128{m} << ex;  // < 2^117
    if (mant >= kLimit) return std::nullopt;
    return from_parts(negative, mant, 0);
  }
  // |v| = m / 2^k with m odd: its exact decimal expansion m·5^k / 10^k has
  // exactly k fraction digits, the last one a 5.
  const int tz = __builtin_ctzll(m);
  m >>= tz;
  ex += tz;
  if (ex >= 0) return from_parts(negative, u128{m} << ex, 0);  // < 2^53
  const int k = -ex;
  // |v| < 2^53, so the integer part always fits. Most fraction digits
  // s ≤ min(k, 28) such that round(m · 10^s / 2^k) < 2^96.
  for (int s = std::min(k, static_cast<int>(kMaxScale)); s >= 0; --s) {
    // < 2^53 · 10^28 < 2^147
    const std::optional<u128> r = shifted_half_even(mul_pow10(m, static_cast<uint32_t>(s)), k);
    if (r && *r < kLimit) return from_parts(negative, *r, static_cast<uint32_t>(s));
  }
  return std::nullopt;  // unreachable: s = 0 always fits
}

double Decimal::to_double() const {
  double r;
  if (mantissa_ < (u128{1} << 53) && scale_ <= 22) {
    // Both operands exact: one correctly rounded division.
    static constexpr double kP[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    r = static_cast<double>(static_cast<uint64_t>(mantissa_)) / kP[scale_];
  } else {
    char buf[64];
    char* p = buf + sizeof buf;
    u128 m = mantissa_;
    do {
      *--p = static_cast<char>('0' + static_cast<int>(m % 10));
      m /= 10;
    } while (m != 0);
    std::string text(p, buf + sizeof buf);
    text += "e-";
    text += std::to_string(scale_);
    r = 0;
    std::from_chars(text.data(), text.data() + text.size(), r);
  }
  return negative_ ? -r : r;
}

Decimal Decimal::round_dp(uint32_t places) const {
  if (scale_ <= places) return *this;
  const uint32_t k = scale_ - places;  // 1..28
  const u128 p = kPow10[k];
  u128 q = mantissa_ / p;
  const u128 rem = mantissa_ % p;
  const u128 half = p / 2;
  if (rem > half || (rem == half && (q & 1) != 0)) ++q;
  return *from_parts(negative_, q, places);
}

Decimal Decimal::normalized() const {
  Decimal d = *this;
  while (d.scale_ > 0 && d.mantissa_ % 10 == 0) {
    d.mantissa_ /= 10;
    --d.scale_;
  }
  if (d.mantissa_ == 0) d.negative_ = false;
  return d;
}

std::string Decimal::to_string() const {
  char digits[48];
  int len = 0;
  u128 m = mantissa_;
  do {
    digits[len++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  while (len < static_cast<int>(scale_) + 1) digits[len++] = '0';
  std::string out;
  out.reserve(static_cast<size_t>(len) + 2);
  if (is_negative()) out += '-';
  for (int i = len - 1; i >= 0; --i) {
    out += digits[i];
    if (i == static_cast<int>(scale_) && i != 0) out += '.';
  }
  return out;
}

Decimal Decimal::abs() const {
  Decimal d = *this;
  d.negative_ = false;
  return d;
}

Decimal Decimal::operator-() const {
  Decimal d = *this;
  d.negative_ = !negative_ && mantissa_ != 0;
  return d;
}

namespace {

// Magnitudes of a and b brought to the common scale max(sa, sb).
struct Aligned {
  Wide a, b;
  uint32_t scale;
};

Aligned align(u128 ma, uint32_t sa, u128 mb, uint32_t sb) {
  if (sa == sb) return {Wide::of(ma), Wide::of(mb), sa};
  if (sa < sb) return {mul_pow10(ma, sb - sa), Wide::of(mb), sb};
  return {Wide::of(ma), mul_pow10(mb, sa - sb), sa};
}

Decimal add_signed(bool na, u128 ma, uint32_t sa, bool nb, u128 mb, uint32_t sb) {
  if (sa == sb) {
    // Fast path: everything fits in 128 bits.
    if (na == nb) return make(na, fit(Wide::of(ma + mb), sa));
    if (ma >= mb) return make(na, fit(Wide::of(ma - mb), sa));
    return make(nb, fit(Wide::of(mb - ma), sa));
  }
  Aligned al = align(ma, sa, mb, sb);  // < 2^96 · 10^28 < 2^190
  if (na == nb) {
    al.a.add(al.b);  // < 2^191: no overflow
    return make(na, fit(al.a, al.scale));
  }
  if (cmp(al.a, al.b) >= 0) {
    al.a.sub(al.b);
    return make(na, fit(al.a, al.scale));
  }
  al.b.sub(al.a);
  return make(nb, fit(al.b, al.scale));
}

}  // namespace

Decimal operator+(const Decimal& a, const Decimal& b) {
  return add_signed(a.is_negative(), a.mantissa_, a.scale_, b.is_negative(), b.mantissa_, b.scale_);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
  return add_signed(a.is_negative(), a.mantissa_, a.scale_, !b.is_negative(), b.mantissa_, b.scale_);
}

Decimal operator*(const Decimal& a, const Decimal& b) {
  const bool negative = a.is_negative() != b.is_negative();
  return make(negative, fit(mul_wide(a.mantissa_, b.mantissa_), a.scale_ + b.scale_));
}

bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  const bool na = a.is_negative(), nb = b.is_negative();
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  int c;
  if (a.scale_ == b.scale_) {
    c = a.mantissa_ < b.mantissa_ ? -1 : (a.mantissa_ > b.mantissa_ ? 1 : 0);
  } else {
    Aligned al = align(a.mantissa_, a.scale_, b.mantissa_, b.scale_);
    c = cmp(al.a, al.b);
  }
  if (na) c = -c;
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace tallo
