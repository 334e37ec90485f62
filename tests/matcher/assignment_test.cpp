// The assignment solver against brute force and the dense matrix, at extreme weights, and its
// tie rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

#include "matcher/assignment.hpp"
#include "matcher/run_state.hpp"
#include "matcher/support.hpp"

namespace tallo::test {
namespace {

using matcher::detail::Cell;
using matcher::detail::max_weight_assignment;

// Checks max_weight_assignment, which gives each row at most one column, or a negative number for
// none, so that the total weight is greatest. Small random cases are solved again by brute_optimum
// on the sparse cells and by dense_optimum on the matrix from dense_matrix, and all totals must
// agree. Further tests cover extreme weights, the conversion of scores to weights, and ties, up to
// a full matcher run. The constant below is far under the random weights, so the dense solver
// prefers a filler to a missing cell.
constexpr int64_t kEmpty = -1'000'000'000;

// The dense matrix of the automatic assignment: R rows, C invoice columns and R
// filler columns; missing cells weigh −1 000 000 000, fillers 0.
std::vector<std::vector<int64_t>> dense_matrix(uint32_t columns, const std::vector<std::vector<Cell>>& cells) {
  const size_t rows = cells.size();
  std::vector<std::vector<int64_t>> m(rows, std::vector<int64_t>(columns + rows, kEmpty));
  for (size_t r = 0; r < rows; ++r) {
    // One filler per row lets every row stay unassigned at once, and guarantees at least as many
    // columns as rows, as the dense solver requires.
    for (size_t f = 0; f < rows; ++f) m[r][columns + f] = 0;
    for (const Cell& c : cells[r]) m[r][c.column] = c.weight;
  }
  return m;
}

// Reference solver: the textbook O(n²m) Hungarian method on the dense matrix
// (rows ≤ columns), maximising. Returns the optimal total.
int64_t dense_optimum(const std::vector<std::vector<int64_t>>& w) {
  const size_t n = w.size();
  // Must come before w[0] is read.
  if (n == 0) return 0;
  const size_t m = w[0].size();
  using i128 = __int128;
  const i128 inf = static_cast<i128>(1) << 100;
  // u and v are the row and column potentials. Rows and columns count from 1: p[j] is the row
  // holding column j, 0 if free, and way[j] is the column before j on the search path.
  std::vector<i128> u(n + 1, 0), v(m + 1, 0);
  std::vector<size_t> p(m + 1, 0), way(m + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    // Column 0 is a fictitious start that holds the row being added.
    p[0] = i;
    size_t j0 = 0;
    std::vector<i128> minv(m + 1, inf);
    std::vector<bool> used(m + 1, false);
    do {
      used[j0] = true;
      const size_t i0 = p[j0];
      i128 delta = inf;
      size_t j1 = 0;
      for (size_t j = 1; j <= m; ++j) {
        if (used[j]) continue;
        // The method minimises, so the weight is negated; subtracting the potentials gives the
        // reduced cost.
        const i128 cur = -static_cast<i128>(w[i0 - 1][j - 1]) - u[i0] - v[j];
        if (cur < minv[j]) minv[j] = cur, way[j] = j0;
        if (minv[j] < delta) delta = minv[j], j1 = j;
      }
      // Shifting the potentials by delta brings the nearest unused column to reduced cost zero,
      // keeps the matched pairs at zero and lets no reduced cost fall below zero.
      for (size_t j = 0; j <= m; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // A free column was reached: walk back along way, moving each row one column on, until the new
    // row has its place.
    do {
      const size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0);
  }
  int64_t total = 0;
  for (size_t j = 1; j <= m; ++j) {
    // Summed from the original weights, where a row on a filler adds 0.
    if (p[j]) total += w[p[j] - 1][j - 1];
  }
  return total;
}

// Brute force over every assignment of the sparse form.
int64_t brute_optimum(uint32_t columns, const std::vector<std::vector<Cell>>& cells) {
  std::vector<bool> used(columns, false);
  // Tries leaving row r out, then each column still free. The flag is cleared after each try so
  // that sibling branches see the same state.
  std::function<int64_t(size_t)> go = [&](size_t r) -> int64_t {
    if (r == cells.size()) return 0;
    int64_t best = go(r + 1);  // filler
    for (const Cell& c : cells[r]) {
      if (used[c.column]) continue;
      used[c.column] = true;
      best = std::max(best, c.weight + go(r + 1));
      used[c.column] = false;
    }
    return best;
  };
  return go(0);
}

TEST(Assignment, RandomMatricesAgreeWithBruteForceAndTheDenseMatrix) {
  // A fixed seed, so that a failing round number can be run again.
  std::mt19937_64 rng(20261003);
  for (int round = 0; round < 3000; ++round) {
    const uint32_t rows = 1 + static_cast<uint32_t>(rng() % 5);
    const uint32_t columns = 1 + static_cast<uint32_t>(rng() % 6);
    const int density = 20 + static_cast<int>(rng() % 81);
    // Few distinct weights, some negative: many ties and useless cells.
    std::vector<std::vector<Cell>> cells(rows);
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < columns; ++c) {
        if (static_cast<int>(rng() % 100) < density) {
          // Weights are the multiples of 1000 from -2000 to 5000, including 0.
          cells[r].push_back({c, static_cast<int64_t>(rng() % 8) * 1000 - 2000});
        }
      }
      // The solver must not depend on cells arriving in column order.
      std::shuffle(cells[r].begin(), cells[r].end(), rng);
    }
    const std::vector<int64_t> got = max_weight_assignment(columns, cells);
    ASSERT_EQ(got.size(), rows);
    int64_t total = 0;
    std::vector<bool> taken(columns, false);
    for (uint32_t r = 0; r < rows; ++r) {
      if (got[r] < 0) continue;
      ASSERT_LT(got[r], static_cast<int64_t>(columns));
      ASSERT_FALSE(taken[got[r]]) << "column used twice";
      taken[got[r]] = true;
      auto cell = std::find_if(cells[r].begin(), cells[r].end(),
                               [&](const Cell& c) { return c.column == static_cast<uint32_t>(got[r]); });
      ASSERT_NE(cell, cells[r].end()) << "empty cell chosen";
      total += cell->weight;
    }
    const int64_t brute = brute_optimum(columns, cells);
    // Totals are compared, not columns, because several assignments can share the best total.
    ASSERT_EQ(total, brute) << "round " << round;
    ASSERT_EQ(total, dense_optimum(dense_matrix(columns, cells))) << "round " << round;
    ASSERT_EQ(max_weight_assignment(columns, cells), got) << "not repeatable";
    // Columns are compared here: the wide arithmetic must also break ties in the same way.
    ASSERT_EQ(max_weight_assignment(columns, cells, /*force_wide=*/true), got) << "128-bit path differs";
  }
}

TEST(Assignment, ExtremeWeightsDoNotOverflow) {
  const std::vector<std::vector<Cell>> cells = {
      {{0, INT64_MAX}, {1, INT64_MAX}},
      {{0, INT64_MAX}, {1, INT64_MIN}},
      {{1, INT64_MIN}},
  };
  // Rows 0 and 1 cross over for twice INT64_MAX, a sum beyond 64 bits; the straight choice would
  // total -1. Row 2 stays free because its only cell is negative.
  EXPECT_EQ(max_weight_assignment(2, cells), (std::vector<int64_t>{1, 0, -1}));
}

TEST(Assignment, EdgeWeightRoundsAndSaturates) {
  using matcher::detail::edge_weight;
  // The weight is the score times 1000, rounded, minus the absolute value of delta. So 146.0 with
  // -2 gives 146000 - 2 = 145998, and 115.00083 with 1 gives 115001 - 1 = 115000.
  struct Case {
    double score;
    int64_t delta;
    int64_t weight;
  } cases[] = {
      {150.0, 0, 150000},
      {146.0, -2, 145998},
      {115.00083194675541, 1, 115000},
      {0.0005, 0, 1},     // 0.5 rounds away from zero
      {-0.0005, 0, -1},
      {0.0025, 0, 3},
      {std::nan(""), 5, -5},  // NaN counts as 0
      {1e300, 0, INT64_MAX},
      {1e300, -7, INT64_MAX - 7},
      {-1e300, 7, INT64_MIN},  // saturates instead of wrapping
      {9.3e15, 0, INT64_MAX},
      {0.0, INT64_MIN, INT64_MIN},
  };
  // The last case takes the absolute value of INT64_MIN, which does not fit in int64_t, yet the
  // result must be exact.
  for (const Case& c : cases) EXPECT_EQ(edge_weight(c.score, c.delta), c.weight) << c.score << " " << c.delta;
}

// Equal totals: earlier rows keep the columns they can take at no loss.
TEST(Assignment, TieRuleThreeIdenticalRowsTwoIdenticalColumns) {
  const std::vector<std::vector<Cell>> cells(3, {{0, 150000}, {1, 150000}});
  EXPECT_EQ(max_weight_assignment(2, cells), (std::vector<int64_t>{0, 1, -1}));
  // The order in which a row lists its cells does not matter.
  const std::vector<std::vector<Cell>> reversed(3, {{1, 150000}, {0, 150000}});
  EXPECT_EQ(max_weight_assignment(2, reversed), (std::vector<int64_t>{0, 1, -1}));
}

TEST(Assignment, TieRuleInARun) {
  MatchData f;
  for (int k = 0; k < 3; ++k) f.ops.push_back(debit_op(nid("o", k), oct(2), "PRLV EDF", "80.00"));
  for (int k = 0; k < 2; ++k) f.invs.push_back(invoice(nid("f", k), oct(0), "EDF", "80.00"));
  matcher::RunStats stats;
  const Reconciliation rec = matcher::run(f.input(), &stats);
  // Every debit can take either invoice, so all five records form one component and the solver
  // decides the tie, not the order of separate groups.
  EXPECT_EQ(stats.solver_components, 1u);
  EXPECT_EQ(summary(rec), "o0\u2192f0:ok o1\u2192f1:ok o2:bad");
  // Asking for statistics must not alter the result.
  EXPECT_EQ(summary(matcher::run(f.input())), summary(rec));
}

}  // namespace
}  // namespace tallo::test
