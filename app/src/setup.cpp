#include "tallo/app/setup.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "tallo/app/config.hpp"
#include "tallo/app/state.hpp"
#include "tallo/error.hpp"
#include "tallo/store.hpp"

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

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// Sets the mode of what `path` names. A missing file is no failure, and a
// link is left as it is: its target may be anything, anywhere.
int make_private(const fs::path& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode) || (st.st_mode & 07777) == mode) return 0;
  return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace

void make_data_dir_private(const fs::path& data_dir) {
  // chmod, unlike the creation modes, is not narrowed or widened by the umask.
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) throw std::system_error(ec);
  if (int err = make_private(data_dir, kPrivateFolder); err != 0) throw std::system_error(err, std::generic_category());

  // The database is created here, private from its first byte, before SQLite
  // opens it; SQLite gives its -wal and -shm the database's own mode.
  const fs::path db = data_dir / "tallo.db";
  // A file that cannot be opened here is left for the database's own open,
  // which then fails with its own text.
  if (int fd = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFile); fd >= 0) {
    const int err = ::fchmod(fd, kPrivateFile) == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0) throw std::system_error(err, std::generic_category());
  }

  // What an earlier version left readable to others: journals, backups.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    make_private(fs::path(db.string() + suffix), kPrivateFile);
  }
  const fs::path backups = data_dir / store::kBackupFolder;
  if (fs::is_directory(fs::symlink_status(backups, ec))) {
    make_private(backups, kPrivateFolder);
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) make_private(it->path(), kPrivateFile);
    }
  }
}

void setup_hook(StateStore& store, const fs::path& data_dir) {
  auto fail = [](std::string_view text) {
    return FatalStop(std::string(kLaunchFailedText) + ": " + std::string(text));
  };
  try {
    make_data_dir_private(data_dir);
  } catch (const std::system_error& e) {
    throw fail(describe_errno(e.code().value()));
  }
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
