#pragma once
// The app's own URL scheme ("tallimo://localhost/..."): the embedded front
// end served from memory, each response with its type, its content-security
// policy and nosniff; nothing is served outside our own origin.
#include <webkit2/webkit2.h>

#include "../assets.hpp"
#include "policies.hpp"
#include "tallo/app/config.hpp"

namespace tallo::platform {

class AppScheme {
 public:
  // Under `automation`, the test seam TALLIMO_TEST_PAGE_DELAY_MS (ms) holds
  // the page back, so the window's own background can be seen before the
  // page paints.
  AppScheme(const app::AppConfig& config, const AssetSet& assets, const OwnOrigin& own, bool automation)
      : config_(config), assets_(assets), own_(own), automation_(automation) {}
  AppScheme(const AppScheme&) = delete;
  AppScheme& operator=(const AppScheme&) = delete;

  void register_on(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);

  const app::AppConfig& config_;
  const AssetSet& assets_;
  const OwnOrigin& own_;
  const bool automation_;
};

}  // namespace tallo::platform
