// Reaching a folder by a path that other accounts may change on the way: one
// name at a time, each opened relative to the folder before it, following a
// symbolic link only when it belongs to the user or to root and no folder
// passed before it may be changed by another account, and never into /proc.
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "store/store_internal.hpp"
#include "tallo/descriptor.hpp"
#include "tallo/error.hpp"
#include "tallo/other_accounts.hpp"

namespace tallo::store::detail {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

// Puts the names of `path` on `pending`, the first one last: `pending` is
// walked from its back. Empty names and "." name nothing and are left out.
void push_names(std::string_view path, std::vector<std::string>& pending) {
  const size_t first_new = pending.size();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    if (!name.empty() && name != ".") pending.emplace_back(name);
    start = end + 1;
  }
  std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_new), pending.end());
}

// The path of `name` in the folder whose path is `where`, for the texts. By
// then every link on the way has been replaced by what it leads to, so ".."
// takes off the last name, as the folder's own ".." does.
std::string step(const std::string& where, std::string_view name) {
  const size_t slash = where.rfind('/');
  const std::string_view last = std::string_view(where).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name == ".." && where == "/") return where;
  if (name == ".." && !where.empty() && last != "..") {
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : where.substr(0, slash);
  }
  if (where.empty()) return std::string(name);
  return where.back() == '/' ? where + std::string(name) : where + "/" + std::string(name);
}

struct Entry {
  Descriptor fd{-1};  // -1 with errno set when it could not be opened
  bool folder = false;
  bool link = false;
  uid_t owner = 0;
};

// The entry `name` of the folder `dir`, opened as a folder first, which
// mounts an automount point (a share that root's automounter serves);
// anything else is opened as it stands, never followed: a link is judged by
// its own owner, and what it says is read from the very link judged,
// whatever is swapped meanwhile.
Entry open_entry(int dir, const std::string& name) {
  Entry e;
  e.fd = Descriptor(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  e.folder = e.fd.get() >= 0;
  if (e.folder || errno != ENOTDIR) return e;
  e.fd = Descriptor(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (e.fd.get() < 0) return e;
  if (::fstat(e.fd.get(), &st) != 0) {
    const int err = errno;
    e.fd = Descriptor(-1);
    errno = err;
    return e;
  }
  e.folder = S_ISDIR(st.st_mode);
  e.link = S_ISLNK(st.st_mode);
  e.owner = st.st_uid;
  return e;
}

Descriptor open_start(bool absolute) {
  return Descriptor(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The refusals of a path that would name another folder than the one the
// user chose, or lead where the user did not put it: each says its fault.
[[noreturn]] void refuse_through_proc(const std::string& path) {
  throw CoreError::io_refused("\u00ab " + path +
                              " \u00bb : le dossier partag\u00e9 ne s'indique pas par un chemin passant par /proc, "
                              "qui m\u00e8ne ailleurs pour chaque programme");
}
[[noreturn]] void refuse_their_link(const std::string& link) {
  throw CoreError::io_refused("\u00ab " + link +
                              " \u00bb est un lien symbolique d'un autre utilisateur, qui n'est pas suivi");
}
[[noreturn]] void refuse_link_below(const std::string& link, const std::string& folder) {
  throw CoreError::io_refused("\u00ab " + link + " \u00bb est un lien symbolique sous \u00ab " + folder +
                              " \u00bb, qu'un autre utilisateur peut modifier : il n'est pas suivi");
}

// The first folder the walk passed that another account may change: below
// it a colleague may exchange two of the user's folders, or put a folder of
// their own in place of one, and a link of the user's there would lead
// elsewhere than the user meant. A folder whose check failed is held with
// its failure, told only if a link comes after it.
struct Exposed {
  std::string folder;
  std::exception_ptr failure;
};

// A path walked name by name from a folder held open.
struct Walk {
  Descriptor dir;
  std::string where;                 // the path of `dir`, for the texts
  std::vector<std::string> pending;  // the names still to walk, the next one last
  int links = 0;                     // followed so far
  UsersGroup users_group;
  std::optional<Exposed> exposed;
};

// Holds `dir` (the folder at `where`) as the walk's folder. Its names lead
// into each program's own working folder, descriptors and root when it is
// /proc's, wherever it is mounted: the path is refused. False, with errno
// set, when it cannot be judged.
bool hold(Walk& walk, Descriptor dir, std::string where, const std::string& path) {
  struct statfs fs_info;
  if (dir.get() < 0 || ::fstatfs(dir.get(), &fs_info) != 0) return false;
  if (fs_info.f_type == PROC_SUPER_MAGIC) refuse_through_proc(path);
  walk.dir = std::move(dir);
  walk.where = std::move(where);
  return true;
}

// Whether another account may rename or replace the entries of the folder
// the walk holds: one that owns it, or one it lets write, as the data
// folder's checks judge the folders above the data folder. The sticky
// bit of /tmp counts: there no other account can move an entry of the
// user's, nor put one of its own in its place.
bool others_may_swap(Walk& walk) {
  const auto named = [&](int err) {
    return CoreError::io("\u00ab " + walk.where + " \u00bb : " + describe_errno(err));
  };
  struct stat st;
  if (::fstat(walk.dir.get(), &st) != 0) throw named(errno);
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
  try {
    return other_writers(walk.dir.get(), st, false, walk.users_group).any();
  } catch (const std::system_error& e) {
    throw named(e.code().value());
  }
}

// Notes the folder the walk holds as the first one others may change, once
// it is passed, unless one before it already was.
void judge_passed(Walk& walk) {
  if (walk.exposed) return;
  try {
    if (others_may_swap(walk)) walk.exposed = Exposed{walk.where, nullptr};
  } catch (const CoreError&) {
    walk.exposed = Exposed{walk.where, std::current_exception()};
  }
}

// A link met on the walk at `here`, followed only when it is the user's own
// or the system's and no folder passed on the way to it (its own included)
// may be changed by another account, who could have moved it there from
// elsewhere, or moved a folder of the user's holding another link in place of
// its folder: its target's names go next on the walk, from the root when the
// target starts with '/'. False, with errno set, when it cannot be read.
bool follow_link(Walk& walk, const Entry& link, const std::string& here, const std::string& path, uid_t me) {
  if (link.owner != me && link.owner != 0) refuse_their_link(here);
  judge_passed(walk);
  if (walk.exposed && walk.exposed->failure) std::rethrow_exception(walk.exposed->failure);
  if (walk.exposed) refuse_link_below(here, walk.exposed->folder);
  if (++walk.links > kMaxLinks) throw CoreError::io("\u00ab " + path + " \u00bb : " + describe_errno(ELOOP));
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(link.fd.get(), "", target, sizeof target);
  if (n < 0) return false;
  if (n == 0 || static_cast<size_t>(n) == sizeof target) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  if (target[0] == '/' && !hold(walk, open_start(true), "/", path)) return false;
  push_names(std::string_view(target, static_cast<size_t>(n)), walk.pending);
  return true;
}

}  // namespace

int open_folder_through_own_links(const std::string& path) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const uid_t me = ::geteuid();
  const bool absolute = path.starts_with('/');
  Walk walk;
  if (!hold(walk, open_start(absolute), absolute ? "/" : "", path)) return -1;
  push_names(path, walk.pending);
  while (!walk.pending.empty()) {
    const std::string name = std::move(walk.pending.back());
    walk.pending.pop_back();
    Entry next = open_entry(walk.dir.get(), name);
    if (next.fd.get() < 0) return -1;
    std::string here = step(walk.where, name);
    if (next.folder) {
      // ".." is the parent of the folder held, never of a name: a link
      // followed before it counts as the folder it led to.
      judge_passed(walk);
      if (!hold(walk, std::move(next.fd), std::move(here), path)) return -1;
    } else if (!next.link) {
      errno = ENOTDIR;
      return -1;
    } else if (!follow_link(walk, next, here, path, me)) {
      return -1;
    }
  }
  // Opened to be read. A folder one may enter and write in but not list is
  // still a shared folder: its files are reached by their names.
  const int fd = ::openat(walk.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) return walk.dir.release();
  return fd;
}

}  // namespace tallo::store::detail
