#include "tallo/replace_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tallo/descriptor.hpp"
#include "tallo/error.hpp"

namespace tallo::files {

ReplaceError::ReplaceError(Step s, int e, std::string f)
    : std::runtime_error(describe_errno(e)), step(s), err(e), folder(std::move(f)) {}

namespace {

namespace fs = std::filesystem;
using Step = ReplaceError::Step;

// The process's file-creation mask, read without changing it (umask() would
// clear it for a moment for every thread).
mode_t current_umask() {
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  return 022;
}

// The file that a plain write to `path` would change: the path itself, or,
// when it is a symbolic link, the file the link points to (the link stays).
std::string written_file(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

// A temporary file made by create_new_file from `pattern`, held open and
// removed unless kept.
class TempFile {
 public:
  explicit TempFile(std::string pattern) : path_(std::move(pattern)) {
    fd_ = create_new_file(path_, 0);
    if (fd_ < 0) err_ = errno;
  }
  ~TempFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool made() const { return fd_ >= 0; }
  int error() const { return err_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

  // Where the file is opened again for writing: through its descriptor, so
  // that whatever another user may have put under its name since (a link to
  // one of the user's files, in a folder others may write to) is never
  // written through. Its name only where /proc is not mounted.
  std::string open_path() const {
    const std::string through_fd = "/proc/self/fd/" + std::to_string(fd_);
    struct stat mine {}, seen {};
    if (::fstat(fd_, &mine) == 0 && ::stat(through_fd.c_str(), &seen) == 0 && file_id(mine) == file_id(seen))
      return through_fd;
    return path_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
  int err_ = 0;
};

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void sync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);  // best effort: some network file systems refuse it
    ::close(fd);
  }
}

// The existing target opened for a plain write. Without a reader a FIFO
// fails at once (ENXIO) rather than holding the program until one comes.
int open_in_place(const std::string& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Writes the content of the file open as `from` through `fd` (closed here),
// as a plain write: an ordinary file is emptied first. 0 or an error number.
int copy_in_place(int from, int fd) {
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)) err = errno;
  std::vector<char> buffer(1 << 16);
  for (off_t offset = 0; !err;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !write_all(fd, buffer.data(), static_cast<size_t>(n)))) err = errno;
    if (n <= 0) break;
    offset += n;
  }
  if (!err && S_ISREG(st.st_mode) && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (::close(fd) != 0 && !err && errno != EINTR) err = errno;
  return err;
}

}  // namespace

int create_new_file(std::string& pattern, size_t suffix_len) {
  // mkostemps creates with O_EXCL, which never follows a link at the name
  // (O_NOFOLLOW says so once more), and draws a new name on a clash.
  return ::mkostemps(pattern.data(), static_cast<int>(suffix_len), O_CLOEXEC | O_NOFOLLOW);
}

mode_t new_file_mode(mode_t mode) { return mode & ~current_umask(); }

namespace {

using Fill = std::function<void(const std::string& file)>;

// Beside the target: a hidden file in its folder, so that the rename stays
// on one file system, filled, synced and renamed over it, or copied into it
// where the rename is refused. False when no file can be made in the folder,
// with the reason in `folder_err`. `st` is the target's, when it `exists`.
bool replace_beside(const fs::path& target_path, const std::string& folder, bool exists, const struct stat& st,
                    const Fill& fill, int& folder_err) {
  const std::string target = target_path.string();
  const std::string dir = target_path.parent_path().string();
  // A short name when the target's own name leaves no room.
  std::string name = "." + target_path.filename().string() + ".XXXXXX";
  if (name.size() > NAME_MAX) name = ".tallo.XXXXXX";
  TempFile temp((dir.empty() ? std::string() : dir + "/") + name);
  if (!temp.made()) {
    folder_err = temp.error();
    return false;
  }
  // The file is made private: an existing file keeps its mode, a new one
  // gets that of any new file.
  ::fchmod(temp.fd(), exists ? (st.st_mode & 07777) : new_file_mode(0666));
  fill(temp.open_path());
  ::fsync(temp.fd());  // best effort: some network file systems refuse it
  if (::rename(temp.path().c_str(), target.c_str()) == 0) {
    temp.keep();
    sync_path(folder, O_RDONLY | O_DIRECTORY);
    return true;
  }
  // Not renamed (a file the user may write in a sticky folder owned by
  // someone else, a mount point): written in place instead.
  const int rename_err = errno;
  const int fd = open_in_place(target);
  if (fd < 0) throw ReplaceError(Step::Target, rename_err, folder);
  if (const int err = copy_in_place(temp.fd(), fd)) throw ReplaceError(Step::Target, err, folder);
  return true;
}

// In place: the content made first in the system's temporary folder, then
// copied into the target. `folder_err` is why no file could be made beside
// it (0 when none was tried).
void write_in_place(const std::string& target, const std::string& folder, int folder_err, const Fill& fill) {
  const int fd = open_in_place(target);
  if (fd < 0) {
    const int err = errno;
    throw folder_err ? ReplaceError(Step::Folder, folder_err, folder) : ReplaceError(Step::Target, err, folder);
  }
  std::error_code ec;
  fs::path tmp_dir = fs::temp_directory_path(ec);
  if (ec) tmp_dir = "/tmp";
  TempFile temp((tmp_dir / "tallo-XXXXXX").string());
  if (!temp.made()) {
    ::close(fd);
    throw ReplaceError(Step::Target, temp.error(), folder);
  }
  try {
    fill(temp.open_path());
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (const int err = copy_in_place(temp.fd(), fd)) throw ReplaceError(Step::Target, err, folder);
}

}  // namespace

void replace_file(const std::string& path, const Fill& fill) {
  const std::string target = written_file(path);
  const fs::path target_path(target);
  const std::string dir = target_path.parent_path().string();
  const std::string folder = dir.empty() ? std::string(".") : dir;

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw ReplaceError(Step::Target, EISDIR, folder);

  int folder_err = 0;
  if (!exists || S_ISREG(st.st_mode)) {
    if (replace_beside(target_path, folder, exists, st, fill, folder_err)) return;
    // No file can be made in the folder: only an existing file can be written.
    if (!exists) throw ReplaceError(Step::Folder, folder_err, folder);
  }
  write_in_place(target, folder, folder_err, fill);
}

void replace_file(const std::string& path, std::string_view bytes) {
  replace_file(path, [&](const std::string& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (!err && !write_all(fd, bytes.data(), bytes.size())) err = errno;
    if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
    if (err) throw ReplaceError(ReplaceError::Step::Target, err, file);
  });
}

}  // namespace tallo::files
