// The run's last stage: every debit's result final (explained when it was
// not yet), the session's counts and rate, the invoices left unpaid.
#include <cmath>

#include "matcher/run_state.hpp"

namespace tallo::matcher::detail {

Reconciliation tally(RunState& st) {
  Reconciliation rec;
  Counts& counts = rec.counts;
  const auto& ops = st.in.operations;
  for (size_t oi = 0; oi < ops.size(); ++oi) {
    const Operation& op = ops[oi];
    if (!op.debit) {
      ++counts.credits;
      continue;
    }
    OpResult& res = st.slots[st.slot_of[oi]];
    if (!st.decided[oi]) {  // never left so by the earlier stages
      res = OpResult{};
      res.opId = op.id;
      res.status = MatchStatus::Bad;
    }
    if (res.reasons.empty()) explain(st, oi, res);  // results are explained when set
    const Decimal& d = *op.debit;
    ++counts.debits;
    switch (res.status) {
      case MatchStatus::Ok:
        ++counts.ok;
        break;
      case MatchStatus::Warn:
        ++counts.warn;
        counts.warnAmount += d;
        break;
      case MatchStatus::Bad:
        ++counts.bad;
        counts.badAmount += d;
        break;
      case MatchStatus::None:
        ++counts.none;
        break;
    }
  }
  rec.results = std::move(st.slots);
  for (size_t j = 0; j < st.in.invoices.size(); ++j) {
    const Invoice& inv = st.in.invoices[j];
    if (!st.is_free(j)) continue;  // its id is a key of the taken map
    rec.unpaid.push_back(inv.id);
    ++counts.unpaid;
    counts.unpaidAmount += inv.amount;
  }
  if (counts.debits > 0) {
    const double rate =
        static_cast<double>(counts.ok + counts.none) / static_cast<double>(counts.debits) * 100.0;
    counts.justifiedRate = static_cast<uint32_t>(std::round(rate));
  }
  rec.taken = std::move(st.taken);
  return rec;
}

}  // namespace tallo::matcher::detail
