#pragma once
// The matching engine: pair scoring, the
// matching run with its automatic assignment, grouped payments, the French
// explanations and counts, and the candidate lists.
//
// Every function here is pure: it reads its borrowed arguments, changes none
// of them, keeps no state between calls (but in a Prepared its caller hands
// over), starts no thread and cannot fail. The same input always gives the
// same result (the iteration order of the `taken` map aside, which is
// insertion order here).
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tallo/records.hpp"

namespace tallo::matcher {

namespace detail {
class Scorer;
}

// The user's decisions keyed by operation key, looked up only
// (never iterated). Converts implicitly from either map type the store or the
// command layer may hold, without copying; a default-constructed lookup has no
// decision. The referenced map must outlive the lookup.
class DecisionLookup {
 public:
  DecisionLookup() = default;
  DecisionLookup(const std::map<std::string, Decision>& m) : ordered_(&m) {}            // NOLINT(implicit)
  DecisionLookup(const std::unordered_map<std::string, Decision>& m) : hashed_(&m) {}   // NOLINT(implicit)

  // The decision stored under `op_key`, or nullptr.
  const Decision* find(const std::string& op_key) const {
    if (ordered_) {
      auto it = ordered_->find(op_key);
      return it == ordered_->end() ? nullptr : &it->second;
    }
    if (hashed_) {
      auto it = hashed_->find(op_key);
      return it == hashed_->end() ? nullptr : &it->second;
    }
    return nullptr;
  }

 private:
  const std::map<std::string, Decision>* ordered_ = nullptr;
  const std::unordered_map<std::string, Decision>* hashed_ = nullptr;
};

// The argument of the run and of the candidate lists. Everything is borrowed: build it straight from the open
// Session, the rule list and the decision map, e.g.
//
//   matcher::MatchInput in{session.operations, session.invoices, session.settings,
//                          rules, decisions};
//
// The referenced objects must outlive the MatchInput (do not bind temporaries).
// `rules`: in the order given (the command layer passes them oldest creation
// first, without the soft-deleted ones; deleted ones are skipped anyway).
struct MatchInput {
  const std::vector<Operation>& operations;
  const std::vector<Invoice>& invoices;
  const Settings& settings;
  const std::vector<Rule>& rules;
  DecisionLookup decisions;
};

// ---------------------------------------------------------------- pair scoring
// The one measure of fit between an operation and an invoice.
Candidate score_pair(const Operation& op, const Invoice& inv, const Settings& settings,
                     const std::vector<Rule>& rules);

// Words of a normalised text, in text order, as slices of `text`.
std::vector<std::string_view> supplier_words(std::string_view text);  // ≥ 3 bytes, not a noise word
std::vector<std::string_view> label_words(std::string_view text);     // ≥ 3 bytes, not a stop word, not all digits
// The supplier words of a normalised supplier name joined by one blank ("" when none).
std::string supplier_key(std::string_view supplier_norm);

// ---------------------------------------------------------------- matching run
// Matches a whole session: one OpResult per debit in statement order, the
// unpaid invoices, the taken map (insertion order) and the counts.
Reconciliation run(const MatchInput& input);

// What runs of one session work out from the session alone: its labels and
// supplier keys, dates and amounts, and the similarities found so far. Handed
// to each run of a session (each decision's), it spares a third of the run;
// the result is the same as without it.
//
// It is made for the operation and invoice lists of the first run given it,
// the same objects: the caller keeps them alive and unchanged as long as it
// hands it over, or makes a new one. Other settings or alias rules start it
// afresh by themselves.
class Prepared {
 public:
  Prepared();
  ~Prepared();
  Prepared(Prepared&&) noexcept;
  Prepared& operator=(Prepared&&) noexcept;

 private:
  friend Reconciliation run(const MatchInput& input, Prepared& prepared);
  std::unique_ptr<detail::Scorer> scorer_;
};
Reconciliation run(const MatchInput& input, Prepared& prepared);

// ---------------------------------------------------------------- candidate lists
// The five best invoices for one operation of the input, best first, with
// `linkedHere` / `takenBy` from `rec`, a Reconciliation of run(input).
std::vector<InvoiceChoice> operation_candidates(const Operation& op, const MatchInput& input,
                                                const Reconciliation& rec);
// The five best debits for one invoice of the input, best first.
std::vector<OperationChoice> invoice_candidates(const Invoice& inv, const MatchInput& input);

}  // namespace tallo::matcher
