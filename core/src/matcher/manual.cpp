// The run's first stage: the user's own decisions (a link, "no invoice
// expected", a link undone) and the rules that say a label needs no invoice.
// The debits left go on to the automatic matches.
#include "matcher/run_state.hpp"
#include "tallo/normalize.hpp"

namespace tallo::matcher::detail {

void apply_manual(RunState& st) {
  struct NoneRule {
    const Rule* rule;
    std::string pattern;  // normalised
  };
  std::vector<NoneRule> none_rules;
  if (st.in.settings.useRules) {
    for (const Rule& r : st.in.rules) {
      if (r.kind != RuleKind::None || r.deleted) continue;
      // A pattern without letter or digit (blank, ".", "***") normalises to
      // the empty text, which every label contains: such a rule, from a
      // shared file or an older version, applies to nothing.
      std::string pattern = normalize_text(r.pattern);
      if (!pattern.empty()) none_rules.push_back({&r, std::move(pattern)});
    }
  }

  const auto& ops = st.in.operations;
  const auto& invs = st.in.invoices;
  std::vector<size_t> resolved;
  for (size_t oi : st.debits) {
    const Operation& op = ops[oi];
    const Decision* decision = st.in.decisions.find(op.key);
    if (decision && decision->type == Decision::Type::Link) {
      if (!st.keys_ready) {
        for (size_t j = 0; j < invs.size(); ++j) st.invoice_by_key[invs[j].key] = j;
        st.keys_ready = true;
      }
      // Every key resolves before any invoice is taken.
      resolved.clear();
      for (const std::string& key : decision->invoices) {
        auto it = st.invoice_by_key.find(key);
        if (it != st.invoice_by_key.end() && st.is_free(it->second)) resolved.push_back(it->second);
      }
      if (!resolved.empty() && resolved.size() == decision->invoices.size()) {
        OpResult res;
        res.opId = op.id;
        res.status = MatchStatus::Ok;
        res.manual = true;
        res.group = resolved.size() >= 2;
        for (size_t inv : resolved) {
          st.take(inv, oi);
          res.pairs.push_back(st.scorer.candidate(oi, inv));
        }
        st.set_result(oi, std::move(res), resolved);
        continue;
      }
      // A link that cannot be applied is passed over in silence.
    } else if (decision && decision->type == Decision::Type::None) {
      OpResult res;
      res.opId = op.id;
      res.status = MatchStatus::None;
      res.manual = true;
      st.set_result(oi, std::move(res));
      continue;
    } else if (decision && decision->type == Decision::Type::Unlink) {
      OpResult res;
      res.opId = op.id;
      res.status = MatchStatus::Bad;
      res.manual = true;
      res.unlinked = true;
      st.set_result(oi, std::move(res));
      continue;
    }
    for (const NoneRule& nr : none_rules) {
      if (op.label_norm.find(nr.pattern) != std::string::npos) {
        OpResult res;
        res.opId = op.id;
        res.status = MatchStatus::None;
        res.ruleId = nr.rule->id;
        res.rulePattern = nr.rule->pattern;
        st.set_result(oi, std::move(res));
        break;
      }
    }
  }
  for (size_t oi : st.debits) {
    if (!st.decided[oi]) st.remaining.push_back(oi);
  }
}

}  // namespace tallo::matcher::detail
