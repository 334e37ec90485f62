#pragma once
// The web view's policies: the navigation lock (the view shows our own
// origin and nothing else, opens no window, downloads nothing) and what the
// page is not allowed (developer tools, zoom, a context menu that would
// navigate). The bridge's messages carry no origin, so its safety rests on
// this lock and on the page's content-security policy.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tallo::platform {

// Our own origin ("tallimo://localhost") and every address under it.
class OwnOrigin {
 public:
  explicit OwnOrigin(std::string_view origin) : origin_(origin), prefix_(std::string(origin) + "/") {}
  bool holds(std::string_view uri) const { return uri == origin_ || uri.starts_with(prefix_); }

 private:
  std::string origin_;
  std::string prefix_;  // origin + "/"
};

class NavigationLock {
 public:
  explicit NavigationLock(std::string_view origin) : own_(origin) {}
  NavigationLock(const NavigationLock&) = delete;
  NavigationLock& operator=(const NavigationLock&) = delete;

  const OwnOrigin& own() const { return own_; }
  // Decides the view's navigations, new windows and responses.
  void connect(WebKitWebView* view);
  // A page was committed in the view (its address, null if none).
  void committed(const char* uri);
  // Our own page is what the view shows (the bridge answers nothing else).
  bool own_page_shown(WebKitWebView* view) const;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  OwnOrigin own_;
  // Set once our page has been committed: from then on the view may go
  // nowhere but our own origin.
  bool first_page_shown_ = false;
  bool committed_own_ = false;  // the page committed last is ours
};

// The page's settings (no developer tools, no navigation gestures, no
// windows opened by script; under automation, its console on stdout), no
// view made for it, an editing-only context menu, the zoom kept at 100 %.
void restrict_page(WebKitWebView* view, bool automation);

}  // namespace tallo::platform
