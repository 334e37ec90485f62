#pragma once
// The back-end half of the page bridge; its page half is ui/src/bridge.js. The
// protocol between them is written here, once.
//
// THE PROTOCOL
//
// Calls. Every message of the page is one JSON object {cmd, args}: `cmd`
// names one of the 23 commands, which run on the command worker in arrival
// order, or a service operation "plugin:FAMILY|OPERATION", checked against the
// window's grant and answered by its handler in the service table. With
// --automation the test hooks ("test:...") are allowed too. A page of any
// other origin is refused, every call of it.
//
// Answers. Every call is answered once, on the window's main loop, as the
// reply to its message:
//   {"ok": value}    the call's value;
//   {"err": text}    its rejection, a string; with "untouched": true beside
//                    it when the command was refused before any of its
//                    writes (the store is as it was), which is said of no
//                    other failure;
//   {"via": N}       the answer went by script N (below): the page takes it
//                    with __tallimoTake(N), which waits for the script if it
//                    has not run yet.
// Events go the other way at any time, __tallimoEvent(name, payload).
//
// Scripts. With a deliverer, what is large goes as scripts the window runs in
// the page, each `__tallimoAnswer(envelope)`, all of one call numbered by one
// id N (given by the first of them). In the order the page gets them:
//   1. members ahead, {"id": N, "ahead": name, "value": v}, any number, while
//      the back end still works on the rest (a session while it is matched);
//      nobody waits for them; the page keeps them under N;
//   2. the answer, {"id": N, "ok": value} or {"id": N, "err": text} (marked
//      "untouched" as above), then the reply {"via": N}. An answer goes so when it is kScriptAnswerBytes or
//      more, or when a member went ahead of it (rejection included), so that
//      the page puts the members back into the value (or lets them go);
//   Slices. A list of more than kSliceBytes within a member ahead or an
//      answer (reached from its root through objects only: a session's
//      operations, a result's results) goes before it, a slice of its items a
//      script, {"id": N, "ahead": name, "items": [...], "at": [keys]} or
//      {"id": N, "okItems": [...], "at": [keys]}, in order, and stands empty
//      in the value or answer that follows; the page puts the items back
//      where `at` leads. The window hands the page thirty scripts of 2 Mo
//      three times as fast as one of 60 Mo, and the page reads each slice
//      while the back end still makes the next;
//   3. parts behind, {"id": N, "behind": name, "from": K, "text": "[…]"}
//      (items K.. of member `name`, as the text of a JSON array, parsed by the
//      page when it needs them), then {"id": N, "behindEnd": true}. Only an
//      answer that is an object with members ahead gets them on the page
//      (behindOf(answer)); the others' are ignored.
// Who waits for what: the first part behind waits until the page has run the
// answer's script, and each next part until the page has run the one before:
// sent at once, they would reach the page while it reads the answer and draws
// the session, and hold both back. Nothing waits for a member ahead. The page
// waits for the answer's script only once it has the reply {"via": N}.
//
// No GTK here: the window host supplies the main loop's poster, the deliverer
// of scripts and the service handlers.
#include <atomic>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "answer_scripts.hpp"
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
  // With a deliverer, large answers, members ahead and parts behind go by
  // script (see THE PROTOCOL above): the page's engine reads a script's
  // literal as it reads JSON, while a reply's text is first made a string of
  // the window's own engine and then copied again for the page (at 100 000
  // operations, a second and some 200 Mo held by the window).
  void set_deliverer(Deliver deliver) { deliver_ = std::move(deliver); }
  static constexpr size_t kScriptAnswerBytes = 256 * 1024;
  static constexpr size_t kSliceBytes = platform::kSliceBytes;
  bool automation() const { return automation_; }

  // One message from the page whose origin is `origin`. Runs on the main loop.
  void handle(std::string_view message, app::Origin origin, Answer answer);

 private:
  app::Reply reply_to(Answer answer);
  void run_command(const std::string& name, json::Node args, app::Reply reply);
  void run_service(const std::string& name, const json::Node& args, app::Origin origin, app::Reply reply);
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

// The reply channel of one page call (exposed for tests): answers on the main
// loop through `post`, by script through `deliver` when there is one
// (`delivered` numbers the calls' scripts), in the order and with the waits
// of THE PROTOCOL above.
app::Reply page_reply(Bridge::Post post, Bridge::Deliver deliver,
                      std::shared_ptr<std::atomic<uint64_t>> delivered, Bridge::Answer answer);

}  // namespace tallo::platform
