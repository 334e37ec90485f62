#pragma once
// Working data of one matching run, shared by its stages.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "matcher/run_stats.hpp"
#include "matcher/scoring.hpp"
#include "tallo/matcher.hpp"

namespace tallo::matcher::detail {

struct RunState;
void explain(const RunState& st, size_t op, OpResult& res);

struct RunState {
  // With a scorer of its own, or with `prepared`, which must serve the input
  // (Scorer::serves).
  explicit RunState(const MatchInput& input);
  RunState(const MatchInput& input, Scorer& prepared);

  const MatchInput& in;
 private:
  std::unique_ptr<Scorer> own_scorer_;

 public:
  Scorer& scorer;

  // Invoice key → invoice index, a later invoice replacing an earlier one;
  // built when the first link decision needs it.
  std::unordered_map<std::string_view, size_t> invoice_by_key;
  bool keys_ready = false;
  // The invoice that looking up invoice j's id gives: the last one carrying it.
  std::vector<uint32_t> id_target;
  std::vector<size_t> debits;                    // operation indices with a debit, statement order
  // The debits' results in statement order (they become the reconciliation's
  // list as they stand); slot_of gives an operation's place in it.
  std::vector<OpResult> slots;
  std::vector<uint32_t> slot_of;
  std::vector<uint8_t> decided;  // by operation index: has its result
  // Invoice indices of each result's pairs, in pair order: pair_inv[pair_first[op] + k].
  std::vector<uint32_t> pair_first;
  std::vector<uint32_t> pair_inv;
  std::vector<size_t> remaining;                 // debits without result after the manual stage

  TakenMap taken;
  // Invoices are free while their id is not taken: invoices sharing an id
  // share one flag (the first index carrying that id).
  std::vector<uint32_t> id_class;
  std::vector<uint8_t> class_taken;

  RunStats stats;

  bool is_free(size_t inv) const { return class_taken[id_class[inv]] == 0; }
  void take(size_t inv, size_t op) {
    taken.set(in.invoices[inv].id, in.operations[op].id);
    class_taken[id_class[inv]] = 1;
  }
  // Stores `res` as the final result of `op`, whose pairs are the invoices
  // `invs`, with its explanation: a result never changes once set, so it is
  // explained while its invoices are at hand.
  template <typename Indices>
  void set_result(size_t op, OpResult res, const Indices& invs) {
    pair_first[op] = static_cast<uint32_t>(pair_inv.size());
    for (auto j : invs) pair_inv.push_back(static_cast<uint32_t>(j));
    explain(*this, op, res);
    slots[slot_of[op]] = std::move(res);
    decided[op] = 1;
  }
  void set_result(size_t op, OpResult res) { set_result(op, std::move(res), std::array<uint32_t, 0>{}); }

  // The date window as the explanations write it.
  std::string window;

 private:
  void init();
};

// The French reasons of a debit's result.
void explain(const RunState& st, size_t op, OpResult& res);

// Weight of an automatic edge for the assignment: round(score × 1000), half
// away from zero and saturated to int64 (a NaN score gives 0), minus |delta|,
// saturated again.
int64_t edge_weight(double score, int64_t delta);

// The stages of the run, in their order.
void apply_manual(RunState& st);
void match_one_to_one(RunState& st);
void find_grouped_payment(RunState& st);
Reconciliation tally(RunState& st);

}  // namespace tallo::matcher::detail
