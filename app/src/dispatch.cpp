/*
 * Turns a command name and its JSON arguments into one call on the application state, and its
 * outcome into one answer. The dispatcher looks the name up in a static table, reads the arguments
 * in the row's lambda, runs the command and hands the returned text to the call's Reply. A Reply
 * accepts a single answer, so a command that has already resolved through it keeps that answer.
 * Work left for after the answer runs in finish(), once resolve() has returned. Exceptions become
 * rejections here, since none may cross into the caller.
 */
#include "tallo/app/dispatch.hpp"

#include <exception>

#include "args.hpp"
#include "commands.hpp"
#include "tallo/app/state.hpp"
#include "tallo/error.hpp"

namespace tallo::app {

// Adapts a one-argument reject sink to the two-argument form by dropping the StoreAfter. The
// wrapper is made only for a non-empty sink: wrapping an empty one would give a callable
// on_reject_ that throws when used.
Reply::Reply(Sink on_resolve, Sink on_reject) : on_resolve_(std::move(on_resolve)) {
  if (on_reject) on_reject_ = [sink = std::move(on_reject)](std::string json_value, StoreAfter) { sink(std::move(json_value)); };
}

// The first answer wins and later ones are ignored. Both flags are set before the sink runs, so if
// the sink throws, the dispatcher's later reject() does nothing instead of answering a second
// time.
void Reply::resolve(std::string json_text) {
  if (answered_) return;
  answered_ = true;
  resolved_ = true;
  if (on_resolve_) on_resolve_(std::move(json_text));
}

void Reply::finish() noexcept {
  // Taking the work out and clearing the member makes a second finish() a no-op; a moved-from
  // std::function has no guaranteed state, hence the explicit null.
  std::function<void()> work = std::move(after_);
  after_ = nullptr;
  // A rejected or unanswered call drops its pending work, and the end signal with it.
  if (!work || !resolved_) return;
  try {
    work();
  } catch (...) {
    // What was left unsent stays so; the end still tells the page.
  }
  // In its own try, so that the end is signalled even when the work threw.
  try {
    if (on_behind_end_) on_behind_end_();
  } catch (...) {
  }
}

void Reply::reject_json(std::string json_value, StoreAfter after) {
  if (answered_) return;
  answered_ = true;
  if (on_reject_) on_reject_(std::move(json_value), after);
}

// Quotes and escapes plain text into a JSON string; a value that is already JSON goes through
// reject_json() directly.
void Reply::reject(std::string_view text, StoreAfter after) {
  std::string out;
  json::write_string(out, text);
  reject_json(std::move(out), after);
}

StateStore::StateStore(std::unique_ptr<AppState> state) : state_(std::move(state)) {}
StateStore::~StateStore() = default;
void StateStore::manage(std::unique_ptr<AppState> state) { state_ = std::move(state); }

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

// The command comes first in the parameters but second in the text: ("open_session", "id", "x")
// gives "invalid args `id` for command `open_session`: x".
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view fault) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(fault);
}

std::string missing_key_fault(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

namespace {

using Runner = std::string (*)(AppState&, const Args&);
// A command that may send part of its answer ahead through the reply.
using ReplyRunner = std::string (*)(AppState&, const Args&, Reply&);

// Each row sets exactly one of the two runners; the dispatcher tries `run` first, so a row with a
// null `run` must give `run_replying`.
struct Entry {
  std::string_view name;
  Runner run;
  ReplyRunner run_replying = nullptr;
};

// Arguments are read one statement at a time, in the order of each
// command's keys, so that the first bad one is the one reported.
const Entry kCommands[] = {
    {"app_info", [](AppState& s, const Args&) { return app_info(s); }},
    {"preview_file",
     [](AppState& s, const Args& a) {
       // Named locals fix the reading order, because C++ leaves the evaluation order of function
       // arguments unspecified.
       auto path = a.path("path");
       auto kind = a.optional_file_kind("kind");
       auto sm = a.optional_statement_mapping("statementMapping");
       auto im = a.optional_invoice_mapping("invoiceMapping");
       return preview_file(s, path, kind, sm, im);
     }},
    {"create_session", nullptr,
     [](AppState& s, const Args& a, Reply& r) {
       auto statement = a.statement_spec("statement");
       auto invoices = a.invoices_spec("invoices");
       auto settings = a.settings("settings");
       return create_session(s, statement, invoices, settings, &r);
     }},
    {"create_sample_session", nullptr,
     [](AppState& s, const Args&, Reply& r) { return create_sample_session(s, &r); }},
    {"list_sessions", [](AppState& s, const Args&) { return list_sessions(s); }},
    {"open_session", nullptr, [](AppState& s, const Args& a, Reply& r) { return open_session(s, a.text("id"), &r); }},
    {"delete_session", [](AppState& s, const Args& a) { return delete_session(s, a.text("id")); }},
    {"rerun",
     [](AppState& s, const Args& a) {
       auto settings = a.settings("settings");
       auto since = a.since();
       auto session_id = a.optional_text("sessionId");
       return rerun(s, settings, since, session_id);
     }},
    {"set_decision",
     [](AppState& s, const Args& a) {
       auto key = a.text("opKey");
       auto decision = a.optional_decision("decision");
       auto since = a.since();
       auto session_id = a.optional_text("sessionId");
       return set_decision(s, key, decision, since, session_id);
     }},
    {"clear_decisions", [](AppState& s, const Args&) { return clear_decisions(s); }},
    {"candidates_operation",
     [](AppState& s, const Args& a) {
       auto op_id = a.text("opId");
       auto session_id = a.optional_text("sessionId");
       return candidates_operation(s, op_id, session_id);
     }},
    {"candidates_invoice",
     [](AppState& s, const Args& a) {
       auto invoice_id = a.text("invoiceId");
       auto session_id = a.optional_text("sessionId");
       return candidates_invoice(s, invoice_id, session_id);
     }},
    {"import_rules", [](AppState& s, const Args& a) { return import_rules(s, a.path("path")); }},
    {"add_rule",
     [](AppState& s, const Args& a) {
       auto kind = a.rule_kind("kind");
       auto pattern = a.text("pattern");
       auto supplier = a.optional_text("supplier");
       // since() can be read inside the call: the other keys are already in locals, so it still
       // comes last.
       return add_rule(s, kind, pattern, supplier, a.since());
     }},
    {"delete_rule",
     [](AppState& s, const Args& a) {
       auto id = a.text("id");
       return delete_rule(s, id, a.since());
     }},
    {"list_views", [](AppState& s, const Args&) { return list_views(s); }},
    {"save_view", [](AppState& s, const Args& a) { return save_view(s, a.view("view")); }},
    {"delete_view", [](AppState& s, const Args& a) { return delete_view(s, a.text("id")); }},
    {"set_pref",
     [](AppState& s, const Args& a) {
       auto key = a.text("key");
       auto value = a.text("value");
       return set_pref(s, key, value);
     }},
    {"set_shared_folder", [](AppState& s, const Args& a) { return set_shared_folder(s, a.optional_text("path")); }},
    {"sync_shared", [](AppState& s, const Args&) { return sync_shared(s); }},
    {"export_rules", [](AppState& s, const Args& a) { return export_rules(s, a.path("path")); }},
    {"export_xlsx",
     [](AppState& s, const Args& a) {
       auto path = a.path("path");
       auto session_id = a.optional_text("sessionId");
       return export_xlsx(s, path, session_id);
     }},
};
// Compares the counts only: a command added to the table needs its name added to kCommandNames
// too.
static_assert(std::size(kCommands) == std::size(kCommandNames));

const Entry* find_command(std::string_view name) {
  for (const Entry& e : kCommands) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

// False means the name is unknown and the reply was not touched, so the caller still has to
// answer. True means the call was taken, even if it failed.
bool invoke_dispatcher(Call& call, StateStore& store) noexcept {
  const Entry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  // Nothing may escape: the window toolkit calls this from C.
  try {
    try {
      AppState* state = store.try_get();
      if (state == nullptr) {
        call.reply.reject(kStateMissingText, StoreAfter::Untouched);
        return true;
      }
      Args args(entry->name, call.args);
      // If the command already resolved through the reply, the text it returns is dropped here.
      call.reply.resolve(entry->run ? entry->run(*state, args) : entry->run_replying(*state, args, call.reply));
      call.reply.finish();
    } catch (const ArgumentError& e) {
      // Arguments are all read before the body runs.
      call.reply.reject(invalid_argument_text(entry->name, e.key, e.fault), StoreAfter::Untouched);
    } catch (const Rejection& e) {
      call.reply.reject(e.text(), e.store_after());
    } catch (const CoreError& e) {
      call.reply.reject(e.display());
    } catch (...) {
      call.reply.reject("internal error in command " + std::string(entry->name));
    }
  } catch (...) {
    // The reply channel itself failed; the call counts as answered.
  }
  return true;
}

}  // namespace tallo::app
