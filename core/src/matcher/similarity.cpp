// How far a bank label names an invoice's supplier: the words each is read
// as, a word compared with a word, the supplier's whole key found in the
// label, or an alias rule that says so.
#include "matcher/scoring.hpp"

#include <algorithm>
#include <array>

#include "tallo/normalize.hpp"

namespace tallo::matcher {

namespace {

// Words that never count as label words (banking boilerplate, legal forms, fillers).
constexpr std::array<std::string_view, 41> kLabelStopWords = {
    "FACTURE", "CARTE", "DU",  "PRLV", "SEPA", "ECH", "ID",  "EMETTEUR", "MDT",      "REF",   "LIB",
    "VIR",     "RECU",  "EMIS", "FRM", "EID",  "RNF", "ET",  "CIE",      "SCA",      "SARL",  "SAS",
    "SA",      "EUR",   "IRL", "FRA",  "USA",  "CH",  "EU",  "CB",       "FAC",      "PAIEMENT", "ACHAT",
    "NO",      "N",     "DE",  "LA",   "LE",   "LES", "DES", "MOTIF"};

// Legal forms and fillers that never count as supplier words.
constexpr std::array<std::string_view, 22> kSupplierNoiseWords = {
    "SAS", "SARL",    "SA",      "SASU",   "EURL",   "SNC", "LTD", "LIMITED", "INC", "GMBH", "BV",
    "IRELAND", "FRANCE", "EUROPE", "ET", "CIE", "DE",  "LA",  "LE",      "LES", "DES",  "THE"};

// Exact, case-sensitive comparison. The tables are in capitals, so the text has to be normalised
// to capitals for a word to be recognised.
template <size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view w) {
  return std::find(table.begin(), table.end(), w) != table.end();
}

// True for an empty string as well, but split_words drops pieces under 3 bytes before asking.
bool all_digits(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits on single spaces and keeps pieces of at least 3 bytes that pass keep. Doubled or trailing
// spaces give empty pieces, which the length test drops along with short words such as "DU". The
// results view text, so its buffer must outlive them.
template <typename Keep>
std::vector<std::string_view> split_words(std::string_view text, Keep keep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (piece.size() >= 3 && keep(piece)) out.push_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Numbers are kept here, unlike in label_words, since they can be part of a supplier's name.
std::vector<std::string_view> supplier_words(std::string_view text) {
  return split_words(text, [](std::string_view w) { return !in_table(kSupplierNoiseWords, w); });
}

// Also drops pure numbers, so "PRLV SEPA ACME 2024" leaves "ACME".
std::vector<std::string_view> label_words(std::string_view text) {
  return split_words(text, [](std::string_view w) { return !in_table(kLabelStopWords, w) && !all_digits(w); });
}

// Joins the supplier words with single spaces. Splitting the key again gives the same words, which
// lets callers keep the key alone. Dropped words leave no gap: "ATELIER DU NORD" becomes "ATELIER
// NORD".
std::string supplier_key(std::string_view supplier_norm) {
  std::string key;
  for (std::string_view w : supplier_words(supplier_norm)) {
    if (!key.empty()) key += ' ';
    key += w;
  }
  return key;
}

namespace detail {

// Packs each pair of neighbouring bytes into 16 bits, first byte high, so "AB" is 0x4142. The list
// is sorted because word_value merges two of them in step. The words still view the caller's text.
std::vector<Word> make_words(const std::vector<std::string_view>& words) {
  std::vector<Word> out(words.size());
  for (size_t k = 0; k < words.size(); ++k) {
    Word& word = out[k];
    const std::string_view w = words[k];
    word.text = w;
    // A single character has no bigram; count stays 0 and the word matches by text alone.
    if (w.size() < 2) continue;
    word.count = static_cast<uint32_t>(w.size() - 1);
    uint16_t* dst = word.small.data();
    // A word of 32 bytes has 31 bigrams and still fits inline; from 33 on they go to large.
    // Word::begin picks the buffer by the same comparison, so the two must change together.
    if (word.count > word.small.size()) {
      word.large.resize(word.count);
      dst = word.large.data();
    }
    for (size_t i = 0; i + 1 < w.size(); ++i) {
      dst[i] = static_cast<uint16_t>((static_cast<unsigned char>(w[i]) << 8) | static_cast<unsigned char>(w[i + 1]));
    }
    std::sort(dst, dst + word.count);
  }
  return out;
}

// Tries the strongest evidence first: equal words give 0.95, a prefix with both words at 4 bytes
// or more gives 0.9, a 3-byte prefix such as "SFR" gives 0.8, and anything else depends on shared
// bigrams. The value 1.0 is left to a whole phrase or an alias in compute_similarity.
double word_value(const Word& s, const Word& w) {
  if (s.text == w.text) return 0.95;
  const bool prefix = s.text.starts_with(w.text) || w.text.starts_with(s.text);
  const size_t shorter = std::min(s.text.size(), w.text.size());
  if (prefix && s.text.size() >= 4 && w.text.size() >= 4) return 0.9;
  if (prefix && shorter >= 3) return 0.8;
  // Dice coefficient of the character bigrams, counted as multisets.
  if (s.text.size() < 2 || w.text.size() < 2) return 0.0;
  size_t common = 0;
  const uint16_t *a = s.begin(), *b = w.begin();
  while (a != s.end() && b != w.end()) {
    if (*a < *b) {
      ++a;
    } else if (*b < *a) {
      ++b;
    } else {
      // Both sides advance on a match, so a repeated bigram counts as often as both words hold it.
      ++common, ++a, ++b;
    }
  }
  // "MARTIN" and "MARTEN" share MA, AR and RT out of 5 bigrams each: 2 * 3 / 10 = 0.6, and 0.85 *
  // 0.6 = 0.51.
  const double dice = static_cast<double>(2 * common) / static_cast<double>(s.count + w.count);
  return 0.85 * dice;
}

// Accepts a hit only between spaces or the ends of the label. For "ACME" in "ACMEX ACME" the hit
// at 0 fails on the X, and the search goes on to the one at 6.
bool contains_phrase(std::string_view label, std::string_view key) {
  size_t pos = label.find(key);
  while (pos != std::string_view::npos) {
    const size_t end = pos + key.size();
    if ((pos == 0 || label[pos - 1] == ' ') && (end == label.size() || label[end] == ' ')) return true;
    pos = label.find(key, pos + 1);
  }
  return false;
}

// Suppliers take the same route to a key as invoice names do, so the two can be compared with
// plain equality. List order matters because compute_similarity stops at the first rule that
// matches.
std::vector<AliasRule> prepare_alias_rules(const std::vector<Rule>& rules) {
  std::vector<AliasRule> out;
  for (const Rule& r : rules) {
    if (r.deleted || r.kind != RuleKind::Alias) continue;
    out.push_back({normalize_text(r.pattern), supplier_key(normalize_text(r.supplier))});
  }
  return out;
}

// A whole-phrase match gives 1.0; failing that, the best pair of supplier word and label word
// decides. Alias rules come last and override either result.
Similarity compute_similarity(std::string_view label_norm, const std::vector<Word>& label_words,
                              std::string_view key, const std::vector<Word>& key_words,
                              const std::vector<AliasRule>& aliases, bool use_rules) {
  Similarity sim;
  // The key's words are the supplier words; an empty key means none, as for
  // an empty supplier name.
  if (!key.empty() && contains_phrase(label_norm, key)) {
    sim.value = 1.0;
    sim.word = key;
  } else {
    std::string_view best;
    for (const Word& s : key_words) {
      for (const Word& w : label_words) {
        const double v = word_value(s, w);
        // The strict comparison keeps the first supplier word on a tie, and leaves the word empty
        // when nothing scores above zero.
        if (v > sim.value) {
          sim.value = v;
          best = s.text;
        }
      }
    }
    sim.word = best;
  }
  if (use_rules) {
    for (const AliasRule& a : aliases) {
      // The pattern may match inside a longer word, unlike the key phrase above. This runs even
      // after a phrase match, so by_alias and the reported word then come from the rule.
      if (!a.pattern.empty() && label_norm.find(a.pattern) != std::string_view::npos && a.key == key) {
        sim.value = 1.0;
        sim.by_alias = true;
        sim.word = a.pattern;
        break;
      }
    }
  }
  return sim;
}

}  // namespace detail

}  // namespace tallo::matcher
