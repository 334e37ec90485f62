// Unicode helpers shared by the import, the normaliser and the label
// cleaning: white space, and full upper case (root locale).
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <string>

#include "tallo/unicode_text.hpp"
#include "unicode_text_internal.hpp"

namespace tallo {

// The locale is the root one, never NULL: NULL would be the process locale,
// with Turkish rules on a Turkish system.
int32_t detail::upper16(int32_t c, char16_t* dest, int32_t capacity) {
  if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_UPPERCASED)) return 0;
  UChar src[2];
  int32_t len = 0;
  U16_APPEND_UNSAFE(src, len, c);
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(dest, capacity, src, len, "", &err);
  return U_SUCCESS(err) && n <= capacity ? n : 0;
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c > 0x10FFFF) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_white_space_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    const int32_t c = utf8::next(s, next);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_white_space(std::string_view s) {
  s = trim_white_space_start(s);
  size_t end = 0;  // end of the last character that is not white space
  for (size_t i = 0; i < s.size();) {
    const int32_t c = utf8::next(s, i);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) end = i;
  }
  return s.substr(0, end);
}

namespace {

void append_upper_uncached(std::string& out, UChar32 c) {
  UChar upper[16];
  const int32_t ulen = detail::upper16(c, upper, 16);
  if (ulen == 0) {
    utf8::append(out, static_cast<char32_t>(c));
    return;
  }
  for (int32_t j = 0; j < ulen;) {
    UChar32 u;
    U16_NEXT(upper, j, ulen, u);
    utf8::append(out, static_cast<char32_t>(u));
  }
}

// Upper-case forms (UTF-8) of U+0080..U+07FF, cached at first use: labels
// are mostly Latin.
constexpr char32_t kUpperCacheEnd = 0x800;
struct UpperForm {
  uint8_t len = 0;  // 0: not cached (longer than the buffer)
  char bytes[7] = {};
};

const UpperForm& cached_upper(char32_t c) {
  static const std::array<UpperForm, kUpperCacheEnd - 0x80> table = [] {
    std::array<UpperForm, kUpperCacheEnd - 0x80> t{};
    std::string buf;
    for (char32_t c = 0x80; c < kUpperCacheEnd; ++c) {
      buf.clear();
      append_upper_uncached(buf, static_cast<UChar32>(c));
      UpperForm& f = t[c - 0x80];
      if (buf.size() <= sizeof f.bytes) {
        f.len = static_cast<uint8_t>(buf.size());
        std::copy(buf.begin(), buf.end(), f.bytes);
      }
    }
    return t;
  }();
  return table[c - 0x80];
}

}  // namespace

void detail::append_upper(std::string& out, int32_t c) {
  if (c < 0) {
    out += "\uFFFD";
    return;
  }
  if (c < 0x80) {
    out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return;
  }
  if (static_cast<char32_t>(c) < kUpperCacheEnd) {
    const UpperForm& f = cached_upper(static_cast<char32_t>(c));
    if (f.len != 0) {
      out.append(f.bytes, f.len);
      return;
    }
  }
  append_upper_uncached(out, c);
}

std::string upper_full(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
      ++i;
      continue;
    }
    detail::append_upper(out, utf8::next(s, i));
  }
  return out;
}

}  // namespace tallo
