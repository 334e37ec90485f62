#pragma once
// Text normalisation, the form in which labels and suppliers are compared.
// Pure, never throws on any input; invalid UTF-8 bytes are separators.
#include <string>
#include <string_view>

namespace tallo {

// NFKD, marks dropped, full upper case (root locale), every run of characters
// other than ASCII letters/digits turned into one blank, no blank at either end.
std::string normalize_text(std::string_view text);

}  // namespace tallo
