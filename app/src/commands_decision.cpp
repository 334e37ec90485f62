// Commands on the open reconciliation: new settings, the user's decisions,
// candidate lists and the workbook export.
//
// Each of them is pressed on a session in the page, and commands run in the
// order they were sent: one pressed on a session just left goes after the
// opening of the next one, which the back end has then made the open session.
// So the page names the session a command was pressed on (`sessionId`), and
// check_pressed_on holds it to that session: it runs only when that session
// is the open one, and is refused otherwise before it reads or changes
// anything. A command naming no session (a tallo-cmd line) acts on the open
// one.
#include "commands.hpp"
#include "tallo/app/result_answers.hpp"
#include "tallo/app/stale_counts.hpp"
#include "tallo/export.hpp"
#include "tallo/matcher.hpp"

namespace tallo::app {

namespace {

// The operation or invoice of that id in the open session, or nullptr.
template <class T>
const T* find_by_id(const std::vector<T>& list, std::string_view id) {
  for (const T& x : list)
    if (x.id == id) return &x;
  return nullptr;
}

// Refuses a command pressed on the session `session_id` when that is not
// `open`: with `refusal` when another session is open, kNoSessionText when
// none is. A command naming no session passes.
void check_pressed_on(const std::shared_ptr<const Session>& open, const std::optional<std::string>& session_id,
                      std::string_view refusal) {
  if (!session_id) return;
  if (!open) throw Rejection::untouched(kNoSessionText);
  if (*session_id != open->id) throw Rejection::untouched(refusal);
}

// The open session, for a command pressed on `session_id` (check_pressed_on).
std::shared_ptr<const Session> session_pressed_on(AppState& state, const std::optional<std::string>& session_id,
                                                  std::string_view refusal) {
  // Neither refusal comes after a write: the store is untouched.
  std::shared_ptr<const Session> open = current_session(state, StoreAfter::Untouched);
  check_pressed_on(open, session_id, refusal);
  return open;
}

}  // namespace

std::string rerun(AppState& state, const Settings& settings, uint64_t since,
                  const std::optional<std::string>& session_id) {
  with_db(state, [&](store::Connection& c) {
    with_current(state, [&](std::shared_ptr<const Session>& cur) {
      // Both refusals come before the settings are stored.
      if (!cur) throw Rejection::untouched(kNoSessionText);
      check_pressed_on(cur, session_id, kOtherSessionOpenText);
      // The open session keeps its new settings even when storing them fails.
      auto updated = std::make_shared<Session>(*cur);
      updated->settings = settings;
      cur = std::move(updated);
      store::save_session_settings(c, cur->id, settings);
      store::save_matching_settings(c, settings);
    });
  });
  return current_result_answer(state, since);
}

std::string set_decision(AppState& state, const std::string& op_key, const std::optional<Decision>& decision,
                         uint64_t since, const std::optional<std::string>& session_id) {
  with_db(state, [&](store::Connection& c) {
    // The decision follows its key into every session holding that statement
    // line. The others (the open one is matched below) are marked before it
    // is stored: a mark without the change costs a recount, a change without
    // the mark would leave their figures wrong.
    const std::string open = with_current(state, [&](std::shared_ptr<const Session>& cur) {
      check_pressed_on(cur, session_id, kOtherSessionDecisionText);
      return cur ? cur->id : std::string();
    });
    std::vector<std::string> others = store::sessions_with_operation_key(c, op_key);
    std::erase(others, open);
    mark_counts_stale(state, c, &others);
    if (decision) {
      store::save_decision(c, op_key, *decision);
    } else {
      store::delete_decision(c, op_key);
    }
  });
  return current_result_answer(state, since);
}

std::string clear_decisions(AppState& state) {
  const uint64_t deleted = with_db(state, [&](store::Connection& c) {
    // The decisions go and the sessions are marked together, or neither.
    sqlite::Transaction tx(c, "BEGIN DEFERRED");
    const auto n = static_cast<uint64_t>(store::clear_decisions(c));
    if (n > 0) mark_counts_stale(state, c, nullptr);
    tx.commit();
    return n;
  });
  return std::to_string(deleted);
}

std::string candidates_operation(AppState& state, const std::string& op_id,
                                 const std::optional<std::string>& session_id) {
  std::shared_ptr<const Session> session = session_pressed_on(state, session_id, kOtherSessionCandidatesText);
  return with_db(state, [&](store::Connection& c) {
    std::vector<Rule> rules = store::load_rules(c, false);
    auto decisions = store::load_decisions(c);
    matcher::MatchInput input{session->operations, session->invoices, session->settings, rules, decisions};
    const Reconciliation rec = match_open(state, input, session);
    const Operation* op = find_by_id(session->operations, op_id);
    if (op == nullptr) throw Rejection::untouched(kOperationNotFoundText);
    std::string out;
    write_json(out, matcher::operation_candidates(*op, input, rec));
    return out;
  });
}

std::string candidates_invoice(AppState& state, const std::string& invoice_id,
                               const std::optional<std::string>& session_id) {
  std::shared_ptr<const Session> session = session_pressed_on(state, session_id, kOtherSessionCandidatesText);
  return with_db(state, [&](store::Connection& c) {
    std::vector<Rule> rules = store::load_rules(c, false);
    auto decisions = store::load_decisions(c);
    const Invoice* inv = find_by_id(session->invoices, invoice_id);
    if (inv == nullptr) throw Rejection::untouched(kInvoiceNotFoundText);
    matcher::MatchInput input{session->operations, session->invoices, session->settings, rules, decisions};
    std::string out;
    write_json(out, matcher::invoice_candidates(*inv, input));
    return out;
  });
}

std::string export_xlsx(AppState& state, const std::string& path, const std::optional<std::string>& session_id) {
  // The workbook is the one of the session the page offered the file name
  // of, or none is written.
  std::shared_ptr<const Session> session = session_pressed_on(state, session_id, kOtherSessionExportText);
  const Reconciliation rec = current_result(state);
  xlsx_export::export_workbook(path, *session, rec);
  std::string out;
  json::write_string(out, path);
  return out;
}

}  // namespace tallo::app
