#include "bridge.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <variant>
#include <vector>

namespace tallo::platform {

namespace {

bool is_command(std::string_view name) {
  return std::find(std::begin(app::kCommandNames), std::end(app::kCommandNames), name) !=
         std::end(app::kCommandNames);
}

}  // namespace

std::string not_offered_text(std::string_view operation) {
  return std::string(operation) + " is not offered by Tallimo";
}

Bridge::Bridge(const app::Grant& grant, std::string_view window_label, app::StateStore& store,
               CommandWorker& worker, Post post_to_main, bool automation)
    : grant_(grant),
      window_label_(window_label),
      store_(store),
      worker_(worker),
      post_(std::move(post_to_main)),
      automation_(automation) {}

namespace {

// What goes behind one call's answer (see THE PROTOCOL in bridge.hpp): held
// until the page has run the answer's script, then sent a script at a time,
// each once the page has run the one before. Touched on the main loop only.
class Trail : public std::enable_shared_from_this<Trail> {
 public:
  explicit Trail(Bridge::Deliver deliver) : deliver_(std::move(deliver)) {}

  // The page has run the answer's script: the parts may go.
  void answered() {
    answered_ = true;
    pump();
  }
  void add(std::string script) {
    waiting_.push_back(std::move(script));
    pump();
  }

 private:
  // Sends the next part when the page is ready for it. The part in the page
  // holds the trail until run, so that the parts still waiting go after it
  // even once the call is over.
  void pump() {
    if (!answered_ || running_ || waiting_.empty()) return;
    running_ = true;
    std::string script = std::move(waiting_.front());
    waiting_.pop_front();
    deliver_(std::move(script), [self = shared_from_this()] {
      self->running_ = false;
      self->pump();
    });
  }

  Bridge::Deliver deliver_;
  bool answered_ = false;  // the page has run the answer's script
  bool running_ = false;   // a part is in the page, not yet run
  std::deque<std::string> waiting_;
};

// The routing of one call's reply, shared by the reply's sinks, which any
// thread may call: whichever thread answers, the page hears it on the main
// loop, after whatever went ahead of it.
class PageRoute : public std::enable_shared_from_this<PageRoute> {
 public:
  PageRoute(Bridge::Post post, Bridge::Deliver deliver, std::shared_ptr<std::atomic<uint64_t>> delivered,
            Bridge::Answer answer)
      : post_(std::move(post)),
        deliver_(std::move(deliver)),
        delivered_(std::move(delivered)),
        answer_(std::move(answer)),
        trail_(std::make_shared<Trail>(deliver_)) {}

  bool delivers() const { return static_cast<bool>(deliver_); }

  // The answer goes by script when large, or when a member went ahead of it.
  void resolve(std::string json) {
    auto trail = trail_;
    if (deliver_ && (json.size() >= Bridge::kScriptAnswerBytes || script_id_.load() != 0)) {
      const uint64_t id = id_of_call();
      // The slices go as made, the rest as the answer.
      scripts_in_slices(answer_head(id), "okItems", "ok", std::move(json), [&](std::string script, bool last) {
        if (last) {
          by_script(id, std::move(script), [trail] { trail->answered(); });
        } else {
          send_now(std::move(script));
        }
      });
      return;
    }
    post_([self = shared_from_this(), trail, env = ok_envelope(std::move(json))]() mutable {
      self->answer_(std::move(env));
      trail->answered();
    });
  }

  // A rejection goes by script when a member went ahead, so that the page
  // lets the member go.
  void reject(std::string json, app::StoreAfter after) {
    if (const uint64_t id = script_id_.load(); id != 0) {
      by_script(id, script_rejection(id, json, after), nullptr);
      return;
    }
    post_([self = shared_from_this(), env = err_envelope(json, after)]() mutable { self->answer_(std::move(env)); });
  }

  void send_ahead(std::string_view member, std::string json) {
    // Each script goes as made: the page reads a slice while the next is made.
    scripts_in_slices(ahead_head(id_of_call(), member), "items", "value", std::move(json),
                      [this](std::string script, bool) { send_now(std::move(script)); });
  }

  void send_behind(std::string script) {
    post_([trail = trail_, script = std::move(script)]() mutable { trail->add(std::move(script)); });
  }

  // The id of the call's scripts, given by the first of them.
  uint64_t id_of_call() {
    uint64_t id = script_id_.load();
    if (id == 0) {
      id = ++*delivered_;
      script_id_.store(id);
    }
    return id;
  }

 private:
  // Runs a script in the page that nothing waits for, after what went before.
  void send_now(std::string script) {
    post_([deliver = deliver_, script = std::move(script)]() mutable { deliver(std::move(script), nullptr); });
  }

  // Runs the answer's script in the page, then answers the call {"via": id}.
  void by_script(uint64_t id, std::string script, std::function<void()> evaluated) {
    post_([self = shared_from_this(), id, script = std::move(script), evaluated = std::move(evaluated)]() mutable {
      self->deliver_(std::move(script), std::move(evaluated));
      self->answer_("{\"via\":" + std::to_string(id) + "}");
    });
  }

  Bridge::Post post_;
  Bridge::Deliver deliver_;
  std::shared_ptr<std::atomic<uint64_t>> delivered_;
  Bridge::Answer answer_;
  std::atomic<uint64_t> script_id_{0};
  std::shared_ptr<Trail> trail_;
};

}  // namespace

app::Reply page_reply(Bridge::Post post, Bridge::Deliver deliver,
                      std::shared_ptr<std::atomic<uint64_t>> delivered, Bridge::Answer answer) {
  auto route = std::make_shared<PageRoute>(std::move(post), std::move(deliver), std::move(delivered),
                                           std::move(answer));
  app::Reply reply([route](std::string json) { route->resolve(std::move(json)); },
                   [route](std::string json, app::StoreAfter after) { route->reject(std::move(json), after); });
  if (route->delivers()) {
    reply.set_ahead([route](std::string_view member, std::string json) { route->send_ahead(member, std::move(json)); });
    reply.set_behind(
        [route](std::string_view member, size_t from, std::string json) {
          route->send_behind(behind_script(route->id_of_call(), member, from, std::move(json)));
        },
        [route] { route->send_behind(behind_end_script(route->id_of_call())); });
  }
  return reply;
}

app::Reply Bridge::reply_to(Answer answer) { return page_reply(post_, deliver_, delivered_, std::move(answer)); }

namespace {

// A message's command and arguments: {cmd: a string, args: an object when
// given}. The rejection's text when it is anything else.
struct Message {
  std::string name;
  json::Node args;
};
std::variant<Message, std::string> read_message(std::string_view text) {
  json::Node request;
  try {
    request = json::parse(text);
  } catch (const json::Error& e) {
    return std::string("invalid message: ") + e.what();
  }
  // A key given twice anywhere makes the message ambiguous: refused whole,
  // so that no lookup below meets one. Told in French, as a rules file with
  // a key given twice is.
  if (const std::string* twice = json::repeated_key(request)) {
    return "message refusé : la clé « " + *twice + " » y figure deux fois.";
  }
  const json::Node* cmd = json::find_member(request, "cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::string("invalid message: \"cmd\" must be a string");
  Message message{cmd->text, {}};
  message.args.kind = json::Node::Kind::Object;
  if (const json::Node* a = json::find_member(request, "args"); a != nullptr) message.args = *a;
  return message;
}

}  // namespace

void Bridge::handle(std::string_view message, app::Origin origin, Answer answer) {
  app::Reply reply = reply_to(std::move(answer));
  // Only our own page talks to the back end: every call of a page of any
  // other origin that got into the window (through a fault of the navigation
  // lock) is refused, the commands too, and none of them runs.
  if (origin != app::Origin::Local) {
    reply.reject(std::string(kForeignPageText));
    return;
  }
  std::variant<Message, std::string> read = read_message(message);
  if (std::string* refusal = std::get_if<std::string>(&read)) {
    reply.reject(*refusal);
    return;
  }
  Message& m = std::get<Message>(read);
  if (is_command(m.name)) {
    run_command(m.name, std::move(m.args), std::move(reply));
  } else {
    run_service(m.name, m.args, origin, std::move(reply));
  }
}

// A command, on the command worker in arrival order (unless a test planned
// its failure).
void Bridge::run_command(const std::string& name, json::Node args, app::Reply reply) {
  if (auto it = planned_failures_.find(name); it != planned_failures_.end()) {
    std::string text = std::move(it->second);
    planned_failures_.erase(it);
    reply.reject(text);
    return;
  }
  auto call = std::make_shared<app::Call>();
  call->name = name;
  call->args = std::move(args);
  call->reply = std::move(reply);
  app::StateStore& store = store_;
  worker_.submit([call, &store] { app::invoke_dispatcher(*call, store); });
}

// A service operation the window's grant allows, or a test hook under
// --automation; refused otherwise.
void Bridge::run_service(const std::string& name, const json::Node& args, app::Origin origin, app::Reply reply) {
  const bool test_hook = name.starts_with("test:");
  if (test_hook ? !automation_ : !app::allowed(grant_, name, window_label_, origin)) {
    if (test_hook || name.starts_with("plugin:")) {
      reply.reject(app::refusal_text(name));
    } else {
      reply.reject(app::command_not_found_text(name));
    }
    return;
  }
  if (name == "test:fail") {
    handle_test_fail(args, std::move(reply));
    return;
  }
  auto it = services_.find(name);
  if (it == services_.end()) {
    reply.reject(not_offered_text(name));
    return;
  }
  it->second(args, std::move(reply));
}

void Bridge::handle_test_fail(const json::Node& args, app::Reply reply) {
  const json::Node* cmd = json::find_member(args, "cmd");
  const json::Node* text = json::find_member(args, "text");
  if (cmd == nullptr || !cmd->is_string() || !is_command(cmd->text) || text == nullptr || !text->is_string()) {
    reply.reject("test:fail needs {cmd: a command name, text: a string}");
    return;
  }
  planned_failures_[cmd->text] = text->text;
  reply.resolve("null");
}

}  // namespace tallo::platform
