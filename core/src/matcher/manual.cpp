// The run's first stage: the user's own decisions (a link, "no invoice
// expected", a link undone) and the rules that say a label needs no invoice.
// The debits left go on to the automatic matches.
#include "matcher/run_state.hpp"
#include "tallo/normalize.hpp"

namespace tallo::matcher::detail {

namespace {

struct NoneRule {
  const Rule* rule;
  std::string pattern;  // normalised
};

// The "none" rules that apply, when the settings use rules at all.
std::vector<NoneRule> none_rules_of(const MatchInput& in) {
  std::vector<NoneRule> out;
  if (!in.settings.useRules) return out;
  for (const Rule& r : in.rules) {
    if (r.kind != RuleKind::None || r.deleted) continue;
    // A pattern without letter or digit (blank, ".", "***") normalises to
    // the empty text, which every label contains: such a rule, from a
    // shared file or an older version, applies to nothing.
    std::string pattern = normalize_text(r.pattern);
    if (!pattern.empty()) out.push_back({&r, std::move(pattern)});
  }
  return out;
}

// A link by hand, applied when every invoice it names is found and free;
// false otherwise, and the debit is then matched as if there were none.
// `resolved` is the caller's, kept from debit to debit.
bool apply_link(RunState& st, size_t oi, const Decision& decision, std::vector<size_t>& resolved) {
  const auto& invs = st.in.invoices;
  if (!st.keys_ready) {
    for (size_t j = 0; j < invs.size(); ++j) st.invoice_by_key[invs[j].key] = j;
    st.keys_ready = true;
  }
  // Every key resolves before any invoice is taken.
  resolved.clear();
  for (const std::string& key : decision.invoices) {
    auto it = st.invoice_by_key.find(key);
    if (it != st.invoice_by_key.end() && st.is_free(it->second)) resolved.push_back(it->second);
  }
  if (resolved.empty() || resolved.size() != decision.invoices.size()) return false;
  OpResult res;
  res.opId = st.in.operations[oi].id;
  res.status = MatchStatus::Ok;
  res.manual = true;
  res.group = resolved.size() >= 2;
  for (size_t inv : resolved) {
    st.take(inv, oi);
    res.pairs.push_back(st.scorer.candidate(oi, inv));
  }
  st.set_result(oi, std::move(res), resolved);
  return true;
}

// "No invoice expected" (None) or a link undone (Unlink), both final.
void apply_without_invoice(RunState& st, size_t oi, Decision::Type type) {
  OpResult res;
  res.opId = st.in.operations[oi].id;
  res.manual = true;
  if (type == Decision::Type::None) {
    res.status = MatchStatus::None;
  } else {
    res.status = MatchStatus::Bad;
    res.unlinked = true;
  }
  st.set_result(oi, std::move(res));
}

// The first "none" rule whose pattern the label holds, if any.
void apply_none_rules(RunState& st, size_t oi, const std::vector<NoneRule>& rules) {
  const Operation& op = st.in.operations[oi];
  for (const NoneRule& nr : rules) {
    if (op.label_norm.find(nr.pattern) == std::string::npos) continue;
    OpResult res;
    res.opId = op.id;
    res.status = MatchStatus::None;
    res.ruleId = nr.rule->id;
    res.rulePattern = nr.rule->pattern;
    st.set_result(oi, std::move(res));
    return;
  }
}

}  // namespace

void apply_manual(RunState& st) {
  const std::vector<NoneRule> none_rules = none_rules_of(st.in);
  std::vector<size_t> resolved;
  for (size_t oi : st.debits) {
    const Decision* decision = st.in.decisions.find(st.in.operations[oi].key);
    if (decision && decision->type == Decision::Type::Link) {
      if (apply_link(st, oi, *decision, resolved)) continue;
      // A link that cannot be applied is passed over in silence.
    } else if (decision && (decision->type == Decision::Type::None || decision->type == Decision::Type::Unlink)) {
      apply_without_invoice(st, oi, decision->type);
      continue;
    }
    apply_none_rules(st, oi, none_rules);
  }
  for (size_t oi : st.debits) {
    if (!st.decided[oi]) st.remaining.push_back(oi);
  }
}

}  // namespace tallo::matcher::detail
