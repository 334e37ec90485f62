// The few best alternatives for one debit or one invoice, offered for a link
// by hand. No one-to-one constraint: an invoice held elsewhere is still listed,
// with its holder.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "matcher/scoring.hpp"
#include "tallo/matcher.hpp"

namespace tallo::matcher {

namespace {

constexpr int64_t kMaxDays = 45;
constexpr size_t kListLength = 5;

// max(tolerance, 0.05 × base), exactly.
Decimal listing_threshold(const Decimal& tolerance, const Decimal& base) {
  static const Decimal kShare = *Decimal::parse("0.05");
  const Decimal share = kShare * base;
  return share > tolerance ? share : tolerance;
}

bool keep(const Candidate& c, const Decimal& threshold) {
  return (c.diff <= threshold || c.similarity >= detail::kSimilarityBar) && c.delta >= -kMaxDays && c.delta <= kMaxDays;
}

// Highest score first; ties keep scan order (stable sort). Scores are finite;
// a NaN would rank lowest so that the order stays a strict weak ordering.
double score_key(double s) { return std::isnan(s) ? -INFINITY : s; }

}  // namespace

std::vector<InvoiceChoice> operation_candidates(const Operation& op, const MatchInput& input,
                                                const Reconciliation& rec) {
  const Decimal base = op.debit ? *op.debit : Decimal();
  const Decimal threshold = listing_threshold(input.settings.tolerance, base);
  const auto aliases = detail::prepare_alias_rules(input.rules);
  const auto words = detail::make_words(label_words(op.label_norm));
  std::vector<Candidate> kept;
  for (const Invoice& inv : input.invoices) {
    Candidate c = detail::score_prepared(op, words, inv, input.settings, aliases);
    if (keep(c, threshold)) kept.push_back(std::move(c));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return score_key(a.score) > score_key(b.score); });
  if (kept.size() > kListLength) kept.resize(kListLength);

  std::unordered_set<std::string_view> linked;
  for (const OpResult& r : rec.results) {
    if (r.opId == op.id) {
      for (const Candidate& p : r.pairs) linked.insert(p.invoiceId);
      break;
    }
  }
  std::vector<InvoiceChoice> out;
  out.reserve(kept.size());
  for (Candidate& c : kept) {
    InvoiceChoice choice;
    choice.linkedHere = linked.count(c.invoiceId) > 0;
    if (const std::string* holder = rec.taken.find(c.invoiceId); holder && *holder != op.id) choice.takenBy = *holder;
    choice.pair = std::move(c);
    out.push_back(std::move(choice));
  }
  return out;
}

std::vector<OperationChoice> invoice_candidates(const Invoice& inv, const MatchInput& input) {
  const Decimal threshold = listing_threshold(input.settings.tolerance, inv.amount);
  const auto aliases = detail::prepare_alias_rules(input.rules);
  std::vector<OperationChoice> kept;
  for (const Operation& op : input.operations) {
    if (!op.debit) continue;
    Candidate c = detail::score_prepared(op, detail::make_words(label_words(op.label_norm)), inv, input.settings,
                                         aliases);
    if (keep(c, threshold)) kept.push_back({op.id, std::move(c)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const OperationChoice& a, const OperationChoice& b) {
    return score_key(a.pair.score) > score_key(b.pair.score);
  });
  if (kept.size() > kListLength) kept.resize(kListLength);
  return kept;
}

}  // namespace tallo::matcher
