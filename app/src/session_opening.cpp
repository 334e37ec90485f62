// The opening of a session: the newest one read ahead while the page loads,
// and the answer that opens one.
#include <algorithm>
#include <future>
#include <utility>

#include "tallo/app/dispatch.hpp"
#include "tallo/app/session_opening.hpp"

namespace tallo::app {

namespace {

size_t session_json_bytes(const Session& session) {
  return session.operations.size() * kOperationBytes + session.invoices.size() * kInvoiceBytes + 4096;
}

// Results per part of the reasons sent behind an answer: some 140 Ko of
// text. Each part is a task of its own in the page, which parses it when a
// sheet needs one of its results. Parts of 2 000 (570 Ko) took the page 7-13
// ms to parse for a sheet, and right after a 100 000-line import, one sheet's
// drawing next to such a part held the page over 60 ms.
constexpr size_t kReasonsPart = 500;

}  // namespace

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

namespace {

// The session's half of the answer (50 Mo at 100 000 operations): written
// into `out`, or, when the caller takes it so, sent ahead to be read while
// the matching goes on. Read ahead, the session comes already written in
// `json`.
void write_session_half(std::string& out, const Session& open, Reply* reply, bool ahead, size_t session_bytes,
                        std::string json) {
  if (!ahead) {
    out += "\"session\":";
    if (json.empty()) {
      write_json(out, open);
    } else {
      out += json;
    }
    out += ',';
    return;
  }
  if (json.empty()) {
    json.reserve(session_bytes);
    write_json(json, open);
  }
  reply->send_ahead("session", std::move(json));
}

// The results' reasons are close to half of the result's text, and only a
// detail sheet reads them: sent after the answer, in parts, the page draws
// the session without reading them first.
void send_reasons_behind(Reply* reply, std::shared_ptr<const Reconciliation> written) {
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

}  // namespace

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
  // The session is written while it is matched. Should the matching fail,
  // the future's end waits for the writing before `out` goes.
  auto write_half = [&out, &open, reply, ahead, session_bytes, json = std::move(session_json)]() mutable {
    write_session_half(out, *open, reply, ahead, session_bytes, std::move(json));
  };
  std::future<void> session_half = std::async(std::launch::async, std::move(write_half));
  SessionViewData view = activate_session(state, open);
  // Sent ahead, the session is not written into `out`: the result goes there
  // at once instead of through a copy of its own (50 Mo at 100 000
  // operations, on the way from the matching to the page).
  std::string rec;
  if (ahead) out += "\"rec\":";
  auto written = write_kept_result(ahead ? out : rec, state, open->id, std::move(view.rec), 0, !behind);
  if (behind) send_reasons_behind(reply, std::move(written));
  session_half.get();
  if (!ahead) {
    out += "\"rec\":";
    out += rec;
  }
  out += ',';
  bool first = true;
  serialize_rules_field(out, view.rules, first, store::untouched_seed);
  out += '}';
  return out;
}

}  // namespace tallo::app
