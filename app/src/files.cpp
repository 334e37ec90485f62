#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tallo/error.hpp"
#include "tallo/replace_file.hpp"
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

}  // namespace

void write_file_replacing(const std::string& path, std::string_view text) {
  try {
    files::replace_file(path, text);
  } catch (const files::ReplaceError& e) {
    fail_io(e.err);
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
