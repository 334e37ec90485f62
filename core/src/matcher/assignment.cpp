#include "matcher/assignment.hpp"

#include <algorithm>
#include <functional>

namespace tallo::matcher::detail {

namespace {

using i128 = __int128;
constexpr int64_t kNone = -1;

template <typename T>
struct HeapEntry {
  T dist;
  uint64_t seq;  // order of reaching that distance: the tie rule
  uint32_t column;
  bool operator>(const HeapEntry& o) const { return dist != o.dist ? dist > o.dist : seq > o.seq; }
};

// T holds costs, potentials and distances: int64 when the weights are small
// enough for every sum the method forms to stay far inside it, else 128 bits.
template <typename T>
std::vector<int64_t> solve(uint32_t columns, const std::vector<std::vector<Cell>>& cells) {
  const uint32_t rows = static_cast<uint32_t>(cells.size());
  const uint32_t total = columns + rows;  // column columns + r is row r's filler

  // Cells in compressed form, each row by ascending column, as costs (−weight).
  std::vector<uint64_t> start(rows + 1, 0);
  for (uint32_t r = 0; r < rows; ++r) start[r + 1] = start[r] + cells[r].size();
  std::vector<uint32_t> col(start[rows]);
  std::vector<T> cost(start[rows]);
  {
    std::vector<Cell> sorted;
    for (uint32_t r = 0; r < rows; ++r) {
      sorted = cells[r];
      // Cheapest first (ties by column): a scan can stop at the first cell
      // that cannot beat the bound, since v ≤ 0 makes cost − u a lower bound
      // of the reduced cost.
      std::sort(sorted.begin(), sorted.end(), [](const Cell& a, const Cell& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.column < b.column;
      });
      for (size_t k = 0; k < sorted.size(); ++k) {
        col[start[r] + k] = sorted[k].column;
        cost[start[r] + k] = static_cast<T>(-static_cast<i128>(sorted[k].weight));
      }
    }
  }

  // Reduced cost of a cell: cost − u[row] − v[column], kept ≥ 0, and 0 on
  // assigned cells.
  std::vector<T> u(rows, 0), v(total, 0);
  std::vector<int64_t> row_col(rows, kNone);
  std::vector<int64_t> col_row(total, kNone);

  std::vector<T> dist(total, 0);
  std::vector<uint8_t> state(total, 0);  // 0 untouched, 1 reached, 2 settled
  std::vector<uint32_t> pred(total, 0);
  std::vector<uint32_t> touched;
  std::vector<std::pair<uint32_t, T>> tree_rows;  // rows reached, with their distance
  std::vector<HeapEntry<T>> heap;                 // binary min-heap on (dist, seq)
  const auto later = std::greater<HeapEntry<T>>{};

  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t filler = columns + r;
    // A new row's potential makes its cheapest cell (filler included) tight.
    T best = 0 - v[filler];
    for (uint64_t k = start[r]; k < start[r + 1]; ++k) best = std::min<T>(best, cost[k] - v[col[k]]);
    u[r] = best;

    heap.clear();
    uint64_t seq = 0;
    touched.clear();
    tree_rows.clear();
    // Shortest distance of a free column reached so far: a column reached at
    // that distance or more would be settled after it, so it is not queued.
    bool bounded = false;
    T bound = 0;

    auto relax = [&](uint32_t c, T nd, uint32_t row) {
      if (state[c] == 2) return;
      if (bounded && nd >= bound) return;
      if (state[c] == 0 || nd < dist[c]) {
        if (state[c] == 0) touched.push_back(c);
        state[c] = 1;
        dist[c] = nd;
        pred[c] = row;
        heap.push_back({nd, seq++, c});
        std::push_heap(heap.begin(), heap.end(), later);
        if (col_row[c] == kNone) {
          bounded = true;
          bound = nd;
        }
      }
    };
    auto scan = [&](uint32_t row, T row_dist) {
      tree_rows.emplace_back(row, row_dist);
      const T base = row_dist - u[row];
      for (uint64_t k = start[row]; k < start[row + 1]; ++k) {
        if (bounded && base + cost[k] >= bound) break;
        relax(col[k], base + cost[k] - v[col[k]], row);
      }
      const uint32_t f = columns + row;
      relax(f, base - v[f], row);
    };

    scan(r, 0);
    uint32_t end = 0;
    T end_dist = 0;
    while (true) {
      // The row's own filler is always reachable and free, so the heap never
      // runs dry before a free column is settled.
      std::pop_heap(heap.begin(), heap.end(), later);
      const HeapEntry<T> top = heap.back();
      heap.pop_back();
      if (state[top.column] == 2 || top.dist != dist[top.column]) continue;
      state[top.column] = 2;
      if (col_row[top.column] == kNone) {
        end = top.column;
        end_dist = top.dist;
        break;
      }
      scan(static_cast<uint32_t>(col_row[top.column]), top.dist);
    }

    // Potentials: settled columns and reached rows move by their slack to the
    // path's length, which keeps every reduced cost ≥ 0 and the path tight.
    for (uint32_t c : touched) {
      if (state[c] == 2) v[c] -= end_dist - dist[c];
      state[c] = 0;
    }
    for (const auto& [row, d] : tree_rows) u[row] += end_dist - d;

    // Augment along the predecessors.
    uint32_t c = end;
    while (true) {
      const uint32_t row = pred[c];
      const int64_t previous = row_col[row];
      row_col[row] = c;
      col_row[c] = row;
      if (row == r) break;
      c = static_cast<uint32_t>(previous);
    }
  }

  std::vector<int64_t> out(rows, kNone);
  for (uint32_t r = 0; r < rows; ++r) {
    if (row_col[r] != kNone && row_col[r] < static_cast<int64_t>(columns)) out[r] = row_col[r];
  }
  return out;
}

}  // namespace

std::vector<int64_t> max_weight_assignment(uint32_t columns, const std::vector<std::vector<Cell>>& cells,
                                           bool force_wide) {
  // Potentials and distances stay within a small multiple of
  // (rows + 1) × the largest |weight|; 2^50 leaves int64 ample room.
  unsigned __int128 largest = 0;
  for (const auto& row : cells) {
    for (const Cell& c : row) {
      const unsigned __int128 w = c.weight < 0 ? static_cast<unsigned __int128>(-static_cast<i128>(c.weight))
                                               : static_cast<unsigned __int128>(c.weight);
      largest = std::max(largest, w);
    }
  }
  const bool narrow = largest * (cells.size() + 2) <= (static_cast<unsigned __int128>(1) << 50);
  if (narrow && !force_wide) return solve<int64_t>(columns, cells);
  return solve<i128>(columns, cells);
}

}  // namespace tallo::matcher::detail
