#pragma once
// File helpers of the command layer.
#include <string>
#include <string_view>

namespace tallo::app {

// The last component of a path when it has one that is valid UTF-8 text,
// else the whole path.
std::string display_file_name(std::string_view path);

// Puts `text` at `path` as files::replace_file does: as a plain write would,
// without ever leaving an ordinary file truncated. Throws CoreError::Io.
void write_file_replacing(const std::string& path, std::string_view text);

// The whole file as UTF-8 text. Throws CoreError::Io, also for bytes that are
// not valid UTF-8.
std::string read_utf8_file(const std::string& path);

}  // namespace tallo::app
