// Text normalisation.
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
#include <unicode/utf16.h>

#include <array>

#include "unicode_text_internal.hpp"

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
    const int32_t ulen = detail::upper16(d, upper, 16);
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

}  // namespace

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

}  // namespace tallo
