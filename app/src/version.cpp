// Alone in its file, and nothing else may join it: the self-update's
// end-to-end test links a second program that differs from tallimo only by
// this file, compiled with another TALLO_APP_VERSION.
#include "tallo/app/config.hpp"

namespace tallo::app {

std::string_view app_version() {
#ifdef TALLO_APP_VERSION
  return TALLO_APP_VERSION;
#else
  return kConfig.version;
#endif
}

}  // namespace tallo::app
