// The application's state opened, and the open session: read, matched,
// made the open one, and brought up to date after a synchronisation with the
// shared folder or a rule change.
#include "tallo/app/state.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "tallo/app/stale_counts.hpp"
#include "tallo/error.hpp"
#include "tallo/matcher.hpp"
#include "tallo/shared_folder.hpp"

namespace tallo::app {

std::unique_ptr<AppState> open_app_state(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) throw CoreError::io(describe_errno(ec.value()));
  auto state = std::make_unique<AppState>(data_dir, store::open_database(data_dir / "tallo.db"));
  // Counts left stale by a process that ended before counting them again.
  std::vector<std::string> stale = with_db(*state, [](store::Connection& c) {
    try {
      store::index_operation_keys(c);
    } catch (const CoreError&) {
      // A full disk, or another process writing all along: the program starts
      // all the same, and a decision reads every operation to find its sessions.
    }
    return store::stale_count_sessions(c);
  });
  state->stale_counts.assign(stale.begin(), stale.end());
  state->counts_untold = !stale.empty();
  return state;
}

std::shared_ptr<const Session> current_session(AppState& state, StoreAfter after) {
  auto snapshot = with_current(state, [](std::shared_ptr<const Session>& cur) { return cur; });
  if (!snapshot) throw Rejection(std::string(kNoSessionText), after);
  return snapshot;
}

Reconciliation match_open(AppState& state, const matcher::MatchInput& input,
                          const std::shared_ptr<const Session>& open) {
  AppState::PreparedMatch& p = state.prepared;
  if (p.session != open) {
    p.prepared = {};
    p.session = open;
  }
  return matcher::run(input, p.prepared);
}

Reconciliation recompute_session(AppState& state, store::Connection& connection, const Session& session,
                                 const std::shared_ptr<const Session>& open) {
  std::vector<Rule> rules = store::load_rules(connection, false);
  auto decisions = store::load_decisions(connection);
  matcher::MatchInput input{session.operations, session.invoices, session.settings, rules, decisions};
  Reconciliation rec = open && open.get() == &session ? match_open(state, input, open) : matcher::run(input);
  store::save_session_counts(connection, session.id, rec.counts);
  std::lock_guard lock(state.stale_mutex);
  std::erase(state.stale_counts, session.id);
  return rec;
}

Reconciliation current_result(AppState& state) {
  std::shared_ptr<const Session> session = current_session(state);
  return with_db(state, [&](store::Connection& c) { return recompute_session(state, c, *session, session); });
}

void forget_prepared(AppState& state) {
  AppState::PreparedMatch gone;
  with_db(state, [&](store::Connection&) { std::swap(gone, state.prepared); });
}

SessionViewData activate_session(AppState& state, std::shared_ptr<const Session> session) {
  return with_db(state, [&](store::Connection& c) {
    Reconciliation rec = recompute_session(state, c, *session, session);
    std::vector<Rule> rules = store::load_rules(c, false);
    with_current(state, [&](std::shared_ptr<const Session>& cur) { cur = session; });
    return SessionViewData{std::move(session), std::move(rec), std::move(rules)};
  });
}

SyncReport sync_folder(AppState& state, store::Connection& c, std::string_view folder) {
  try {
    SyncReport report = sync_shared_folder(c, folder);
    if (report.received > 0) learn_stale_marks(state, c);
    return report;
  } catch (const CoreError&) {
    // The merge may have been stored, and the sessions marked with it, before
    // the publishing failed.
    try {
      learn_stale_marks(state, c);
    } catch (const CoreError&) {
      // The marks stay in the rows: the next start reads them.
    }
    throw;
  }
}

std::optional<SyncReport> sync_shared_if_set(AppState& state) noexcept {
  try {
    return with_db(state, [&](store::Connection& c) -> std::optional<SyncReport> {
      std::optional<std::string> folder = store::get_setting(c, "shared_folder");
      if (!folder) return std::nullopt;
      try {
        return sync_folder(state, c, *folder);
      } catch (const CoreError&) {
        return std::nullopt;
      }
    });
  } catch (...) {
    return std::nullopt;
  }
}

RulesUpdate refresh_after_rule_change(AppState& state) {
  sync_shared_if_set(state);
  RulesUpdate update;
  update.rules = with_db(state, [](store::Connection& c) { return store::load_rules(c, false); });
  bool open = with_current(state, [](std::shared_ptr<const Session>& cur) { return cur != nullptr; });
  if (open) {
    // Its counts, marked stale with the change, are stored afresh here.
    std::shared_ptr<const Session> session = current_session(state);
    update.rec = with_db(state, [&](store::Connection& c) { return recompute_session(state, c, *session, session); });
    update.session_id = session->id;
  }
  return update;
}

}  // namespace tallo::app
