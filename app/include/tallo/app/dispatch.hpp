#pragma once
// The command handler: the one entry through which the front end reaches the
// back end. A call names one of the 23 commands and carries one JSON object of
// arguments and a reply channel; the handler reads the arguments by key, runs
// the command and answers the call exactly once.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tallo/json.hpp"

namespace tallo::app {

struct AppState;

// What a rejected command left in the store. A command refused before any of
// its writes says so (Untouched), and the page then has nothing to read
// again; any other failure may come after part of its work was stored.
enum class StoreAfter { MayHaveChanged, Untouched };

// The reply channel of one call. Only the first answer is delivered; later
// ones are dropped, so a call is never answered twice.
class Reply {
 public:
  using Sink = std::function<void(std::string)>;
  // Takes the rejection with what the command left in the store.
  using RejectSink = std::function<void(std::string json_value, StoreAfter after)>;
  // Takes one member of the answer object, its name and JSON value, before
  // the answer itself; from any thread, never after the answer.
  using AheadSink = std::function<void(std::string_view member, std::string json_text)>;

  Reply() = default;
  // `on_resolve` receives the answer as JSON text; `on_reject` receives the
  // rejection as JSON text (the program's rejections are JSON strings).
  // A plain `on_reject` takes the rejection alone.
  Reply(Sink on_resolve, Sink on_reject);
  Reply(Sink on_resolve, RejectSink on_reject) : on_resolve_(std::move(on_resolve)), on_reject_(std::move(on_reject)) {}

  void resolve(std::string json_text);
  void reject_json(std::string json_value, StoreAfter after = StoreAfter::MayHaveChanged);
  // Rejects with `text` written as a JSON string.
  void reject(std::string_view text, StoreAfter after = StoreAfter::MayHaveChanged);
  bool answered() const { return answered_; }

  // With an ahead sink, a command may hand over a large member of its answer
  // while it still works on the rest (the session while it is matched), and
  // then leave it out of the answer; without one, the answer holds it.
  void set_ahead(AheadSink sink) { on_ahead_ = std::move(sink); }
  bool takes_ahead() const { return static_cast<bool>(on_ahead_); }
  void send_ahead(std::string_view member, std::string json_text) const { on_ahead_(member, std::move(json_text)); }

  // With a behind sink, a command may leave a large member out of its answer
  // and send it after the answer, in parts: each a JSON array of the
  // member's items from index `from` on. The work that sends them is handed
  // to after_answer; it runs once the answer is gone (finish), before the
  // caller takes another call, and `on_end` follows it whatever it did.
  using BehindSink = std::function<void(std::string_view member, size_t from, std::string json_text)>;
  void set_behind(BehindSink sink, std::function<void()> on_end) {
    on_behind_ = std::move(sink);
    on_behind_end_ = std::move(on_end);
  }
  bool takes_behind() const { return static_cast<bool>(on_behind_); }
  void send_behind(std::string_view member, size_t from, std::string json_text) const {
    on_behind_(member, from, std::move(json_text));
  }
  void after_answer(std::function<void()> work) { after_ = std::move(work); }
  // Runs the work left for after the answer, if the call was answered with
  // success; never throws.
  void finish() noexcept;

 private:
  Sink on_resolve_;
  RejectSink on_reject_;
  AheadSink on_ahead_;
  BehindSink on_behind_;
  std::function<void()> on_behind_end_;
  std::function<void()> after_;
  bool answered_ = false;
  bool resolved_ = false;
};

struct Call {
  std::string name;  // compared byte for byte
  json::Node args;   // the argument object (anything else reads as no argument at all)
  Reply reply;
};

// Where the application keeps its state for the life of the process; commands
// borrow it for one call.
class StateStore {
 public:
  StateStore() = default;
  explicit StateStore(std::unique_ptr<AppState> state);
  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  void manage(std::unique_ptr<AppState> state);
  AppState* try_get() const { return state_.get(); }

 private:
  std::unique_ptr<AppState> state_;
};

// Runs the command the call names and answers it. Returns false, without
// answering, when no command has that name (the caller answers with
// `command_not_found_text`); true otherwise, whatever the outcome. Never throws.
bool invoke_dispatcher(Call& call, StateStore& store) noexcept;

// The handler's own texts (English, short and stable).
std::string command_not_found_text(std::string_view name);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view fault);
std::string missing_key_fault(std::string_view command, std::string_view key);
inline constexpr std::string_view kStateMissingText = "application state is not available";

// Names of the 23 commands, in table order.
inline constexpr std::string_view kCommandNames[] = {
    "app_info",          "preview_file",         "create_session", "create_sample_session", "list_sessions",
    "open_session",      "delete_session",       "rerun",          "set_decision",          "clear_decisions",
    "candidates_operation", "candidates_invoice", "import_rules",  "add_rule",              "delete_rule",
    "list_views",        "save_view",            "delete_view",    "set_pref",              "set_shared_folder",
    "sync_shared",       "export_rules",         "export_xlsx"};

}  // namespace tallo::app
