#pragma once
// File helpers of the command layer.
#include <cstdint>
#include <string>
#include <string_view>

namespace tallo::app {

// The last component of a path (else the whole path) as a person reads it:
// as it is when valid UTF-8, else GLib's display name of its bytes.
std::string display_file_name(std::string_view path);

// Puts `text` at `path` as files::replace_file does: as a plain write would,
// without ever leaving an ordinary file truncated. Throws CoreError::io_write.
void write_file_replacing(const std::string& path, std::string_view text);

// The whole file as UTF-8 text, when it is a regular file of at most
// `max_bytes`. Throws CoreError::Io, also for bytes that are not valid UTF-8,
// a special file and a larger file.
std::string read_utf8_file(const std::string& path, uint64_t max_bytes);

}  // namespace tallo::app
