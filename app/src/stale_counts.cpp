// The list of sessions whose stored counts are stale: it joins the marks of
// their rows, and the command worker counts them again one a step.
#include <algorithm>
#include <mutex>
#include <utility>

#include "tallo/app/stale_counts.hpp"

namespace tallo::app {

void mark_counts_stale(AppState& state) {
  with_db(state, [&](store::Connection& c) { mark_counts_stale(state, c, nullptr); });
}

namespace {

// `ids` join the list of stale counts, each once, the open session last; the
// page is to be told.
void join_stale_counts(AppState& state, std::vector<std::string> ids) {
  const std::string open =
      with_current(state, [](std::shared_ptr<const Session>& cur) { return cur ? cur->id : std::string(); });
  std::lock_guard lock(state.stale_mutex);
  std::deque<std::string>& list = state.stale_counts;
  for (std::string& id : ids) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(std::move(id));
  }
  // The open session last: the page usually has it matched again at once.
  std::stable_partition(list.begin(), list.end(), [&](const std::string& id) { return id != open; });
  state.counts_untold = true;
}

}  // namespace

void mark_counts_stale(AppState& state, store::Connection& c, const std::vector<std::string>* ids) {
  if (ids != nullptr && ids->empty()) return;
  // The rows first: the list held here dies with the process, the marks do not.
  store::mark_session_counts_stale(c, ids);
  std::vector<std::string> marked;
  if (ids == nullptr) {
    for (const auto& s : store::list_sessions(c)) marked.push_back(s.id);
  } else {
    marked = *ids;
  }
  join_stale_counts(state, std::move(marked));
}

void learn_stale_marks(AppState& state, store::Connection& c) {
  std::vector<std::string> marked = store::stale_count_sessions(c);
  if (!marked.empty()) join_stale_counts(state, std::move(marked));
}

Recount recount_stale_step(AppState& state) {
  std::string id;
  {
    std::lock_guard lock(state.stale_mutex);
    if (state.stale_counts.empty()) {
      // Commands matched the ones left (the open session, rerun by the page):
      // the others were counted all the same, and the page still has to hear it.
      return std::exchange(state.counts_untold, false) ? Recount::Last : Recount::Nothing;
    }
    id = state.stale_counts.front();
    state.stale_counts.pop_front();
  }
  try {
    with_db(state, [&](store::Connection& c) { recompute_session(state, c, store::load_session(c, id)); });
  } catch (const Rejection&) {
    // Deleted meanwhile, or no longer readable: its counts stay as they are.
  }
  std::lock_guard lock(state.stale_mutex);
  if (!state.stale_counts.empty()) return Recount::More;
  state.counts_untold = false;
  return Recount::Last;
}

}  // namespace tallo::app
