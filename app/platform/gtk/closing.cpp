// The close sequence (its states and transitions are listed in closing.hpp).
#include "closing.hpp"

#include <glib-unix.h>

#include <cstdio>

#include "host.hpp"
#include "tallo/app/state.hpp"
#include "tallo/backup.hpp"
#include "tallo/store.hpp"

namespace tallo::platform {

CloseSequence::CloseSequence(WindowHost& host, bool automation) : host_(host), automation_(automation) {}

CloseSequence::~CloseSequence() { stop(); }

void CloseSequence::connect(GtkWindow* window, WebKitWebView* view, const EndSignals& signals) {
  signals_ = &signals;
  if (signals.first_signal_fd() >= 0) {
    signal_watch_ = g_unix_fd_add(signals.first_signal_fd(), G_IO_IN, &on_end_signal, this);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete_event), this);
  g_signal_connect(view, "close", G_CALLBACK(&on_view_close), this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
}

void CloseSequence::request() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != CloseState::Open) return;
    state_ = CloseState::BackingUp;
  }
  // Behind the commands already queued, so the backup holds their work.
  host_.worker().submit([this] { back_up(); });
}

bool CloseSequence::requested() const {
  std::lock_guard lock(mutex_);
  return state_ != CloseState::Open;
}

void CloseSequence::back_up() {
  if (app::AppState* state = host_.store().try_get()) on_close_backup(WindowEvent::CloseRequested, *state);
  {
    std::lock_guard lock(mutex_);
    state_ = CloseState::BackedUp;
  }
  backed_up_.notify_all();
  WindowHost::post_to_main([this] { end_once_page_has_answers(); });
}

// Holds the main loop until the close request's work is done on the worker:
// the commands queued before it, then the backup.
void CloseSequence::wait_for_backup() {
  std::unique_lock lock(mutex_);
  backed_up_.wait(lock, [this] { return state_ != CloseState::Open && state_ != CloseState::BackingUp; });
}

void CloseSequence::end_once_page_has_answers() {
  if (!page_running_) {
    close_window();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    state_ = CloseState::AwaitingPage;
  }
  page_wait_ = g_cancellable_new();
  webkit_web_view_evaluate_javascript(host_.view(), "0", -1, nullptr, nullptr, page_wait_, &on_page_answered, this);
  page_wait_timeout_ = g_timeout_add(3000, &on_wait_over, this);
}

void CloseSequence::on_page_answered(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (!cancelled) static_cast<CloseSequence*>(self)->close_window();  // cancelled: the host may be gone
}

gboolean CloseSequence::on_wait_over(gpointer self) {
  auto* close = static_cast<CloseSequence*>(self);
  close->page_wait_timeout_ = 0;
  close->close_window();
  return G_SOURCE_REMOVE;
}

void CloseSequence::close_window() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == CloseState::Closed) return;
    state_ = CloseState::Closed;
  }
  if (page_wait_timeout_ != 0) {
    g_source_remove(page_wait_timeout_);
    page_wait_timeout_ = 0;
  }
  if (page_wait_ != nullptr) g_cancellable_cancel(page_wait_);
  gtk_widget_destroy(GTK_WIDGET(host_.window()));  // "destroy" ends the main loop
}

void CloseSequence::stop() {
  if (signal_watch_ != 0) {
    g_source_remove(signal_watch_);
    signal_watch_ = 0;
  }
  if (page_wait_timeout_ != 0) {
    g_source_remove(page_wait_timeout_);
    page_wait_timeout_ = 0;
  }
  if (page_wait_ != nullptr) {
    g_cancellable_cancel(page_wait_);
    g_object_unref(page_wait_);
    page_wait_ = nullptr;
  }
}

gboolean CloseSequence::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<CloseSequence*>(self)->request();
  return TRUE;  // the window closes once the backup is done
}

// The first end signal: the close it asks for is said on standard error,
// with what a second one would do.
gboolean CloseSequence::on_end_signal(gint, GIOCondition, gpointer self) {
  auto* close = static_cast<CloseSequence*>(self);
  close->signal_watch_ = 0;  // this source ends with this call
  if (const char* name = close->signals_->take_first_signal()) {
    std::fprintf(stderr, "tallimo: %s: closing once the work under way is stored; a second signal ends at once\n", name);
  }
  close->request();
  return G_SOURCE_REMOVE;
}

// The web view itself asks to go away (a script's window.close(), or
// WebDriver ending its session): the same close request as the window
// manager's, so the commands already accepted are stored and the backup runs
// before the program ends. WebDriver, though, ends the program itself (with
// SIGKILL) as soon as WebKit has answered its close, and WebKit answers once
// this handler has returned: under automation the handler waits here, the
// main loop held, until the queued commands are stored and the backup is
// written. Their answers may then never reach the page, which is going away.
void CloseSequence::on_view_close(WebKitWebView*, gpointer self) {
  auto* close = static_cast<CloseSequence*>(self);
  close->request();
  if (close->automation_) close->wait_for_backup();
}

}  // namespace tallo::platform
