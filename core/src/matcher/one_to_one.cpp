// The run's automatic one-to-one matches: the edges between the debits left
// and the free invoices (amount within the tolerance, dates within fixed
// limits), then a choice per connected component of those edges: greedy in
// a small one or one around a single debit or invoice, by weighted
// assignment in the others.
#include <algorithm>
#include <array>
#include <cmath>

#include "matcher/assignment.hpp"
#include "matcher/run_state.hpp"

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

// The edges by component (the debits and invoices they join, linked by the
// edges' ends in edge order, without union by rank): the component whose
// root is x holds ordered[first[x] .. first[x + 1]), its edges in their order.
struct Components {
  std::vector<uint32_t> ordered;  // edge indices, roots ascending
  std::vector<uint64_t> first;    // by root, and one past the last
};

Components components_of(const std::vector<Edge>& edges, uint32_t n_debits, uint32_t n_nodes) {
  std::vector<uint32_t> parent(n_nodes);
  for (uint32_t x = 0; x < n_nodes; ++x) parent[x] = x;
  for (const Edge& e : edges) {
    const uint32_t a = uf_find(parent, e.debit);
    const uint32_t b = uf_find(parent, n_debits + e.invoice);
    if (a != b) parent[a] = b;
  }
  Components out{std::vector<uint32_t>(edges.size()), std::vector<uint64_t>(n_nodes + 1, 0)};
  std::vector<uint32_t> root_of(edges.size());
  for (size_t k = 0; k < edges.size(); ++k) {
    root_of[k] = uf_find(parent, edges[k].debit);
    ++out.first[root_of[k] + 1];
  }
  for (uint32_t x = 0; x < n_nodes; ++x) out.first[x + 1] += out.first[x];
  std::vector<uint64_t> fill(out.first.begin(), out.first.end() - 1);
  for (size_t k = 0; k < edges.size(); ++k) out.ordered[fill[root_of[k]]++] = static_cast<uint32_t>(k);
  return out;
}

// The debits and the invoices of a component's edges, each sorted, once.
void ends_of(const std::vector<Edge>& edges, const std::vector<uint32_t>& comp, std::vector<uint32_t>& debits,
             std::vector<uint32_t>& invoices) {
  debits.clear();
  invoices.clear();
  for (uint32_t k : comp) {
    debits.push_back(edges[k].debit);
    invoices.push_back(edges[k].invoice);
  }
  std::sort(debits.begin(), debits.end());
  debits.erase(std::unique(debits.begin(), debits.end()), debits.end());
  std::sort(invoices.begin(), invoices.end());
  invoices.erase(std::unique(invoices.begin(), invoices.end()), invoices.end());
}

// The edges chosen, component after component. Components share no debit
// and no invoice, so the marks below are never reset.
class Choice {
 public:
  Choice(const std::vector<Edge>& edges, size_t n_debits, size_t n_invoices)
      : edges_(edges),
        debit_used_(n_debits, 0),
        invoice_used_(n_invoices, 0),
        debit_pos_(n_debits, -1),
        invoice_pos_(n_invoices, -1) {}

  // Best score first, then the smallest |delta|: each edge whose debit and
  // invoice are both still free is taken.
  void greedily(std::vector<uint32_t>& comp) {
    std::stable_sort(comp.begin(), comp.end(), [&](uint32_t x, uint32_t y) {
      const double sx = greedy_score_key(edges_[x].score), sy = greedy_score_key(edges_[y].score);
      if (sx != sy) return sx > sy;
      const i128 dx = edges_[x].delta < 0 ? -static_cast<i128>(edges_[x].delta) : edges_[x].delta;
      const i128 dy = edges_[y].delta < 0 ? -static_cast<i128>(edges_[y].delta) : edges_[y].delta;
      return dx < dy;
    });
    for (uint32_t k : comp) {
      const Edge& e = edges_[k];
      if (debit_used_[e.debit] || invoice_used_[e.invoice]) continue;
      debit_used_[e.debit] = 1;
      invoice_used_[e.invoice] = 1;
      accepted_.emplace_back(e.debit, k);
    }
  }

  // The edges of largest total weight with at most one per debit and per
  // invoice: the component's debits are the rows, its invoices the columns.
  void by_assignment(const std::vector<uint32_t>& comp, const std::vector<uint32_t>& debits,
                     const std::vector<uint32_t>& invoices) {
    for (size_t r = 0; r < debits.size(); ++r) debit_pos_[debits[r]] = static_cast<int64_t>(r);
    for (size_t c = 0; c < invoices.size(); ++c) invoice_pos_[invoices[c]] = static_cast<int64_t>(c);
    std::vector<std::vector<Cell>> cells(debits.size());
    std::vector<std::vector<uint32_t>> cell_edge(debits.size());
    for (uint32_t k : comp) {
      const Edge& e = edges_[k];
      const size_t r = static_cast<size_t>(debit_pos_[e.debit]);
      cells[r].push_back({static_cast<uint32_t>(invoice_pos_[e.invoice]), edge_weight(e.score, e.delta)});
      cell_edge[r].push_back(k);
    }
    const std::vector<int64_t> chosen = max_weight_assignment(static_cast<uint32_t>(invoices.size()), cells);
    for (size_t r = 0; r < debits.size(); ++r) {
      if (chosen[r] < 0) continue;
      for (size_t q = 0; q < cells[r].size(); ++q) {
        if (cells[r][q].column == static_cast<uint32_t>(chosen[r])) {
          accepted_.emplace_back(debits[r], cell_edge[r][q]);
          break;
        }
      }
    }
  }

  // (debit, edge) of every edge taken, in the order taken.
  const std::vector<std::pair<uint32_t, uint32_t>>& accepted() const { return accepted_; }

 private:
  const std::vector<Edge>& edges_;
  std::vector<std::pair<uint32_t, uint32_t>> accepted_;
  std::vector<uint8_t> debit_used_, invoice_used_;  // the greedy choice's
  std::vector<int64_t> debit_pos_, invoice_pos_;    // the assignment's rows and columns
};

// Each edge taken becomes its debit's result, in the order taken.
void record_accepted(RunState& st, const std::vector<Edge>& edges, const Choice& choice) {
  for (const auto& [d, k] : choice.accepted()) {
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

// The choice among the edges, component by component, then the recording of
// the edges taken.
void assign_components(RunState& st, const std::vector<Edge>& edges) {
  st.stats.edges = edges.size();
  const uint32_t n_debits = static_cast<uint32_t>(st.remaining.size());
  const uint32_t n_nodes = n_debits + static_cast<uint32_t>(st.in.invoices.size());
  const Components components = components_of(edges, n_debits, n_nodes);
  Choice choice(edges, n_debits, st.in.invoices.size());
  std::vector<uint32_t> comp, debits, invoices;
  for (uint32_t root = 0; root < n_nodes; ++root) {
    const uint64_t begin = components.first[root], end = components.first[root + 1];
    if (begin == end) continue;
    comp.assign(components.ordered.begin() + static_cast<std::ptrdiff_t>(begin),
                components.ordered.begin() + static_cast<std::ptrdiff_t>(end));
    ends_of(edges, comp, debits, invoices);
    ++st.stats.components;
    if (comp.size() > st.stats.largest_component_edges) {
      st.stats.largest_component_edges = comp.size();
      st.stats.largest_component_debits = debits.size();
      st.stats.largest_component_invoices = invoices.size();
    }
    if (comp.size() < kAssignMinEdges || debits.size() == 1 || invoices.size() == 1) {
      choice.greedily(comp);
    } else {
      ++st.stats.solver_components;
      choice.by_assignment(comp, debits, invoices);
    }
  }
  record_accepted(st, edges, choice);
}

}  // namespace

void match_one_to_one(RunState& st) { assign_components(st, build_edges(st)); }

}  // namespace detail

}  // namespace tallo::matcher
