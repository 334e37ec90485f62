// Close-time backup: a dated copy of the database in "sauvegardes", the
// seven newest kept.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "store/store_internal.hpp"
#include "tallo/backup.hpp"
#include "tallo/store.hpp"
#include "tallo/utf8.hpp"

namespace tallo::store {

namespace fs = std::filesystem;

namespace {

std::string local_stamp(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string(buf, n);
}

CoreError io_error(int err) { return CoreError::io(describe_errno(err)); }

// Flushes a file or a folder to disk.
int sync_path(const fs::path& p, bool directory) {
  int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// The names the backup makes: "tallo-", the local date and time of the
// copy as "YYYYmmdd-HHMMSS", ".db".
bool is_backup_name(std::string_view name) {
  constexpr std::string_view kPrefix = "tallo-", kExtension = ".db";
  constexpr size_t kSize = kPrefix.size() + 8 + 1 + 6 + kExtension.size();
  if (name.size() != kSize || !name.starts_with(kPrefix) || !name.ends_with(kExtension)) return false;
  const std::string_view stamp = name.substr(kPrefix.size(), 15);
  for (size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (i == 8 ? stamp[i] != '-' : !digit) return false;
  }
  return true;
}

// Whether `name` in the folder open as `dir` is a regular file of the
// user's. A link is not followed: it is nobody's copy.
bool is_own_file(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid();
}

// The names in the folder open as `dir`, listed through a description of
// its own so that `dir` itself is left as it is. Gives 0 or an errno.
int list_names(int dir, std::vector<std::string>& names) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return err;
}

constexpr const char* kExists = "output file already exists";

constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kJournalSuffix = "-journal";

// Whether a copy holds the temporary `name` of the folder open as `dir`
// locked: it is being written, by this process or another on the same
// folder.
bool being_written(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

// The folder's descriptor, closed with the scope; negative when it could
// not be opened.
struct Folder {
  explicit Folder(const fs::path& path)
      : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), err(fd < 0 ? errno : 0) {}
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd;
  int err;
};

// Moves the finished copy to its final name, never over an existing file.
void publish(const fs::path& tmp, const fs::path& target) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // A file system without no-replace renames: check, then rename.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) {
      err = EEXIST;
    } else if (::rename(tmp.c_str(), target.c_str()) == 0) {
      return;
    } else {
      err = errno;
    }
  }
  std::error_code ignored;
  fs::remove(tmp, ignored);
  if (err == EEXIST) throw CoreError::db(kExists);
  throw io_error(err);
}

}  // namespace

void remove_backup_temporaries(int folder) noexcept {
  try {
    std::vector<std::string> names;
    list_names(folder, names);  // what could be listed is cleaned
    for (const std::string& name : names) {
      std::string_view copy = name;
      if (copy.ends_with(kJournalSuffix)) copy.remove_suffix(kJournalSuffix.size());
      if (!copy.ends_with(kTempSuffix)) continue;
      const std::string temp(copy);
      copy.remove_suffix(kTempSuffix.size());
      if (!is_backup_name(copy) || being_written(folder, temp)) continue;
      if (is_own_file(folder, name)) ::unlinkat(folder, name.c_str(), 0);
    }
  } catch (...) {
    // Out of memory: what is left waits for the next clean-up.
  }
}

void backup_database(Connection& conn, const fs::path& data_dir) {
  backup_database(conn, data_dir, std::chrono::system_clock::now());
}

namespace {

// The backups' folder, made when missing. The copies hold every statement
// and invoice: the folder is the user's alone whatever the umask (mkdir's
// mode is narrowed by it, chmod's is not).
void make_backup_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::create_directories(folder, ec) && ::chmod(folder.c_str(), 0700) != 0) throw io_error(errno);
  if (ec) throw io_error(ec.value());
}

// The database copied into `tmp`, and on disk. The file is made empty and
// private before SQLite fills it, which it would otherwise create readable to
// everyone, and held locked until it is published, so that another
// process's clean-up leaves it. Removed on any failure.
void copy_into(Connection& conn, const fs::path& tmp, const fs::path& target) {
  const int held = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (held < 0) throw io_error(errno);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{held};
  auto remove_tmp = [&] {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  };
  if (::fchmod(held, 0600) != 0) {
    const int err = errno;
    remove_tmp();
    throw io_error(err);
  }
  ::flock(held, LOCK_EX);  // best effort: only another process's clean-up looks at it
  try {
    sqlite::Statement st = conn.prepare("VACUUM INTO ?1");
    st.bind_text(1, detail::plain_file_name(tmp.string()));
    st.run();
  } catch (...) {
    remove_tmp();
    throw;
  }
  if (int err = sync_path(tmp, false); err != 0) {
    remove_tmp();
    throw io_error(err);
  }
  publish(tmp, target);
}

// Keeps the seven greatest backup names. Only the user's own copies count: a
// file another account put there under such a name is neither removed nor a
// reason to remove one of the user's.
void prune_backups(const Folder& dir) {
  if (dir.fd < 0) throw io_error(dir.err);
  std::vector<std::string> names;
  if (int err = list_names(dir.fd, names); err != 0) throw io_error(err);
  std::vector<std::string> backups;
  for (const std::string& n : names) {
    if (is_backup_name(n) && is_own_file(dir.fd, n)) backups.push_back(n);
  }
  std::sort(backups.begin(), backups.end());
  for (size_t i = 0; i + kBackupsKept < backups.size(); ++i) ::unlinkat(dir.fd, backups[i].c_str(), 0);
}

}  // namespace

void backup_database(Connection& conn, const fs::path& data_dir, std::chrono::system_clock::time_point when) {
  const fs::path folder = data_dir / kBackupFolder;
  make_backup_folder(folder);

  const std::string name = "tallo-" + local_stamp(when) + ".db";
  const fs::path target(utf8::to_valid((folder / name).string()));
  const fs::path tmp(target.string() + ".tmp");

  // The copy is made under a temporary name and renamed once complete and on
  // disk: a crash never leaves a truncated file under a backup name, which
  // the pruning would keep while deleting good older copies.
  {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) throw CoreError::db(kExists);
  }
  // The listing, the clean-up and the pruning go through what was opened
  // here.
  const Folder dir(folder);
  // What an interrupted copy left (one of the same second among others).
  if (dir.fd >= 0) remove_backup_temporaries(dir.fd);
  copy_into(conn, tmp, target);
  sync_path(folder, true);  // best effort: some file systems refuse to sync a folder
  prune_backups(dir);
}

}  // namespace tallo::store

namespace tallo {

void on_close_backup(WindowEvent event, const std::filesystem::path& data_dir,
                     PoisonLock<store::Connection>& db) noexcept {
  if (event != WindowEvent::CloseRequested) return;
  try {
    auto guard = db.lock_if_healthy();
    if (!guard) return;
    try {
      store::backup_database(**guard, data_dir);
    } catch (...) {
      // The window closes whatever happens to the copy.
    }
  } catch (...) {
  }
}

}  // namespace tallo
