// The matching run: manual decisions and "none" rules, automatic one-to-one
// edges, their choice per connected component, then grouped payments and the
// explanations.
#include <algorithm>
#include <array>
#include <cmath>

#include "matcher/assignment.hpp"
#include "matcher/run_state.hpp"
#include "tallo/normalize.hpp"

namespace tallo::matcher {

uint32_t uf_find(std::vector<uint32_t>& parent, uint32_t node) {
  uint32_t root = node;
  while (parent[root] != root) root = parent[root];
  while (parent[node] != root) {
    const uint32_t next = parent[node];
    parent[node] = root;
    node = next;
  }
  return root;
}

namespace detail {

namespace {

// Day limits of an automatic edge (operation date minus invoice date): fixed,
// the settings' window only decides the status.
constexpr int64_t kEdgeMinDelta = -15;
constexpr int64_t kEdgeMaxDelta = 30;
// Components with fewer edges than this, or a single debit or invoice, are
// chosen greedily.
constexpr size_t kAssignMinEdges = 4;
constexpr double kSimilarityBar = 0.6;

struct Edge {
  uint32_t debit;    // index in the remaining debits
  uint32_t invoice;  // index in the input's invoices
  int64_t delta;
  double score;
  uint32_t sim;      // the scorer's similarity index
};

// Sort key of the greedy choice: higher score first, then smaller |delta|.
// Scores are finite by construction; a NaN would rank lowest, so the order
// stays a strict weak ordering.
double greedy_score_key(double score) { return std::isnan(score) ? -INFINITY : score; }

}  // namespace

// round(score × 1000) half away from zero, saturated to int64 (NaN gives 0),
// minus |delta|, saturated again.
int64_t edge_weight(double score, int64_t delta) {
  int64_t rounded = 0;
  if (!std::isnan(score)) {
    const double r = std::round(score * 1000.0);
    if (r >= 9223372036854775808.0) {
      rounded = INT64_MAX;
    } else if (r < -9223372036854775808.0) {
      rounded = INT64_MIN;
    } else {
      rounded = static_cast<int64_t>(r);
    }
  }
  const i128 abs_delta = delta < 0 ? -static_cast<i128>(delta) : static_cast<i128>(delta);
  return clamp_i64(static_cast<i128>(rounded) - abs_delta);
}

RunState::RunState(const MatchInput& input)
    : in(input),
      own_scorer_(std::make_unique<Scorer>(input.operations, input.invoices, input.settings, input.rules)),
      scorer(*own_scorer_),
      window(window_text(input.settings)) {
  init();
}

RunState::RunState(const MatchInput& input, Scorer& prepared)
    : in(input), scorer(prepared), window(window_text(input.settings)) {
  init();
}

void RunState::init() {
  const auto& invs = in.invoices;
  id_class.resize(invs.size());
  std::unordered_map<std::string_view, uint32_t> first_of_id;
  first_of_id.reserve(invs.size());
  for (size_t j = 0; j < invs.size(); ++j) {
    id_class[j] = first_of_id.try_emplace(invs[j].id, static_cast<uint32_t>(j)).first->second;
  }
  std::vector<uint32_t> last_of_class(invs.size(), 0);
  for (size_t j = 0; j < invs.size(); ++j) last_of_class[id_class[j]] = static_cast<uint32_t>(j);
  id_target.resize(invs.size());
  for (size_t j = 0; j < invs.size(); ++j) id_target[j] = last_of_class[id_class[j]];
  class_taken.assign(invs.size(), 0);
  taken.reserve(invs.size());
  decided.assign(in.operations.size(), 0);
  slot_of.assign(in.operations.size(), 0);
  pair_first.assign(in.operations.size(), 0);
  for (size_t i = 0; i < in.operations.size(); ++i) {
    if (!in.operations[i].debit) continue;
    slot_of[i] = static_cast<uint32_t>(debits.size());
    debits.push_back(i);
  }
  slots.resize(debits.size());
}

// ---------------------------------------------------------------- manual decisions and "none" rules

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

// ---------------------------------------------------------------- automatic one-to-one matches

namespace {

// Free invoices sorted by amount (stable), cut into runs of equal amount; each
// run also lists its members by date, so that a debit scores only the
// invoices inside both its amount window and the edge day limits. The pairs
// left out would fail the day limits: the edges are the same as scoring the
// whole amount window.
struct FreeIndex {
  std::vector<uint32_t> by_amount;  // invoice indices, the free list
  struct Run {
    size_t begin, end;                                // positions in by_amount
    std::vector<std::pair<int64_t, uint32_t>> dated;  // (day, position), sorted
  };
  std::vector<Run> runs;
};

FreeIndex make_free_index(const RunState& st) {
  FreeIndex fx;
  const auto& invs = st.in.invoices;
  for (size_t j = 0; j < invs.size(); ++j) {
    if (st.is_free(j)) fx.by_amount.push_back(static_cast<uint32_t>(j));
  }
  const Scorer& sc = st.scorer;
  if (sc.fixed()) {
    std::stable_sort(fx.by_amount.begin(), fx.by_amount.end(),
                     [&](uint32_t a, uint32_t b) { return sc.inv_units(a) < sc.inv_units(b); });
  } else {
    std::stable_sort(fx.by_amount.begin(), fx.by_amount.end(),
                     [&](uint32_t a, uint32_t b) { return invs[a].amount < invs[b].amount; });
  }
  auto same_amount = [&](uint32_t a, uint32_t b) {
    return sc.fixed() ? sc.inv_units(a) == sc.inv_units(b) : invs[a].amount == invs[b].amount;
  };
  size_t p = 0;
  while (p < fx.by_amount.size()) {
    size_t q = p + 1;
    while (q < fx.by_amount.size() && same_amount(fx.by_amount[q], fx.by_amount[p])) ++q;
    FreeIndex::Run run{p, q, {}};
    run.dated.reserve(q - p);
    for (size_t k = p; k < q; ++k) run.dated.emplace_back(st.scorer.inv_day(fx.by_amount[k]), static_cast<uint32_t>(k));
    std::sort(run.dated.begin(), run.dated.end());
    fx.runs.push_back(std::move(run));
    p = q;
  }
  return fx;
}

std::vector<Edge> build_edges(RunState& st) {
  const FreeIndex fx = make_free_index(st);
  const auto& invs = st.in.invoices;
  const Decimal& tol = st.in.settings.tolerance;
  std::vector<Edge> edges;
  std::vector<uint32_t> positions;
  for (size_t d = 0; d < st.remaining.size(); ++d) {
    const size_t oi = st.remaining[d];
    const Scorer& sc = st.scorer;
    const Decimal& a = sc.debit(oi);
    // [a − t, a + t]; in units when the amounts are fixed (no overflow below 2^62).
    const Decimal low = sc.fixed() ? Decimal() : a - tol;
    const Decimal high = sc.fixed() ? Decimal() : a + tol;
    const int64_t low_units = sc.fixed() ? sc.debit_units(oi) - sc.tolerance_units() : 0;
    const int64_t high_units = sc.fixed() ? sc.debit_units(oi) + sc.tolerance_units() : 0;
    auto below_low = [&](const FreeIndex::Run& r) {
      const uint32_t j = fx.by_amount[r.begin];
      return sc.fixed() ? sc.inv_units(j) < low_units : invs[j].amount < low;
    };
    auto within_high = [&](const FreeIndex::Run& r) {
      const uint32_t j = fx.by_amount[r.begin];
      return sc.fixed() ? sc.inv_units(j) <= high_units : invs[j].amount <= high;
    };
    // First run whose amount is at least a − t.
    auto run = std::partition_point(fx.runs.begin(), fx.runs.end(), below_low);
    const int64_t op_day = st.scorer.op_day(oi);
    // delta = op_day − invoice day within [−15, 30].
    const int64_t first_day = op_day - kEdgeMaxDelta;
    const int64_t last_day = op_day - kEdgeMinDelta;
    positions.clear();
    for (; run != fx.runs.end() && within_high(*run); ++run) {
      auto it = std::lower_bound(run->dated.begin(), run->dated.end(), std::pair<int64_t, uint32_t>(first_day, 0));
      for (; it != run->dated.end() && it->first <= last_day; ++it) positions.push_back(it->second);
    }
    std::sort(positions.begin(), positions.end());
    for (uint32_t p : positions) {
      const uint32_t inv = fx.by_amount[p];
      const Scorer::Lite c = st.scorer.lite(oi, inv);
      if (c.amount_ok && c.delta >= kEdgeMinDelta && c.delta <= kEdgeMaxDelta) {
        edges.push_back({static_cast<uint32_t>(d), inv, c.delta, c.score, c.sim});
      }
    }
  }
  return edges;
}

// The choice among the edges, component by component, then the recording of
// the accepted matches.
void assign_components(RunState& st, const std::vector<Edge>& edges) {
  st.stats.edges = edges.size();
  const uint32_t n_debits = static_cast<uint32_t>(st.remaining.size());
  const uint32_t n_nodes = n_debits + static_cast<uint32_t>(st.in.invoices.size());

  // Union of the edges' ends, in edge order, without union by rank.
  std::vector<uint32_t> parent(n_nodes);
  for (uint32_t x = 0; x < n_nodes; ++x) parent[x] = x;
  for (const Edge& e : edges) {
    const uint32_t a = uf_find(parent, e.debit);
    const uint32_t b = uf_find(parent, n_debits + e.invoice);
    if (a != b) parent[a] = b;
  }

  // Edges grouped by component root, roots ascending, edge order inside.
  std::vector<uint32_t> root_of(edges.size());
  std::vector<uint64_t> first(n_nodes + 1, 0);
  for (size_t k = 0; k < edges.size(); ++k) {
    root_of[k] = uf_find(parent, edges[k].debit);
    ++first[root_of[k] + 1];
  }
  for (uint32_t x = 0; x < n_nodes; ++x) first[x + 1] += first[x];
  std::vector<uint32_t> ordered(edges.size());
  {
    std::vector<uint64_t> fill(first.begin(), first.end() - 1);
    for (size_t k = 0; k < edges.size(); ++k) ordered[fill[root_of[k]]++] = static_cast<uint32_t>(k);
  }

  std::vector<std::pair<uint32_t, uint32_t>> accepted;  // (debit, edge), in acceptance order
  std::vector<int64_t> debit_pos(n_debits, -1);
  std::vector<int64_t> invoice_pos(st.in.invoices.size(), -1);
  std::vector<uint8_t> debit_used(n_debits, 0), invoice_used(st.in.invoices.size(), 0);
  std::vector<uint32_t> comp, dlist, ilist;
  for (uint32_t root = 0; root < n_nodes; ++root) {
    if (first[root] == first[root + 1]) continue;
    comp.assign(ordered.begin() + static_cast<std::ptrdiff_t>(first[root]),
                ordered.begin() + static_cast<std::ptrdiff_t>(first[root + 1]));
    dlist.clear();
    ilist.clear();
    for (uint32_t k : comp) {
      dlist.push_back(edges[k].debit);
      ilist.push_back(edges[k].invoice);
    }
    std::sort(dlist.begin(), dlist.end());
    dlist.erase(std::unique(dlist.begin(), dlist.end()), dlist.end());
    std::sort(ilist.begin(), ilist.end());
    ilist.erase(std::unique(ilist.begin(), ilist.end()), ilist.end());

    ++st.stats.components;
    if (comp.size() > st.stats.largest_component_edges) {
      st.stats.largest_component_edges = comp.size();
      st.stats.largest_component_debits = dlist.size();
      st.stats.largest_component_invoices = ilist.size();
    }

    if (comp.size() < kAssignMinEdges || dlist.size() == 1 || ilist.size() == 1) {
      std::stable_sort(comp.begin(), comp.end(), [&](uint32_t x, uint32_t y) {
        const double sx = greedy_score_key(edges[x].score), sy = greedy_score_key(edges[y].score);
        if (sx != sy) return sx > sy;
        const i128 dx = edges[x].delta < 0 ? -static_cast<i128>(edges[x].delta) : edges[x].delta;
        const i128 dy = edges[y].delta < 0 ? -static_cast<i128>(edges[y].delta) : edges[y].delta;
        return dx < dy;
      });
      for (uint32_t k : comp) {
        const Edge& e = edges[k];
        if (debit_used[e.debit] || invoice_used[e.invoice]) continue;
        debit_used[e.debit] = 1;
        invoice_used[e.invoice] = 1;
        accepted.emplace_back(e.debit, k);
      }
      continue;
    }

    ++st.stats.solver_components;
    for (size_t r = 0; r < dlist.size(); ++r) debit_pos[dlist[r]] = static_cast<int64_t>(r);
    for (size_t c = 0; c < ilist.size(); ++c) invoice_pos[ilist[c]] = static_cast<int64_t>(c);
    std::vector<std::vector<Cell>> cells(dlist.size());
    std::vector<std::vector<uint32_t>> cell_edge(dlist.size());
    for (uint32_t k : comp) {
      const Edge& e = edges[k];
      const size_t r = static_cast<size_t>(debit_pos[e.debit]);
      cells[r].push_back({static_cast<uint32_t>(invoice_pos[e.invoice]), edge_weight(e.score, e.delta)});
      cell_edge[r].push_back(k);
    }
    const std::vector<int64_t> chosen = max_weight_assignment(static_cast<uint32_t>(ilist.size()), cells);
    for (size_t r = 0; r < dlist.size(); ++r) {
      if (chosen[r] < 0) continue;
      for (size_t q = 0; q < cells[r].size(); ++q) {
        if (cells[r][q].column == static_cast<uint32_t>(chosen[r])) {
          accepted.emplace_back(dlist[r], cell_edge[r][q]);
          break;
        }
      }
    }
    // Components share no debit and no invoice: no need to reset the positions.
  }

  for (const auto& [d, k] : accepted) {
    const size_t oi = st.remaining[d];
    const Edge& e = edges[k];
    Candidate c = st.scorer.candidate(oi, e.invoice, e.sim);
    st.take(e.invoice, oi);
    OpResult res;
    res.opId = st.in.operations[oi].id;
    res.status = (c.similarity >= kSimilarityBar && c.inWindow) ? MatchStatus::Ok : MatchStatus::Warn;
    res.pairs.push_back(std::move(c));
    st.set_result(oi, std::move(res), std::array<uint32_t, 1>{e.invoice});
  }
}

}  // namespace

}  // namespace detail

namespace {

Reconciliation run_stages(detail::RunState& st) {
  detail::apply_manual(st);
  detail::assign_components(st, detail::build_edges(st));
  detail::find_grouped_payment(st);
  return detail::tally(st);
}

}  // namespace

Reconciliation run(const MatchInput& input, RunStats* stats) {
  detail::RunState st(input);
  Reconciliation rec = run_stages(st);
  if (stats) {
    *stats = st.stats;
    stats->pairs_scored = st.scorer.pairs_scored();
    stats->similarities = st.scorer.similarities();
  }
  return rec;
}

Reconciliation run(const MatchInput& input) { return run(input, nullptr); }

Prepared::Prepared() = default;
Prepared::~Prepared() = default;
Prepared::Prepared(Prepared&&) noexcept = default;
Prepared& Prepared::operator=(Prepared&&) noexcept = default;

Reconciliation run(const MatchInput& input, Prepared& prepared) {
  std::vector<detail::AliasRule> aliases = detail::prepare_alias_rules(input.rules);
  if (!prepared.scorer_ ||
      !prepared.scorer_->serves(input.operations, input.invoices, input.settings, aliases)) {
    prepared.scorer_.reset();
    prepared.scorer_ = std::make_unique<detail::Scorer>(input.operations, input.invoices, input.settings,
                                                        std::move(aliases));
  }
  prepared.scorer_->new_run();
  try {
    detail::RunState st(input, *prepared.scorer_);
    return run_stages(st);
  } catch (...) {
    // A run cut short may leave its memo half made: the next starts afresh.
    prepared.scorer_.reset();
    throw;
  }
}

}  // namespace tallo::matcher
