// Close-time backup: a dated copy of the database in "sauvegardes", the
// seven newest kept.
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

bool is_backup_name(const std::string& name) {
  return utf8::is_valid(name) && name.starts_with("tallo-") && name.ends_with(".db");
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

// Removes what an interrupted copy left in `folder`: a temporary of a backup
// name ("tallo-….db.tmp") and its "-journal". Only regular files of the
// user's, and none that a copy is writing; anything else there is left.
void remove_stale_temporaries(const fs::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  for (const std::string& name : names) {
    std::string_view copy = name;
    if (copy.ends_with(kJournalSuffix)) copy.remove_suffix(kJournalSuffix.size());
    if (!copy.ends_with(kTempSuffix)) continue;
    const std::string temp(copy);
    copy.remove_suffix(kTempSuffix.size());
    if (!is_backup_name(std::string(copy)) || being_written(dir, temp)) continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::unlinkat(dir, name.c_str(), 0);
  }
  ::close(dir);
}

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

void backup_database(Connection& conn, const fs::path& data_dir) {
  backup_database(conn, data_dir, std::chrono::system_clock::now());
}

void backup_database(Connection& conn, const fs::path& data_dir, std::chrono::system_clock::time_point when) {
  const fs::path folder = data_dir / kBackupFolder;
  {
    // The copies hold every statement and invoice: the folder is the user's
    // alone whatever the umask (mkdir's mode is narrowed by it, chmod's is not).
    std::error_code ec;
    if (fs::create_directories(folder, ec) && ::chmod(folder.c_str(), 0700) != 0) throw io_error(errno);
    if (ec) throw io_error(ec.value());
  }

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
  // What an interrupted copy left (one of the same second among others).
  remove_stale_temporaries(folder);
  // Made empty and private before SQLite fills it, which it would otherwise
  // create readable to everyone, and held locked until it is published, so
  // that another process's clean-up leaves it.
  const int held = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (held < 0) throw io_error(errno);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{held};
  if (::fchmod(held, 0600) != 0) {
    const int err = errno;
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw io_error(err);
  }
  ::flock(held, LOCK_EX);  // best effort: only another process's clean-up looks at it
  try {
    sqlite::Statement st = conn.prepare("VACUUM INTO ?1");
    st.bind_text(1, detail::plain_file_name(tmp.string()));
    st.run();
  } catch (...) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
  if (int err = sync_path(tmp, false); err != 0) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw io_error(err);
  }
  publish(tmp, target);
  sync_path(folder, true);  // best effort: some file systems refuse to sync a folder

  // Prune: keep the seven greatest backup names.
  std::vector<fs::path> backups;
  {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw io_error(ec.value());
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      if (is_backup_name(p.filename().string())) backups.push_back(p);
    }
    if (ec) throw io_error(ec.value());
  }
  std::sort(backups.begin(), backups.end());
  for (size_t i = 0; i + kBackupsKept < backups.size(); ++i) {
    std::error_code ignored;
    fs::remove(backups[i], ignored);
  }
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
