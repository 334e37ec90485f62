#pragma once
// The page's recovery after its process ends (a crash in the graphics
// driver, or the memory limit): the back end and its open session are
// untouched, so the page is loaded again and boots into that session. A
// second end within a minute means it would likely go on ending: the user
// is told natively, since there is no page left to tell them, and closes the
// program from there.
#include <webkit2/webkit2.h>

namespace tallo::platform {

class WindowHost;

class PageRecovery {
 public:
  // `host` gives the store, the view, the window and the close request.
  PageRecovery(WindowHost& host, bool automation) : host_(host), automation_(automation) {}
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  // The page's process ended while the window stays (no close asked for,
  // not ended by WebKit's own API).
  void page_ended(WebKitWebProcessTerminationReason reason);
  // A load finished: a restart note has served the reloaded page, and a
  // later load is a plain one.
  void load_finished();

 private:
  void restart_page();
  void show_display_failed_dialog();
  void drop_restart_note();

  WindowHost& host_;
  const bool automation_;
  // When the page's process last ended (g_get_monotonic_time), 0 never; a
  // second end within a minute is not taken back up again.
  gint64 ended_at_ = 0;
  WebKitUserScript* restart_note_ = nullptr;  // only during the reload after an end
};

}  // namespace tallo::platform
