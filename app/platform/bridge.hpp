#pragma once
// The back-end half of the page bridge. Every message of the page is one
// JSON object {cmd, args}: `cmd` names one of the 23 commands, which run on
// the command worker in arrival order, or a service operation
// "plugin:FAMILY|OPERATION", checked against the window's grant and answered
// by its handler in the service table. With --automation the test hooks
// ("test:...") are allowed too.
//
// Every answer reaches the page as {"ok": value} or {"err": text}, always on
// the window's main loop. No GTK here: the window host supplies the main
// loop's poster and the service handlers.
#include <atomic>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <string_view>

#include "tallo/app/dispatch.hpp"
#include "tallo/app/grant.hpp"
#include "tallo/json.hpp"
#include "worker.hpp"

namespace tallo::platform {

// A service operation's handler. It runs on the main loop and answers
// through `reply` exactly once, now or later, from any thread.
using ServiceHandler = std::function<void(const json::Node& args, app::Reply reply)>;
using ServiceTable = std::map<std::string, ServiceHandler, std::less<>>;

// Answer of an operation inside the grant that Tallimo does not offer.
std::string not_offered_text(std::string_view operation);
// The answer to every message from a page that is not our own.
inline constexpr std::string_view kForeignPageText = "the bridge answers only Tallimo's own page";
// Answer of an operation that is planned but not built yet.
std::string not_available_yet_text(std::string_view operation);

class Bridge {
 public:
  // Runs a function on the window's main loop; callable from any thread.
  using Post = std::function<void(std::function<void()>)>;
  // Receives the envelope text of one answer, on the main loop.
  using Answer = std::function<void(std::string)>;
  // Runs a script in the page, on the main loop; then, when `evaluated` is
  // given, calls it on the main loop once the page has run the script (or
  // will never run it).
  using Deliver = std::function<void(std::string script, std::function<void()> evaluated)>;

  Bridge(const app::Grant& grant, std::string_view window_label, app::StateStore& store, CommandWorker& worker,
         Post post_to_main, bool automation);

  void set_services(ServiceTable table) { services_ = std::move(table); }
  // With a deliverer, an answer of kScriptAnswerBytes or more reaches the
  // page as a script of its own, `__tallimoAnswer({"id": N, "ok": …})`, run
  // before the call is answered {"via": N}: the page's engine reads the
  // literal as it reads JSON, while a reply's text is first made a string of
  // the window's own engine and then copied again for the page (at 100 000
  // operations, a second and some 200 Mo held by the window).
  void set_deliverer(Deliver deliver) { deliver_ = std::move(deliver); }
  static constexpr size_t kScriptAnswerBytes = 256 * 1024;
  bool automation() const { return automation_; }

  // One message from the page whose origin is `origin`. Runs on the main loop.
  void handle(std::string_view message, app::Origin origin, Answer answer);

 private:
  app::Reply reply_to(Answer answer);
  void handle_test_fail(const json::Node& args, app::Reply reply);

  const app::Grant& grant_;
  std::string window_label_;
  app::StateStore& store_;
  CommandWorker& worker_;
  Post post_;
  bool automation_;
  ServiceTable services_;
  Deliver deliver_;
  std::shared_ptr<std::atomic<uint64_t>> delivered_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::map<std::string, std::string, std::less<>> planned_failures_;  // test:fail, by command
};

// Envelope texts (exposed for tests). The answer's characters beyond ASCII
// are written as JSON escapes: the page gets the same values.
std::string ok_envelope(std::string json_text);
// The script that hands the page answer `id` (see set_deliverer).
std::string script_answer(uint64_t id, std::string json_text);
// The script that hands the page one member of answer `id` ahead of it:
// `__tallimoAnswer({"id": N, "ahead": member, "value": …})`.
std::string ahead_script(uint64_t id, std::string_view member, std::string json_text);
// The script that hands the page one part of a member sent behind answer
// `id`: `__tallimoAnswer({"id": N, "behind": member, "from": K, "text": "…"})`,
// the part's JSON as the text of a string; and the one that ends what goes
// behind it: `__tallimoAnswer({"id": N, "behindEnd": true})`.
std::string behind_script(uint64_t id, std::string_view member, size_t from, std::string json_text);
std::string behind_end_script(uint64_t id);

// The reply channel of one page call (exposed for tests): answers on the main
// loop through `post`; with a deliverer, large answers and members sent ahead
// go by script (`delivered` numbers the scripts), the answer of a call that
// sent a member ahead too, its rejection included. What a call sends behind
// its answer goes once the page has run the answer's script, one script at a
// time, each once the page has run the one before.
app::Reply page_reply(Bridge::Post post, Bridge::Deliver deliver,
                      std::shared_ptr<std::atomic<uint64_t>> delivered, Bridge::Answer answer);
std::string err_envelope(std::string_view json_value);

// A member of an argument object, or null when absent.
const json::Node* member(const json::Node& object, std::string_view key);

}  // namespace tallo::platform
