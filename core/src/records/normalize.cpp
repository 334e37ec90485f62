// Text normalisation, display formats, timestamps and Unicode helpers.
//
// normalize_text is one pass: each character is decomposed (NFKD), its marks
// dropped, the rest upper-cased (full mapping, root locale) and walked into
// the output, character by character. Doing this per character is the same
// as normalising the whole text first: canonical reordering only moves
// characters of non-zero combining class, which are all marks and all
// dropped, and the root upper-case mapping has no context.
#include "tallo/normalize.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "normalize_internal.hpp"

namespace tallo {
namespace {

// ------------------------------------------------------------ the walk
// Output of the walk: ASCII letters and digits are kept, every other
// character is a separator; a run of separators gives one blank, none at the
// start. The trailing blank is removed at the end.
struct Walk {
  std::string& out;
  bool after_alnum = false;

  void alnum(char c) {
    out += c;
    after_alnum = true;
  }
  void separator() {
    if (after_alnum) {
      out += ' ';
      after_alnum = false;
    }
  }
};

constexpr char kSep = ' ';

// For each ASCII byte: its upper-case letter or digit, or kSep.
constexpr std::array<char, 128> make_ascii_map() {
  std::array<char, 128> m{};
  for (int c = 0; c < 128; ++c) {
    if (c >= 'a' && c <= 'z') m[c] = static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) m[c] = static_cast<char>(c);
    else m[c] = kSep;
  }
  return m;
}
constexpr std::array<char, 128> kAscii = make_ascii_map();

const UNormalizer2* nfkd() {
  static const UNormalizer2* instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFKDInstance(&err);
    return U_SUCCESS(err) ? n : nullptr;
  }();
  return instance;
}

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Full upper case of one character (root locale, never NULL: NULL would be
// the process locale, with Turkish rules on a Turkish system) as UTF-16.
// Returns the length, or 0 when the character maps to itself.
int32_t upper16(UChar32 c, UChar* dest, int32_t capacity) {
  if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_UPPERCASED)) return 0;
  UChar src[2];
  int32_t len = 0;
  U16_APPEND_UNSAFE(src, len, c);
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(dest, capacity, src, len, "", &err);
  return U_SUCCESS(err) && n <= capacity ? n : 0;
}

// Feeds the walk events of one non-ASCII character (decomposition, marks
// dropped, upper-casing) to `emit`: an ASCII letter/digit or kSep.
template <class Emit>
void character_events(UChar32 c, Emit&& emit) {
  UChar decomposition[32];
  int32_t dlen = -1;
  if (const UNormalizer2* n = nfkd()) {
    UErrorCode err = U_ZERO_ERROR;
    dlen = unorm2_getDecomposition(n, c, decomposition, 32, &err);
    if (U_FAILURE(err)) dlen = -1;
  }
  if (dlen < 0) {  // no decomposition: the character itself
    dlen = 0;
    U16_APPEND_UNSAFE(decomposition, dlen, c);
  }
  for (int32_t i = 0; i < dlen;) {
    UChar32 d;
    U16_NEXT(decomposition, i, dlen, d);
    if (d < 0x80) {
      emit(kAscii[static_cast<size_t>(d)]);
      continue;
    }
    if (is_mark(d)) continue;  // dropped: takes no part in the walk
    UChar upper[16];
    const int32_t ulen = upper16(d, upper, 16);
    if (ulen == 0) {  // non-ASCII and unchanged by upper-casing
      emit(kSep);
      continue;
    }
    for (int32_t j = 0; j < ulen;) {
      UChar32 u;
      U16_NEXT(upper, j, ulen, u);
      emit(u < 0x80 ? kAscii[static_cast<size_t>(u)] : kSep);
    }
  }
}

// Precomputed walk events of the characters most labels use beyond ASCII
// (Latin, Greek, Cyrillic, general punctuation, currency signs).
struct Events {
  uint8_t count = 0;  // kSlow: too long, compute per use
  char ev[7] = {};
};
constexpr uint8_t kSlow = 0xFF;

struct Range {
  char32_t first, last;
};
constexpr Range kCached[] = {{0x80, 0x7FF}, {0x2000, 0x20FF}};
constexpr size_t kCachedSize = (0x7FF - 0x80 + 1) + (0x20FF - 0x2000 + 1);

const Events* cached_events(char32_t c) {
  static const std::array<Events, kCachedSize> table = [] {
    std::array<Events, kCachedSize> t{};
    size_t idx = 0;
    for (const Range& r : kCached) {
      for (char32_t c = r.first; c <= r.last; ++c, ++idx) {
        Events& e = t[idx];
        bool overflow = false;
        character_events(static_cast<UChar32>(c), [&](char ch) {
          // A separator after a separator changes nothing: keep one.
          if (ch == kSep && e.count > 0 && e.ev[e.count - 1] == kSep) return;
          if (e.count == sizeof e.ev) {
            overflow = true;
            return;
          }
          e.ev[e.count++] = ch;
        });
        if (overflow) e.count = kSlow;
      }
    }
    return t;
  }();
  size_t base = 0;
  for (const Range& r : kCached) {
    if (c >= r.first && c <= r.last) return &table[base + (c - r.first)];
    base += r.last - r.first + 1;
  }
  return nullptr;
}

void walk_character(int32_t c, Walk& w) {
  if (c < 0) {  // ill-formed UTF-8: a separator
    w.separator();
    return;
  }
  auto emit = [&](char ch) {
    if (ch == kSep) w.separator();
    else w.alnum(ch);
  };
  if (const Events* e = cached_events(static_cast<char32_t>(c)); e != nullptr && e->count != kSlow) {
    for (uint8_t k = 0; k < e->count; ++k) emit(e->ev[k]);
    return;
  }
  character_events(c, emit);
}

void append_digits(std::string& out, uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void append_padded(std::string& out, int64_t v, int width) {
  char buf[24];
  const bool neg = v < 0;
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mag);
  (void)ec;
  if (neg) out += '-';
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out += '0';
  out.append(buf, end);
}

constexpr std::string_view kMinus = "\u2212";
constexpr std::string_view kNarrowNbsp = "\u202F";

}  // namespace

// ------------------------------------------------------------ normalize_text
std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Walk w{out};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // ASCII fast path.
    while (i < n && p[i] < 0x80) {
      const char m = kAscii[p[i++]];
      if (m != kSep) w.alnum(m);
      else w.separator();
    }
    if (i >= n) break;
    walk_character(utf8::next(text, i), w);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// ------------------------------------------------------------ display formats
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

std::string now_rfc3339() {
  using namespace std::chrono;
  return detail::rfc3339_text(floor<milliseconds>(system_clock::now()));
}

std::string detail::rfc3339_text(std::chrono::sys_time<std::chrono::milliseconds> t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{t - day};
  std::string out;
  out.reserve(24);
  append_padded(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  append_padded(out, tod.hours().count(), 2);
  out += ':';
  append_padded(out, tod.minutes().count(), 2);
  out += ':';
  append_padded(out, tod.seconds().count(), 2);
  out += '.';
  append_padded(out, tod.subseconds().count(), 3);
  out += 'Z';
  return out;
}

// ------------------------------------------------------------ Unicode helpers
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
  const int32_t ulen = upper16(c, upper, 16);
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
