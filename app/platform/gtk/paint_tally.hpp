#pragma once
// The window's repaints, counted for the tests (with --automation only): how
// many times the web view was drawn and how many pixels those drawings
// covered. Painted without compositing, every change the page makes comes
// back here as a repaint, so what the page costs while it animates can be
// read from outside it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>

namespace tallo::platform {

class PaintTally {
 public:
  struct Counts {
    uint64_t frames = 0;
    uint64_t pixels = 0;
  };

  PaintTally() = default;
  PaintTally(const PaintTally&) = delete;
  PaintTally& operator=(const PaintTally&) = delete;

  void connect(WebKitWebView* view);
  // The counts since the last call (or the connection), which start again.
  Counts take();

 private:
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);

  Counts counts_;
};

}  // namespace tallo::platform
