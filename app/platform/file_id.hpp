#pragma once
// A file's identity, its device and inode: a rename keeps it, another file
// put under the same name has another one.
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

namespace tallo::platform {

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

}  // namespace tallo::platform
