#pragma once
// UTF-8 decoding and per-character upper-casing shared by the normaliser and
// the label cleaning.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallo::detail {

// Decodes the character at s[i] and advances i past it. Ill-formed input
// gives -1 and advances past one maximal ill-formed subpart (never 0 bytes),
// so that every ill-formed sequence counts as exactly one U+FFFD.
inline int32_t next_utf8(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[i++];
  if (b0 < 0x80) return b0;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  int32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return -1;
  }
  for (int k = 0; k < need; ++k) {
    if (i >= n) return -1;
    const unsigned char b = p[i];
    if (k == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -1;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

inline void append_utf8(std::string& out, char32_t c) {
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

// Appends the full upper-case mapping (root locale) of one character as
// UTF-8; -1 (ill-formed input) appends U+FFFD.
void append_upper(std::string& out, int32_t c);

}  // namespace tallo::detail
