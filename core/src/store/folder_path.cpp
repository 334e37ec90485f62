// Reaching a folder by a path that other accounts may change on the way: one
// name at a time, each opened relative to the folder before it, following a
// symbolic link only when it belongs to the user or to root and lies in a
// folder that no other account may change.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "store/store_internal.hpp"
#include "tallo/error.hpp"
#include "tallo/other_accounts.hpp"

namespace tallo::store::detail {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one path

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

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

// A path walked name by name from a folder held open.
struct Walk {
  Descriptor dir;
  std::string where;                 // the path of `dir`, for the texts
  std::vector<std::string> pending;  // the names still to walk, the next one last
  int links = 0;                     // followed so far
  UsersGroup users_group;
};

// Whether another account may rename or replace the entries of the folder
// the walk holds: one that owns it, or one it lets write, as the data
// folder's checks judge the folders above the data folder. The sticky
// bit of /tmp counts: there no other account can move a link of the user's,
// nor put one of its own in its place.
bool others_may_swap(Walk& walk) {
  const auto named = [&](int err) {
    return CoreError::io("\u00ab " + walk.where + " \u00bb : " + describe_errno(err));
  };
  struct stat st;
  if (::fstat(walk.dir.get(), &st) != 0) throw named(errno);
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
  try {
    // The access list is read from the folder held open, not by its name.
    const std::string held = "/proc/self/fd/" + std::to_string(walk.dir.get()) + "/.";
    return other_writers(held, st, false, walk.users_group).any();
  } catch (const std::system_error& e) {
    throw named(e.code().value());
  }
}

// A link met on the walk at `here`, followed only when it is the user's own
// or the system's, in a folder where no other account could have moved it
// (from elsewhere, or in place of the folder meant): its target's names go
// next on the walk, from the root when the target starts with '/'. False,
// with errno set, when it cannot be read.
bool follow_link(Walk& walk, const Entry& link, const std::string& here, const std::string& path, uid_t me) {
  if (link.owner != me && link.owner != 0)
    throw CoreError::io("\u00ab " + here +
                        " \u00bb est un lien symbolique d'un autre utilisateur, qui n'est pas suivi");
  if (others_may_swap(walk))
    throw CoreError::io("\u00ab " + here +
                        " \u00bb est un lien symbolique dans un dossier qu'un autre utilisateur peut modifier, qui "
                        "n'est pas suivi");
  if (++walk.links > kMaxLinks) throw CoreError::io("\u00ab " + path + " \u00bb : " + describe_errno(ELOOP));
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(link.fd.get(), "", target, sizeof target);
  if (n < 0) return false;
  if (n == 0 || static_cast<size_t>(n) == sizeof target) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  if (target[0] == '/') {
    walk.dir = open_start(true);
    if (walk.dir.get() < 0) return false;
    walk.where = "/";
  }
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
  Walk walk{open_start(absolute), absolute ? "/" : "", {}, 0, {}};
  push_names(path, walk.pending);
  if (walk.dir.get() < 0) return -1;
  while (!walk.pending.empty()) {
    const std::string name = std::move(walk.pending.back());
    walk.pending.pop_back();
    Entry next = open_entry(walk.dir.get(), name);
    if (next.fd.get() < 0) return -1;
    std::string here = step(walk.where, name);
    if (next.folder) {
      // ".." is the parent of the folder held, never of a name: a link
      // followed before it counts as the folder it led to.
      walk.dir = std::move(next.fd);
      walk.where = std::move(here);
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
