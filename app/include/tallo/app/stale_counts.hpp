#pragma once
// The sessions whose stored counts are stale, and their recount.
#include <string>
#include <vector>

#include "tallo/app/state.hpp"

namespace tallo::app {

// Every stored session's counts may have changed (the decisions forgotten, a
// rule added, deleted, imported or received): each is counted again, one per
// call of recount_stale_step, the open session last. A session matched in the
// meantime is not counted twice. Takes `db`.
void mark_counts_stale(AppState& state);
// The same for every stored session (`ids` null) or for those of `ids`, the
// caller holding `db` (inside its transaction, when it has one): their rows
// are marked, then they join the list.
void mark_counts_stale(AppState& state, store::Connection& connection, const std::vector<std::string>* ids);
// The sessions whose rows carry the mark join the list (marks made in the
// store's own transactions, those of received records). The caller holds `db`.
void learn_stale_marks(AppState& state, store::Connection& connection);
enum class Recount {
  Nothing,  // no session waits, nothing to tell
  More,     // one counted, others wait
  Last,     // the last one counted (or the last ones matched by commands): tell the page
};
Recount recount_stale_step(AppState& state);

}  // namespace tallo::app
