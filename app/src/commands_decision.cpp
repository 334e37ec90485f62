// Commands on the open reconciliation: new settings, the user's decisions,
// candidate lists and the workbook export.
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

}  // namespace

std::string rerun(AppState& state, const Settings& settings, uint64_t since,
                  const std::optional<std::string>& session_id) {
  with_db(state, [&](store::Connection& c) {
    with_current(state, [&](std::shared_ptr<const Session>& cur) {
      // Both refusals come before the settings are stored.
      if (!cur) throw Rejection::untouched(kNoSessionText);
      // Settings sent for a session that another opening has since replaced
      // are not applied to the one open now.
      if (session_id && *session_id != cur->id) throw Rejection::untouched(kOtherSessionOpenText);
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
                         uint64_t since) {
  with_db(state, [&](store::Connection& c) {
    // The decision follows its key into every session holding that statement
    // line. The others (the open one is matched below) are marked before it
    // is stored: a mark without the change costs a recount, a change without
    // the mark would leave their figures wrong.
    const std::string open =
        with_current(state, [](std::shared_ptr<const Session>& cur) { return cur ? cur->id : std::string(); });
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

// The candidate lists store nothing: their refusals leave the store as it was.
std::string candidates_operation(AppState& state, const std::string& op_id) {
  std::shared_ptr<const Session> session = current_session(state, StoreAfter::Untouched);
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

std::string candidates_invoice(AppState& state, const std::string& invoice_id) {
  std::shared_ptr<const Session> session = current_session(state, StoreAfter::Untouched);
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

std::string export_xlsx(AppState& state, const std::string& path) {
  // Refused before the result's counts are stored.
  std::shared_ptr<const Session> session = current_session(state, StoreAfter::Untouched);
  const Reconciliation rec = current_result(state);
  xlsx_export::export_workbook(path, *session, rec);
  std::string out;
  json::write_string(out, path);
  return out;
}

}  // namespace tallo::app
