#include "paint_tally.hpp"

#include <utility>

namespace tallo::platform {

void PaintTally::connect(WebKitWebView* view) { g_signal_connect(view, "draw", G_CALLBACK(&on_draw), this); }

PaintTally::Counts PaintTally::take() { return std::exchange(counts_, Counts{}); }

gboolean PaintTally::on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<PaintTally*>(data);
  ++self->counts_.frames;
  // The clip is what this drawing repaints: the rectangles the page damaged.
  cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
  if (list->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < list->num_rectangles; ++i) {
      const cairo_rectangle_t& r = list->rectangles[i];
      self->counts_.pixels += static_cast<uint64_t>(r.width * r.height);
    }
  }
  cairo_rectangle_list_destroy(list);
  return FALSE;  // WebKit draws
}

}  // namespace tallo::platform
