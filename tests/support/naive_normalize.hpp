#pragma once
// normalize_text the textbook way, as the tests' reference and the
// benchmark's comparison: UTF-8 → UTF-16 (ill-formed sequences as U+FFFD),
// NFKD of the whole text, marks removed, full upper case of everything (root
// locale), then a walk that keeps ASCII letters and digits and turns every
// other run into one blank.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tallo::test {

inline std::string naive_normalize(std::string_view text) {
  auto check = [](UErrorCode err) {
    if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU: ") + u_errorName(err));
  };
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  std::u16string u16(static_cast<size_t>(len16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(u16.data(), len16, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &err);
  check(err);
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&err);
  check(err);
  // NFKD grows a code unit into at most 18.
  std::u16string dec(static_cast<size_t>(len16) * 18 + 1, u'\0');
  const int32_t dlen = unorm2_normalize(nfkd, u16.data(), len16, dec.data(), static_cast<int32_t>(dec.size()), &err);
  check(err);
  std::u16string nomarks;
  nomarks.reserve(static_cast<size_t>(dlen));
  for (int32_t i = 0; i < dlen;) {
    UChar32 c;
    U16_NEXT(dec.data(), i, dlen, c);
    if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
    if (c > 0xFFFF) {
      nomarks += static_cast<char16_t>(U16_LEAD(c));
      nomarks += static_cast<char16_t>(U16_TRAIL(c));
    } else {
      nomarks += static_cast<char16_t>(c);
    }
  }
  // Full upper case grows a code unit into at most 3.
  std::u16string up(nomarks.size() * 3 + 1, u'\0');
  const int32_t ulen = u_strToUpper(up.data(), static_cast<int32_t>(up.size()), nomarks.data(),
                                    static_cast<int32_t>(nomarks.size()), "", &err);
  check(err);
  std::string out;
  out.reserve(text.size());
  bool after = false;
  for (int32_t i = 0; i < ulen;) {
    UChar32 c;
    U16_NEXT(up.data(), i, ulen, c);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      after = true;
    } else if (after) {
      out += ' ';
      after = false;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace tallo::test
