/*
 * Picks the name to show for a path, replaces a file through a temporary one, and reads a file
 * whole as UTF-8. Failed system calls end in fail_io, given an errno saved before cleanup can
 * overwrite it.
 */
#include "util.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
  // "/a/b.csv/./" gives "b.csv", while "/" and "a/.." come back whole.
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
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void write_file_replacing(const std::string& path, std::string_view text) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
    // O_EXCL refuses an existing file, and EEXIST moves on to the next number. The temporary sits
    // beside the target, so the rename stays within one folder.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) fail_io(errno);
  }
  if (fd < 0) fail_io(EEXIST);
  // Flushed before the rename, so that the target's name is not given to content still unwritten.
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail_io(err);
  }
  // A failed close skips the rename, and the old file stays.
  if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail_io(err);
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
  // Checked once whole, since a character may straddle two reads.
  if (!utf8::is_valid(bytes)) throw CoreError::io("stream did not contain valid UTF-8");
  return bytes;
}

}  // namespace tallo::app
