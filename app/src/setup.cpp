#include "tallo/app/setup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "tallo/app/config.hpp"
#include "tallo/app/state.hpp"
#include "tallo/error.hpp"

namespace tallo::app {

namespace fs = std::filesystem;

fs::path resolve_data_dir(const char* xdg_data_home, const char* home) {
  // A relative XDG_DATA_HOME is invalid and ignored, as XDG asks.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return fs::path(xdg_data_home) / kConfig.identifier;
  }
  std::string base = home != nullptr ? home : "";
  if (base.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) base = pw->pw_dir;
  }
  if (base.empty() || base[0] != '/') {
    throw FatalStop(std::string(kDataDirText) + ": no home folder for the current user");
  }
  return fs::path(base) / ".local" / "share" / kConfig.identifier;
}

fs::path resolve_data_dir() { return resolve_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")); }

void setup_hook(StateStore& store, const fs::path& data_dir) {
  auto fail = [](std::string_view text) {
    return FatalStop(std::string(kLaunchFailedText) + ": " + std::string(text));
  };
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) throw fail(describe_errno(ec.value()));
  try {
    store.manage(open_app_state(data_dir));
  } catch (const CoreError& e) {
    throw fail(e.display());
  } catch (const fs::filesystem_error& e) {
    throw fail(describe_errno(e.code().value()));
  }
  // No failure of the shared folder reaches start-up.
  sync_shared_if_set(*store.try_get());
}

void fatal_stop(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  // The window toolkit and the web processes may be mid-flight on other
  // threads; no static destructor must run under them.
  std::_Exit(kFatalStatus);
}

}  // namespace tallo::app
