#include "files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "tallo/error.hpp"
#include "tallo/utf8.hpp"

namespace tallo::app {

std::string display_file_name(std::string_view path) {
  // Trailing separators and "." components do not count; ".." names nothing.
  std::string_view last;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == ".." || !utf8::is_valid(last)) return std::string(path);
  return std::string(last);
}

namespace {

[[noreturn]] void fail_io(int err) { throw CoreError::io(describe_errno(err)); }

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The file that a plain write to `path` would change: the path itself, or,
// when it is a symbolic link, the file the link points to (the link stays).
std::string written_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

}  // namespace

void write_file_replacing(const std::string& path, std::string_view text) {
  const std::string target = written_file(path);
  const std::filesystem::path target_path(target);
  const std::string dir = target_path.parent_path().string();
  const std::string name = target_path.filename().string();
  const std::string prefix = dir.empty() ? std::string() : dir + "/";

  // An existing file keeps its permissions, as it would under a plain write;
  // a new one gets those of any new file (0666 less the umask).
  struct stat st {};
  const bool replaces = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // Hidden and beside the target, so that the rename stays on one file
    // system; a short name when the target's own name leaves no room.
    const std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
    std::string temp_name = "." + name + suffix;
    if (temp_name.size() > NAME_MAX) temp_name = ".tallo" + suffix;
    temp = prefix + temp_name;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) fail_io(errno);
  }
  if (fd < 0) fail_io(EEXIST);
  if ((replaces && ::fchmod(fd, st.st_mode & 07777) != 0) || !write_all(fd, text) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail_io(err);
  }
  if (::close(fd) != 0 || std::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail_io(err);
  }
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);  // best effort: some network file systems refuse it
    ::close(dir_fd);
  }
}

std::string read_utf8_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_io(errno);
  std::string bytes;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail_io(err);
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  if (!utf8::is_valid(bytes)) throw CoreError::io("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace tallo::app
