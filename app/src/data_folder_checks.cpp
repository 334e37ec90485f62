// The data folder's checks against other accounts: the folder made private
// to the user, each folder above it and each entry in it refused when
// another account owns it or may change it, before the database is opened
// there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "folder_faults.hpp"
#include "tallo/app/setup.hpp"
#include "tallo/backup.hpp"
#include "tallo/descriptor.hpp"
#include "tallo/other_accounts.hpp"
#include "tallo/store.hpp"

namespace tallo::app {

namespace fs = std::filesystem;
using store::UsersGroup;

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// What an earlier start, SQLite or the backup may have made in the data
// folder, and that the next ones open.
constexpr const char* kDataEntries[] = {"tallo.db", "tallo.db-wal", "tallo.db-shm", "tallo.db-journal",
                                        store::kBackupFolder};

// The folders this start made, removed again, deepest first, unless the
// start goes through: a refused start leaves nothing of its own behind.
// Only a folder that is still the one made and still empty goes (rmdir
// removes nothing else); the first that stays keeps those above it.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() {
    if (kept_) return;
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
      struct stat st {};
      if (::lstat(made->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || file_id(st) != made->id ||
          ::rmdir(made->path.c_str()) != 0)
        return;
    }
  }
  void made(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) made_.push_back({path, file_id(st)});
  }
  void keep() { kept_ = true; }

 private:
  struct Made {
    fs::path path;
    FileId id;
  };
  std::vector<Made> made_;
  bool kept_ = false;
};

// Stops the start naming every fault, when there is any.
void refuse_any(const std::vector<std::string>& faults) {
  if (!faults.empty()) throw detail::refusal(faults);
}

// Creates each missing folder on the way to `path`, and the folder itself,
// readable by the user alone, as the XDG base directory rule asks, and
// notes each in `made`. What exists is left as it is. A folder that cannot
// be made stops the start, naming it.
void create_private_folders(const fs::path& path, MadeFolders& made) {
  fs::path prefix;
  for (const fs::path& part : path) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kPrivateFolder) == 0) {
      made.made(prefix);
    } else if (errno != EEXIST) {
      const int err = errno;
      // Refused in a folder of another account's: whose it is says where to turn.
      struct stat above {};
      const bool theirs =
          err == EACCES && ::stat(prefix.parent_path().c_str(), &above) == 0 && above.st_uid != ::geteuid();
      refuse_any({detail::uncreatable_fault(prefix, err, theirs ? std::optional<uid_t>(above.st_uid) : std::nullopt)});
    }
  }
}

// What is wrong with `folder`, a path with no link on the way, and each
// folder above it, from the root down: another account owns one, or may
// change it; see store::other_writers for `makes_names`, which concerns
// `folder` alone. A folder that does not exist yet is judged by the first
// one above it that does. Every folder is looked at, so that one refusal
// says all there is to change.
std::vector<std::string> changeable_faults(const fs::path& folder, bool makes_names, UsersGroup& users_group) {
  std::vector<std::string> faults;
  bool met = false;
  for (fs::path above = folder;; above = above.parent_path()) {
    struct stat up {};
    if (::lstat(above.c_str(), &up) == 0) {
      if (!S_ISDIR(up.st_mode)) {
        faults.push_back(detail::not_a_folder_fault(above, false));
      } else if (up.st_uid != ::geteuid() && up.st_uid != 0) {
        faults.push_back(detail::owner_fault(above, up.st_uid, true));
      } else if (const store::OtherWriters writers = store::other_writers(above, up, makes_names && !met, users_group);
                 writers.any()) {
        faults.push_back(detail::writers_fault(above, up, writers));
      }
      met = true;
    } else if (errno != ENOENT || met) {
      throw system_error(errno);
    }
    if (above == above.root_path() || above.parent_path() == above) break;
  }
  std::reverse(faults.begin(), faults.end());
  return faults;
}

// Where the link `path` finally leads, through any links after it, with no
// link left on the way; the last part may not exist yet.
fs::path final_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) {
      fs::path real = fs::weakly_canonical(path, ec);
      if (ec) throw system_error(ec.value());
      return real;
    }
    const fs::path to = fs::read_symlink(path, ec);
    if (ec) throw system_error(ec.value());
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  throw system_error(ELOOP);
}

// The entry `name` of the folder open as `dir` must be absent, the user's
// own, or a link of the user's leading to something of the user's (or to
// nothing yet) in a folder that no other account may change: SQLite makes
// the journals of a linked database beside its target, and the backups are
// made and pruned in the folder "sauvegardes" leads to. Nothing is opened
// or changed here.
void check_entry(int dir, const fs::path& path, const char* name, UsersGroup& users_group) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw system_error(errno);
  }
  if (st.st_uid != ::geteuid()) refuse_any({detail::entry_owner_fault(path, st)});
  if (!S_ISLNK(st.st_mode)) return;
  const bool folder = std::string_view(name) == store::kBackupFolder;
  struct stat target {};
  if (::fstatat(dir, name, &target, 0) != 0) {
    if (errno != ENOENT) throw system_error(errno);
  } else if (target.st_uid != ::geteuid()) {
    refuse_any({detail::leads_to_theirs_fault(path, target)});
  } else if (folder && !S_ISDIR(target.st_mode)) {
    refuse_any({detail::not_a_folder_fault(path, true)});
  }
  const fs::path leads_to = final_target(path);
  refuse_any(changeable_faults(folder ? leads_to : leads_to.parent_path(), true, users_group));
}

// Sets the mode of what `path` names. A missing file is no failure, and a
// link is left as it is: its target may be anything, anywhere.
int make_private(const fs::path& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(st.st_mode) || (st.st_mode & 07777) == mode) return 0;
  return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

// Opens the data folder itself and fills `st` with what was opened: a
// folder of the user's, or of another account's (refused afterwards, with
// the folders above it), reached through no link but the user's or the
// superuser's. Gives -1 for another account's folder the user may not
// enter, which the user never reaches through the descriptor.
int open_data_folder(const fs::path& data_dir, struct stat& st) {
  if (::lstat(data_dir.c_str(), &st) != 0) throw system_error(errno);
  if (S_ISLNK(st.st_mode) && st.st_uid != ::geteuid() && st.st_uid != 0) {
    refuse_any({detail::owner_fault(data_dir, st.st_uid, true)});
  }
  const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && ::fstat(fd, &st) == 0) return fd;
  const int err = errno;
  if (fd >= 0) ::close(fd);
  // Closed to the user: whose it is is still known, and said.
  if (err == EACCES && ::stat(data_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != ::geteuid())
    return -1;
  throw system_error(err);
}

// The real path of the data folder, opened as `st` says, once no other
// account can change a folder above it and the folder is the user's.
//
// SQLite opens the database and its journals by name, and the backup
// writes through names too. Those names lead to what is checked only as
// long as no other account can change a folder on the way: the data folder
// is the user's alone by now, so each folder above it, on its real path (no
// link there to be swapped), must be too. From here on the folder is
// reached only by that real path.
fs::path checked_real_path(const fs::path& data_dir, const struct stat& st, UsersGroup& users_group) {
  std::error_code ec;
  const fs::path real = fs::canonical(data_dir, ec);
  if (ec) throw system_error(ec.value());
  struct stat seen {};
  if (::lstat(real.c_str(), &seen) != 0 || file_id(seen) != file_id(st))
    refuse_any({detail::changed_fault(data_dir)});
  std::vector<std::string> faults = changeable_faults(real.parent_path(), false, users_group);
  if (st.st_uid != ::geteuid()) faults.push_back(detail::owner_fault(data_dir, st.st_uid, false));
  refuse_any(faults);
  return real;
}

// The database made private from its first byte, and what an earlier
// version or a cut-short backup left in the checked folder `dir`, at `real`.
void narrow_contents(int dir, const fs::path& real) {
  // The database is created here before SQLite opens it; SQLite gives its
  // -wal and -shm the database's own mode. A file that cannot be opened here
  // (a link of the user's) is left for the database's own open, which then
  // fails with its own text if it must.
  if (int fd = ::openat(dir, "tallo.db", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFile); fd >= 0) {
    const int err = ::fchmod(fd, kPrivateFile) == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0) throw system_error(err);
  }

  // What an earlier version left readable to others: journals, backups.
  const fs::path db = real / "tallo.db";
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    make_private(fs::path(db.string() + suffix), kPrivateFile);
  }
  std::error_code ec;
  const fs::path backups = real / store::kBackupFolder;
  if (fs::is_directory(fs::symlink_status(backups, ec))) {
    make_private(backups, kPrivateFolder);
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) make_private(it->path(), kPrivateFile);
    }
  }
  // A copy cut short by a kill leaves its temporary, the database's size.
  if (const Descriptor backup_folder(::openat(dir, store::kBackupFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      backup_folder.get() >= 0) {
    store::remove_backup_temporaries(backup_folder.get());
  }
}

}  // namespace

fs::path prepare_data_dir(const fs::path& data_dir) {
  MadeFolders made;
  create_private_folders(data_dir, made);

  // The folder itself is narrowed through what was opened and checked;
  // another account's is left as it is, and refused with the folders above
  // it. chmod, unlike the creation modes, is not narrowed or widened by the
  // umask.
  struct stat st {};
  const Descriptor dir(open_data_folder(data_dir, st));
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateFolder && ::fchmod(dir.get(), kPrivateFolder) != 0)
    throw system_error(errno);
  UsersGroup users_group;
  const fs::path real = checked_real_path(data_dir, st, users_group);

  // Links or files planted while the folder was open to others are refused
  // before anything in it is opened, created or narrowed.
  for (const char* name : kDataEntries) check_entry(dir.get(), real / name, name, users_group);
  narrow_contents(dir.get(), real);
  made.keep();
  return real;
}

}  // namespace tallo::app
