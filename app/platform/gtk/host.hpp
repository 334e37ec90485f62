#pragma once
// The window host: one frameless GTK window holding one WebKit web view that
// shows the embedded front end from our own scheme, with the page bridge,
// the navigation lock, file drops and events to the page. The host builds
// and wires its rooms; each job is in a room of its own (see the members).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "../assets.hpp"
#include "../bridge.hpp"
#include "../update_services.hpp"
#include "closing.hpp"
#include "drop.hpp"
#include "paint_tally.hpp"
#include "policies.hpp"
#include "probes.hpp"
#include "recovery.hpp"
#include "scheme.hpp"
#include "tallo/app/config.hpp"
#include "tallo/app/dispatch.hpp"

namespace tallo::platform {

struct HostOptions {
  bool automation = false;  // let WebKitWebDriver drive the window; allow the test hooks
};

class WindowHost {
 public:
  // `probes`: the machine's answers, asked by main before the window is made;
  // `signals`: the end signals, caught by main until the page's processes
  // have ended, the first of which closes the window.
  WindowHost(const app::AppConfig& config, const AssetSet& assets, app::StateStore& store, CommandWorker& worker,
             const MachineProbes& probes, HostOptions options, const EndSignals& signals);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Shows the window and starts loading the page.
  void show();

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  Bridge& bridge() { return *bridge_; }
  CommandWorker& worker() { return worker_; }
  app::StateStore& store() { return store_; }
  UpdateServices& updates() { return *updates_; }
  PaintTally& paints() { return paints_; }
  const app::AppConfig& config() const { return config_; }

  // The close request: the close-time backup runs (after the commands already
  // queued), then the window closes and the main loop ends. Idempotent.
  void request_close();

  // Sends an event to the page when it listens to it. `payload` is JSON text.
  void emit(std::string_view event, std::string_view payload);
  // Event listening from the page (plugin:event|listen / unlisten).
  uint64_t listen(std::string event);
  void unlisten(uint64_t id);

  // A drop of the files of a URI list (text/uri-list): the page hears one
  // "enter" then one "drop" carrying every local path.
  void drop_uri_list(std::string_view uri_list);

  // Runs `f` on the main loop; callable from any thread.
  static void post_to_main(std::function<void()> f);

 private:
  // Construction, in this order (host.cpp; make_bridge in page_bridge.cpp).
  void make_bridge();             // the bridge and how it reaches the page
  void recount_stale_sessions();  // the worker's idle work, and its news to the page
  void make_view(bool sandbox);   // the web context, the page's channel to us, the web view
  void make_window();             // the frameless window in the page's base colour
  void choose_compositing_mode(const std::string& renderer);  // from the OpenGL probe, before the view is realised
  void connect_signals(const EndSignals& end_signals);  // the page's life, the rooms' own, the window's size

  // The page's channel to us (page_bridge.cpp).
  void open_message_channel();
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void deliver(std::string script, std::function<void()> evaluated);

  // The page's life, told to each room that follows it (host.cpp).
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  // The window's size, told to the page (events.cpp).
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  void emit_resize();

  const app::AppConfig& config_;
  const AssetSet& assets_;
  app::StateStore& store_;
  CommandWorker& worker_;
  HostOptions options_;

  // The rooms, each with one job (its own file).
  NavigationLock lock_;      // policies.cpp: where the view may go
  AppScheme scheme_;         // scheme.cpp: our pages, from memory
  CloseSequence close_;      // closing.cpp: the close, backup first
  PageRecovery recovery_;    // recovery.cpp: the page after its process ended
  FileDrop drop_;            // drop.cpp: files dropped on the window
  PaintTally paints_;        // paint_tally.cpp: the view's repaints, for the tests

  std::unique_ptr<Bridge> bridge_;

  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  std::map<uint64_t, std::string> listeners_;
  uint64_t next_listener_ = 1;
  int last_width_ = 0, last_height_ = 0;
  bool last_maximized_ = false;

  // Last, so that it goes first: a transfer under way is stopped and its
  // thread joined before the rest of the host is taken down.
  std::unique_ptr<UpdateServices> updates_;
};

// The table of service operations the page may call (within the grant). One
// place wires every service: window, events, dialogs, process, updater, and
// the test hooks.
ServiceTable make_service_table(WindowHost& host);

// Dialog services (dialogs.cpp).
void dialog_open(WindowHost& host, const json::Node& args, app::Reply reply);
void dialog_save(WindowHost& host, const json::Node& args, app::Reply reply);
void dialog_message(WindowHost& host, const json::Node& args, app::Reply reply);
// test:dialog: answers (null, a path, or a list of paths) that the next
// open/save calls take instead of showing a chooser.
void queue_dialog_answers(const json::Node& answers);

}  // namespace tallo::platform
