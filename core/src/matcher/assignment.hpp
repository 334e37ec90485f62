#pragma once
// Maximum-weight assignment (Kuhn–Munkres) over a sparse list of cells.
//
// The problem: rows 0..R−1, invoice columns 0..C−1; a row may take one of its
// listed cells (signed 64-bit weights) or stay unassigned at weight 0; every
// column is taken at most once; the total weight is maximised. This is the
// dense R × (C + R) matrix whose missing cells weigh −1 000 000 000 and whose
// last R "filler" columns weigh 0 for every row: filler columns are
// interchangeable and there is always one free, so an optimum of the dense
// matrix never uses a missing cell and has the same total as an optimum here.
//
// Method: successive shortest augmenting paths with potentials (Dijkstra on
// reduced costs), one row at a time. Each row owns its filler column as a
// zero-weight exit, so memory grows with the number of cells, not with
// R × (C + R). Potentials and distances are 128-bit: no weight can overflow.
//
// Tie rule (the result when several assignments reach the same total): rows
// enter in ascending order; each entering row follows a shortest augmenting
// path, where columns at equal distance are settled in the order in which
// they reached that distance (a row lists its cells by descending weight, then
// ascending column, its filler last), and the first free column settled ends
// the path. Hence a row
// that can take a free column at no loss never displaces an earlier row: with
// three identical rows and two identical columns, rows 0 and 1 take columns 0
// and 1 and row 2 stays unassigned.
#include <cstdint>
#include <vector>

namespace tallo::matcher::detail {

struct Cell {
  uint32_t column;
  int64_t weight;
};

// `cells[r]`: the cells of row r, each column at most once, in any order. Returns for every row its column, or −1
// when it stays unassigned (its filler column). Small weights are solved in
// 64-bit arithmetic; `force_wide` takes the 128-bit path whatever they are.
std::vector<int64_t> max_weight_assignment(uint32_t columns, const std::vector<std::vector<Cell>>& cells,
                                           bool force_wide = false);

}  // namespace tallo::matcher::detail
