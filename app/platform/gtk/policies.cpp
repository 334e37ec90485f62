// The navigation lock and the page's restrictions on the web view.
#include "policies.hpp"

#include <cstring>

namespace tallo::platform {

namespace {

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

}  // namespace

void NavigationLock::connect(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
}

void NavigationLock::committed(const char* uri) {
  committed_own_ = uri != nullptr && own_.holds(uri);
  if (committed_own_) first_page_shown_ = true;
}

bool NavigationLock::own_page_shown(WebKitWebView* view) const {
  // The page that was committed last, not the address a navigation under
  // way shows: a message comes from the page that is there.
  const char* uri = webkit_web_view_get_uri(view);
  return committed_own_ && uri != nullptr && own_.holds(uri);
}

gboolean NavigationLock::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<NavigationLock*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The view never leaves its own origin. Until our page is first shown,
      // the blank page the view (or WebDriver) starts from may load too.
      if (uri != nullptr &&
          (self->own_.holds(uri) || (!self->first_page_shown_ && std::strcmp(uri, "about:blank") == 0))) {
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

void restrict_page(WebKitWebView* view, bool automation) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view, "create", G_CALLBACK(&on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(&on_zoom_changed), nullptr);
}

}  // namespace tallo::platform
