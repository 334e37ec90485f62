#pragma once
// The application state shared by the commands: the database, the open
// session and its result, and the synchronisation with the shared folder.
// Beside it: the stale counts (stale_counts.hpp), the results as answers
// (result_answers.hpp), the opening of a session (session_opening.hpp) and
// new ids (ids.hpp).
//
// Lock order: a call that holds both locks takes `db` first and `current`
// second. The locks are not re-entrant: a helper that takes a lock is never
// called while its caller holds that lock.
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallo/app/dispatch.hpp"
#include "tallo/matcher.hpp"
#include "tallo/poison_lock.hpp"
#include "tallo/records.hpp"
#include "tallo/store.hpp"

namespace tallo::app {

inline constexpr std::string_view kPoisonedText = "poisoned lock: another task failed inside";
inline constexpr std::string_view kNoSessionText = "Aucun rapprochement ouvert.";

// A command refused with a text shown to the user as it stands. It may come
// after part of the command's work was stored, unless it is made with
// `untouched`, which only a refusal before any write of its command may use.
class Rejection : public std::exception {
 public:
  explicit Rejection(std::string text, StoreAfter after = StoreAfter::MayHaveChanged)
      : text_(std::move(text)), after_(after) {}
  static Rejection untouched(std::string_view text) { return Rejection(std::string(text), StoreAfter::Untouched); }
  const std::string& text() const { return text_; }
  StoreAfter store_after() const { return after_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
  StoreAfter after_;
};

// The result last answered for the open session, under its serial. A caller
// that still holds it names it (`since`) and is answered what changed since
// then instead of the whole result: at 100 000 operations a decision moves a
// few rows, and the whole result is 50 Mo of JSON for the page to take in.
struct AnsweredResult {
  uint64_t serial = 0;  // 0: nothing answered yet
  std::string session_id;
  std::shared_ptr<const Reconciliation> rec;
  // The one answered before, let go once the answer is on its way (by
  // release_retired): freeing 100 000 results takes tens of milliseconds.
  std::shared_ptr<const Reconciliation> retired;
};

struct AppState {
  AppState(std::filesystem::path dir, store::Connection connection)
      : data_dir(std::move(dir)), db(std::move(connection)) {}

  std::filesystem::path data_dir;
  PoisonLock<store::Connection> db;
  // The open session. What is held is an immutable snapshot; replacing the
  // pointer never changes a session someone else is reading.
  PoisonLock<std::shared_ptr<const Session>> current;
  // Taken alone, never while calling out: no order with the two locks above.
  std::mutex answered_mutex;
  AnsweredResult answered;
  // Sessions whose stored counts were made with decisions or rules that have
  // changed since; the command worker counts them again while no command
  // waits. Each is also marked so in its row until its counts are stored
  // again, and the list is read back from the marks at start: an end of the
  // process before the recount leaves no session with its former figures.
  // A leaf lock: nothing is called while it is held.
  std::mutex stale_mutex;
  std::deque<std::string> stale_counts;
  // Counts changed since the page was last told: set with the list, cleared by
  // the step that tells. A command matching the last stale session empties the
  // list without telling, so the list alone cannot say it.
  bool counts_untold = false;
  // What the matcher worked out from the open session, for its next run (a
  // decision's). Tied to that session object, which it keeps alive and
  // unchanged. Guarded by `db`, under which sessions are matched.
  struct PreparedMatch {
    std::shared_ptr<const Session> session;
    matcher::Prepared prepared;
  } prepared;
  // The newest session, read while the window loads its page, whose first
  // opening is usually of it: at 100 000 operations the reading is half a
  // second of that opening. Kept with the stamp of its stored row, taken by
  // the next opening of any session, and used only when the row still reads
  // the same. Guarded by `db`.
  struct ReadAhead {
    std::string stamp;
    Session session;
    std::string json;  // the session's JSON form, written ahead too
  };
  std::optional<ReadAhead> read_ahead;
};

// Data folder set up, database "tallo.db" in it opened and migrated, no open
// session; the sessions whose counts were left stale are listed to be counted
// again. Throws CoreError (or a file-system error for the folder).
std::unique_ptr<AppState> open_app_state(const std::filesystem::path& data_dir);

// Runs f(connection) holding `db`. A CoreError or Rejection thrown by f
// releases the lock cleanly and comes out as a Rejection with its display
// text; any other exception poisons the lock. A poisoned lock rejects with
// kPoisonedText.
template <class F>
decltype(auto) with_db(AppState& state, F&& f);
// The same for `current`.
template <class F>
decltype(auto) with_current(AppState& state, F&& f);

struct SessionViewData {
  std::shared_ptr<const Session> session;  // the open session itself, not a copy
  Reconciliation rec;
  std::vector<Rule> rules;
};

struct RulesUpdate {
  std::vector<Rule> rules;
  std::optional<Reconciliation> rec;  // the open session's new result, when one is open
  std::string session_id;             // with rec: that session's id
};

// A snapshot of the open session; rejects with kNoSessionText when none,
// saying `after` of the store: Untouched only from a caller that has written
// nothing yet.
std::shared_ptr<const Session> current_session(AppState& state, StoreAfter after = StoreAfter::MayHaveChanged);
// The open session matched afresh with the stored rules and decisions; its
// counts are stored.
Reconciliation current_result(AppState& state);
// Matches `session` with the stored rules and decisions and stores its counts.
// The caller holds `db`. Throws CoreError. `open`, when given, is `session`
// itself, the open one (or the one being opened): it is then matched from
// what its former runs worked out (AppState::prepared).
Reconciliation recompute_session(AppState& state, store::Connection& connection, const Session& session,
                                 const std::shared_ptr<const Session>& open = nullptr);
// Matches `input`, made of `open`'s lists and settings, from what the open
// session's former runs worked out. The caller holds `db`.
Reconciliation match_open(AppState& state, const matcher::MatchInput& input,
                          const std::shared_ptr<const Session>& open);
// Lets go what was worked out for the open session's runs (before another is
// read, or when it is deleted). Takes `db`.
void forget_prepared(AppState& state);
// Makes `session` the open one.
SessionViewData activate_session(AppState& state, std::shared_ptr<const Session> session);
// One synchronisation with the shared folder (the caller holds `db`), after
// which the list of stale counts learns the sessions that the store marked
// for what it received: also when the sync fails, since the received records
// and their marks may have been stored before the writing of the folder's
// file failed. Throws the sync's CoreError.
SyncReport sync_folder(AppState& state, store::Connection& connection, std::string_view folder);
// Silent synchronisation with the shared folder, when one is set; never throws.
std::optional<SyncReport> sync_shared_if_set(AppState& state) noexcept;
// After a rule change, stored with its marks of stale counts: the silent
// synchronisation, the rules, and the open session's result afresh.
RulesUpdate refresh_after_rule_change(AppState& state);

}  // namespace tallo::app

#include "tallo/app/state_impl.hpp"
