#pragma once
// UTF-8 checking, decoding and repair, one rule for the whole system: a
// sequence is well formed as RFC 3629 says (no overlong forms, no surrogates,
// nothing above U+10FFFF), and bad input is repaired the way the Unicode
// standard recommends and the WHATWG decoder does — each maximal ill-formed
// subpart becomes one U+FFFD.
//
// The per-character functions are inline: the normaliser and the CSV decoder
// call them for every byte of their input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallo::utf8 {

// U+FFFD REPLACEMENT CHARACTER, encoded.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

namespace detail {

// Number of continuation bytes that `lead` announces (1 to 3), with the range
// allowed for the byte right after it (which rules out overlong forms,
// surrogates and code points past U+10FFFF); 0 for a byte that cannot start a
// multi-byte sequence (ASCII included).
inline int continuation_bytes(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
    return 2;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF
    return 3;
  }
  return 0;
}

}  // namespace detail

// Length of the well-formed sequence at s[i] (1 to 4) or, negated, the length
// of the maximal ill-formed subpart that starts there (1 to 3). i < s.size().
inline int sequence(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[i];
  if (b0 < 0x80) return 1;
  unsigned char lo, hi;
  const int need = detail::continuation_bytes(b0, lo, hi);
  if (need == 0) return -1;
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const unsigned char b = p[i + k];
    if (b < lo || b > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

// Decodes the character at s[i] and advances i past it. Ill-formed input
// gives -1 and advances past one maximal ill-formed subpart (never 0 bytes),
// so that every ill-formed sequence counts as exactly one U+FFFD.
inline int32_t next(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[i++];
  if (b0 < 0x80) return b0;
  unsigned char lo, hi;
  const int need = detail::continuation_bytes(b0, lo, hi);
  if (need == 0) return -1;
  // The lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 continuation bytes.
  int32_t c = b0 & (0x3F >> need);
  for (int k = 0; k < need; ++k) {
    if (i >= n) return -1;
    const unsigned char b = p[i];
    if (b < lo || b > hi) return -1;
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

// Appends the UTF-8 form of c. c must be a Unicode scalar value (not a
// surrogate, at most U+10FFFF).
inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the longest well-formed prefix of s.
size_t valid_prefix(std::string_view s);

inline bool is_valid(std::string_view s) { return valid_prefix(s) == s.size(); }

// Appends s to out, each maximal ill-formed subpart replaced by U+FFFD.
void append_valid(std::string& out, std::string_view s);

// s with each maximal ill-formed subpart replaced by U+FFFD.
std::string to_valid(std::string_view s);

}  // namespace tallo::utf8
