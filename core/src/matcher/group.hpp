#pragma once
// The grouped-payment search: one debit paying two or three free invoices of
// one supplier key.
#include <cstdint>
#include <vector>

#include "matcher/scoring.hpp"

namespace tallo::matcher::detail {

// A candidate invoice of a bucket: what the subset search needs of its pair.
// The whole Candidate is built only for the invoices of the group found.
struct GroupCandidate {
  size_t invoice;  // index in the input's invoices
  int64_t delta;   // the pair's day gap
};

struct BestGroup {
  bool set = false;
  i128 largest_gap = 0;
  std::vector<size_t> invoices;  // in subset order
};

// Replaces `best` when the subset (indices into `bucket`, ascending) adds up to
// `debit` within `tolerance` and its largest |delta| is strictly smaller than
// the best group's. `amounts[k]` is the amount of bucket[k]'s invoice.
void try_group(const Decimal& debit, const Decimal& tolerance, BestGroup& best,
               const std::vector<GroupCandidate>& bucket, const std::vector<Decimal>& amounts,
               const std::vector<size_t>& subset);

// The whole subset search over one bucket (pairs, each followed by the triples
// extending it). Buckets of fewer than 2 or more than 30 candidates are skipped.
// Returns the number of subsets examined.
uint64_t search_bucket(const Decimal& debit, const Decimal& tolerance, BestGroup& best,
                       const std::vector<GroupCandidate>& bucket, const std::vector<Decimal>& amounts);

}  // namespace tallo::matcher::detail
