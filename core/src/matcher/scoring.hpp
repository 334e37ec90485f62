#pragma once
// Pair scoring internals shared by the run and the candidate lists.
//
// The supplier similarity of an operation and an invoice depends only on the
// operation's normalised label and the invoice's supplier key (the supplier
// words of `supplier_norm` are exactly the words of its key), plus the alias
// rules. A run therefore prepares the alias rules once, interns labels and
// keys, and memoises the similarity per (label, key): the result is the same
// as scoring each pair from scratch.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tallo/matcher.hpp"
#include "tallo/records.hpp"

namespace tallo::matcher::detail {

using i128 = __int128;

// The supplier similarity from which a label names the invoice's supplier.
inline constexpr double kSimilarityBar = 0.6;

// Saturating conversion of a 128-bit value to int64.
inline int64_t clamp_i64(i128 v) {
  if (v > static_cast<i128>(INT64_MAX)) return INT64_MAX;
  if (v < static_cast<i128>(INT64_MIN)) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Decimals brought to their largest scale as integers, when that scale is at
// most `max_scale` and every value stays below 2^`limit_bits` there; sums and
// comparisons of the integers then give the exact decimal outcome.
std::optional<std::vector<i128>> common_scale(const std::vector<const Decimal*>& values, uint32_t max_scale,
                                              unsigned limit_bits);

// Days since the civil epoch (exact for every representable calendar date).
int64_t day_number(Date d);

// Decimal text of a 128-bit integer.
std::string i128_to_string(i128 v);

// "J", "J+n" or "J−n" (U+2212) for any 128-bit day count (−before may be 2^63).
std::string day_offset_text(i128 days);

// "{−before} à {after}": the date window as the explanations write it.
std::string window_text(const Settings& s);

// ---------------------------------------------------------------- words
struct Word {
  std::string_view text;
  // The character bigrams, sorted (a multiset); inline for words of up to 32
  // characters, so that preparing a label allocates once, not once per word.
  std::array<uint16_t, 31> small{};
  std::vector<uint16_t> large;
  uint32_t count = 0;
  const uint16_t* begin() const { return count <= small.size() ? small.data() : large.data(); }
  const uint16_t* end() const { return begin() + count; }
};
std::vector<Word> make_words(const std::vector<std::string_view>& words);

// Similarity value of one supplier word against one label word.
double word_value(const Word& s, const Word& w);

// True when " " + label + " " contains " " + key + " " (key not empty).
bool contains_phrase(std::string_view label, std::string_view key);

// ---------------------------------------------------------------- alias rules
struct AliasRule {
  std::string pattern;  // normalize_text(pattern)
  std::string key;      // supplier_key(normalize_text(supplier))
  bool operator==(const AliasRule&) const = default;
};
// The alias rules in force, in list order (deleted and "none" rules left out).
std::vector<AliasRule> prepare_alias_rules(const std::vector<Rule>& rules);

struct Similarity {
  double value = 0;
  std::string_view word;  // simWord: a view of the key text or of the alias pattern
  bool by_alias = false;
};

// Similarity of a label to a supplier key (empty key: no supplier words).
// `label_words` are the prepared label words of `label_norm`. The word it
// returns views `key`, `key_words` or `aliases`, which must outlive it.
Similarity compute_similarity(std::string_view label_norm, const std::vector<Word>& label_words,
                              std::string_view key, const std::vector<Word>& key_words,
                              const std::vector<AliasRule>& aliases, bool use_rules);

// score_pair with the alias rules and the operation's label words prepared.
Candidate score_prepared(const Operation& op, const std::vector<Word>& op_label_words, const Invoice& inv,
                         const Settings& settings, const std::vector<AliasRule>& aliases);

// ---------------------------------------------------------------- the date and amount parts
struct PairCore {
  int64_t delta = 0;
  bool in_window = false;
  Decimal diff;
  bool amount_ok = false;
  double date_part = 0;
  double amount_part = 0;
};

struct WindowBounds {
  i128 low = 0;   // −before
  i128 high = 0;  // after
};
inline WindowBounds window_bounds(const Settings& s) {
  return {-static_cast<i128>(s.before), static_cast<i128>(s.after)};
}

// Date part of the score for a day gap.
double date_part(int64_t delta, const WindowBounds& w, bool* in_window);
// Amount part of the score (`debit_double` is the debit as a double, 0 when absent).
double amount_part(bool amount_ok, const Decimal& diff, double debit_double);

// score = date part + amount part + 50 × similarity, in that order.
inline double total_score(double date, double amount, double similarity) {
  return date + amount + 50.0 * similarity;
}

// Open-addressing map from 64-bit keys to 32-bit values, insert and find only:
// the similarity memo is looked up for every pair scored, and a flat table
// keeps those lookups to one or two cache lines.
class FlatIndex {
 public:
  FlatIndex() { slots_.assign(64, {kEmpty, 0}); }
  const uint32_t* find(uint64_t key) const {
    for (size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].first == key) return &slots_[i].second;
      if (slots_[i].first == kEmpty) return nullptr;
    }
  }
  // `key` must be absent and not all ones.
  void insert(uint64_t key, uint32_t value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    place(key, value);
    ++size_;
  }

 private:
  static constexpr uint64_t kEmpty = ~static_cast<uint64_t>(0);
  size_t slot_of(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & (slots_.size() - 1);
  }
  void place(uint64_t key, uint32_t value) {
    size_t i = slot_of(key);
    while (slots_[i].first != kEmpty) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {key, value};
  }
  void grow() {
    std::vector<std::pair<uint64_t, uint32_t>> old(slots_.size() * 2, {kEmpty, 0});
    old.swap(slots_);
    for (const auto& [k, v] : old) {
      if (k != kEmpty) place(k, v);
    }
  }
  std::vector<std::pair<uint64_t, uint32_t>> slots_;
  size_t size_ = 0;
};

// ---------------------------------------------------------------- scorer of one run
// Scores pairs of the run's operations and invoices by index, memoising the
// similarity per (label, supplier key). Results equal score_pair's. All it
// works out depends on the operations, the invoices, the settings and the
// alias rules only, so that later runs of the same session may use it again
// (matcher::Prepared).
class Scorer {
 public:
  Scorer(const std::vector<Operation>& ops, const std::vector<Invoice>& invs, const Settings& settings,
         const std::vector<Rule>& rules);
  Scorer(const std::vector<Operation>& ops, const std::vector<Invoice>& invs, const Settings& settings,
         std::vector<AliasRule> aliases);

  // True when it scores for these lists (the same objects, which the caller
  // keeps unchanged), these settings and these alias rules.
  bool serves(const std::vector<Operation>& ops, const std::vector<Invoice>& invs, const Settings& settings,
              const std::vector<AliasRule>& aliases) const {
    return &ops == &ops_ && &invs == &invs_ && ops.size() == op_day_.size() && invs.size() == inv_day_.size() &&
           settings == settings_ && aliases == aliases_;
  }
  // The figures of a new run start from zero.
  void new_run() { pairs_scored_ = 0; }

  struct Lite {
    int64_t delta;
    bool in_window;
    bool amount_ok;
    double similarity;
    double score;
    uint32_t sim;  // index of the similarity, for candidate()
  };

  // The whole Candidate, as score_pair gives it.
  Candidate candidate(size_t op, size_t inv);
  // The same, with the similarity index a lite() of this pair returned.
  Candidate candidate(size_t op, size_t inv, uint32_t sim);
  // The numeric findings only (no texts), for the edges.
  Lite lite(size_t op, size_t inv);
  // Similarity only.
  const Similarity& similarity(size_t op, size_t inv);

  int64_t op_day(size_t op) const { return op_day_[op]; }
  int64_t inv_day(size_t inv) const { return inv_day_[inv]; }
  uint32_t key_id(size_t inv) const { return inv_key_[inv]; }
  const std::string& key_text(uint32_t key) const { return keys_[key].text; }
  size_t key_count() const { return keys_.size(); }
  const Decimal& debit(size_t op) const { return debit_[op]; }

  // When every amount of the run and the tolerance fit as integers at one
  // common scale (below 2^60 in magnitude), these give them so: comparisons,
  // sorts and windows then need no decimal arithmetic, and agree with it.
  bool fixed() const { return fixed_; }
  int64_t inv_units(size_t inv) const { return inv_units_[inv]; }
  int64_t debit_units(size_t op) const { return debit_units_[op]; }
  int64_t tolerance_units() const { return tolerance_units_; }

  uint64_t pairs_scored() const { return pairs_scored_; }
  uint64_t similarities() const { return sims_.size(); }

  // A superset of the supplier keys whose similarity to the operation's label
  // is at least `kRecognisedBar`, ascending by key id. Found through word
  // indexes rather than by trying every key: a key can reach the bar only
  // through an alias rule, the whole phrase (its first word is a token of the
  // label) or a pair of words sharing a character bigram.
  static constexpr double kRecognisedBar = 0.6;
  const std::vector<uint32_t>& possible_keys(size_t op);
  // Exactly those keys (each possible key checked with the exact similarity).
  std::vector<uint32_t> recognised_keys(size_t op);

 private:
  struct Label {
    std::string_view text;
    std::vector<Word> words;
    bool words_ready = false;
  };
  struct Key {
    std::string text;
    std::vector<Word> words;
  };
  // `with_diff`: fill `diff` even when the amounts agree (else only when needed).
  PairCore core(size_t op, size_t inv, bool with_diff) const;
  void fix_amounts();
  uint32_t sim_index(uint32_t label, uint32_t key);
  const Similarity& sim_of(uint32_t label, uint32_t key) { return sims_[sim_index(label, key)]; }

  const std::vector<Operation>& ops_;
  const std::vector<Invoice>& invs_;
  const Settings settings_;
  WindowBounds window_;
  bool use_rules_;
  std::vector<AliasRule> aliases_;

  std::vector<int64_t> op_day_, inv_day_;
  std::vector<Decimal> debit_;        // 0 when absent
  std::vector<double> debit_double_;  // max(…) is taken at scoring time
  bool fixed_ = false;
  std::vector<int64_t> inv_units_, debit_units_;
  int64_t tolerance_units_ = 0;
  std::vector<uint32_t> op_label_;    // op index → label id
  std::vector<uint32_t> inv_key_;     // invoice index → key id
  std::vector<Label> labels_;
  std::vector<Key> keys_;
  void build_word_index();
  const std::vector<uint32_t>& close_supplier_words(const Word& w);

  bool word_index_ready_ = false;
  std::vector<Word> supplier_words_;                         // distinct words of all keys
  std::vector<std::vector<uint32_t>> supplier_word_keys_;    // word → keys holding it
  std::unordered_map<uint16_t, std::vector<uint32_t>> bigram_words_;  // bigram → words holding it
  std::unordered_map<std::string_view, std::vector<uint32_t>> first_word_keys_;
  std::unordered_map<std::string_view, uint32_t> key_by_text_;
  std::unordered_map<std::string_view, std::vector<uint32_t>> close_words_;  // label word → supplier words ≥ bar
  std::vector<std::vector<uint32_t>> possible_;  // by label
  std::vector<uint8_t> possible_ready_;
  FlatIndex memo_;  // (label << 32 | key) → index in sims_
  std::deque<Similarity> sims_;  // stable references
  uint64_t pairs_scored_ = 0;
};

}  // namespace tallo::matcher::detail
