#include "files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>

#include "tallo/error.hpp"
#include "tallo/input_file.hpp"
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
  if (last.empty() || last == "..") last = path;
  if (utf8::is_valid(last)) return std::string(last);
  // Bytes in another character set (a share mounted as Latin-1): GLib's
  // display name, which honours G_FILENAME_ENCODING and otherwise shows each
  // bad byte as U+FFFD. Only for the eye; the file is opened by its bytes.
  const std::string part(last);
  gchar* shown = g_filename_display_name(part.c_str());
  std::string out = shown != nullptr ? shown : utf8::to_valid(part);
  g_free(shown);
  return out;
}

void write_file_replacing(const std::string& path, std::string_view text) {
  try {
    files::replace_file(path, text);
  } catch (const files::ReplaceError& e) {
    throw CoreError::io_write(describe_errno(e.err));
  }
}

std::string read_utf8_file(const std::string& path, uint64_t max_bytes) {
  // A FIFO or a device chosen by mistake must not hold the window.
  const std::string bytes = InputFile(path, max_bytes, CoreError::Kind::Io).read_all();
  if (!utf8::is_valid(bytes)) throw CoreError::io("le fichier n'est pas un texte UTF-8");
  return bytes;
}

}  // namespace tallo::app
