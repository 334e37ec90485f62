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

// One solve. T holds costs, potentials and distances: int64 when the weights
// are small enough for every sum the method forms to stay far inside it, else
// 128 bits. Rows enter one at a time; each is joined to the matching by a
// shortest augmenting path on reduced costs, after which the potentials move
// so that every reduced cost stays ≥ 0.
template <typename T>
class Solver {
 public:
  Solver(uint32_t columns, const std::vector<std::vector<Cell>>& cells)
      : columns_(columns),
        rows_(static_cast<uint32_t>(cells.size())),
        total_(columns + rows_),
        u_(rows_, 0),
        v_(total_, 0),
        row_col_(rows_, kNone),
        col_row_(total_, kNone),
        dist_(total_, 0),
        state_(total_, kUntouched),
        pred_(total_, 0) {
    compress(cells);
  }

  std::vector<int64_t> run() {
    for (uint32_t r = 0; r < rows_; ++r) {
      const PathEnd end = shortest_path(r);
      move_potentials(end.dist);
      augment(r, end.column);
    }
    // A row on its filler column stays unassigned.
    std::vector<int64_t> out(rows_, kNone);
    for (uint32_t r = 0; r < rows_; ++r) {
      if (row_col_[r] != kNone && row_col_[r] < static_cast<int64_t>(columns_)) out[r] = row_col_[r];
    }
    return out;
  }

 private:
  enum : uint8_t { kUntouched, kReached, kSettled };
  struct PathEnd {
    uint32_t column;
    T dist;
  };

  // Cells in compressed form, each row cheapest first (ties by column), as
  // costs (−weight): a scan can stop at the first cell that cannot beat the
  // bound, since v ≤ 0 makes cost − u a lower bound of the reduced cost.
  void compress(const std::vector<std::vector<Cell>>& cells) {
    start_.assign(rows_ + 1, 0);
    for (uint32_t r = 0; r < rows_; ++r) start_[r + 1] = start_[r] + cells[r].size();
    col_.resize(start_[rows_]);
    cost_.resize(start_[rows_]);
    std::vector<Cell> sorted;
    for (uint32_t r = 0; r < rows_; ++r) {
      sorted = cells[r];
      std::sort(sorted.begin(), sorted.end(), [](const Cell& a, const Cell& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.column < b.column;
      });
      for (size_t k = 0; k < sorted.size(); ++k) {
        col_[start_[r] + k] = sorted[k].column;
        cost_[start_[r] + k] = static_cast<T>(-static_cast<i128>(sorted[k].weight));
      }
    }
  }

  // Dijkstra from row r over reduced costs, to the first free column settled.
  PathEnd shortest_path(uint32_t r) {
    // A new row's potential makes its cheapest cell (filler included) tight.
    const uint32_t filler = columns_ + r;
    T best = 0 - v_[filler];
    for (uint64_t k = start_[r]; k < start_[r + 1]; ++k) best = std::min<T>(best, cost_[k] - v_[col_[k]]);
    u_[r] = best;

    heap_.clear();
    seq_ = 0;
    touched_.clear();
    tree_rows_.clear();
    bounded_ = false;
    scan(r, 0);
    while (true) {
      // The row's own filler is always reachable and free, so the heap never
      // runs dry before a free column is settled.
      std::pop_heap(heap_.begin(), heap_.end(), later_);
      const HeapEntry<T> top = heap_.back();
      heap_.pop_back();
      if (state_[top.column] == kSettled || top.dist != dist_[top.column]) continue;
      state_[top.column] = kSettled;
      if (col_row_[top.column] == kNone) return {top.column, top.dist};
      scan(static_cast<uint32_t>(col_row_[top.column]), top.dist);
    }
  }

  // Reaches from `row`, itself reached at `row_dist`, its cells and its filler.
  void scan(uint32_t row, T row_dist) {
    tree_rows_.emplace_back(row, row_dist);
    const T base = row_dist - u_[row];
    for (uint64_t k = start_[row]; k < start_[row + 1]; ++k) {
      if (bounded_ && base + cost_[k] >= bound_) break;
      relax(col_[k], base + cost_[k] - v_[col_[k]], row);
    }
    const uint32_t f = columns_ + row;
    relax(f, base - v_[f], row);
  }

  // Column c reached from `row` at distance nd: queued if that is shorter.
  void relax(uint32_t c, T nd, uint32_t row) {
    if (state_[c] == kSettled) return;
    if (bounded_ && nd >= bound_) return;
    if (state_[c] == kUntouched || nd < dist_[c]) {
      if (state_[c] == kUntouched) touched_.push_back(c);
      state_[c] = kReached;
      dist_[c] = nd;
      pred_[c] = row;
      heap_.push_back({nd, seq_++, c});
      std::push_heap(heap_.begin(), heap_.end(), later_);
      if (col_row_[c] == kNone) {
        bounded_ = true;
        bound_ = nd;
      }
    }
  }

  // Settled columns and reached rows move by their slack to the path's
  // length, which keeps every reduced cost ≥ 0 and the path tight.
  void move_potentials(T end_dist) {
    for (uint32_t c : touched_) {
      if (state_[c] == kSettled) v_[c] -= end_dist - dist_[c];
      state_[c] = kUntouched;
    }
    for (const auto& [row, d] : tree_rows_) u_[row] += end_dist - d;
  }

  // Row r takes the path's first column; each row along it moves on to the next.
  void augment(uint32_t r, uint32_t end) {
    uint32_t c = end;
    while (true) {
      const uint32_t row = pred_[c];
      const int64_t previous = row_col_[row];
      row_col_[row] = c;
      col_row_[c] = row;
      if (row == r) break;
      c = static_cast<uint32_t>(previous);
    }
  }

  const uint32_t columns_;
  const uint32_t rows_;
  const uint32_t total_;  // columns_ + r is row r's filler

  // The cells, row r's in [start_[r], start_[r + 1]).
  std::vector<uint64_t> start_;
  std::vector<uint32_t> col_;
  std::vector<T> cost_;

  // Reduced cost of a cell: cost − u[row] − v[column], kept ≥ 0, and 0 on
  // assigned cells.
  std::vector<T> u_, v_;
  std::vector<int64_t> row_col_;
  std::vector<int64_t> col_row_;

  // One search's scratch, kept across rows.
  std::vector<T> dist_;
  std::vector<uint8_t> state_;
  std::vector<uint32_t> pred_;
  std::vector<uint32_t> touched_;
  std::vector<std::pair<uint32_t, T>> tree_rows_;  // rows reached, with their distance
  std::vector<HeapEntry<T>> heap_;                 // binary min-heap on (dist, seq)
  uint64_t seq_ = 0;
  // Shortest distance of a free column reached so far: a column reached at
  // that distance or more would be settled after it, so it is not queued.
  bool bounded_ = false;
  T bound_ = 0;
  static constexpr std::greater<HeapEntry<T>> later_{};
};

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
  if (narrow && !force_wide) return Solver<int64_t>(columns, cells).run();
  return Solver<i128>(columns, cells).run();
}

}  // namespace tallo::matcher::detail
