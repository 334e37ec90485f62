#pragma once
// A name of the file system as the start's refusal writes it on a terminal:
// shown so that no byte of it acts on the terminal, and written as one shell
// word that names exactly its bytes, whatever another account put in it.
#include <string>
#include <string_view>

namespace tallo::app::detail {

// `name` as readable text: each byte that is not UTF-8 written "\xE9", each
// control or direction character and each French quotation mark "\x1B",
// "\u202E" or "\u00AB", a backslash "\\"; anything else as it is.
std::string shown_name(std::string_view name);

// `name` as one word of a shell command: as it is when nothing in it means
// anything to the shell, else between single quotes, else, when it holds a
// byte that cannot be shown as it is, in the $'…' quoting of bash with
// such bytes written "\xHH".
std::string shell_word(std::string_view name);

}  // namespace tallo::app::detail
