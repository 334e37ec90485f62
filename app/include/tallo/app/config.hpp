#pragma once
// The application's configuration, fixed at build time: identity, the main
// window, the content-security policy. Nothing of it is read at run time.
// (The update settings live with the updater in app/platform/.)
#include <cstdint>
#include <string_view>

namespace tallo::app {

struct WindowConfig {
  std::string_view label;   // the name the permission grant is given under
  std::string_view page;    // path of the page inside our own origin
  int width, height;        // restored size, logical pixels
  int min_width, min_height;
  bool maximized;           // at start
  bool decorated;
  uint8_t background[4];    // RGBA, painted before the page has drawn
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;     // semantic version, answered by app_info
  std::string_view identifier;  // names the per-user data folder
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
  std::string_view scheme;      // our own URI scheme
  std::string_view origin;      // scheme + "://localhost": where every page comes from
  // The page's content-security policy; the script's hash is added to
  // script-src when a page is served.
  std::string_view policy;
  WindowConfig main_window;
};

inline constexpr AppConfig kConfig{
    .product_name = "Tallimo",
    .version = "0.1.0",
    .identifier = "com.zor.tallimo",
    .authors = "Zor Group",
    .description = "Tallimo : relevé bancaire et factures d'achats",
    .package_name = "tallimo-zor",
    .scheme = "tallimo",
    .origin = "tallimo://localhost",
    // The bridge is WebKit's message handler, which needs no network source:
    // connect-src names only our own origin.
    .policy = "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:; script-src 'self'; connect-src ipc: tallimo://localhost",
    .main_window = {.label = "main",
                    .page = "/index.html",
                    .width = 1440,
                    .height = 900,
                    .min_width = 1024,
                    .min_height = 640,
                    .maximized = true,
                    .decorated = false,
                    .background = {0x1f, 0x3b, 0x58, 0xff}},
};

// The version this program reports (app_info) and compares published
// releases with: kConfig.version (app/src/version.cpp).
std::string_view app_version();

}  // namespace tallo::app
