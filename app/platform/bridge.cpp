#include "bridge.hpp"

#include <algorithm>
#include <memory>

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

std::string not_available_yet_text(std::string_view operation) {
  return std::string(operation) + " is not available yet";
}

namespace {

// Appends JSON text with every character above U+00FF written as its escape
// (a pair of them beyond U+FFFF). Such characters stand only inside strings.
// Bytes that are not UTF-8 are copied as they are.
void append_latin1(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&](uint32_t unit) {
    const char e[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15]};
    out.append(e, 6);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Runs of ASCII, the bulk of an answer, are copied whole.
    const auto* run = p;
    while (p < end && *p < 0x80) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    const unsigned char lead = *p;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra == 0 || end - p <= extra) {
      out += static_cast<char>(*p++);
      continue;
    }
    uint32_t cp = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    if (cp <= 0xFF) {
      out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(extra + 1));
    } else if (cp < 0x10000) {
      escape(cp);
    } else {
      cp -= 0x10000;
      escape(0xD800 + (cp >> 10));
      escape(0xDC00 + (cp & 0x3FF));
    }
    p += extra + 1;
  }
}

}  // namespace

// WebKit holds a text whose characters are all Latin-1 in one byte each, and
// any other text in two: written so, the answer of a large session (100 Mo)
// takes half the memory in the window's process and in the page's, where
// its strings stay as long as the session is shown.
std::string ok_envelope(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 64 + 8);
  out += "{\"ok\":";
  append_latin1(out, json_text);
  out += '}';
  return out;
}

std::string script_answer(uint64_t id, std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 64 + 64);
  out += "__tallimoAnswer({\"id\":";
  out += std::to_string(id);
  out += ",\"ok\":";
  append_latin1(out, json_text);
  out += "})";
  return out;
}

std::string err_envelope(std::string_view json_value) {
  std::string out = "{\"err\":";
  out += json_value;
  out += '}';
  return out;
}

const json::Node* member(const json::Node& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (const auto& [k, v] : object.members) {
    if (k == key) return &v;
  }
  return nullptr;
}

Bridge::Bridge(const app::Grant& grant, std::string_view window_label, app::StateStore& store,
               CommandWorker& worker, Post post_to_main, bool automation)
    : grant_(grant),
      window_label_(window_label),
      store_(store),
      worker_(worker),
      post_(std::move(post_to_main)),
      automation_(automation) {}

app::Reply Bridge::reply_to(Answer answer) {
  // Both sinks share the answer; whichever thread answers, the page hears it
  // on the main loop.
  auto shared = std::make_shared<Answer>(std::move(answer));
  Post post = post_;
  Deliver deliver = deliver_;
  auto delivered = delivered_;
  return app::Reply(
      [shared, post, deliver, delivered](std::string json) {
        if (deliver && json.size() >= kScriptAnswerBytes) {
          const uint64_t id = ++*delivered;
          std::string script = script_answer(id, json);
          std::string().swap(json);
          post([shared, deliver, id, script = std::move(script)]() mutable {
            deliver(std::move(script));
            (*shared)("{\"via\":" + std::to_string(id) + "}");
          });
          return;
        }
        post([shared, env = ok_envelope(json)]() mutable { (*shared)(std::move(env)); });
      },
      [shared, post](std::string json) {
        post([shared, env = err_envelope(json)]() mutable { (*shared)(std::move(env)); });
      });
}

void Bridge::handle(std::string_view message, app::Origin origin, Answer answer) {
  app::Reply reply = reply_to(std::move(answer));
  // Only our own page talks to the back end: a page of any other origin that
  // got into the window (through a fault of the navigation lock) is not
  // answered at all, not even the commands.
  if (origin != app::Origin::Local) {
    reply.reject(std::string(kForeignPageText));
    return;
  }
  json::Node request;
  try {
    request = json::parse(message);
  } catch (const json::Error& e) {
    reply.reject(std::string("invalid message: ") + e.what());
    return;
  }
  const json::Node* cmd = member(request, "cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    reply.reject("invalid message: \"cmd\" must be a string");
    return;
  }
  json::Node args;
  args.kind = json::Node::Kind::Object;
  if (const json::Node* a = member(request, "args"); a != nullptr) args = *a;
  const std::string& name = cmd->text;

  if (is_command(name)) {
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
    return;
  }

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
  const json::Node* cmd = member(args, "cmd");
  const json::Node* text = member(args, "text");
  if (cmd == nullptr || !cmd->is_string() || !is_command(cmd->text) || text == nullptr || !text->is_string()) {
    reply.reject("test:fail needs {cmd: a command name, text: a string}");
    return;
  }
  planned_failures_[cmd->text] = text->text;
  reply.resolve("null");
}

}  // namespace tallo::platform
