// Scoring a pair of a debit and an invoice: its date, amount and supplier
// parts, and the scorer that memoises what a run scores again and again.
#include "matcher/scoring.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "tallo/display_formats.hpp"

namespace tallo::matcher {

namespace detail {

// Works in two passes: the first finds the largest scale, the second multiplies each mantissa by
// ten until it reaches that scale. For example 1.5 (scale 1) and 2.25 (scale 2) become 150 and
// 225. The result keeps the input order, which fix_amounts relies on when it slices the list. One
// value that does not fit makes the whole call return nullopt, because integers at different
// scales could not be compared.
std::optional<std::vector<i128>> common_scale(const std::vector<const Decimal*>& values, uint32_t max_scale,
                                              unsigned limit_bits) {
  uint32_t scale = 0;
  for (const Decimal* v : values) scale = std::max(scale, v->scale());
  if (scale > max_scale) return std::nullopt;
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << limit_bits;
  std::vector<i128> out;
  out.reserve(values.size());
  for (const Decimal* v : values) {
    unsigned __int128 m = v->mantissa();
    for (uint32_t s = v->scale(); s < scale; ++s) {
      // Checked before the multiplication, so m stays at or below limit and the product cannot
      // wrap.
      if (m > limit / 10) return std::nullopt;
      m *= 10;
    }
    // Needed even after the loop's check: a value already at the common scale skips the loop, and
    // limit / 10 times ten can land on the limit itself when the limit is 1 or a multiple of ten.
    if (m >= limit) return std::nullopt;
    const i128 signed_m = static_cast<i128>(m);
    out.push_back(v->is_negative() ? -signed_m : signed_m);
  }
  return out;
}

// Whole days, so subtracting two results gives a day gap across month and year ends without
// calendar logic.
int64_t day_number(Date d) {
  return std::chrono::sys_days(d).time_since_epoch().count();
}

std::string i128_to_string(i128 v) {
  bool neg = v < 0;
  // Negating the smallest i128 would overflow, so v + 1 is negated and the missing 1 is added back
  // in unsigned arithmetic. For v = -1 that is 0 + 1 = 1.
  unsigned __int128 m = neg ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  std::string digits;
  // Digits come out lowest first, the sign goes last and the reverse puts both right. Testing
  // after the body makes zero print as "0" instead of an empty string.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (neg) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string day_offset_text(i128 days) {
  if (days >= INT64_MIN && days <= INT64_MAX) return format_day_offset(static_cast<int64_t>(days));
  // Only −INT64_MIN (the window start of before = INT64_MIN) gets here.
  if (days > 0) return "J+" + i128_to_string(days);
  return "J\u2212" + i128_to_string(-days);
}

std::string window_text(const Settings& s) {
  // The value is widened to 128 bits before the minus sign, since negating INT64_MIN as an int64
  // would overflow.
  return day_offset_text(-static_cast<i128>(s.before)) + " \u00e0 " + day_offset_text(s.after);
}

// Inside the window, bounds included, the part starts at 40 and loses 2 points a day, so a gap of
// 3 days either way gives 34. Outside, what counts is the distance to the nearer bound: with after
// = 10, a delta of 12 is 2 days beyond and gives 14 - 2 = 12. From 14 days beyond it is 0.
// in_window may be null when the caller does not need the flag.
double date_part(int64_t delta, const WindowBounds& w, bool* in_window) {
  // The comparisons and the subtractions below run in 128 bits because a bound can be 2^63, and an
  // extreme delta minus a bound would not fit in 64.
  const i128 d = delta;
  const bool inside = d >= w.low && d <= w.high;
  if (in_window) *in_window = inside;
  if (inside) {
    // Converted to double before the negation, so that INT64_MIN has a valid absolute value.
    const double abs_delta = delta < 0 ? -static_cast<double>(delta) : static_cast<double>(delta);
    return 40.0 - 2.0 * abs_delta;
  }
  const i128 beyond = d < w.low ? w.low - d : d - w.high;
  return beyond >= 14 ? 0.0 : static_cast<double>(14 - beyond);
}

// Within tolerance the part is a flat 60. Otherwise it starts at 30 and falls with the gap
// relative to the debit: a debit of 100 with a gap of 5 gives 30 - 15 = 15, and a gap of a tenth
// of the debit gives 0. The divisor is at least 1, which keeps an absent debit (0.0) from dividing
// by zero.
double amount_part(bool amount_ok, const Decimal& diff, double debit_double) {
  if (amount_ok) return 60.0;
  const double part = 30.0 - 300.0 * diff.to_double() / std::max(debit_double, 1.0);
  return std::max(0.0, part);
}

// ---------------------------------------------------------------- Scorer

Scorer::Scorer(const std::vector<Operation>& ops, const std::vector<Invoice>& invs, const Settings& settings,
               const std::vector<Rule>& rules)
    : Scorer(ops, invs, settings, prepare_alias_rules(rules)) {}

// Flattens both lists into arrays indexed like them, and gives each distinct label and supplier
// key a small id. ops and invs are held by reference and labels_ views the label text inside ops,
// so both lists must outlive the scorer and stay unchanged. settings and aliases are the scorer's
// own.
Scorer::Scorer(const std::vector<Operation>& ops, const std::vector<Invoice>& invs, const Settings& settings,
               std::vector<AliasRule> aliases)
    : ops_(ops),
      invs_(invs),
      settings_(settings),
      window_(window_bounds(settings)),
      use_rules_(settings.useRules),
      aliases_(std::move(aliases)) {
  op_day_.reserve(ops.size());
  debit_.reserve(ops.size());
  debit_double_.reserve(ops.size());
  op_label_.reserve(ops.size());
  std::unordered_map<std::string_view, uint32_t> label_ids;
  for (const Operation& op : ops) {
    op_day_.push_back(day_number(op.date));
    debit_.push_back(op.debit ? *op.debit : Decimal());
    debit_double_.push_back(op.debit ? op.debit->to_double() : 0.0);
    // The next free id is the current size of labels_, so an id is also its label's position
    // there. Operations with equal labels share one id, and with it their similarities and
    // possible keys.
    auto [it, fresh] = label_ids.try_emplace(op.label_norm, static_cast<uint32_t>(labels_.size()));
    if (fresh) labels_.push_back({op.label_norm, {}, false});
    op_label_.push_back(it->second);
  }
  inv_day_.reserve(invs.size());
  inv_key_.reserve(invs.size());
  std::unordered_map<std::string, uint32_t> key_ids;
  std::unordered_map<std::string_view, uint32_t> norm_ids;  // supplier_norm → key id
  for (const Invoice& inv : invs) {
    inv_day_.push_back(day_number(inv.date));
    // Looked up by the normalised name first, so supplier_key runs once per distinct name.
    // Different names may still end in one key: "ACME" and "ACME SAS" both give "ACME" and share
    // an id.
    auto found = norm_ids.find(inv.supplier_norm);
    if (found == norm_ids.end()) {
      std::string key = supplier_key(inv.supplier_norm);
      auto [it, fresh] = key_ids.try_emplace(key, static_cast<uint32_t>(keys_.size()));
      if (fresh) keys_.push_back({std::move(key), {}});
      found = norm_ids.emplace(inv.supplier_norm, it->second).first;
    }
    inv_key_.push_back(found->second);
  }
  // Words of a key point into the key text; keys_ no longer grows.
  for (Key& k : keys_) k.words = make_words(supplier_words(k.text));
  // Must follow the loop over the operations, since it takes its amounts from debit_.
  fix_amounts();
}

// Puts debits, invoice amounts and the tolerance through one common_scale call, in that order, so
// that they share a scale. If that fails, fixed_ stays false and core works in decimals.
void Scorer::fix_amounts() {
  std::vector<const Decimal*> all;
  all.reserve(debit_.size() + invs_.size() + 1);
  for (const Decimal& d : debit_) all.push_back(&d);
  for (const Invoice& inv : invs_) all.push_back(&inv.amount);
  all.push_back(&settings_.tolerance);
  // Pair scores work on these as 64-bit integers.
  const std::optional<std::vector<i128>> units = common_scale(all, 18, 60);
  if (!units) return;
  debit_units_.assign(units->begin(), units->begin() + static_cast<std::ptrdiff_t>(debit_.size()));
  // The tolerance was pushed last, so the invoice slice stops one short of the end.
  inv_units_.assign(units->begin() + static_cast<std::ptrdiff_t>(debit_.size()), units->end() - 1);
  tolerance_units_ = static_cast<int64_t>(units->back());
  fixed_ = true;
}

// Tests the amounts on integers when it can. If they agree and the caller does not want the
// difference, it returns early and leaves diff at its default; the callers that read diff pass
// with_diff = true. When they disagree, the decimal path runs anyway because amount_part needs the
// actual gap.
PairCore Scorer::core(size_t op, size_t inv, bool with_diff) const {
  PairCore c;
  c.delta = op_day_[op] - inv_day_[inv];
  c.date_part = date_part(c.delta, window_, &c.in_window);
  if (fixed_) {
    const int64_t gap = debit_units_[op] - inv_units_[inv];
    c.amount_ok = (gap < 0 ? -gap : gap) <= tolerance_units_;
    if (c.amount_ok && !with_diff) {
      c.amount_part = amount_part(true, c.diff, 0.0);
      return c;
    }
  }
  const Decimal& debit = debit_[op];
  const Decimal& amount = invs_[inv].amount;
  c.diff = (debit - amount).abs();
  c.amount_ok = c.diff <= settings_.tolerance;
  c.amount_part = amount_part(c.amount_ok, c.diff, debit_double_[op]);
  return c;
}

// Returns the place in sims_ of the similarity of a label and a key, working it out on the first
// request. The index stays good for the scorer's life, as sims_ is only appended to, which lets a
// Lite carry it to a later candidate() call.
uint32_t Scorer::sim_index(uint32_t label, uint32_t key) {
  // Label id in the high half and key id in the low half, so distinct pairs cannot collide.
  const uint64_t id = (static_cast<uint64_t>(label) << 32) | key;
  if (const uint32_t* found = memo_.find(id)) return *found;
  Label& l = labels_[label];
  // Label words are prepared on first use; possible_keys does the same under the same flag, so
  // whichever comes first does the work.
  if (!l.words_ready) {
    l.words = make_words(label_words(l.text));
    l.words_ready = true;
  }
  const Key& k = keys_[key];
  sims_.push_back(compute_similarity(l.text, l.words, k.text, k.words, aliases_, use_rules_));
  const uint32_t index = static_cast<uint32_t>(sims_.size() - 1);
  memo_.insert(id, index);
  return index;
}

// Goes through the memo but leaves pairs_scored_ alone, unlike lite and candidate.
const Similarity& Scorer::similarity(size_t op, size_t inv) {
  return sim_of(op_label_[op], inv_key_[inv]);
}

Scorer::Lite Scorer::lite(size_t op, size_t inv) {
  ++pairs_scored_;
  const PairCore c = core(op, inv, false);
  const uint32_t index = sim_index(op_label_[op], inv_key_[inv]);
  const double sim = sims_[index].value;
  return {c.delta, c.in_window, c.amount_ok, sim, total_score(c.date_part, c.amount_part, sim), index};
}

Candidate Scorer::candidate(size_t op, size_t inv) {
  return candidate(op, inv, sim_index(op_label_[op], inv_key_[inv]));
}

// sim must come from this same pair, or at least the same label and key, since it is used without
// a check. The call adds to pairs_scored_ itself, so a pair that went through lite first is
// counted twice.
Candidate Scorer::candidate(size_t op, size_t inv, uint32_t sim) {
  ++pairs_scored_;
  const PairCore c = core(op, inv, true);
  const Similarity& s = sims_[sim];
  Candidate out;
  out.invoiceId = invs_[inv].id;
  out.delta = c.delta;
  out.inWindow = c.in_window;
  out.similarity = s.value;
  // Copied out of the view, so the Candidate does not depend on the scorer's key texts or alias
  // patterns.
  out.simWord = std::string(s.word);
  out.byAlias = s.by_alias;
  out.diff = c.diff;
  out.amountOk = c.amount_ok;
  out.score = total_score(c.date_part, c.amount_part, s.value);
  return out;
}

// Builds the lookup tables behind possible_keys on its first call. The maps hold views of the key
// texts, which works because keys_ is complete once the constructor ends.
void Scorer::build_word_index() {
  word_index_ready_ = true;
  std::unordered_map<std::string_view, uint32_t> word_ids;
  for (uint32_t k = 0; k < keys_.size(); ++k) {
    const Key& key = keys_[k];
    key_by_text_.emplace(key.text, k);
    if (!key.words.empty()) first_word_keys_[key.words.front().text].push_back(k);
    for (const Word& w : key.words) {
      auto [it, fresh] = word_ids.try_emplace(w.text, static_cast<uint32_t>(supplier_words_.size()));
      if (fresh) {
        supplier_words_.push_back(w);
        supplier_word_keys_.emplace_back();
        std::vector<uint16_t> distinct(w.begin(), w.end());
        // Bigrams are sorted, so unique removes every repeat: "BANANA" holds AN twice but is
        // listed once under it.
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (uint16_t b : distinct) bigram_words_[b].push_back(it->second);
      }
      std::vector<uint32_t>& holders = supplier_word_keys_[it->second];
      // Keys are visited in ascending order, so comparing with the last holder is enough to skip a
      // word repeated within one key.
      if (holders.empty() || holders.back() != k) holders.push_back(k);
    }
  }
  possible_.resize(labels_.size());
  possible_ready_.assign(labels_.size(), 0);
}

// Supplier words whose value against `w` reaches the bar. Any such word shares
// a bigram with w: an equal word or a prefix of 3 bytes or more shares the
// first one, and a Dice coefficient above zero needs one in common.
const std::vector<uint32_t>& Scorer::close_supplier_words(const Word& w) {
  // Cached by word text, so a word that occurs in many labels is compared with the supplier words
  // once.
  auto found = close_words_.find(w.text);
  if (found != close_words_.end()) return found->second;
  std::vector<uint32_t> seen;
  for (const uint16_t* b = w.begin(); b != w.end(); ++b) {
    auto it = bigram_words_.find(*b);
    if (it != bigram_words_.end()) seen.insert(seen.end(), it->second.begin(), it->second.end());
  }
  // A supplier word turns up once for each bigram it shares, so repeats are removed before the
  // costlier word_value.
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  std::vector<uint32_t> close;
  for (uint32_t s : seen) {
    if (word_value(supplier_words_[s], w) >= kRecognisedBar) close.push_back(s);
  }
  // References to unordered_map values survive later insertions, so the returned list stays valid
  // as the cache grows.
  return close_words_.emplace(w.text, std::move(close)).first->second;
}

// Gathers candidates by the three routes that compute_similarity can score on, then caches them
// per label. A new way of reaching the bar there needs a matching route here, or recognised_keys
// will miss keys.
const std::vector<uint32_t>& Scorer::possible_keys(size_t op) {
  if (!word_index_ready_) build_word_index();
  const uint32_t label = op_label_[op];
  if (possible_ready_[label]) return possible_[label];
  Label& l = labels_[label];
  if (!l.words_ready) {
    l.words = make_words(label_words(l.text));
    l.words_ready = true;
  }
  std::vector<uint32_t> maybe;
  // Whole phrase: the key's first word is one of the label's tokens.
  size_t start = 0;
  // Walks the raw tokens, not the label words, because contains_phrase searches the raw label too.
  // A key starting with "CARTE" is found here although label_words drops that word.
  while (start <= l.text.size()) {
    size_t end = l.text.find(' ', start);
    if (end == std::string_view::npos) end = l.text.size();
    auto it = first_word_keys_.find(l.text.substr(start, end - start));
    if (it != first_word_keys_.end()) maybe.insert(maybe.end(), it->second.begin(), it->second.end());
    start = end + 1;
  }
  // Word test.
  for (const Word& w : l.words) {
    for (uint32_t s : close_supplier_words(w)) {
      maybe.insert(maybe.end(), supplier_word_keys_[s].begin(), supplier_word_keys_[s].end());
    }
  }
  // Alias rules.
  if (use_rules_) {
    for (const AliasRule& a : aliases_) {
      // The same pattern test as in compute_similarity; the key comparison becomes a lookup by key
      // text.
      if (a.pattern.empty() || l.text.find(a.pattern) == std::string_view::npos) continue;
      auto it = key_by_text_.find(a.key);
      if (it != key_by_text_.end()) maybe.push_back(it->second);
    }
  }
  // Several routes can yield one key. Sorting drops the repeats and gives the ascending order
  // callers are promised.
  std::sort(maybe.begin(), maybe.end());
  maybe.erase(std::unique(maybe.begin(), maybe.end()), maybe.end());
  possible_[label] = std::move(maybe);
  possible_ready_[label] = 1;
  return possible_[label];
}

// Keeps the ascending order of possible_keys. The exact values go through the memo, so scoring
// these pairs later reuses them.
std::vector<uint32_t> Scorer::recognised_keys(size_t op) {
  std::vector<uint32_t> out;
  for (uint32_t k : possible_keys(op)) {
    if (sim_of(op_label_[op], k).value >= kRecognisedBar) out.push_back(k);
  }
  return out;
}

}  // namespace detail

namespace detail {

// Scores one pair without ids or memo, using the same part functions as Scorer so the results
// match. op_label_words must be the prepared words of op.label_norm.
Candidate score_prepared(const Operation& op, const std::vector<Word>& op_label_words, const Invoice& inv,
                         const Settings& settings, const std::vector<AliasRule>& aliases) {
  Candidate out;
  out.invoiceId = inv.id;
  out.delta = day_number(op.date) - day_number(inv.date);
  const double date = date_part(out.delta, window_bounds(settings), &out.inWindow);
  const Decimal debit = op.debit ? *op.debit : Decimal();
  out.diff = (debit - inv.amount).abs();
  out.amountOk = out.diff <= settings.tolerance;
  const double amount = amount_part(out.amountOk, out.diff, op.debit ? op.debit->to_double() : 0.0);

  const std::string key = supplier_key(inv.supplier_norm);
  const std::vector<Word> kw = make_words(supplier_words(key));
  Similarity sim = compute_similarity(op.label_norm, op_label_words, key, kw, aliases, settings.useRules);
  out.similarity = sim.value;
  // sim.word may view the local key, so it has to be copied before the function returns.
  out.simWord = std::string(sim.word);
  out.byAlias = sim.by_alias;
  out.score = total_score(date, amount, out.similarity);
  return out;
}

}  // namespace detail

// Prepares the label words and alias rules afresh on each call, which suits single pairs; for many
// pairs Scorer shares that work. With useRules off, the rules are not even normalised.
Candidate score_pair(const Operation& op, const Invoice& inv, const Settings& settings,
                     const std::vector<Rule>& rules) {
  using namespace detail;
  const std::vector<Word> lw = make_words(label_words(op.label_norm));
  return score_prepared(op, lw, inv, settings,
                        settings.useRules ? prepare_alias_rules(rules) : std::vector<AliasRule>{});
}

}  // namespace tallo::matcher
