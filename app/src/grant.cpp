/*
 * Turns a fixed table of permission sets into a lookup from full operation name to the entries
 * that grant it, and answers whether a window may run an operation. The table is expanded once, on
 * the first request for the main window's grant, and the same map is handed out afterwards. A
 * check takes whichever grant it is passed and refuses by default: an operation absent from the
 * map is denied like one granted to another window or origin. The wording of a refusal is built
 * separately and decides nothing.
 */
#include "tallo/app/grant.hpp"

#include "tallo/app/config.hpp"

namespace tallo::app {

namespace {

// A row owns none of its text or its list: the views point at string literals, and the list's
// elements last as long as the static table it is written in. A row filled from temporaries would
// dangle.
struct Row {
  std::string_view family;
  std::string_view permission;
  std::initializer_list<std::string_view> operations;
};

// The permission sets given to the main window, each with the operations it
// allows. An operation named by two sets gets two entries.
const Row kRows[] = {
    {"app", "core:default",
     {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
      "supports_multiple_windows", "host_version"}},
    {"event", "core:default", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", "core:default", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu", "core:default",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
      "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
      "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
      "set_checked", "set_icon"}},
    {"path", "core:default",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    {"resources", "core:default", {"close"}},
    {"tray", "core:default",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
      "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"}},
    {"webview", "core:default", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window", "core:default",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
      "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "internal_toggle_maximize", "activity_name", "scene_identifier"}},
    {"window", "window:allow-close", {"close"}},
    {"window", "window:allow-minimize", {"minimize"}},
    {"window", "window:allow-start-dragging", {"start_dragging"}},
    {"window", "window:allow-toggle-maximize", {"toggle_maximize"}},
    {"window", "window:allow-internal-toggle-maximize", {"internal_toggle_maximize"}},
    {"window", "window:allow-is-maximized", {"is_maximized"}},
    {"dialog", "dialog:default", {"message", "open", "save"}},
    {"process", "process:allow-restart", {"restart"}},
    {"updater", "updater:default", {"check", "download", "install", "download_and_install"}},
};

Grant build_grant() {
  Grant grant;
  for (const Row& row : kRows) {
    for (std::string_view op : row.operations) {
      // The family is part of the key, so "close" gives both "plugin:resources|close" and
      // "plugin:window|close", granted apart.
      std::string name = "plugin:" + std::string(row.family) + "|" + std::string(op);
      // The first use of a name creates its empty list; "plugin:window|is_maximized" ends with two
      // entries, core:default first, as in the table.
      grant[name].push_back({Origin::Local, kConfig.main_window.label, row.permission});
    }
  }
  return grant;
}

}  // namespace

const Grant& main_window_grant() {
  static const Grant grant = build_grant();
  return grant;
}

bool allowed(const Grant& grant, std::string_view operation, std::string_view window, Origin origin) {
  auto it = grant.find(operation);
  if (it == grant.end()) return false;
  for (const GrantEntry& e : it->second) {
    // Window and origin must match within one entry; the permission's name plays no part.
    if ((e.window == "*" || e.window == window) && e.origin == origin) return true;
  }
  return false;
}

std::string refusal_text(std::string_view operation) {
  return std::string(operation) + " not allowed: no permission of this window and origin grants it";
}

}  // namespace tallo::app
