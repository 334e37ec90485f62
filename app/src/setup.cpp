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
#include "tallo/utf8.hpp"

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

// What an earlier start, SQLite or the backup may have made in the data
// folder, and that the next ones open.
constexpr const char* kDataEntries[] = {"tallo.db", "tallo.db-wal", "tallo.db-shm", "tallo.db-journal",
                                        store::kBackupFolder};

std::system_error system_error(int err) { return std::system_error(err, std::generic_category()); }

std::string quoted(const fs::path& path) { return "\u00ab " + utf8::to_valid(path.string()) + " \u00bb"; }

FatalStop launch_failure(std::string_view text) {
  return FatalStop(std::string(kLaunchFailedText) + ": " + std::string(text));
}

[[noreturn]] void refuse_theirs(const fs::path& path) {
  throw launch_failure(quoted(path) + " appartient \u00e0 un autre utilisateur");
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Creates each missing folder on the way to `path`, and the folder itself,
// readable by the user alone, as the XDG base directory rule asks. What
// exists is left as it is.
void create_private_folders(const fs::path& path) {
  fs::path prefix;
  for (const fs::path& part : path) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kPrivateFolder) != 0 && errno != EEXIST) throw system_error(errno);
  }
}

// Whether an account other than the user's may replace the entries of the
// folder `st` describes: its owner, unless the user or the superuser, or
// anyone it lets write, except in a sticky folder (as /tmp), where each may
// remove only their own entries. Writing by the user's own group counts as
// the user's: it is the user's private group on most systems.
bool others_may_change(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
  if ((st.st_mode & S_ISVTX) != 0) return false;
  return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
}

// The entry `name` of the folder open as `dir` must be absent, the user's
// own, or a link of the user's leading to something of the user's (or to
// nothing yet). Nothing is followed further, opened or changed here.
void check_entry(int dir, const fs::path& path, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw system_error(errno);
  }
  if (st.st_uid != ::geteuid()) refuse_theirs(path);
  if (!S_ISLNK(st.st_mode)) return;
  struct stat target {};
  if (::fstatat(dir, name, &target, 0) != 0) {
    if (errno == ENOENT) return;
    throw system_error(errno);
  }
  if (target.st_uid != ::geteuid()) {
    const char* what = S_ISDIR(target.st_mode) ? "dossier" : "fichier";
    throw launch_failure(quoted(path) + " m\u00e8ne \u00e0 un " + what + " d'un autre utilisateur");
  }
}

// Sets the mode of what `path` names. A missing file is no failure, and a
// link is left as it is: its target may be anything, anywhere.
int make_private(const fs::path& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode) || (st.st_mode & 07777) == mode) return 0;
  return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

}  // namespace

fs::path prepare_data_dir(const fs::path& data_dir) {
  create_private_folders(data_dir);

  // The folder itself: the user's own, or reached through a link of the
  // user's (or the superuser's). It is narrowed through what was opened and
  // checked.
  struct stat st {};
  if (::lstat(data_dir.c_str(), &st) != 0) throw system_error(errno);
  if (S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0) refuse_theirs(data_dir);
  const Descriptor dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0) throw system_error(errno);
  if (st.st_uid != ::geteuid()) refuse_theirs(data_dir);
  // chmod, unlike the creation modes, is not narrowed or widened by the umask.
  if ((st.st_mode & 07777) != kPrivateFolder && ::fchmod(dir.get(), kPrivateFolder) != 0) throw system_error(errno);

  // SQLite opens the database and its journals by name, and the backup
  // writes through names too. Those names lead to what is checked below
  // only as long as no other account can change a folder on the way: the
  // data folder is the user's alone by now, so each folder above it, on its
  // real path (no link there to be swapped), must be too. From here on the
  // folder is reached only by that real path.
  std::error_code ec;
  const fs::path real = fs::canonical(data_dir, ec);
  if (ec) throw system_error(ec.value());
  struct stat seen {};
  if (::lstat(real.c_str(), &seen) != 0 || seen.st_dev != st.st_dev || seen.st_ino != st.st_ino)
    throw launch_failure("le dossier " + quoted(data_dir) + " a \u00e9t\u00e9 chang\u00e9 pendant le lancement");
  for (fs::path above = real.parent_path();; above = above.parent_path()) {
    struct stat up {};
    if (::lstat(above.c_str(), &up) != 0) throw system_error(errno);
    if (!S_ISDIR(up.st_mode) || others_may_change(up))
      throw launch_failure("le dossier " + quoted(above) + " peut \u00eatre modifi\u00e9 par un autre utilisateur");
    if (above == above.root_path() || above.parent_path() == above) break;
  }

  // Links or files planted while the folder was open to others are refused
  // before anything in it is opened, created or narrowed.
  for (const char* name : kDataEntries) check_entry(dir.get(), real / name, name);

  // The database is created here, private from its first byte, before SQLite
  // opens it; SQLite gives its -wal and -shm the database's own mode. A file
  // that cannot be opened here (a link of the user's) is left for the
  // database's own open, which then fails with its own text if it must.
  if (int fd = ::openat(dir.get(), "tallo.db", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFile); fd >= 0) {
    const int err = ::fchmod(fd, kPrivateFile) == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0) throw system_error(err);
  }

  // What an earlier version left readable to others: journals, backups.
  const fs::path db = real / "tallo.db";
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    make_private(fs::path(db.string() + suffix), kPrivateFile);
  }
  const fs::path backups = real / store::kBackupFolder;
  if (fs::is_directory(fs::symlink_status(backups, ec))) {
    make_private(backups, kPrivateFolder);
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) make_private(it->path(), kPrivateFile);
    }
  }
  return real;
}

void setup_hook(StateStore& store, const fs::path& data_dir) {
  fs::path dir;
  try {
    dir = prepare_data_dir(data_dir);
  } catch (const std::system_error& e) {
    throw launch_failure(describe_errno(e.code().value()));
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
