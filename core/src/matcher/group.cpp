// Grouped payments: every debit still without result looks for two or three
// free invoices of one supplier key adding up to its amount; otherwise it ends
// without invoice.
#include "matcher/group.hpp"

#include <algorithm>
#include <optional>

#include "matcher/run_state.hpp"

namespace tallo::matcher::detail {

namespace {

constexpr int64_t kGroupMaxDelta = 45;
constexpr size_t kBucketMin = 2;
constexpr size_t kBucketMax = 30;

i128 abs_delta(const GroupCandidate& c) {
  return c.delta < 0 ? -static_cast<i128>(c.delta) : static_cast<i128>(c.delta);
}

}  // namespace

void try_group(const Decimal& debit, const Decimal& tolerance, BestGroup& best,
               const std::vector<GroupCandidate>& bucket, const std::vector<Decimal>& amounts,
               const std::vector<size_t>& subset) {
  Decimal total;
  for (size_t k : subset) total += amounts[k];
  if ((total - debit).abs() > tolerance) return;
  i128 gap = 0;
  for (size_t k : subset) gap = std::max(gap, abs_delta(bucket[k]));
  if (best.set && gap >= best.largest_gap) return;
  best.set = true;
  best.largest_gap = gap;
  best.invoices.clear();
  for (size_t k : subset) best.invoices.push_back(bucket[k].invoice);
}

namespace {

// Exact decimal arithmetic on every subset of two or three, in search order:
// for amounts that have no common integer scale small enough.
uint64_t search_exact(const Decimal& debit, const Decimal& tolerance, BestGroup& best,
                      const std::vector<GroupCandidate>& bucket, const std::vector<Decimal>& amounts) {
  const size_t n = bucket.size();
  uint64_t examined = 0;
  std::vector<size_t> subset;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      subset = {i, j};
      try_group(debit, tolerance, best, bucket, amounts, subset);
      ++examined;
      for (size_t k = j + 1; k < n; ++k) {
        subset = {i, j, k};
        try_group(debit, tolerance, best, bucket, amounts, subset);
        ++examined;
      }
    }
  }
  return examined;
}

// The same search on integers at one scale: the bucket's amounts, then the
// debit and the tolerance (`a`). Two shortcuts leave out only subsets that
// could not become the best group: when amounts are not negative, a pair
// already above the debit by more than the tolerance cannot be completed; and
// a pair whose largest gap is not below the best group's cannot be extended
// into a better one (the best gap only ever decreases).
uint64_t search_scaled(const std::vector<i128>& a, BestGroup& best, const std::vector<GroupCandidate>& bucket) {
  const size_t n = bucket.size();
  const i128 d = a[n], tol = a[n + 1];
  const bool non_negative = std::all_of(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), [](i128 x) { return x >= 0; });
  std::vector<i128> gap(n);
  for (size_t k = 0; k < n; ++k) gap[k] = abs_delta(bucket[k]);
  auto fits = [&](i128 total) {
    const i128 diff = total - d;
    return (diff < 0 ? -diff : diff) <= tol;
  };
  uint64_t examined = 0;
  bool found = best.set;
  i128 best_gap = best.largest_gap;
  size_t bi = 0, bj = 0, bk = 0;
  bool best_triple = false;
  bool replaced = false;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      ++examined;
      const i128 sum_ij = a[i] + a[j];
      const i128 g_ij = std::max(gap[i], gap[j]);
      if (fits(sum_ij) && (!found || g_ij < best_gap)) {
        found = replaced = true;
        best_gap = g_ij;
        bi = i, bj = j, best_triple = false;
      }
      if (non_negative && sum_ij - d > tol) continue;
      if (found && g_ij >= best_gap) continue;
      for (size_t k = j + 1; k < n; ++k) {
        ++examined;
        const i128 g = std::max(g_ij, gap[k]);
        if (fits(sum_ij + a[k]) && (!found || g < best_gap)) {
          found = replaced = true;
          best_gap = g;
          bi = i, bj = j, bk = k, best_triple = true;
        }
      }
    }
  }
  if (replaced) {
    best.set = true;
    best.largest_gap = best_gap;
    best.invoices = {bucket[bi].invoice, bucket[bj].invoice};
    if (best_triple) best.invoices.push_back(bucket[bk].invoice);
  }
  return examined;
}

}  // namespace

uint64_t search_bucket(const Decimal& debit, const Decimal& tolerance, BestGroup& best,
                       const std::vector<GroupCandidate>& bucket, const std::vector<Decimal>& amounts) {
  const size_t n = bucket.size();
  if (n < kBucketMin || n > kBucketMax) return 0;

  std::vector<const Decimal*> values;
  values.reserve(n + 2);
  for (const Decimal& a : amounts) values.push_back(&a);
  values.push_back(&debit);
  values.push_back(&tolerance);
  // Every value below 2^100 at the common scale: sums of three and their
  // differences cannot overflow.
  const std::optional<std::vector<i128>> ints = common_scale(values, UINT32_MAX, 100);
  return ints ? search_scaled(*ints, best, bucket) : search_exact(debit, tolerance, best, bucket, amounts);
}

namespace {

// A free invoice as the search by supplier key reads it: each entry holds
// what that look reads of its invoice, so that it reads one run of memory (at
// 100 000 invoices this scan is the run's costliest loop).
struct Entry {
  int64_t day;
  int64_t units;  // the amount in the scorer's units, when fixed()
  uint32_t inv;
  uint32_t id_class;  // the free flag it shares with invoices of its id
};

// The invoices free now of each supplier key, by date: a debit looks only at
// the keys its label recognises, and there only at the days it may group.
// None is freed again during this stage, and by now most are taken.
std::vector<std::vector<Entry>> free_invoices_by_key(const RunState& st) {
  const Scorer& scorer = st.scorer;
  std::vector<std::vector<Entry>> by_key(scorer.key_count());
  for (size_t j = 0; j < st.in.invoices.size(); ++j) {
    if (!st.is_free(j)) continue;
    by_key[scorer.key_id(j)].push_back({scorer.inv_day(j), scorer.fixed() ? scorer.inv_units(j) : 0,
                                        static_cast<uint32_t>(j), st.id_class[j]});
  }
  for (auto& list : by_key) {
    std::stable_sort(list.begin(), list.end(), [](const Entry& x, const Entry& y) { return x.day < y.day; });
  }
  return by_key;
}

// Each key's rank in ascending byte order of its text: the order in which a
// debit tries its keys' buckets.
std::vector<uint32_t> key_ranks(const Scorer& scorer) {
  std::vector<uint32_t> keys(scorer.key_count());
  for (uint32_t k = 0; k < keys.size(); ++k) keys[k] = k;
  std::sort(keys.begin(), keys.end(), [&](uint32_t x, uint32_t y) { return scorer.key_text(x) < scorer.key_text(y); });
  std::vector<uint32_t> rank(keys.size());
  for (uint32_t r = 0; r < keys.size(); ++r) rank[keys[r]] = r;
  return rank;
}

// What the search of one debit fills anew, kept from debit to debit.
struct Scratch {
  std::vector<uint32_t> keys, members;
  std::vector<GroupCandidate> bucket;
  std::vector<Decimal> amounts;
};

// The best group of one debit over the buckets of the keys its label
// recognises, each bucket its key's free invoices below the debit's amount
// within the days it may group.
BestGroup best_group(RunState& st, size_t oi, const std::vector<std::vector<Entry>>& by_key,
                     const std::vector<uint32_t>& key_rank, Scratch& scratch) {
  const auto& invs = st.in.invoices;
  Scorer& scorer = st.scorer;
  const Decimal& d = scorer.debit(oi);
  const int64_t op_day = scorer.op_day(oi);
  // delta = op_day − invoice day within [−before, 45].
  const int64_t first_day = clamp_i64(static_cast<i128>(op_day) - kGroupMaxDelta);
  const int64_t last_day = clamp_i64(static_cast<i128>(op_day) + st.in.settings.before);

  scratch.keys = scorer.possible_keys(oi);
  std::sort(scratch.keys.begin(), scratch.keys.end(),
            [&](uint32_t x, uint32_t y) { return key_rank[x] < key_rank[y]; });

  BestGroup best;
  const bool fixed = scorer.fixed();
  const int64_t debit_units = fixed ? scorer.debit_units(oi) : 0;
  std::vector<uint32_t>& members = scratch.members;
  for (uint32_t key : scratch.keys) {
    const std::vector<Entry>& list = by_key[key];
    members.clear();
    auto it = std::partition_point(list.begin(), list.end(), [&](const Entry& e) { return e.day < first_day; });
    for (; it != list.end() && it->day <= last_day; ++it) {
      const bool below = fixed ? it->units < debit_units : invs[it->inv].amount < d;
      if (below && st.class_taken[it->id_class] == 0) {
        members.push_back(it->inv);
        if (members.size() > kBucketMax) break;  // too many: the key is skipped anyway
      }
    }
    if (members.size() < kBucketMin || members.size() > kBucketMax) continue;
    // The key's similarity, the same for all its invoices, decides whether
    // they are candidates at all.
    if (!(scorer.similarity(oi, members.front()).value >= kSimilarityBar)) continue;
    std::sort(members.begin(), members.end());  // invoice list order
    scratch.bucket.clear();
    scratch.amounts.clear();
    // The day range and the key's similarity make every member a candidate.
    for (uint32_t j : members) {
      scratch.bucket.push_back({j, op_day - scorer.inv_day(j)});
      scratch.amounts.push_back(invs[j].amount);
    }
    st.stats.group_subsets += search_bucket(d, st.in.settings.tolerance, best, scratch.bucket, scratch.amounts);
  }
  return best;
}

// The debit's final result: the group found, or no invoice.
void record_group(RunState& st, size_t oi, const BestGroup& best) {
  OpResult res;
  res.opId = st.in.operations[oi].id;
  if (best.set) {
    for (size_t j : best.invoices) {
      st.take(j, oi);
      res.pairs.push_back(st.scorer.candidate(oi, j));
    }
    res.status = MatchStatus::Warn;
    res.group = true;
  } else {
    res.status = MatchStatus::Bad;
  }
  st.set_result(oi, std::move(res), best.invoices);
}

}  // namespace

void find_grouped_payment(RunState& st) {
  const std::vector<std::vector<Entry>> by_key = free_invoices_by_key(st);
  const std::vector<uint32_t> key_rank = key_ranks(st.scorer);
  Scratch scratch;
  for (size_t oi : st.remaining) {
    if (st.decided[oi]) continue;
    record_group(st, oi, best_group(st, oi, by_key, key_rank, scratch));
  }
}

}  // namespace tallo::matcher::detail
