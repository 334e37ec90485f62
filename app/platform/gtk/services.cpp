// The one table of service operations, where every operation of the grant
// that Tallimo offers gets its handler: the window's, the events' and the
// test hooks' are here, the dialogs' call into dialogs.cpp, and the
// updater's and the process's come from update_services.cpp. Operations of
// the grant missing from the table answer that Tallimo does not offer them.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "host.hpp"
#include "tallo/path_text.hpp"

#include "tallo/json.hpp"

namespace tallo::platform {

namespace {

std::string bool_json(bool b) { return b ? "true" : "false"; }

void toggle_maximize(GtkWindow* w) {
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
}

// A window move that follows the pointer, while its primary button is down.
void start_dragging(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  if (gdk == nullptr) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return;  // already released: nothing to drag
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
}

// test:hold: the command worker kept busy for as long as a test needs, so
// that the commands sent meanwhile stay queued behind it.
struct WorkerHold {
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
};

WorkerHold& worker_hold() {
  static WorkerHold hold;
  return hold;
}

// An operation done, with nothing to answer.
void reply_null(app::Reply& reply) { reply.resolve("null"); }

// The current window's own operations.
void add_window_services(ServiceTable& t, WindowHost& host) {
  GtkWindow* window = host.window();
  t["plugin:window|minimize"] = [=](const json::Node&, app::Reply reply) {
    gtk_window_iconify(window);
    reply_null(reply);
  };
  t["plugin:window|toggle_maximize"] = [=](const json::Node&, app::Reply reply) {
    toggle_maximize(window);
    reply_null(reply);
  };
  t["plugin:window|internal_toggle_maximize"] = t["plugin:window|toggle_maximize"];
  t["plugin:window|is_maximized"] = [=](const json::Node&, app::Reply reply) {
    reply.resolve(bool_json(gtk_window_is_maximized(window)));
  };
  t["plugin:window|close"] = [&host](const json::Node&, app::Reply reply) {
    reply_null(reply);
    host.request_close();
  };
  t["plugin:window|start_dragging"] = [=](const json::Node&, app::Reply reply) {
    start_dragging(window);
    reply_null(reply);
  };
}

// The events the page listens to ("tallimo://resize", "tallimo://drag-drop").
void add_event_services(ServiceTable& t, WindowHost& host) {
  t["plugin:event|listen"] = [&host](const json::Node& args, app::Reply reply) {
    const json::Node* event = json::find_member(args, "event");
    if (event == nullptr || !event->is_string()) return reply.reject("plugin:event|listen needs {event: a name}");
    reply.resolve(std::to_string(host.listen(event->text)));
  };
  t["plugin:event|unlisten"] = [&host](const json::Node& args, app::Reply reply) {
    const json::Node* id = json::find_member(args, "eventId");
    if (id == nullptr || id->kind != json::Node::Kind::UInt) return reply.reject("plugin:event|unlisten needs {eventId}");
    host.unlisten(id->uint_value);
    reply_null(reply);
  };
}

// The file choosers and message boxes.
void add_dialog_services(ServiceTable& t, WindowHost& host) {
  t["plugin:dialog|open"] = [&host](const json::Node& args, app::Reply reply) { dialog_open(host, args, reply); };
  t["plugin:dialog|save"] = [&host](const json::Node& args, app::Reply reply) { dialog_save(host, args, reply); };
  t["plugin:dialog|message"] = [&host](const json::Node& args, app::Reply reply) {
    dialog_message(host, args, reply);
  };
}

// The test hooks: the bridge allows them only with --automation.
void add_test_hooks(ServiceTable& t, WindowHost& host) {
  t["test:drop"] = [&host](const json::Node& args, app::Reply reply) {
    const json::Node* paths = json::find_member(args, "paths");
    if (paths == nullptr || !paths->is_array()) return reply.reject("test:drop needs {paths: [...]}");
    std::string uri_list;
    for (const json::Node& p : paths->items) {
      if (!p.is_string()) return reply.reject("test:drop needs {paths: [...]}");
      // In the page's text form: a name that is not UTF-8 is dropped by its bytes.
      const std::optional<std::string> path = path_text::unescape(p.text);
      if (!path) return reply.reject("test:drop: not a path: " + p.text);
      gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
      if (uri == nullptr) return reply.reject("test:drop: not an absolute path: " + p.text);
      uri_list += uri;
      uri_list += "\r\n";
      g_free(uri);
    }
    host.drop_uri_list(uri_list);
    reply_null(reply);
  };
  // A line from the page in the program's output: the page's console is not
  // written anywhere, WebKit keeps an ephemeral page's messages to itself.
  t["test:note"] = [](const json::Node& args, app::Reply reply) {
    const json::Node* text = json::find_member(args, "text");
    if (text == nullptr || !text->is_string()) return reply.reject("test:note needs {text: a string}");
    std::fprintf(stderr, "page: %s\n", text->text.c_str());
    reply_null(reply);
  };
  // {on: true} queues a job that holds the worker until {on: false}. A test
  // lets it go before it ends its WebDriver session: that close waits for the
  // worker, the main loop held, so the page could no longer let it go.
  t["test:hold"] = [&host](const json::Node& args, app::Reply reply) {
    const json::Node* on = json::find_member(args, "on");
    if (on == nullptr || on->kind != json::Node::Kind::Bool) return reply.reject("test:hold needs {on: true or false}");
    WorkerHold& hold = worker_hold();
    {
      std::lock_guard lock(hold.mutex);
      if (on->boolean == hold.held) return reply.reject(hold.held ? "test:hold: already held" : "test:hold: not held");
      hold.held = on->boolean;
    }
    if (on->boolean) {
      host.worker().submit([&hold] {
        std::unique_lock lock(hold.mutex);
        hold.released.wait(lock, [&hold] { return !hold.held; });
      });
    } else {
      hold.released.notify_all();
    }
    reply_null(reply);
  };
  // The view's repaints since the last ask: {frames, pixels}.
  t["test:paints"] = [&host](const json::Node&, app::Reply reply) {
    const PaintTally::Counts c = host.paints().take();
    reply.resolve("{\"frames\":" + std::to_string(c.frames) + ",\"pixels\":" + std::to_string(c.pixels) + "}");
  };
  t["test:dialog"] = [](const json::Node& args, app::Reply reply) {
    const json::Node* answers = json::find_member(args, "answers");
    if (answers == nullptr || !answers->is_array()) return reply.reject("test:dialog needs {answers: [...]}");
    queue_dialog_answers(*answers);
    reply_null(reply);
  };
}

}  // namespace

ServiceTable make_service_table(WindowHost& host) {
  ServiceTable t;
  add_window_services(t, host);
  add_event_services(t, host);
  add_dialog_services(t, host);
  host.updates().add_to(t);  // the process and self-update
  add_test_hooks(t, host);
  return t;
}

}  // namespace tallo::platform
