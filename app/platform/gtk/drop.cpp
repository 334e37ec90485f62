// Drags of files over the web view, taken at the GTK level and told to the
// page with their paths.
#include "drop.hpp"

#include "host.hpp"
#include "page_text.hpp"
#include "tallo/path_text.hpp"

namespace tallo::platform {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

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

}  // namespace

FileDrop::~FileDrop() { stop(); }

void FileDrop::connect(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(&on_drag_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&on_drag_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drag_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_drag_data), this);
}

void FileDrop::stop() {
  if (leave_source_ == 0) return;
  g_source_remove(leave_source_);
  leave_source_ = 0;
}

void FileDrop::emit(std::string_view type, const std::vector<std::string>& paths) {
  std::string payload = "{\"type\":" + json_text(type) + ",\"paths\":[";
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) payload += ',';
    payload += json_text(path_text::escape(paths[i]));  // the bytes, as the commands read them back
  }
  payload += "]}";
  host_.emit("tallimo://drag-drop", payload);
}

void FileDrop::drop_uri_list(std::string_view uri_list) {
  const std::vector<std::string> paths = paths_of_uri_list(uri_list);
  emit("enter", paths);
  emit("drop", paths);
}

// The first motion asks for the list (the page hears "enter" once it comes);
// the next ones are "over".
gboolean FileDrop::on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!offers_uri_list(ctx)) return FALSE;
  self->stop();
  if (!self->entered_) {
    self->entered_ = true;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriListTarget), time);
  } else {
    self->emit("over", {});
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends a leave just before a drop; only a leave with no drop after it
// is a real one, which is known once the main loop is idle.
void FileDrop::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!self->entered_) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (self->leave_source_ == 0) self->leave_source_ = g_idle_add(&on_leave_settled, self);
}

gboolean FileDrop::on_leave_settled(gpointer data) {
  auto* self = static_cast<FileDrop*>(data);
  self->leave_source_ = 0;
  if (!self->dropping_) {
    self->entered_ = false;
    self->emit("leave", {});
  }
  return G_SOURCE_REMOVE;
}

gboolean FileDrop::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!offers_uri_list(ctx)) return FALSE;
  self->dropping_ = true;
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

// The list asked for above: on entering, the page hears "enter"; on the
// drop, "drop", and the drag is finished.
void FileDrop::on_drag_data(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* selection, guint,
                            guint time, gpointer data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!self->entered_ && !self->dropping_) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::string text;
  if (const guchar* raw = gtk_selection_data_get_data(selection); raw != nullptr) {
    const gint length = gtk_selection_data_get_length(selection);
    if (length > 0) text.assign(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
  }
  const std::vector<std::string> paths = paths_of_uri_list(text);
  if (self->dropping_) {
    self->dropping_ = false;
    self->entered_ = false;
    self->emit("drop", paths);
    gtk_drag_finish(ctx, TRUE, FALSE, time);
  } else {
    self->emit("enter", paths);
  }
}

}  // namespace tallo::platform
