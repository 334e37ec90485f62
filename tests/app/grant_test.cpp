// The main window's grant: the window operations the page may call, from
// the main window and the app's own origin only.
#include <gtest/gtest.h>

#include "tallo/app/grant.hpp"

namespace tallo::app::testing {
namespace {

TEST(Grant, TheMainWindowGetsExactlyItsOperations) {
  const Grant& g = main_window_grant();
  EXPECT_EQ(g.size(), 104u);
  size_t entries = 0;
  for (const auto& [op, list] : g) entries += list.size();
  EXPECT_EQ(entries, 106u);  // is_maximized and internal_toggle_maximize come twice
  EXPECT_EQ(g.at("plugin:window|is_maximized").size(), 2u);
  EXPECT_EQ(g.at("plugin:window|internal_toggle_maximize").size(), 2u);

  const struct {
    std::string_view op;
    std::string_view window;
    Origin origin;
    bool allowed;
  } cases[] = {
      {"plugin:window|close", "main", Origin::Local, true},
      {"plugin:window|start_dragging", "main", Origin::Local, true},
      {"plugin:dialog|open", "main", Origin::Local, true},
      {"plugin:process|restart", "main", Origin::Local, true},
      {"plugin:updater|download_and_install", "main", Origin::Local, true},
      {"plugin:event|listen", "main", Origin::Local, true},
      {"plugin:process|exit", "main", Origin::Local, false},
      {"plugin:window|set_size", "main", Origin::Local, false},
      {"plugin:window|maximize", "main", Origin::Local, false},
      {"plugin:webview|create_webview", "main", Origin::Local, false},
      {"plugin:app|default_window_icon", "main", Origin::Local, false},
      {"plugin:window|close", "second", Origin::Local, false},
      {"plugin:window|close", "main", Origin::Remote, false},
      {"app_info", "main", Origin::Local, false},  // commands are not in the grant at all
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(g, c.op, c.window, c.origin), c.allowed) << c.op << " " << c.window;
}

}  // namespace
}  // namespace tallo::app::testing
