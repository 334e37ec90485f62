#pragma once
// Working data of one matching run, shared by its stages.
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "matcher/scoring.hpp"
#include "tallo/matcher.hpp"

namespace tallo::matcher::detail {

struct RunState {
  RunState(const MatchInput& input);

  const MatchInput& in;
  Scorer scorer;

  // id / key → invoice index; a later invoice replaces an earlier one.
  std::unordered_map<std::string_view, size_t> invoice_by_id;
  std::unordered_map<std::string_view, size_t> invoice_by_key;
  std::vector<size_t> debits;                    // operation indices with a debit, statement order
  std::vector<std::optional<OpResult>> results;  // by operation index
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
  // Marks the invoice named by a candidate as taken by `op`.
  void take_by_id(const std::string& invoice_id, size_t op);
};

void apply_manual(RunState& st);
void build_and_assign(RunState& st);
void find_grouped_payments(RunState& st);
Reconciliation explain_and_tally(RunState& st);

}  // namespace tallo::matcher::detail
