// The open session's results as answers: whole, or what changed since the
// one last answered, each under its serial; the results kept for that.
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tallo/app/result_answers.hpp"

namespace tallo::app {

namespace {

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
                  uint64_t since, uint64_t serial, const std::string& session_id) {
  bool first = true;
  out += '{';
  json::write_key(out, "since", first);
  out += std::to_string(since);
  json::write_key(out, "serial", first);
  out += std::to_string(serial);
  json::write_key(out, "sessionId", first);
  json::write_string(out, session_id);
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

}  // namespace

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
      write_change(out, *now, *changed, since, serial, session_id);
      return now;
    }
  }
  out.reserve(out.size() + now->results.size() * kResultBytes + 4096);
  write_json(out, *now, with_reasons);
  out.pop_back();  // the closing brace: the serial and the session go last
  out += ",\"serial\":";
  out += std::to_string(serial);
  out += ",\"sessionId\":";
  json::write_string(out, session_id);
  out += '}';
  return now;
}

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

void write_rules_update(std::string& out, AppState& state, RulesUpdate update, uint64_t since) {
  out += '{';
  bool first = true;
  serialize_rules_field(out, update.rules, first, store::untouched_seed);
  out += ",\"rec\":";
  if (update.rec) {
    write_result(out, state, update.session_id, std::move(*update.rec), since);
  } else {
    out += "null";
  }
  out += '}';
}

}  // namespace tallo::app
