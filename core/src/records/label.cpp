// Readable labels and kinds of bank operations.
//
// Bank boilerplate is recognised on the upper-cased label, but the cut is made
// in the label as written (its case kept). Upper-casing may change a
// character's length (U+FB01 "ﬁ" → "FI", "ß" → "SS"), so every upper-cased
// byte is mapped back to the character it came from, and cuts fall only
// between characters of the label.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "tallo/label.hpp"
#include "tallo/unicode_text.hpp"
#include "unicode_text_internal.hpp"

namespace tallo {
namespace {

// The upper-cased form of a text with, per character of the text, where it
// stands in both. Computed once per label: every text cleaned afterwards is
// a range of the label between character boundaries.
struct Upper {
  struct Span {
    size_t src_begin, src_end, up_begin, up_end;
  };
  std::string text;
  std::vector<Span> spans;  // empty when the text is ASCII (offsets are then equal)
  size_t src_size = 0;

  // Index of the span whose upper-case form holds byte p (p < text.size()).
  size_t span_at(size_t p) const {
    auto it = std::upper_bound(spans.begin(), spans.end(), p,
                               [](size_t v, const Span& s) { return v < s.up_begin; });
    return static_cast<size_t>(it - spans.begin()) - 1;
  }
  // Upper-case offset of the character boundary at offset a of the text.
  size_t up_of(size_t a) const {
    if (spans.empty()) return a;
    if (a >= src_size) return text.size();
    auto it = std::lower_bound(spans.begin(), spans.end(), a,
                               [](const Span& s, size_t v) { return s.src_begin < v; });
    return it->up_begin;
  }
  // Offset in the text of the character boundary at upper-case offset p, or
  // none when p falls inside the upper-case form of one character.
  std::optional<size_t> boundary(size_t p) const {
    if (p >= text.size()) return src_size;
    if (spans.empty()) return p;
    const Span& s = spans[span_at(p)];
    if (s.up_begin != p) return std::nullopt;
    return s.src_begin;
  }
  // End in the text of the characters whose upper-case forms make up the
  // bytes before upper-case offset end (end > 0): just after the last of them.
  size_t after_match(size_t end) const {
    if (spans.empty()) return end;
    return spans[span_at(end - 1)].src_end;
  }
  // Start in the text of the character whose upper-case form holds byte p.
  size_t before_match(size_t p) const {
    if (spans.empty()) return p;
    return spans[span_at(p)].src_begin;
  }
};

Upper upper_mapped(std::string_view s) {
  Upper u;
  u.src_size = s.size();
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    u.text = upper_full(s);
    return u;
  }
  u.text.reserve(s.size() + 8);
  u.spans.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t begin = i;
    const size_t up_begin = u.text.size();
    detail::append_upper(u.text, utf8::next(s, i));
    u.spans.push_back({begin, i, up_begin, u.text.size()});
  }
  return u;
}

// A range [begin, end) of the trimmed label, both ends character boundaries.
struct Range {
  size_t begin, end;
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

constexpr std::string_view kCardPrefix = "FACTURE CARTE DU ";
constexpr size_t kCardCut = 22;    // the prefix and "dd/mm"
constexpr size_t kCardSlash = 19;  // the slash of "dd/mm"
constexpr std::string_view kDebitPrefix = "PRLV SEPA";
constexpr std::array<std::string_view, 4> kTransferPrefixes = {"VIR SEPA EMIS", "VIR SEPA RECU",
                                                               "VIREMENT SEPA EMIS", "VIREMENT SEPA RECU"};
constexpr std::array<std::string_view, 4> kTailMarkers = {" ECH/", " ID EMETTEUR", " /MOTIF", " MDT/"};

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_blank = false;
  for (size_t i = 0; i < s.size();) {
    const size_t begin = i;
    const int32_t c = utf8::next(s, i);
    if (c >= 0 && is_white_space(static_cast<char32_t>(c))) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(s.substr(begin, i - begin));
  }
  return out;
}

}  // namespace

std::string clean_label(std::string_view label) {
  const std::string_view t = trim_white_space(label);
  const Upper u = upper_mapped(t);
  const std::string_view U = u.text;
  // Upper-case form of a range, and the range left after trimming its start.
  const auto upper_of = [&](Range r) { return U.substr(u.up_of(r.begin), u.up_of(r.end) - u.up_of(r.begin)); };
  const auto trim_start = [&](Range r) {
    const std::string_view rest = trim_white_space_start(t.substr(r.begin, r.end - r.begin));
    return Range{r.end - rest.size(), r.end};
  };
  // The range without the characters whose upper-case forms make up its
  // first `len` upper-case bytes, trimmed at the start.
  const auto drop_prefix = [&](Range r, size_t len) {
    return trim_start(Range{u.after_match(u.up_of(r.begin) + len), r.end});
  };

  Range s{0, t.size()};
  if (starts_with(U, kCardPrefix) && U.size() >= kCardCut && U[kCardSlash] == '/') {
    // A cut inside one character's upper-case form leaves nothing.
    const std::optional<size_t> cut = u.boundary(kCardCut);
    s = cut ? trim_start(Range{*cut, t.size()}) : Range{t.size(), t.size()};
  } else if (starts_with(U, kDebitPrefix)) {
    s = drop_prefix(s, kDebitPrefix.size());
  } else if (auto it = std::find_if(kTransferPrefixes.begin(), kTransferPrefixes.end(),
                                    [&](std::string_view p) { return starts_with(U, p); });
             it != kTransferPrefixes.end()) {
    s = drop_prefix(s, it->size());
    while (s.begin < s.end && t[s.begin] == '/') ++s.begin;
    s = trim_start(s);
    const std::string_view us = upper_of(s);
    if (starts_with(us, "A ")) s = drop_prefix(s, 2);
    else if (starts_with(us, "DE ")) s = drop_prefix(s, 3);
  }
  for (std::string_view marker : kTailMarkers) {
    const size_t base = u.up_of(s.begin);
    const size_t pos = upper_of(s).find(marker);
    if (pos != std::string_view::npos) s.end = u.before_match(base + pos);
  }
  std::string cleaned = collapse_white_space(t.substr(s.begin, s.end - s.begin));
  if (cleaned.empty()) return std::string(t);
  return cleaned;
}

OpKind classify_kind(std::string_view label_norm) {
  const auto has = [&](std::string_view w) { return label_norm.find(w) != std::string_view::npos; };
  const auto starts = [&](std::string_view w) { return starts_with(label_norm, w); };
  if (starts("FACTURE CARTE") || starts("CB ") || starts("CARTE ") || starts("PAIEMENT CB")) return OpKind::Carte;
  if (starts("PRLV") || has("PRELEVEMENT")) return OpKind::Prelevement;
  if (starts("VIR")) return OpKind::Virement;
  if (has("ECHEANCE") || has("PRET")) return OpKind::Pret;
  if (has("COMMISSION") || has("FRAIS") || has("AGIOS")) return OpKind::Frais;
  return OpKind::Operation;
}

}  // namespace tallo
