#pragma once
// Files dropped on the window. Files dragged from outside arrive as a URI
// list; WebKit would hand the page File objects without paths, so such drags
// are taken here, before WebKit sees them, and the page hears them as
// "tallimo://drag-drop" events (enter, over, leave, drop) carrying local
// paths. Other drags (text inside the page) stay WebKit's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace tallo::platform {

class WindowHost;

class FileDrop {
 public:
  // The events go to the page through `host`.
  explicit FileDrop(WindowHost& host) : host_(host) {}
  ~FileDrop();
  FileDrop(const FileDrop&) = delete;
  FileDrop& operator=(const FileDrop&) = delete;

  void connect(WebKitWebView* view);
  // A drop of the files of a URI list: one "enter" then one "drop" carrying
  // every local path.
  void drop_uri_list(std::string_view uri_list);
  // Takes off a leave still pending. Idempotent.
  void stop();

 private:
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint info,
                           guint time, gpointer self);
  static gboolean on_leave_settled(gpointer self);
  void emit(std::string_view type, const std::vector<std::string>& paths);

  WindowHost& host_;
  bool entered_ = false;
  bool dropping_ = false;
  guint leave_source_ = 0;
};

}  // namespace tallo::platform
