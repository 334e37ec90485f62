#pragma once
// Per-character upper-casing shared by the normaliser and the label cleaning.
#include <chrono>
#include <cstdint>
#include <string>

#include "tallo/utf8.hpp"

namespace tallo::detail {

// Appends the full upper-case mapping (root locale) of one character as
// UTF-8; -1 (ill-formed input) appends U+FFFD.
void append_upper(std::string& out, int32_t c);

// An instant as now_rfc3339 writes it: "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string rfc3339_text(std::chrono::sys_time<std::chrono::milliseconds> t);

}  // namespace tallo::detail
