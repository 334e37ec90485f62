#include "tallo/app/state.hpp"

#include "tallo/app/dispatch.hpp"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <system_error>
#include <utility>

#include "tallo/error.hpp"
#include "tallo/matcher.hpp"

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

std::shared_ptr<const Session> current_session(AppState& state) {
  auto snapshot = with_current(state, [](std::shared_ptr<const Session>& cur) { return cur; });
  if (!snapshot) throw Rejection(std::string(kNoSessionText));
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

namespace {

std::atomic<IdClock> id_clock{nullptr};

int64_t id_clock_now() {
  if (const IdClock clock = id_clock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `n` characters of a 32-letter alphabet (digits and lower-case letters
// without i, l, o, u), 5 bits each, from getrandom(2).
std::string random_letters(size_t n) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  std::string bytes(n, '\0');
  for (size_t got = 0; got < n;) {
    const ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw CoreError::io(describe_errno(errno));
    }
    got += static_cast<size_t>(r);
  }
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) & 31];
  return bytes;
}

}  // namespace

void set_id_clock(IdClock clock) { id_clock.store(clock); }

std::string new_id(std::string_view prefix) {
  static std::atomic<int64_t> last{0};
  const int64_t now = id_clock_now();
  int64_t prev = last.load();
  int64_t next = 0;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  std::string id(prefix);
  id += std::to_string(next);
  id += '-';
  id += random_letters(8);
  return id;
}

namespace {

// Generous sizes of the JSON of one record (some 390, 140 and 460 bytes with
// French reasons), for the room a large answer is written into.
constexpr size_t kOperationBytes = 640;
constexpr size_t kInvoiceBytes = 256;
constexpr size_t kResultBytes = 768;
constexpr size_t kReasonsBytes = 256;  // of those, the reasons'

size_t session_json_bytes(const Session& session) {
  return session.operations.size() * kOperationBytes + session.invoices.size() * kInvoiceBytes + 4096;
}

// A result replaced: the one held, and the new one.
struct Replaced {
  const OpResult* was;
  const OpResult* now;
};

// The results of `after` that differ from those of `before`, or nullopt when
// the two are not results of the same operations in the same order.
std::optional<std::vector<Replaced>> changed_results(const Reconciliation& before, const Reconciliation& after) {
  if (before.results.size() != after.results.size()) return std::nullopt;
  std::vector<Replaced> changed;
  for (size_t i = 0; i < after.results.size(); ++i) {
    const OpResult& a = before.results[i];
    const OpResult& b = after.results[i];
    if (a.opId != b.opId) return std::nullopt;
    if (!(a == b)) changed.push_back({&a, &b});
  }
  return changed;
}

// The invoices taken are those of the results' pairs, each by the operation
// of its result: an entry moves only with a result that changed, so only the
// pairs of those results are looked at, not the whole map.
void write_change(std::string& out, const Reconciliation& after, const std::vector<Replaced>& changed,
                  uint64_t since, uint64_t serial) {
  bool first = true;
  out += '{';
  json::write_key(out, "since", first);
  out += std::to_string(since);
  json::write_key(out, "serial", first);
  out += std::to_string(serial);
  json::write_key(out, "results", first);
  out += '[';
  for (size_t i = 0; i < changed.size(); ++i) {
    if (i) out += ',';
    write_json(out, *changed[i].now);
  }
  out += ']';
  json::write_key(out, "unpaid", first);
  out += '[';
  for (size_t i = 0; i < after.unpaid.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, after.unpaid[i]);
  }
  out += ']';
  json::write_key(out, "taken", first);
  out += '{';
  bool first_taken = true;
  for (const Replaced& r : changed) {
    for (const Candidate& pair : r.now->pairs) {
      json::write_key(out, pair.invoiceId, first_taken);
      json::write_string(out, r.now->opId);
    }
  }
  out += '}';
  json::write_key(out, "untaken", first);
  out += '[';
  bool first_untaken = true;
  for (const Replaced& r : changed) {
    for (const Candidate& pair : r.was->pairs) {
      if (after.taken.contains(pair.invoiceId)) continue;
      if (!first_untaken) out += ',';
      first_untaken = false;
      json::write_string(out, pair.invoiceId);
    }
  }
  out += ']';
  json::write_key(out, "counts", first);
  write_json(out, after.counts);
  out += '}';
}

// write_result, keeping the result written; without `with_reasons`, a whole
// result leaves its results' reasons out.
std::shared_ptr<const Reconciliation> write_kept_result(std::string& out, AppState& state,
                                                        const std::string& session_id, Reconciliation rec,
                                                        uint64_t since, bool with_reasons) {
  auto now = std::make_shared<const Reconciliation>(std::move(rec));
  std::shared_ptr<const Reconciliation> before;
  std::shared_ptr<const Reconciliation> gone;
  uint64_t serial = 0;
  {
    std::lock_guard lock(state.answered_mutex);
    AnsweredResult& last = state.answered;
    if (since != 0 && since == last.serial && last.session_id == session_id) before = last.rec;
    serial = ++last.serial;
    last.session_id = session_id;
    gone = std::move(last.retired);  // two answers ago: freed here at the latest
    last.retired = std::move(last.rec);
    last.rec = now;
  }
  if (before) {
    if (auto changed = changed_results(*before, *now)) {
      write_change(out, *now, *changed, since, serial);
      return now;
    }
  }
  out.reserve(out.size() + now->results.size() * kResultBytes + 4096);
  write_json(out, *now, with_reasons);
  out.pop_back();  // the closing brace: the serial goes last
  out += ",\"serial\":";
  out += std::to_string(serial);
  out += '}';
  return now;
}

// Results per part of the reasons sent behind an answer: some 140 Ko of
// text. Each part is a task of its own in the page, which parses it when a
// sheet needs one of its results. Parts of 2 000 (570 Ko) took the page 7-13
// ms to parse for a sheet, and right after a 100 000-line import, one sheet's
// drawing next to such a part held the page over 60 ms.
constexpr size_t kReasonsPart = 500;

}  // namespace

void write_result(std::string& out, AppState& state, const std::string& session_id, Reconciliation rec,
                  uint64_t since) {
  write_kept_result(out, state, session_id, std::move(rec), since, true);
}

void release_retired(AppState& state) {
  std::shared_ptr<const Reconciliation> gone;
  std::lock_guard lock(state.answered_mutex);
  gone = std::move(state.answered.retired);
}

void forget_answered(AppState& state) {
  std::shared_ptr<const Reconciliation> gone;
  std::shared_ptr<const Reconciliation> retired;
  std::lock_guard lock(state.answered_mutex);
  gone = std::move(state.answered.rec);
  retired = std::move(state.answered.retired);
  state.answered.session_id.clear();
}

std::string current_result_answer(AppState& state, uint64_t since) {
  std::shared_ptr<const Session> session = current_session(state);
  Reconciliation rec =
      with_db(state, [&](store::Connection& c) { return recompute_session(state, c, *session, session); });
  std::string out;
  write_result(out, state, session->id, std::move(rec), since);
  return out;
}

void read_newest_session_ahead(AppState& state) noexcept {
  try {
    with_db(state, [&](store::Connection& c) {
      try {
        const std::vector<store::SessionSummary> sessions = store::list_sessions(c);
        if (sessions.empty()) return;
        Session session = store::load_session(c, sessions.front().id);
        std::optional<std::string> stamp = store::session_stamp(c, session.id);
        if (!stamp) return;
        std::string json;
        json.reserve(session_json_bytes(session));
        write_json(json, session);
        state.read_ahead = AppState::ReadAhead{std::move(*stamp), std::move(session), std::move(json)};
      } catch (const std::exception&) {
        // Nothing read ahead: the opening reads the session and says what fails.
      }
    });
  } catch (const Rejection&) {
    // The database is not there (a poisoned lock): the same.
  }
}

OpeningRead load_session_for_opening(AppState& state, store::Connection& connection, const std::string& id) {
  std::optional<AppState::ReadAhead> ahead = std::exchange(state.read_ahead, std::nullopt);
  if (ahead && ahead->session.id == id && store::session_stamp(connection, id) == ahead->stamp)
    return OpeningRead{std::move(ahead->session), std::move(ahead->json)};
  return OpeningRead{store::load_session(connection, id), {}};
}

void forget_read_ahead(AppState& state) {
  std::optional<AppState::ReadAhead> gone;
  with_db(state, [&](store::Connection&) { std::swap(gone, state.read_ahead); });
}

std::string open_session_answer(AppState& state, Session session, Reply* reply, std::string session_json) {
  auto open = std::make_shared<const Session>(std::move(session));
  const bool ahead = reply != nullptr && reply->takes_ahead();
  const bool behind = ahead && reply->takes_behind();
  const size_t session_bytes = session_json_bytes(*open);
  std::string out;
  // Room for the whole answer at once: a text grown by doubling is copied
  // again at each step, 200 Mo of copies for a 100 Mo answer. Room not
  // written is never touched, so never resident.
  out.reserve((ahead ? 0 : session_bytes) + open->operations.size() * kResultBytes + 65536);
  out += '{';
  // The session is half of a large answer (50 Mo at 100 000 operations): it
  // is written while the session is matched, and sent ahead when the caller
  // takes it so, to be read while the matching goes on. Should the matching
  // fail, the future's end waits for the writing before `out` goes. Read
  // ahead, the session comes already written.
  std::future<void> session_half = std::async(std::launch::async, [&out, &open, reply, ahead, session_bytes,
                                                                   json = std::move(session_json)]() mutable {
    if (!ahead) {
      out += "\"session\":";
      if (json.empty()) {
        write_json(out, *open);
      } else {
        out += json;
      }
      out += ',';
      return;
    }
    if (json.empty()) {
      json.reserve(session_bytes);
      write_json(json, *open);
    }
    reply->send_ahead("session", std::move(json));
  });
  SessionViewData view = activate_session(state, open);
  // Sent ahead, the session is not written into `out`: the result goes there
  // at once instead of through a copy of its own (50 Mo at 100 000
  // operations, on the way from the matching to the page).
  std::string rec;
  if (ahead) out += "\"rec\":";
  // The results' reasons are close to half of the result's text, and only a
  // detail sheet reads them: when the caller takes them so, they go after
  // the answer, and the page draws the session without reading them first.
  auto written = write_kept_result(ahead ? out : rec, state, open->id, std::move(view.rec), 0, !behind);
  if (behind) {
    reply->after_answer([reply, written] {
      const size_t n = written->results.size();
      for (size_t from = 0; from < n; from += kReasonsPart) {
        std::string part;
        part.reserve(std::min(kReasonsPart, n - from) * kReasonsBytes + 16);
        write_reasons(part, *written, from, from + kReasonsPart);
        reply->send_behind("reasons", from, std::move(part));
      }
    });
  }
  session_half.get();
  if (!ahead) {
    out += "\"rec\":";
    out += rec;
  }
  out += ',';
  bool first = true;
  serialize_rules_field(out, view.rules, first);
  out += '}';
  return out;
}

void write_rules_update(std::string& out, AppState& state, RulesUpdate update, uint64_t since) {
  out += '{';
  bool first = true;
  serialize_rules_field(out, update.rules, first);
  out += ",\"rec\":";
  if (update.rec) {
    write_result(out, state, update.session_id, std::move(*update.rec), since);
  } else {
    out += "null";
  }
  out += '}';
}

}  // namespace tallo::app
