#pragma once
// What the benchmarks and tests look at inside a matching run.
#include <cstdint>
#include <vector>

#include "tallo/matcher.hpp"

namespace tallo::matcher {

// Figures of one run; not part of the result.
struct RunStats {
  uint64_t pairs_scored = 0;          // whole pairs scored (date, amount and similarity)
  uint64_t similarities = 0;          // supplier similarities computed (per label and supplier key)
  uint64_t edges = 0;                 // automatic edges built in stage 3
  uint64_t components = 0;            // components with at least one edge
  uint64_t largest_component_edges = 0;
  uint64_t largest_component_debits = 0;
  uint64_t largest_component_invoices = 0;
  uint64_t solver_components = 0;     // components solved by weighted assignment
  uint64_t group_subsets = 0;         // subsets examined by the grouped-payment search
};

// run(input), filling `stats` when it is not null.
Reconciliation run(const MatchInput& input, RunStats* stats);

// Root of `node`'s set, with full path compression.
uint32_t uf_find(std::vector<uint32_t>& parent, uint32_t node);

}  // namespace tallo::matcher
