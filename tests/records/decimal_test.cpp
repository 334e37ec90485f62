// Exact decimal: tables of cases plus property tests against a slow
// reference that works on decimal digit strings (schoolbook arithmetic).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tallo/decimal.hpp"

using tallo::Decimal;
using u128 = unsigned __int128;

namespace {

// ------------------------------------------------------------ reference
// Unsigned integers as decimal digit strings without leading zeros ("0" for 0).
using Digits = std::string;

// A string of zeros, or an empty one, becomes "0". The other helpers rely on this single form,
// because cmp_digits takes length as magnitude and ref_fit and ref_add compare with "0".
Digits strip(Digits d) {
  size_t i = d.find_first_not_of('0');
  return i == Digits::npos ? "0" : d.substr(i);
}

// With no leading zeros the longer number is the larger one, and at equal length the order of
// characters is the numeric order.
int cmp_digits(const Digits& a, const Digits& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Digits add_digits(const Digits& a, const Digits& b) {
  std::string r;
  int carry = 0;
  // Digits are taken from the right, so the result is built backwards and reversed at the end. The
  // carry test keeps the loop going past the longer number: 99 + 1 needs a third round for the
  // leading 1.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    r += static_cast<char>('0' + s % 10);
    carry = s / 10;
  }
  std::reverse(r.begin(), r.end());
  return strip(r);
}

// a >= b
Digits sub_digits(const Digits& a, const Digits& b) {
  std::string r;
  int borrow = 0;
  // Borrows run from the right: 100 - 1 gives 9, 9, 0, reversed to "099" and stripped to "99".
  // With a smaller than b, the last borrow would be lost and the result wrong, so callers compare
  // first.
  for (size_t i = 0; i < a.size(); ++i) {
    int s = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = s < 0;
    if (s < 0) s += 10;
    r += static_cast<char>('0' + s);
  }
  std::reverse(r.begin(), r.end());
  return strip(r);
}

Digits mul_digits(const Digits& a, const Digits& b) {
  // The product of two numbers never has more digits than both together, so this size is enough.
  // Slot 0 receives no product, just the final carry.
  std::vector<int> acc(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  // Sums are left unreduced above and the carries are settled once here, from the right. For 25 ×
  // 4 the slots are 0, 8, 20, then 0, 10, 0, then 1, 0, 0, which reads "100".
  for (size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string r;
  for (int v : acc) r += static_cast<char>('0' + v);
  return strip(r);
}

Digits u128_digits(u128 v) {
  std::string r;
  // The body runs before the test so that 0 gives "0" and not an empty string.
  do {
    r += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v);
  std::reverse(r.begin(), r.end());
  return r;
}

// This is 2^96, the first mantissa that no longer fits, used as an exclusive bound. The next
// constant is one less, the value given on saturation.
const Digits kTwo96 = "79228162514264337593543950336";
const Digits kMax96 = "79228162514264337593543950335";

// Signed exact value: ±digits / 10^scale.
struct Ref {
  bool neg = false;
  Digits digits = "0";
  int scale = 0;
};

// An exact copy of sign, mantissa and scale, trailing zeros included, so comparisons of text also
// check the scale.
Ref ref_of(const Decimal& d) { return {d.is_negative(), u128_digits(d.mantissa()), static_cast<int>(d.scale())}; }

// Rounds digits / 10^k half to even (sticky: non-zero tail below the digits).
Digits round_drop(const Digits& d, int k, bool sticky = false) {
  // Nothing is dropped, so the digits stand as they are. A sticky tail would be ignored here,
  // which is why ref_fit skips this case when there is one.
  if (k == 0) return d;
  // Zeros are added in front until one digit is left to keep. Dropping 3 digits from "5" works on
  // "0005", giving quotient "0" and first dropped digit 0.
  Digits padded = std::string(static_cast<size_t>(std::max<int>(0, k + 1 - static_cast<int>(d.size()))), '0') + d;
  Digits q = strip(padded.substr(0, padded.size() - static_cast<size_t>(k)));
  char first = padded[padded.size() - static_cast<size_t>(k)];
  // Any non-zero digit after the first dropped one means that a leading 5 is above the half and
  // not a tie.
  bool below = sticky || padded.find_first_not_of('0', padded.size() - static_cast<size_t>(k) + 1) != Digits::npos;
  bool odd = (q.back() - '0') % 2 == 1;
  // Dropping one digit, 125 is a tie on an even 12 and stays 12, while 135 is a tie on 13 and
  // becomes 14. Dropping two digits, 1251 is past the half and becomes 13.
  if (first > '5' || (first == '5' && (below || odd))) q = add_digits(q, "1");
  return q;
}

// The documented rule: fewest dropped digits giving scale <= 28 and a
// mantissa < 2^96; saturation when even scale 0 does not fit.
struct Fit {
  bool overflow = false;
  Ref value;
};
Fit ref_fit(Ref r, bool sticky = false) {
  // The search starts with the digits that exceed scale 28 and drops one more at each failure.
  // Each attempt rounds the original digits, never an earlier result, which avoids rounding twice.
  // For 7.9228162514264337593543950336 the mantissa is exactly 2^96, so one digit goes and the
  // result ends in 5034.
  for (int k = std::max(0, r.scale - 28); k <= r.scale; ++k) {
    // With a non-zero tail below the digits, at least one digit must be dropped for the tail to
    // count in the rounding.
    if (k == 0 && sticky) continue;
    Digits q = round_drop(r.digits, k, sticky);
    // The bound is tested after rounding, because rounding up can itself reach 2^96. A negative
    // value that rounds to zero loses its sign.
    if (cmp_digits(q, kTwo96) < 0) return {false, {r.neg && q != "0", q, r.scale - k}};
  }
  // Arithmetic takes this largest value as its result, while parsing treats the overflow flag as a
  // refusal.
  return {true, {r.neg, kMax96, 0}};
}

Ref align_to(const Ref& r, int scale) {
  Ref o = r;
  // Adding zeros raises the scale without changing the value, so the target must not be below the
  // current scale. Zero keeps its single digit, since "000" would break the length comparison in
  // cmp_digits.
  if (r.digits != "0") o.digits += std::string(static_cast<size_t>(scale - r.scale), '0');
  o.scale = scale;
  return o;
}

Ref ref_add(Ref a, Ref b) {
  // The larger scale is also the scale of the result, so 1.5 + 1.50 gives 3.00.
  int s = std::max(a.scale, b.scale);
  a = align_to(a, s);
  b = align_to(b, s);
  Ref r;
  r.scale = s;
  // Equal signs add the magnitudes. Otherwise the smaller magnitude is taken from the larger,
  // whose sign wins, which also meets the condition of sub_digits.
  if (a.neg == b.neg) {
    r.neg = a.neg;
    r.digits = add_digits(a.digits, b.digits);
  } else if (cmp_digits(a.digits, b.digits) >= 0) {
    r.neg = a.neg;
    r.digits = sub_digits(a.digits, b.digits);
  } else {
    r.neg = b.neg;
    r.digits = sub_digits(b.digits, a.digits);
  }
  if (r.digits == "0") r.neg = false;
  return r;
}

Ref ref_mul(const Ref& a, const Ref& b) {
  // Scales add up exactly, up to 56 for two decimals. Bringing the result back within the limits
  // is left to ref_fit.
  Ref r{a.neg != b.neg, mul_digits(a.digits, b.digits), a.scale + b.scale};
  if (r.digits == "0") r.neg = false;
  return r;
}

int ref_cmp(Ref a, Ref b) {
  // Zero counts as positive on both sides, so -0 equals 0 before the signs are compared.
  if (a.digits == "0") a.neg = false;
  if (b.digits == "0") b.neg = false;
  if (a.neg != b.neg) return a.neg ? -1 : 1;
  int s = std::max(a.scale, b.scale);
  int c = cmp_digits(align_to(a, s).digits, align_to(b, s).digits);
  // Between two negative values the larger magnitude is the smaller number, so the result is
  // reversed.
  return a.neg ? -c : c;
}

std::string ref_text(const Ref& r) {
  Digits d = r.digits;
  // Zeros in front ensure one digit before the point: digits "5" at scale 2 become "005", printed
  // as 0.05. Trailing zeros are kept, so 1250 at scale 2 prints as 12.50.
  if (static_cast<int>(d.size()) <= r.scale) d = std::string(static_cast<size_t>(r.scale + 1) - d.size(), '0') + d;
  std::string out = (r.neg && r.digits != "0") ? "-" : "";
  if (r.scale == 0) return out + d;
  return out + d.substr(0, d.size() - static_cast<size_t>(r.scale)) + "." + d.substr(d.size() - static_cast<size_t>(r.scale));
}

// Exact decimal expansion of a finite double: m·2^e = m·5^-e / 10^-e.
Ref ref_exact_double(double v) {
  int e;
  double fr = std::frexp(std::fabs(v), &e);  // |v| = fr · 2^e, fr in [0.5, 1)
  // m = fr · 2^53 exactly, exponent e - 53
  uint64_t m = static_cast<uint64_t>(std::ldexp(fr, 53));
  // frexp normalises subnormal values too, so m is a whole number for any finite input. For 0.375,
  // fr is 0.75 and e is -1, which makes ex -54.
  int ex = e - 53;
  Ref r;
  // The sign of -0.0 is dropped, because Decimal has no negative zero.
  r.neg = std::signbit(v) && v != 0;
  r.digits = u128_digits(m);
  if (ex >= 0) {
    for (int i = 0; i < ex; ++i) r.digits = mul_digits(r.digits, "2");
  } else {
    // Dividing by 2^n equals multiplying by 5^n and dividing by 10^n, so the expansion stays
    // exact. Its scale is n, often with many trailing zeros.
    for (int i = 0; i < -ex; ++i) r.digits = mul_digits(r.digits, "5");
    r.scale = -ex;
  }
  return r;
}

// ------------------------------------------------------------ helpers
Decimal D(const char* text) {
  // Parses test input. A refused text is reported as a failure and replaced by zero, so that the
  // caller's expression can still be evaluated.
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal{});
}

std::string S(const Decimal& d) { return d.to_string(); }

struct Gen {
  // The fixed seed gives the same sequence on each run, so a failure can be reproduced.
  std::mt19937_64 rng{12345};
  Decimal next() {
    // Choosing the number of bits first, from 0 to 96, spreads the values over all magnitudes.
    // Drawing 96 random bits directly would give almost nothing but huge mantissas.
    int bits = static_cast<int>(rng() % 97);
    u128 m = (u128{rng()} << 64) | rng();
    // Zero bits are handled apart, since shifting a 128-bit value by 128 is undefined.
    m = bits == 0 ? 0 : (m >> (128 - bits));
    // Bias towards small values and amount-like scales too.
    uint32_t scale = static_cast<uint32_t>(rng() % 29);
    // About one value in three is below 1000000 with 0 to 3 decimals, which makes zeros and close
    // values more frequent.
    if (rng() % 3 == 0) {
      m = rng() % 1000000;
      scale = static_cast<uint32_t>(rng() % 4);
    }
    // The result can be dereferenced because the mantissa is below 2^96 and the scale at most 28,
    // the limits that from_parts accepts.
    return *Decimal::from_parts(rng() % 2 == 0, m, scale);
  }
};

}  // namespace

// ------------------------------------------------------------ tables
TEST(Decimal, ParseTable) {
  struct Row {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // The expected text fixes the scale as well as the value. A negative exponent adds decimals
  // (0.0e-3 gives four) and a positive one uses them up (1.5e3 gives 1500). Beyond 28 decimals the
  // text is rounded half to even: 15e-29 and 25e-29 are 1.5 and 2.5 units of the last place, and
  // both give 2.
  const Row rows[] = {
      {"0", "0"},
      {"-0", "0"},
      {"-0.00", "0.00"},
      {"-12.50", "-12.50"},
      {"+3", "3"},
      {".5", "0.5"},
      {"5.", "5"},
      {"007.10", "7.10"},
      {"1.5e3", "1500"},
      {"1.5E+3", "1500"},
      {"2E-2", "0.02"},
      {"2e-2", "0.02"},
      {"1250e-2", "12.50"},
      {"0e5", "0"},
      {"0.0e-3", "0.0000"},
      {"1e-28", "0.0000000000000000000000000001"},
      {"1e-29", "0.0000000000000000000000000000"},
      {"5e-29", "0.0000000000000000000000000000"},
      {"6e-29", "0.0000000000000000000000000001"},
      {"15e-29", "0.0000000000000000000000000002"},
      {"25e-29", "0.0000000000000000000000000002"},
      {"1e-1000000000000000", "0.0000000000000000000000000000"},
      {"0.12345678901234567890123456789", "0.1234567890123456789012345679"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"-79228162514264337593543950335", "-79228162514264337593543950335"},
      {"79228162514264337593543950336", nullptr},
      {"79228162514264337593543950335.4", "79228162514264337593543950335"},
      {"79228162514264337593543950335.5", nullptr},
      {"1e28", "10000000000000000000000000000"},
      {"1e29", nullptr},
      {"1e1000000000000", nullptr},
      {"0.0000000000000000000000000000000000001e37", "1"},
      // 29 significant digits with 28 fraction digits do not fit 96 bits: 27 kept.
      {"9.9999999999999999999999999999", "10.000000000000000000000000000"},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335"},
      {"7.9228162514264337593543950336", "7.922816251426433759354395034"},
      // Long tails only break ties.
      {"0.5000000000000000000000000000500000000000000000000000000000000000000000000000000001",
       "0.5000000000000000000000000001"},
      {"0.50000000000000000000000000005", "0.5000000000000000000000000000"},
      {"0.50000000000000000000000000015", "0.5000000000000000000000000002"},
      {"", nullptr},
      {"-", nullptr},
      {".", nullptr},
      {"+.", nullptr},
      {"e5", nullptr},
      {"1e", nullptr},
      {"1e+", nullptr},
      {"1.2.3", nullptr},
      {" 1", nullptr},
      {"1 ", nullptr},
      {"1,5", nullptr},
      {"--1", nullptr},
      {"inf", nullptr},
      {"nan", nullptr},
      {"0x10", nullptr},
      {"1_000", nullptr},
  };
  for (const Row& r : rows) {
    auto d = Decimal::parse(r.in);
    if (r.out == nullptr) {
      EXPECT_FALSE(d.has_value()) << r.in << " -> " << (d ? d->to_string() : "");
    } else {
      ASSERT_TRUE(d.has_value()) << r.in;
      EXPECT_EQ(d->to_string(), r.out) << r.in;
    }
  }
}

TEST(Decimal, FromDoubleTable) {
  struct Row {
    double in;
    const char* out;
  };
  // An expansion that fits is given in full without trailing zeros, such as 12.5. One that does
  // not fit is rounded to the places available and keeps its zeros, as 2.675 shows. The last row
  // is the largest double below 2^96.
  const Row rows[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.375, "0.375"},
      {12.0, "12"},
      {12.5, "12.5"},
      {-0.125, "-0.125"},
      {0x1p-28, "0.0000000037252902984619140625"},
      {0x1p-30, "0.0000000009313225746154785156"},
      {0.1, "0.1000000000000000055511151231"},
      {2.675, "2.6749999999999998223643160600"},
      {0.005, "0.0050000000000000001040834086"},
      {1e-30, "0.0000000000000000000000000000"},
      {5e-324, "0.0000000000000000000000000000"},
      {-5e-324, "0.0000000000000000000000000000"},
      {123456.789, "123456.78900000000430736690760"},
      {1e28, "9999999999999999583119736832"},
      {7.9e28, "78999999999999996926548246528"},
      {0x1.fffffffffffffp+95, "79228162514264328797450928128"},
  };
  for (const Row& r : rows) {
    auto d = Decimal::from_double(r.in);
    ASSERT_TRUE(d.has_value()) << r.in;
    EXPECT_EQ(d->to_string(), r.out) << r.in;
  }
  // 2^96 is the first power of two whose whole part no longer fits. Conversion refuses it, where
  // addition and multiplication would saturate.
  EXPECT_FALSE(Decimal::from_double(0x1p96).has_value());
  EXPECT_FALSE(Decimal::from_double(-0x1p96).has_value());
  EXPECT_FALSE(Decimal::from_double(1e300).has_value());
  EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::infinity()).has_value());
  EXPECT_FALSE(Decimal::from_double(-std::numeric_limits<double>::infinity()).has_value());
  EXPECT_FALSE(Decimal::from_double(std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_FALSE(Decimal::from_double(-0.0)->is_negative());
}

TEST(Decimal, FromDoubleRoundsTheBinaryValue) {
  // Never through printed text: 2.675 is 2.67499999… in binary.
  EXPECT_EQ(S(Decimal::from_double(2.675)->round_dp(2)), "2.67");
  // 0.375 and 0.125 are exact in binary, so they are true ties: 37.5 hundredths goes to the even
  // 38, and 12.5 to the even 12.
  EXPECT_EQ(S(Decimal::from_double(0.375)->round_dp(2)), "0.38");
  EXPECT_EQ(S(Decimal::from_double(0.125)->round_dp(2)), "0.12");
  EXPECT_EQ(S(Decimal::from_double(-1.005)->round_dp(2)), "-1.00");  // -1.00499999…
  EXPECT_EQ(S(Decimal::from_double(1.015)->round_dp(2)), "1.01");    // 1.01499999…
  // Rounding removes decimals but never adds any, so 12.5 does not become 12.50.
  EXPECT_EQ(S(Decimal::from_double(12.5)->round2()), "12.5");
  EXPECT_EQ(S(Decimal::from_double(12.0)->round2()), "12");
  EXPECT_EQ(S(Decimal::from_double(12.34)->round2()), "12.34");
}

TEST(Decimal, RoundDpTable) {
  struct Row {
    const char* in;
    uint32_t places;
    const char* out;
  };
  // Ties go to the even neighbour for both signs: 0.125 gives 0.12 and 0.135 gives 0.14. A result
  // of zero loses its minus sign, and a carry may lengthen the whole part, as with 999.995.
  const Row rows[] = {
      {"0.125", 2, "0.12"},   {"0.135", 2, "0.14"},  {"0.145", 2, "0.14"},  {"-0.125", 2, "-0.12"},
      {"-0.135", 2, "-0.14"}, {"2.675", 2, "2.68"},  {"0.1251", 2, "0.13"}, {"999.995", 2, "1000.00"},
      {"-0.005", 2, "0.00"},  {"-0.004", 2, "0.00"}, {"1.5", 2, "1.5"},     {"7", 2, "7"},
      {"0.5", 0, "0"},        {"1.5", 0, "2"},       {"2.5", 0, "2"},       {"-2.5", 0, "-2"},
      {"-3.5", 0, "-4"},      {"0.0000000000000000000000000005", 27, "0.000000000000000000000000000"},
      {"79228162514264337593543950.335", 2, "79228162514264337593543950.34"},
      {"7922816251426433759354395033.5", 0, "7922816251426433759354395034"},
  };
  for (const Row& r : rows) EXPECT_EQ(S(D(r.in).round_dp(r.places)), r.out) << r.in << " " << r.places;
  EXPECT_EQ(S(D("1.005").round2()), "1.00");
  // In decimal, 1.015 is an exact tie on an odd digit and goes up to 1.02. The double 1.015 in the
  // test above lies just below the tie and gives 1.01.
  EXPECT_EQ(S(D("1.015").round2()), "1.02");
  EXPECT_EQ(S(D("1.0").round2()), "1.0");  // kept as written when fewer
  EXPECT_FALSE(D("-0.001").round2().is_negative());
}

TEST(Decimal, NormalizedAndText) {
  EXPECT_EQ(S(D("12.500").normalized()), "12.5");
  // Zeros are removed after the point alone, so 100.00 becomes 100 and not 1 with a negative
  // scale.
  EXPECT_EQ(S(D("100.00").normalized()), "100");
  EXPECT_EQ(S(D("100").normalized()), "100");
  EXPECT_EQ(S(D("0.000").normalized()), "0");
  EXPECT_EQ(S(D("-0.0010").normalized()), "-0.001");
  EXPECT_EQ(D("0.000").normalized().scale(), 0u);
  EXPECT_EQ(S(D("-0.001")), "-0.001");
  EXPECT_EQ(S(D("12.50")), "12.50");
  EXPECT_EQ(S(Decimal::from_int(0)), "0");
  EXPECT_EQ(S(Decimal::from_int(-42)), "-42");
  // The magnitude 2^63 does not fit in an int64_t, so the conversion cannot simply negate its
  // argument.
  EXPECT_EQ(S(Decimal::from_int(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(S(Decimal::from_int(std::numeric_limits<int64_t>::max())), "9223372036854775807");
  EXPECT_EQ(S(Decimal{}), "0");
}

TEST(Decimal, FromParts) {
  EXPECT_EQ(S(*Decimal::from_parts(true, 1250, 2)), "-12.50");
  EXPECT_EQ(S(*Decimal::from_parts(true, 0, 2)), "0.00");
  EXPECT_FALSE(Decimal::from_parts(true, 0, 2)->is_negative());
  // The largest mantissa with the largest scale is accepted. The next two lines pass each limit by
  // one and are refused.
  EXPECT_TRUE(Decimal::from_parts(false, (u128{1} << 96) - 1, 28).has_value());
  EXPECT_FALSE(Decimal::from_parts(false, u128{1} << 96, 0).has_value());
  EXPECT_FALSE(Decimal::from_parts(false, 1, 29).has_value());
}

TEST(Decimal, ArithmeticTable) {
  EXPECT_EQ(S(D("0.1") + D("0.2")), "0.3");
  EXPECT_EQ(S(D("1.5") + D("1.50")), "3.00");
  EXPECT_EQ(S(D("10") - D("0.01")), "9.99");
  EXPECT_EQ(S(D("0.01") - D("0.01")), "0.00");
  EXPECT_FALSE((D("0.01") - D("0.01")).is_negative());
  EXPECT_EQ(S(D("-5") + D("3")), "-2");
  EXPECT_EQ(S(D("-5") - D("-5")), "0");
  EXPECT_EQ(S(D("0.05") * D("123.45")), "6.1725");  // keeps its exact scale
  EXPECT_EQ(S(D("-0.05") * D("200")), "-10.00");
  EXPECT_EQ(S(D("0") * D("-3")), "0");
  EXPECT_FALSE((D("0") * D("-3")).is_negative());
  EXPECT_EQ(S(-D("1.5")), "-1.5");
  EXPECT_EQ(S(-D("0")), "0");
  EXPECT_FALSE((-D("0")).is_negative());
  EXPECT_EQ(S(D("-1.5").abs()), "1.5");
  Decimal acc = D("1.00");
  acc += D("0.5");
  EXPECT_EQ(S(acc), "1.50");
  acc -= D("2");
  EXPECT_EQ(S(acc), "-0.50");
  // Products past scale 28 are rounded half to even to 28 places.
  EXPECT_EQ(S(D("0.00000000000001") * D("0.000000000000015")), "0.0000000000000000000000000002");
  // The exact product is 2.5 units of the 28th place, a tie that stays on the even 2. In the line
  // before, 1.5 goes up to 2.
  EXPECT_EQ(S(D("0.00000000000001") * D("0.000000000000025")), "0.0000000000000000000000000002");
  // Aligning huge values with long fractions: fraction digits are dropped.
  EXPECT_EQ(S(D("79228162514264337593543950334") + D("0.5")), "79228162514264337593543950334");
  // The half falls on an odd last digit and goes up, whereas the even 334 in the line before
  // stays.
  EXPECT_EQ(S(D("79228162514264337593543950333") + D("0.5")), "79228162514264337593543950334");
  // One decimal still fits, with mantissa 10^28. A second would need 10^29, above 2^96, so the
  // tiny addend is rounded away and the zero remains as scale 1.
  EXPECT_EQ(S(D("1000000000000000000000000000") + D("0.0000000000000000000000000001")),
            "1000000000000000000000000000.0");
  // Integer part past 96 bits: saturation.
  EXPECT_EQ(S(D("79228162514264337593543950335") + D("1")), "79228162514264337593543950335");
  EXPECT_EQ(S(D("-79228162514264337593543950335") - D("1")), "-79228162514264337593543950335");
  EXPECT_EQ(S(D("79228162514264337593543950335") * D("2")), "79228162514264337593543950335");
  EXPECT_EQ(S(D("79228162514264337593543950335") * D("-79228162514264337593543950335")),
            "-79228162514264337593543950335");
  EXPECT_EQ(S(D("79228162514264337593543950335") + D("0.5")), "79228162514264337593543950335");  // 2^96−0.5: tie, odd
}

TEST(Decimal, ComparisonTable) {
  EXPECT_EQ(D("0.01"), D("0.010"));
  EXPECT_EQ(D("-0"), D("0"));
  EXPECT_EQ(D("-0.00"), D("0"));
  EXPECT_EQ(D("100"), D("100.00"));
  EXPECT_NE(D("0.01"), D("0.011"));
  EXPECT_LT(D("-1"), D("0"));
  EXPECT_LT(D("-1"), D("-0.5"));
  EXPECT_LT(D("0.5"), D("1"));
  // One unit in the 28th place must count, which a comparison through double would miss.
  EXPECT_GT(D("1.0000000000000000000000000001"), D("1"));
  EXPECT_LT(D("-79228162514264337593543950335"), D("-7.9228162514264337593543950335"));
  EXPECT_EQ(D("1.10") <=> D("1.1"), std::strong_ordering::equal);
}

TEST(Decimal, ToDoubleTable) {
  EXPECT_EQ(D("0").to_double(), 0.0);
  EXPECT_FALSE(std::signbit(D("-0").to_double()));
  EXPECT_EQ(D("2.675").to_double(), 2.675);
  EXPECT_EQ(D("-12.50").to_double(), -12.5);
  EXPECT_EQ(D("0.1").to_double(), 0.1);
  // 2^96 - 1 needs 96 significant bits and a double has 53, so the nearest double is 2^96 itself.
  EXPECT_EQ(D("79228162514264337593543950335").to_double(), 0x1p96);
  EXPECT_EQ(D("0.0000000000000000000000000001").to_double(), 1e-28);
  EXPECT_EQ(D("9007199254740993").to_double(), 9007199254740992.0);  // tie → even
  // 2^53 + 3 lies halfway between 2^53 + 2 and 2^53 + 4, and the second has the even significand.
  EXPECT_EQ(D("9007199254740995").to_double(), 9007199254740996.0);
  // The tiny fraction breaks the tie upwards, so the digits after the point must take part in the
  // rounding.
  EXPECT_EQ(D("9007199254740993.000000000001").to_double(), 9007199254740994.0);
}

// ------------------------------------------------------------ properties
TEST(DecimalProperty, TextRoundTrip) {
  Gen g;
  for (int i = 0; i < 20000; ++i) {
    Decimal d = g.next();
    std::string t = d.to_string();
    EXPECT_EQ(t, ref_text(ref_of(d)));
    auto back = Decimal::parse(t);
    ASSERT_TRUE(back.has_value()) << t;
    EXPECT_EQ(back->to_string(), t);
    // Equality ignores the scale, so it is checked separately: 1.50 must not come back as 1.5.
    EXPECT_EQ(back->scale(), d.scale());
    EXPECT_EQ(*back, d);
    Decimal n = d.normalized();
    EXPECT_EQ(n, d);
    // Once normalised, a value with decimals may not end in 0. At scale 0 a final zero belongs to
    // the whole part, as in 100.
    if (n.scale() > 0) {
      EXPECT_NE(n.mantissa() % 10, 0u) << t;
    }
  }
}

TEST(DecimalProperty, ParseAgainstReference) {
  std::mt19937_64 rng(777);
  for (int i = 0; i < 20000; ++i) {
    // Random digit strings, some long, with a random point and exponent.
    int len = 1 + static_cast<int>(rng() % (i % 4 == 0 ? 90 : 32));
    std::string digits;
    for (int k = 0; k < len; ++k) digits += static_cast<char>('0' + rng() % 10);
    // Random digits seldom fall exactly on a half, so a quarter of the texts are made to end in 5,
    // with up to two zeros behind it.
    if (rng() % 4 == 0) {  // trailing 5 followed by zeros: ties
      digits.back() = '5';
      digits += std::string(rng() % 3, '0');
    }
    // The point may fall before the first digit or after the last, which yields forms such as ".5"
    // and "5.".
    int point = static_cast<int>(rng() % (digits.size() + 1));
    int e = rng() % 3 == 0 ? static_cast<int>(rng() % 80) - 40 : 0;
    bool neg = rng() % 2;
    std::string text = (neg ? "-" : "") + digits.substr(0, static_cast<size_t>(point)) + "." +
                       digits.substr(static_cast<size_t>(point));
    // Half of the texts that begin with the point get a zero in front of it, placed after the
    // minus sign if there is one.
    if (point == 0 && rng() % 2) text = (neg ? "-0" : "0") + text.substr(neg ? 1 : 0);
    if (e != 0) text += "e" + std::to_string(e);
    // Reference: digits / 10^(len − point − e).
    int scale = static_cast<int>(digits.size()) - point - e;
    Ref r{neg, strip(digits), 0};
    if (scale < 0) {
      r.digits = r.digits == "0" ? "0" : r.digits + std::string(static_cast<size_t>(-scale), '0');
      scale = 0;
    }
    r.scale = scale;
    Fit f = ref_fit(r);
    auto got = Decimal::parse(text);
    // Parsing refuses what does not fit instead of saturating, so the saturated value in f is not
    // used here.
    if (f.overflow) {
      EXPECT_FALSE(got.has_value()) << text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(got->to_string(), ref_text(f.value)) << text;
  }
}

TEST(DecimalProperty, ArithmeticAgainstReference) {
  Gen g;
  for (int i = 0; i < 20000; ++i) {
    Decimal a = g.next(), b = g.next();
    Ref ra = ref_of(a), rb = ref_of(b);
    // Subtraction is checked as the addition of the opposite, which spares the reference a
    // separate routine.
    Ref nb = rb;
    nb.neg = !nb.neg;
    // The overflow flag is ignored on purpose: ref_fit then holds the saturated value, which is
    // what the operators return.
    EXPECT_EQ(S(a + b), ref_text(ref_fit(ref_add(ra, rb)).value)) << S(a) << " + " << S(b);
    EXPECT_EQ(S(a - b), ref_text(ref_fit(ref_add(ra, nb)).value)) << S(a) << " - " << S(b);
    EXPECT_EQ(S(a * b), ref_text(ref_fit(ref_mul(ra, rb)).value)) << S(a) << " * " << S(b);
    int c = ref_cmp(ra, rb);
    auto o = a <=> b;
    EXPECT_EQ(o < 0, c < 0) << S(a) << " <=> " << S(b);
    EXPECT_EQ(o == 0, c == 0) << S(a) << " <=> " << S(b);
    EXPECT_EQ(a == b, c == 0);
    // Same value at another scale compares equal.
    if (a.scale() < 28 && a.mantissa() < (u128{1} << 92)) {
      // The enclosing condition keeps this within the limits: ten times a mantissa below 2^92
      // stays under 2^96, and the scale is at most 28.
      Decimal wider = *Decimal::from_parts(a.is_negative(), a.mantissa() * 10, a.scale() + 1);
      EXPECT_EQ(wider, a);
      EXPECT_EQ(wider <=> a, std::strong_ordering::equal);
    }
    // Multiplying by -1 at scale 0 leaves the scale unchanged and clears the sign of zero, just as
    // negation must.
    EXPECT_EQ(S(-a), ref_text(ref_fit(ref_mul(ra, {true, "1", 0})).value));
    EXPECT_FALSE(a.abs().is_negative());
  }
}

TEST(DecimalProperty, RoundDpAgainstReference) {
  Gen g;
  for (int i = 0; i < 20000; ++i) {
    Decimal a = g.next();
    // The values go from 0 to 29, one past the largest scale, so the case where nothing needs
    // rounding is covered as well.
    uint32_t places = static_cast<uint32_t>(i % 30);
    Ref r = ref_of(a);
    // A value that already has few enough decimals must come back unchanged, without added zeros.
    std::string want = S(a);
    if (r.scale > static_cast<int>(places)) {
      Digits q = round_drop(r.digits, r.scale - static_cast<int>(places));
      // The sign is cleared when rounding leaves zero, as for -0.004 at two places.
      want = ref_text({r.neg && q != "0", q, static_cast<int>(places)});
    }
    EXPECT_EQ(S(a.round_dp(places)), want) << S(a) << " " << places;
  }
}

TEST(DecimalProperty, FromDoubleAgainstReference) {
  std::mt19937_64 rng(4242);
  for (int i = 0; i < 5000; ++i) {
    double v;
    switch (i % 4) {
      case 0: {  // any bit pattern (finite)
        uint64_t bits = rng();
        std::memcpy(&v, &bits, sizeof v);
        // Infinities and NaN are covered by the table test. This continue moves to the next value
        // of the outer loop.
        if (!std::isfinite(v)) continue;
        break;
      }
      case 1:  // amounts with cents
        v = static_cast<double>(static_cast<int64_t>(rng() % 20000001) - 10000000) / 100.0;
        break;
      case 2:  // spread over the representable range
        // The top 53 bits of the random number form a whole number that a double holds exactly.
        // Scaled by 2^-120 to 2^39, it stays below 2^92 and therefore in range.
        v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 160) - 120);
        break;
      default:  // amounts with half cents: ties in the decimal text
        v = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 1000.0 + 0.005;
        break;
    }
    auto got = Decimal::from_double(v);
    if (!(std::fabs(v) < 0x1p96)) {
      EXPECT_FALSE(got.has_value()) << v;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << v;
    if (std::fabs(v) < 1e-40) {  // expansion too long for the slow reference: rounds to 0
      EXPECT_TRUE(got->is_zero());
      continue;
    }
    Ref exact = ref_exact_double(v);  // scale of the exact expansion: no trailing zero
    // from_double gives an exact value without trailing zeros, whereas the expansion by powers of
    // 5 usually has many. They are removed first, or ref_fit would keep up to 28 decimals for
    // 12.5.
    while (exact.scale > 0 && exact.digits.back() == '0') {
      exact.digits.pop_back();
      exact.scale--;
    }
    Fit f = ref_fit(exact);
    // Cannot overflow, because the largest double below 2^96 is a whole number that fits.
    ASSERT_FALSE(f.overflow);
    EXPECT_EQ(S(*got), ref_text(f.value)) << v;
    // From 1e-10 up, 28 decimals leave at least 18 significant digits, and 17 are enough to
    // identify a double. Smaller values have lost too many digits to be read back exactly.
    if (std::fabs(v) >= 1e-10) {
      EXPECT_EQ(got->to_double(), v) << S(*got);  // enough digits to read back
    }
  }
}

TEST(DecimalProperty, ToDoubleIsCorrectlyRounded) {
  Gen g;
  for (int i = 0; i < 20000; ++i) {
    Decimal a = g.next();
    // The text is an exact image of the decimal, so strtod rounds the same value as to_double,
    // once.
    std::string t = S(a);
    double want = std::strtod(t.c_str(), nullptr);  // glibc strtod is correctly rounded
    EXPECT_EQ(a.to_double(), want) << t;
  }
}
