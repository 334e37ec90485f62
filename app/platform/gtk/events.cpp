// Events to the page: which events it listens to, sending them, and the
// window's size and maximised state, sent as "tallimo://resize".
#include <string>

#include "host.hpp"
#include "page_text.hpp"

namespace tallo::platform {

// Keeps the table of events the page listens to and sends events by running a script in the page.
// An event whose name is not in the table costs no script, and one with several listeners is sent
// once. The two window handlers compare with the last size and state they saw, and go through
// emit_resize only on a change.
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
  // The guard makes the call a no-op in a page that has not defined the function.
  std::string script = "window.__tallimoEvent && window.__tallimoEvent(";
  script += json_text(event);
  script += ',';
  // Pasted in as script source, so it must already be valid JSON, such as
  // {"width":1280,"height":800} or null.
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
  // FALSE lets GTK's other handlers see the event too.
  return FALSE;
}

}  // namespace tallo::platform
