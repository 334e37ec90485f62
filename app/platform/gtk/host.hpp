#pragma once
// The window host: one frameless GTK window holding one WebKit web view that
// shows the embedded front end from our own scheme, with the page bridge,
// the navigation lock, file drops and events to the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../assets.hpp"
#include "../bridge.hpp"
#include "../update_services.hpp"
#include "tallo/app/config.hpp"
#include "tallo/app/dispatch.hpp"

namespace tallo::platform {

struct HostOptions {
  bool automation = false;  // let WebKitWebDriver drive the window; allow the test hooks
};

class WindowHost {
 public:
  WindowHost(const app::AppConfig& config, const AssetSet& assets, app::StateStore& store, CommandWorker& worker,
             HostOptions options);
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
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_end_signal(gpointer watch);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint info,
                           guint time, gpointer self);

  bool is_own_uri(std::string_view uri) const;
  // Our own page is what the view shows (the bridge answers nothing else).
  bool own_page_shown() const;
  // Display: compositing chosen from the OpenGL renderer, and a page
  // process that ends taken back up.
  void choose_compositing_mode();
  void restart_page();
  void show_display_failed_dialog();
  void destroy_window();
  void end_once_page_has_answers();
  void wait_for_close_backup();
  void watch_end_signals();
  void stop_watching_end_signals();
  void emit_drag(std::string_view type, const std::vector<std::string>& paths);
  void emit_resize();

  const app::AppConfig& config_;
  const AssetSet& assets_;
  app::StateStore& store_;
  CommandWorker& worker_;
  HostOptions options_;
  std::string own_prefix_;  // origin + "/"
  std::unique_ptr<Bridge> bridge_;

  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  // Set once our page has been committed: from then on the view may go
  // nowhere but our own origin.
  bool first_page_shown_ = false;
  bool committed_own_ = false;  // the page committed last is ours
  bool closing_ = false;
  bool destroyed_ = false;
  bool page_running_ = false;  // the page's process is up (not ended since its last load)
  // SIGTERM, SIGINT and SIGHUP, each watched on the main loop until the
  // first of them comes.
  struct EndSignal {
    WindowHost* host;
    int number;
    const char* name;
    bool watched;  // false: ignored since the program started
    guint source;
  };
  std::array<EndSignal, 3> end_signals_{};
  // Set by the worker once the close request's backup is written (or there
  // was no store to back up).
  std::mutex close_mutex_;
  std::condition_variable close_backed_up_;
  bool backed_up_ = false;
  // The last round trip to the page before the program ends, and its bound.
  GCancellable* close_wait_ = nullptr;
  guint close_wait_source_ = 0;
  std::map<uint64_t, std::string> listeners_;
  uint64_t next_listener_ = 1;
  int last_width_ = 0, last_height_ = 0;
  bool last_maximized_ = false;

  // When the page's process last ended (g_get_monotonic_time), 0 never; a
  // second end within a minute is not taken back up again.
  gint64 page_ended_at_ = 0;
  WebKitUserScript* restart_script_ = nullptr;  // only during the reload after an end

  // Drag of files over the web view, taken at the GTK level.
  bool drag_entered_ = false;
  bool drag_dropping_ = false;
  guint drag_leave_source_ = 0;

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
