#pragma once
// File paths as text. A Linux path is bytes, not always UTF-8 (a network
// share mounted with a Latin-1 character set gives names like "relev\xE9.csv"),
// while the page and the JSON between it and the back end hold only text.
// A path crosses as text with each byte that is not part of well-formed UTF-8
// written as a NUL character followed by the byte's two lowercase hex digits.
// No real path holds a NUL byte, so an escaped path can never be mistaken for
// a real UTF-8 name, and a path that is valid UTF-8 crosses unchanged.
#include <optional>
#include <string>
#include <string_view>

namespace tallo::path_text {

// The text form of the path `raw` (any bytes but NUL).
std::string escape(std::string_view raw);
// The path a text form stands for; none when the text holds a NUL that is
// not such an escape, or one that escapes a byte which needs none (so that
// each path has exactly one text form).
std::optional<std::string> unescape(std::string_view text);

}  // namespace tallo::path_text
