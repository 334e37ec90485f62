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

#include "normalize_internal.hpp"
#include "tallo/normalize.hpp"

namespace tallo {
namespace {

// The upper-cased form of a text with, per character of the text, where it
// stands in both.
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
  // Offset in the text of the character boundary at upper-case offset p, or
  // none when p falls inside the upper-case form of one character.
  std::optional<size_t> boundary(size_t p) const {
    if (spans.empty() || p >= text.size()) return p >= text.size() ? src_size : p;
    const Span& s = spans[span_at(p)];
    if (s.up_begin != p) return std::nullopt;
    return s.src_begin;
  }
  // End in the text of the characters whose upper-case forms make up the
  // first `len` bytes (len > 0): just after the last of them.
  size_t after_match(size_t len) const {
    if (spans.empty()) return len;
    return spans[span_at(len - 1)].src_end;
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
    detail::append_upper(u.text, detail::next_utf8(s, i));
    u.spans.push_back({begin, i, up_begin, u.text.size()});
  }
  return u;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

constexpr std::string_view kCardPrefix = "FACTURE CARTE DU ";
constexpr size_t kCardCut = 22;    // the prefix and "dd/mm"
constexpr size_t kCardSlash = 19;  // the slash of "dd/mm"
constexpr std::string_view kDebitPrefix = "PRLV SEPA";
constexpr std::array<std::string_view, 4> kTransferPrefixes = {"VIR SEPA EMIS", "VIR SEPA RECU",
                                                               "VIREMENT SEPA EMIS", "VIREMENT SEPA RECU"};
constexpr std::array<std::string_view, 4> kTailMarkers = {" ECH/", " ID EMETTEUR", " /MOTIF", " MDT/"};

// Removes the first `len` bytes of the upper-cased form of s from s,
// with the characters they came from, then trims the start.
std::string_view drop_prefix(std::string_view s, const Upper& u, size_t len) {
  return trim_white_space_start(s.substr(u.after_match(len)));
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_blank = false;
  for (size_t i = 0; i < s.size();) {
    const size_t begin = i;
    const int32_t c = detail::next_utf8(s, i);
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
  const Upper ut = upper_mapped(t);
  std::string_view s;
  if (starts_with(ut.text, kCardPrefix) && ut.text.size() >= kCardCut && ut.text[kCardSlash] == '/') {
    // A cut inside one character's upper-case form leaves nothing.
    const std::optional<size_t> cut = ut.boundary(kCardCut);
    s = cut ? trim_white_space_start(t.substr(*cut)) : std::string_view{};
  } else if (starts_with(ut.text, kDebitPrefix)) {
    s = drop_prefix(t, ut, kDebitPrefix.size());
  } else if (auto it = std::find_if(kTransferPrefixes.begin(), kTransferPrefixes.end(),
                                    [&](std::string_view p) { return starts_with(ut.text, p); });
             it != kTransferPrefixes.end()) {
    s = drop_prefix(t, ut, it->size());
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    s = trim_white_space_start(s);
    const Upper us = upper_mapped(s);
    if (starts_with(us.text, "A ")) s = drop_prefix(s, us, 2);
    else if (starts_with(us.text, "DE ")) s = drop_prefix(s, us, 3);
  } else {
    s = t;
  }
  for (std::string_view marker : kTailMarkers) {
    const Upper us = upper_mapped(s);
    const size_t pos = us.text.find(marker);
    if (pos != std::string::npos) s = s.substr(0, us.before_match(pos));
  }
  std::string cleaned = collapse_white_space(s);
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
