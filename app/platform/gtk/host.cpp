// The window host's construction and teardown: it builds the bridge, the web
// view and the window, hands each job to its room, and wires the signals
// that several rooms follow. What each room does is in its own file.
#include "host.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/process.hpp"
#include "platform/render_policy.hpp"
#include "probes.hpp"
#include "tallo/app/result_answers.hpp"
#include "tallo/app/stale_counts.hpp"
#include "tallo/app/state.hpp"

namespace tallo::platform {

namespace {

// The web context: ephemeral, so that WebKit keeps no cache, cookie or
// storage on disk. The page keeps none of its own; left to its defaults,
// WebKit would write under ~/.cache and ~/.local/share in folders named
// after the program, which is the name of our data folder. The page
// process runs in WebKit's sandbox wherever bubblewrap works (`sandbox`,
// probed once at start: a sandbox that cannot start leaves the window blank).
WebKitWebContext* make_web_context(bool sandbox) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  if (sandbox) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else {
    std::fprintf(stderr, "tallimo: bubblewrap cannot run here; the page runs without WebKit's sandbox\n");
  }
  return context;
}

// WebKitWebDriver may drive the view: a driver's session gets the host's one
// view, under the name its browserName capability is matched against.
void let_webdriver_drive(WebKitWebContext* context, WindowHost* host) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer host) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "Tallimo");
                     webkit_application_info_set_version(info, 0, 1, 0);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer h) {
                                        return static_cast<WindowHost*>(h)->view();
                                      }),
                                      host);
                   }),
                   host);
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
                       CommandWorker& worker, const MachineProbes& probes, HostOptions options,
                       const EndSignals& signals)
    : config_(config),
      assets_(assets),
      store_(store),
      worker_(worker),
      options_(options),
      lock_(config.origin),
      scheme_(config, assets, lock_.own(), options.automation),
      close_(*this, options.automation),
      recovery_(*this, options.automation),
      drop_(*this) {
  make_bridge();
  updates_ = std::make_unique<UpdateServices>(
      updater_config(std::string(app::app_version()), executable_path(), executable_id(), options.automation),
      [this] { request_close(); });
  recount_stale_sessions();
  make_view(probes.sandbox);
  make_window();
  // The main window is still unrealised: the web view must know its
  // compositing before it is realised, or it never presents a painted page.
  choose_compositing_mode(probes.opengl_renderer);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connect_signals(signals);
  bridge_->set_services(make_service_table(*this));
}

WindowHost::~WindowHost() {
  // First what the main loop could still call back: a drop's pending leave,
  // the close's end signal watch, its last round trip and its timeout.
  drop_.stop();
  close_.stop();
  // Then the toolkit's objects, every handler of ours taken off them.
  const gpointer handlers[] = {this, &lock_, &close_, &drop_};
  for (gpointer object : {static_cast<gpointer>(window_), static_cast<gpointer>(view_),
                          static_cast<gpointer>(content_), static_cast<gpointer>(context_)}) {
    if (object == nullptr) continue;
    for (gpointer data : handlers) g_signal_handlers_disconnect_by_data(object, data);
    g_object_unref(object);
  }
}

void WindowHost::show() {
  const std::string uri = std::string(config_.origin) + std::string(config_.main_window.page);
  webkit_web_view_load_uri(view_, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void WindowHost::request_close() { close_.request(); }

void WindowHost::drop_uri_list(std::string_view uri_list) { drop_.drop_uri_list(uri_list); }

// Sessions whose counts a change made stale are counted again between the
// commands; once the last one is stored the page is told, and shows them.
void WindowHost::recount_stale_sessions() {
  worker_.set_idle_work([this] {
    app::AppState* state = store_.try_get();
    if (state == nullptr) return false;
    app::release_retired(*state);
    const app::Recount step = app::recount_stale_step(*state);
    if (step == app::Recount::Last) post_to_main([this] { emit("tallimo://counts", "null"); });
    return step == app::Recount::More;
  });
}

void WindowHost::make_view(bool sandbox) {
  context_ = make_web_context(sandbox);
  scheme_.register_on(context_);
  if (options_.automation) let_webdriver_drive(context_, this);
  open_message_channel();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_ref_sink(view_);
  restrict_page(view_, options_.automation);
  const auto& bg = config_.main_window.background;
  GdkRGBA rgba{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
  webkit_web_view_set_background_color(view_, &rgba);
}

void WindowHost::make_window() {
  const app::WindowConfig& wc = config_.main_window;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref(window_);
  gtk_window_set_title(window_, std::string(config_.product_name).c_str());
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
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", wc.background[0], wc.background[1],
                wc.background[2]);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  if (wc.maximized) gtk_window_maximize(window_);
}

// The compositing follows the display's OpenGL renderer, probed once at
// start, before the page loads (a software renderer paints without
// compositing).
void WindowHost::choose_compositing_mode(const std::string& renderer) {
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

void WindowHost::connect_signals(const EndSignals& end_signals) {
  // The page's life, which several rooms follow.
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);
  // The rooms' own.
  lock_.connect(view_);
  drop_.connect(view_);
  close_.connect(window_, view_, end_signals);
  if (options_.automation) paints_.connect(view_);
  // The window's size, for the page.
  g_signal_connect(window_, "size-allocate", G_CALLBACK(&on_size_allocate), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&on_window_state), this);
}

void WindowHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->close_.page_committed();
    self->lock_.committed(webkit_web_view_get_uri(view));
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->recovery_.load_finished();
  }
}

// A page process that ends while the window closes, or that WebKit ended on
// our own request, is not taken back up.
void WindowHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  self->close_.page_ended();
  if (self->close_.requested() || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  self->recovery_.page_ended(reason);
}

}  // namespace tallo::platform
