#pragma once
// Exact decimal number: sign, 96-bit unsigned mantissa and a scale of 0..28
// (value = ±mantissa / 10^scale). Every amount of the system is one of these.
//
// No operation aborts or hits undefined behaviour. Where a result cannot be
// held exactly (aligning the scales of huge values, products past scale 28,
// a mantissa past 96 bits), the result is rounded half to even to fewer
// fraction digits until it fits; a result whose integer part alone does not
// fit in 96 bits saturates to the largest magnitude with the right sign.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallo {

class Decimal {
 public:
  static constexpr uint32_t kMaxScale = 28;

  constexpr Decimal() = default;  // zero, scale 0
  static Decimal from_int(int64_t v);
  // mantissa must fit in 96 bits (hi < 2^32); scale <= 28. Out of range → nullopt.
  static std::optional<Decimal> from_parts(bool negative, unsigned __int128 mantissa, uint32_t scale);

  // Plain ("-12.50", "+3", ".5", "5.") or scientific ("1.5e3", "2E-2") notation;
  // the whole text must be the number (no blanks). nullopt when unreadable or
  // when the value cannot be held (more than 28 fraction digits are rounded
  // half to even; an integer part past 96 bits is refused).
  static std::optional<Decimal> parse(std::string_view text);

  // Exact binary value of the double, rounded half to even to the most
  // fraction digits (≤ 28) that fit in 96 bits; never goes through printed
  // text. The scale is that of the exact expansion when it fits (12.0 → "12",
  // 12.5 → "12.5", 0.375 → "0.375"; 2.675 → "2.6749999999999998223643160600").
  // nullopt for NaN, ±inf and magnitudes ≥ 2^96.
  static std::optional<Decimal> from_double(double v);

  // Nearest double (correctly rounded).
  double to_double() const;

  // Half to even to `places` fraction digits; unchanged when scale <= places.
  Decimal round_dp(uint32_t places) const;
  // Half to even to two places, only when the scale exceeds 2.
  Decimal round2() const { return round_dp(2); }
  // Trailing fractional zeros dropped (12.500 → 12.5, 100.00 → 100).
  Decimal normalized() const;
  // Plain text without exponent, keeping the scale ("12.50", "-0.001", "100").
  // Zero never carries a minus sign.
  std::string to_string() const;

  bool is_zero() const { return mantissa_ == 0; }
  bool is_negative() const { return negative_ && mantissa_ != 0; }
  uint32_t scale() const { return scale_; }
  unsigned __int128 mantissa() const { return mantissa_; }

  Decimal abs() const;
  Decimal operator-() const;
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
  Decimal& operator-=(const Decimal& b) { return *this = *this - b; }

  // By value, ignoring scale: 0.01 == 0.010, -0 == 0.
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

 private:
  unsigned __int128 mantissa_ = 0;  // < 2^96
  uint32_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace tallo
