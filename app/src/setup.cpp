// The data side of the start: where the data folder is, the database opened
// in it once its checks against other accounts have passed
// (data_folder_checks.cpp), the shared folder's first sync; and the fatal
// stop every refusal of the start ends in.
#include "tallo/app/setup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "launch_failure.hpp"
#include "tallo/app/config.hpp"
#include "tallo/app/state.hpp"
#include "tallo/error.hpp"

namespace tallo::app {

namespace fs = std::filesystem;
using detail::launch_failure;
using detail::quoted;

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

void open_data_and_sync(StateStore& store, const fs::path& data_dir) {
  fs::path dir;
  try {
    dir = prepare_data_dir(data_dir);
  } catch (const std::system_error& e) {
    // Named, as every other refusal of the start: a read-only disk or a
    // link loop says where it stands.
    throw launch_failure("impossible d'utiliser le dossier " + quoted(data_dir) + " : " +
                         describe_errno(e.code().value()));
  }
  try {
    store.manage(open_app_state(dir));
  } catch (const CoreError& e) {
    throw launch_failure(e.display());
  } catch (const fs::filesystem_error& e) {
    throw launch_failure(describe_errno(e.code().value()));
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
