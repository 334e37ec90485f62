#include "host.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <epoxy/gl.h>
#include <glib-unix.h>
#include <signal.h>

#include "platform/process.hpp"
#include "platform/render_policy.hpp"
#include "tallo/app/grant.hpp"
#include "tallo/app/state.hpp"
#include "tallo/json.hpp"
#include "tallo/path_text.hpp"
#include "tallo/store.hpp"

namespace tallo::platform {

namespace {

constexpr const char* kMessageHandler = "tallimo";
constexpr const char* kUriListTarget = "text/uri-list";

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::vector<std::string> paths_of_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  std::string copy(text);
  gchar** uris = g_uri_list_extract_uris(copy.c_str());
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    // Only local files have a path the commands can open.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

bool offers_uri_list(GdkDragContext* ctx) {
  GdkAtom wanted = gdk_atom_intern_static_string(kUriListTarget);
  for (GList* t = gdk_drag_context_list_targets(ctx); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
  }
  return false;
}

// Editing entries stay in the context menu; everything that would navigate,
// reload, open or inspect is removed.
bool keeps_menu_item(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i != nullptr; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (!webkit_context_menu_item_is_separator(item) &&
        !keeps_menu_item(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  bool any = false;
  for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
    if (!webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(i->data))) any = true;
  }
  return any ? FALSE : TRUE;  // TRUE: no menu at all
}

// The zoom keys and Ctrl+wheel do nothing: the page stays at 100 %.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

WebKitWebView* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void finish_response(WebKitURISchemeRequest* request, const Response& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  // WebKit needs the type set both ways: without the call the page is taken
  // for a download, without the header nosniff drops the stylesheet.
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct DelayedResponse {
  WebKitURISchemeRequest* request;
  Response response;
};

// Whether bubblewrap can make the namespaces WebKit's web-process sandbox
// needs here: some containers and hardened kernels refuse user namespaces,
// and a sandbox that cannot start leaves the window blank. Asked once, at
// start, with the same kind of confinement WebKit asks for, through the
// bubblewrap WebKit itself runs.
bool bubblewrap_runs() {
  const char* argv[] = {"/usr/bin/bwrap", "--unshare-all", "--unshare-user", "--die-with-parent", "--new-session",
                        "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "true", nullptr};
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (error != nullptr) g_error_free(error);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// The web context: ephemeral, so that WebKit keeps no cache, cookie or
// storage on disk. The page keeps none of its own; left to its defaults,
// WebKit would write under ~/.cache and ~/.local/share in folders named
// after the program, which is the name of our data folder. The page
// process runs in WebKit's sandbox wherever bubblewrap works.
WebKitWebContext* make_web_context() {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  if (bubblewrap_runs()) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else {
    std::fprintf(stderr, "tallimo: bubblewrap cannot run here; the page runs without WebKit's sandbox\n");
  }
  return context;
}

}  // namespace

void WindowHost::post_to_main(std::function<void()> f) {
  auto* job = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

WindowHost::WindowHost(const app::AppConfig& config, const AssetSet& assets, app::StateStore& store,
                       CommandWorker& worker, HostOptions options)
    : config_(config),
      assets_(assets),
      store_(store),
      worker_(worker),
      options_(options),
      own_prefix_(std::string(config.origin) + "/") {
  bridge_ = std::make_unique<Bridge>(app::main_window_grant(), config.main_window.label, store, worker,
                                     &WindowHost::post_to_main, options.automation);
  // Only our own page is answered: a page of another origin that got into the
  // window is given nothing.
  bridge_->set_deliverer([this](std::string script, std::function<void()> evaluated) {
    if (!own_page_shown()) {
      if (evaluated) evaluated();
      return;
    }
    if (!evaluated) {
      webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
      return;
    }
    auto* then = new std::function<void()>(std::move(evaluated));
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            g_object_unref(value);
          }
          if (error != nullptr) g_error_free(error);  // a page gone or reloaded: the script never ran
          (*done)();
        },
        then);
  });
  updates_ = std::make_unique<UpdateServices>(
      updater_config(std::string(app::app_version()), executable_path(), options.automation),
      [this] { request_close(); });
  // Sessions whose counts a change made stale are counted again between the
  // commands; once the last one is stored the page is told, and shows them.
  worker_.set_idle_work([this] {
    app::AppState* state = store_.try_get();
    if (state == nullptr) return false;
    app::release_retired(*state);
    const app::Recount step = app::recount_stale_step(*state);
    if (step == app::Recount::Last) post_to_main([this] { emit("tallimo://counts", "null"); });
    return step == app::Recount::More;
  });

  context_ = make_web_context();
  webkit_web_context_register_uri_scheme(context_, std::string(config.scheme).c_str(), &on_scheme_request, this,
                                         nullptr);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       // WebDriver matches its browserName capability against this name.
                       webkit_application_info_set_name(info, "Tallimo");
                       webkit_application_info_set_version(info, 0, 1, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) {
                                          return static_cast<WindowHost*>(s)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", options.automation, nullptr));
  g_object_ref_sink(view_);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (options.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  const auto& bg = config.main_window.background;
  GdkRGBA rgba{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  webkit_web_view_set_background_color(view_, &rgba);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(&on_create), nullptr);
  g_signal_connect(view_, "close", G_CALLBACK(&on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
  g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&on_zoom_changed), nullptr);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(&on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&on_drag_data), this);

  const app::WindowConfig& wc = config.main_window;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref(window_);
  gtk_window_set_title(window_, std::string(config.product_name).c_str());
  gtk_window_set_default_size(window_, wc.width, wc.height);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window_, wc.decorated ? TRUE : FALSE);
  gtk_window_set_icon_name(window_, "tallimo");
  // The window paints the page's base colour too, so nothing white shows
  // before the web view's first frame.
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", bg[0], bg[1], bg[2]);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  if (wc.maximized) gtk_window_maximize(window_);
  choose_compositing_mode();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete_event), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(&on_size_allocate), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  bridge_->set_services(make_service_table(*this));
  watch_end_signals();
}

WindowHost::~WindowHost() {
  stop_watching_end_signals();
  if (drag_leave_source_ != 0) g_source_remove(drag_leave_source_);
  if (close_wait_source_ != 0) g_source_remove(close_wait_source_);
  if (close_wait_ != nullptr) {
    g_cancellable_cancel(close_wait_);
    g_object_unref(close_wait_);
  }
  if (restart_script_ != nullptr) webkit_user_script_unref(restart_script_);
  for (gpointer object : {static_cast<gpointer>(window_), static_cast<gpointer>(view_),
                          static_cast<gpointer>(content_), static_cast<gpointer>(context_)}) {
    if (object == nullptr) continue;
    g_signal_handlers_disconnect_by_data(object, this);
    g_object_unref(object);
  }
}

void WindowHost::show() {
  const std::string uri = std::string(config_.origin) + std::string(config_.main_window.page);
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

bool WindowHost::is_own_uri(std::string_view uri) const {
  return uri == config_.origin || uri.starts_with(own_prefix_);
}

void WindowHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !self->is_own_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not Tallimo's own origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  Response r = serve(self->assets_, path != nullptr ? path : "", self->config_.policy, self->config_.origin);

  // Test seam (automation only): hold the page back so the window's own
  // background can be seen before the page paints.
  if (self->options_.automation && r.content_type == "text/html") {
    if (const char* delay = std::getenv("TALLIMO_TEST_PAGE_DELAY_MS"); delay != nullptr && std::atoi(delay) > 0) {
      auto* later = new DelayedResponse{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(r)};
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(std::atoi(delay)),
          [](gpointer p) -> gboolean {
            auto* d = static_cast<DelayedResponse*>(p);
            finish_response(d->request, d->response);
            return G_SOURCE_REMOVE;
          },
          later,
          [](gpointer p) {
            auto* d = static_cast<DelayedResponse*>(p);
            g_object_unref(d->request);
            delete d;
          });
      return;
    }
  }
  finish_response(request, r);
}

gboolean WindowHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  const app::Origin origin = self->own_page_shown() ? app::Origin::Local : app::Origin::Remote;

  webkit_script_message_reply_ref(reply);
  auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  self->bridge_->handle(text, origin, [reply, js](std::string envelope) {
    JSCValue* answer = jsc_value_new_string(js, envelope.c_str());
    // The script's copy is what goes to the page: the text (100 Mo for a large
    // session) goes before the message that carries it is made.
    std::string().swap(envelope);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  return TRUE;
}

gboolean WindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The view never leaves its own origin. Until our page is first shown,
      // the blank page the view (or WebDriver) starts from may load too.
      if (uri != nullptr &&
          (self->is_own_uri(uri) || (!self->first_page_shown_ && std::strcmp(uri, "about:blank") == 0))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing is ever downloaded.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void WindowHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->page_running_ = true;
    const char* uri = webkit_web_view_get_uri(view);
    self->committed_own_ = uri != nullptr && self->is_own_uri(uri);
    if (self->committed_own_) self->first_page_shown_ = true;
  } else if (event == WEBKIT_LOAD_FINISHED && self->restart_script_ != nullptr) {
    // The restart note served the reloaded page; a later load is a plain one.
    webkit_user_content_manager_remove_script(self->content_, self->restart_script_);
    webkit_user_script_unref(self->restart_script_);
    self->restart_script_ = nullptr;
  }
}

bool WindowHost::own_page_shown() const {
  // The page that was committed last, not the address a navigation under
  // way shows: a message comes from the page that is there.
  const char* uri = webkit_web_view_get_uri(view_);
  return committed_own_ && uri != nullptr && is_own_uri(uri);
}

void WindowHost::request_close() {
  if (closing_) return;
  closing_ = true;
  // Behind the commands already queued, so the backup holds their work.
  worker_.submit([this] {
    if (app::AppState* state = store_.try_get()) on_close_backup(WindowEvent::CloseRequested, *state);
    {
      std::lock_guard lock(close_mutex_);
      backed_up_ = true;
    }
    close_backed_up_.notify_all();
    post_to_main([this] { end_once_page_has_answers(); });
  });
}

// Holds the main loop until the close request's work is done on the worker:
// the commands queued before it, then the backup.
void WindowHost::wait_for_close_backup() {
  std::unique_lock lock(close_mutex_);
  close_backed_up_.wait(lock, [this] { return backed_up_; });
}

// The answers of the commands drained above are on their way to the page;
// ending now would take the page down before it has read them. The page
// handles its messages in order, so once it has answered a script sent after
// them it has had every answer (and run what the page does with each). A page
// that is hung or gone must not hold the close: the wait is bounded.
void WindowHost::end_once_page_has_answers() {
  if (!page_running_) {
    destroy_window();
    return;
  }
  close_wait_ = g_cancellable_new();
  webkit_web_view_evaluate_javascript(
      view_, "0", -1, nullptr, nullptr, close_wait_,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) g_object_unref(value);
        const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        if (!cancelled) static_cast<WindowHost*>(data)->destroy_window();  // cancelled: the host may be gone
      },
      this);
  close_wait_source_ = g_timeout_add(
      3000,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WindowHost*>(data);
        self->close_wait_source_ = 0;
        self->destroy_window();
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean WindowHost::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WindowHost*>(data)->request_close();
  return TRUE;  // the window closes once the backup is done
}

// The web view itself asks to go away (a script's window.close(), or
// WebDriver ending its session): the same close request as the window
// manager's, so the commands already accepted are stored and the backup runs
// before the program ends. WebDriver, though, ends the program itself (with
// SIGKILL) as soon as WebKit has answered its close, and WebKit answers once
// this handler has returned: under automation the handler waits here, the
// main loop held, until the queued commands are stored and the backup is
// written. Their answers may then never reach the page, which is going away.
void WindowHost::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  self->request_close();
  if (self->options_.automation) self->wait_for_close_backup();
}

// ---- signals ---------------------------------------------------------------

// A logout or a shutdown ends programs with SIGTERM, Ctrl-C in a terminal
// sends SIGINT, a terminal that goes away SIGHUP: each is the same close
// request as the window's, so the commands already accepted are stored and
// the backup runs. GLib takes the signal in its handler and runs the close
// on the main loop, where it is safe. A signal that was ignored when the
// program started (nohup, a background job) stays ignored.
void WindowHost::watch_end_signals() {
  const std::array<std::pair<int, const char*>, 3> watched = {
      {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};
  for (size_t i = 0; i < watched.size(); ++i) {
    const auto [number, name] = watched[i];
    struct sigaction inherited {};
    const bool ignored = ::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
    end_signals_[i] = EndSignal{this, number, name, !ignored, 0};
    if (!ignored) end_signals_[i].source = g_unix_signal_add(number, &on_end_signal, &end_signals_[i]);
  }
}

void WindowHost::stop_watching_end_signals() {
  for (EndSignal& watch : end_signals_) {
    if (watch.source == 0) continue;
    g_source_remove(watch.source);
    watch.source = 0;
  }
}

// The first signal starts the close. Whatever holds the close up (a long
// import, a hung disk), the next signal ends the program at once: each
// watched signal goes back to its default action, which the kernel carries
// out by itself, without waiting for the main loop.
gboolean WindowHost::on_end_signal(gpointer data) {
  auto* watch = static_cast<EndSignal*>(data);
  WindowHost* self = watch->host;
  watch->source = 0;  // this source ends with this call
  self->stop_watching_end_signals();
  for (const EndSignal& other : self->end_signals_) {
    if (!other.watched) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(other.number, &action, nullptr);
  }
  std::fprintf(stderr, "tallimo: %s: closing once the work under way is stored; a second signal ends at once\n",
               watch->name);
  self->request_close();
  return G_SOURCE_REMOVE;
}

// ---- display ---------------------------------------------------------------

// Asks the display's OpenGL, once, before the page loads, which renderer it
// has: GDK makes a context on a throwaway window that is never shown, and
// GL_RENDERER names the driver. WebKit's compositing uses the same Mesa
// driver, so a software renderer here is a software renderer there. The main
// window is left unrealised: the web view must know its policy before it is
// realised, or it never presents a painted page.
void WindowHost::choose_compositing_mode() {
  std::string renderer;
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_realize(probe);
  GError* error = nullptr;
  GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
  if (gl != nullptr && gdk_gl_context_realize(gl, &error)) {
    gdk_gl_context_make_current(gl);
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)); name != nullptr) renderer = name;
    gdk_gl_context_clear_current();
  }
  if (error != nullptr) g_error_free(error);
  if (gl != nullptr) g_object_unref(gl);
  gtk_widget_destroy(probe);
  const Compositing mode = choose_compositing(renderer, [](const char* name) { return std::getenv(name); });
  if (mode == Compositing::Painted) {
    // Without compositing WebKit draws no backdrop filter; the page blurs
    // what lies under its veil itself when it reads this mark, and draws its
    // background in a way of its own, chosen as its script starts: the mark
    // is set as soon as the document has its root.
    WebKitUserScript* mark = webkit_user_script_new("document.documentElement.dataset.compositing = 'off';",
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, mark);
    webkit_user_script_unref(mark);
  }
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                   mode == Compositing::Painted
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  if (options_.automation) {
    g_message("OpenGL renderer \"%s\": %s", renderer.c_str(),
              mode == Compositing::Painted ? "painted without compositing" : "composited");
  }
}

// The page's process ended (a crash in the graphics driver, or the memory
// limit): the back end and its open session are untouched, so the page is
// loaded again and boots into that session. A second end within a minute
// means it would likely go on ending: the user is told natively, since there
// is no page left to tell them, and closes the program from there.
void WindowHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  self->page_running_ = false;
  if (self->closing_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const gint64 now = g_get_monotonic_time();
  const bool again = self->page_ended_at_ != 0 && now - self->page_ended_at_ < 60 * G_USEC_PER_SEC;
  self->page_ended_at_ = now;
  if (self->options_.automation) g_message("the page's process ended (%d)%s", static_cast<int>(reason), again ? ", again" : "");
  if (again) {
    self->show_display_failed_dialog();
  } else {
    self->restart_page();
  }
}

// The reloaded page learns, before its own script runs, that it is a restart
// and which session is open; the note is taken away once that load is in.
void WindowHost::restart_page() {
  std::string session;
  if (app::AppState* state = store_.try_get()) {
    try {
      session = app::current_session(*state)->id;
    } catch (const app::Rejection&) {
      // no session open (or its lock poisoned): the page boots as at start
    }
  }
  const std::string script = "window.__tallimoRestart = {session: " + (session.empty() ? std::string("null") : json_text(session)) + "};";
  if (restart_script_ != nullptr) {
    webkit_user_content_manager_remove_script(content_, restart_script_);
    webkit_user_script_unref(restart_script_);
  }
  restart_script_ = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, restart_script_);
  webkit_web_view_reload(view_);
}

void WindowHost::show_display_failed_dialog() {
  GtkWidget* dialog = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             "L'affichage de Tallimo s'est arrêté deux fois en une minute.");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Vos données sont enregistrées. Fermez Tallimo puis relancez-le pour continuer.");
  gtk_window_set_title(GTK_WINDOW(dialog), "Affichage arrêté");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Fermer Tallimo", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  // Whatever ends the dialog (its button, Escape, the window manager) ends
  // the program through the close request, backup included.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer self) {
                     gtk_widget_hide(GTK_WIDGET(d));
                     static_cast<WindowHost*>(self)->request_close();
                   }),
                   this);
  gtk_widget_show_all(dialog);
}

void WindowHost::destroy_window() {
  if (destroyed_) return;
  destroyed_ = true;
  if (close_wait_source_ != 0) {
    g_source_remove(close_wait_source_);
    close_wait_source_ = 0;
  }
  if (close_wait_ != nullptr) g_cancellable_cancel(close_wait_);
  gtk_widget_destroy(GTK_WIDGET(window_));  // "destroy" ends the main loop
}

uint64_t WindowHost::listen(std::string event) {
  const uint64_t id = next_listener_++;
  listeners_.emplace(id, std::move(event));
  return id;
}

void WindowHost::unlisten(uint64_t id) { listeners_.erase(id); }

void WindowHost::emit(std::string_view event, std::string_view payload) {
  bool heard = false;
  for (const auto& [id, name] : listeners_) {
    if (name == event) heard = true;
  }
  if (!heard) return;
  std::string script = "window.__tallimoEvent && window.__tallimoEvent(";
  script += json_text(event);
  script += ',';
  script += payload;
  script += ')';
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WindowHost::on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  if (w == self->last_width_ && h == self->last_height_) return;
  self->last_width_ = w;
  self->last_height_ = h;
  self->emit_resize();
}

void WindowHost::emit_resize() {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  emit("tallimo://resize", "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}");
}

gboolean WindowHost::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (maximized != self->last_maximized_) {
    self->last_maximized_ = maximized;
    self->emit_resize();
  }
  return FALSE;
}

void WindowHost::emit_drag(std::string_view type, const std::vector<std::string>& paths) {
  std::string payload = "{\"type\":" + json_text(type) + ",\"paths\":[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) payload += ',';
    payload += json_text(path_text::escape(paths[i]));  // the bytes, as the commands read them back
  }
  payload += "]}";
  emit("tallimo://drag-drop", payload);
}

void WindowHost::drop_uri_list(std::string_view uri_list) {
  const std::vector<std::string> paths = paths_of_uri_list(uri_list);
  emit_drag("enter", paths);
  emit_drag("drop", paths);
}

// Files dragged from outside arrive as a URI list; WebKit would hand the page
// File objects without paths, so such drags are taken here, before WebKit
// sees them. Other drags (text inside the page) stay WebKit's.
gboolean WindowHost::on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  if (!offers_uri_list(ctx)) return FALSE;
  if (self->drag_leave_source_ != 0) {
    g_source_remove(self->drag_leave_source_);
    self->drag_leave_source_ = 0;
  }
  if (!self->drag_entered_) {
    self->drag_entered_ = true;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriListTarget), time);
  } else {
    self->emit_drag("over", {});
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void WindowHost::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  if (!self->drag_entered_) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before a drop; only a leave with no drop after it
  // is a real one.
  if (self->drag_leave_source_ == 0) {
    self->drag_leave_source_ = g_idle_add(
        [](gpointer p) -> gboolean {
          auto* host = static_cast<WindowHost*>(p);
          host->drag_leave_source_ = 0;
          if (!host->drag_dropping_) {
            host->drag_entered_ = false;
            host->emit_drag("leave", {});
          }
          return G_SOURCE_REMOVE;
        },
        self);
  }
}

gboolean WindowHost::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  if (!offers_uri_list(ctx)) return FALSE;
  self->drag_dropping_ = true;
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

void WindowHost::on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* selection,
                              guint, guint time, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  if (!self->drag_entered_ && !self->drag_dropping_) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::string text;
  if (const guchar* raw = gtk_selection_data_get_data(selection); raw != nullptr) {
    const gint length = gtk_selection_data_get_length(selection);
    if (length > 0) text.assign(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
  }
  const std::vector<std::string> paths = paths_of_uri_list(text);
  if (self->drag_dropping_) {
    self->drag_dropping_ = false;
    self->drag_entered_ = false;
    self->emit_drag("drop", paths);
    gtk_drag_finish(ctx, TRUE, FALSE, time);
  } else {
    self->emit_drag("enter", paths);
  }
}

}  // namespace tallo::platform
