#pragma once
// Unicode helpers shared by the import and the label cleaning. Pure, never
// throw; invalid UTF-8 bytes count as replacement characters.
#include <string>
#include <string_view>

namespace tallo {

bool is_white_space(char32_t c);                       // Unicode White_Space
std::string_view trim_white_space(std::string_view s);  // both ends
std::string_view trim_white_space_start(std::string_view s);
std::string upper_full(std::string_view s);             // full upper case, root locale

}  // namespace tallo
