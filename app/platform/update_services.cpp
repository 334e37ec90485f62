#include "update_services.hpp"

#include "process.hpp"

namespace tallo::platform {

UpdateServices::UpdateServices(UpdaterConfig config, std::function<void()> close_window)
    : service_(std::move(config)), close_window_(std::move(close_window)) {}

UpdateServices::~UpdateServices() {
  service_.cancel();
  worker_.stop();
}

namespace {

// The `rid` that a check answered, or a rejection naming the operation.
bool read_rid(const json::Node& args, std::string_view operation, uint64_t& rid, app::Reply& reply) {
  const json::Node* n = json::find_member(args, "rid");
  if (n == nullptr || n->kind != json::Node::Kind::UInt) {
    reply.reject(std::string(operation) + " needs {rid: the number a check answered}");
    return false;
  }
  rid = n->uint_value;
  return true;
}

}  // namespace

void UpdateServices::add_to(ServiceTable& table) {
  // Runs `op` on the update thread and answers its JSON, or its failure's text.
  auto off_loop = [this](app::Reply reply, std::function<std::string()> op) {
    worker_.submit([reply, op = std::move(op)]() mutable {
      try {
        reply.resolve(op());
      } catch (const UpdateError& e) {
        reply.reject(e.what());
      }
    });
  };
  table["plugin:updater|check"] = [this, off_loop](const json::Node&, app::Reply reply) {
    off_loop(std::move(reply), [this] { return service_.check(); });
  };
  using Step = std::string (UpdaterService::*)(uint64_t);
  for (auto [name, step] : {std::pair<const char*, Step>{"plugin:updater|download", &UpdaterService::download},
                            {"plugin:updater|install", &UpdaterService::install},
                            {"plugin:updater|download_and_install", &UpdaterService::download_and_install}}) {
    table[name] = [this, off_loop, name, step](const json::Node& args, app::Reply reply) {
      uint64_t rid = 0;
      if (!read_rid(args, name, rid, reply)) return;
      off_loop(std::move(reply), [this, step, rid] { return (service_.*step)(rid); });
    };
  }
  table["plugin:process|restart"] = [this](const json::Node&, app::Reply reply) {
    // The window closes as usual (the close-time backup runs); main starts
    // the program again once the window is gone.
    request_restart();
    reply.resolve("null");
    close_window_();
  };
}

}  // namespace tallo::platform
