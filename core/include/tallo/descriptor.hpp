#pragma once
// An open file as the system knows it: the holder that closes its
// descriptor, its identity (device and inode), and the error of a system
// call that failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <utility>

namespace tallo {

// Owns a file descriptor, or none (-1), and closes it when done with it.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A file's identity: a rename keeps it, another file put under the same
// name has another one.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

inline FileId file_id(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The file that `name` itself names (not a link's target) in the folder open
// as `dir` (AT_FDCWD: the current folder); none when nothing is there.
inline std::optional<FileId> file_id_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return file_id(st);
}

// The error of a system call that failed with `err` (an errno value).
inline std::system_error system_error(int err) { return std::system_error(err, std::generic_category()); }

}  // namespace tallo
