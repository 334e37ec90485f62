#pragma once
// The refusal of the start as the start-up's sources word it, shared by the
// data folder's checks and the opening of the database.
#include <filesystem>
#include <string>
#include <string_view>

#include "tallo/app/setup.hpp"
#include "tallo/utf8.hpp"

namespace tallo::app::detail {

inline std::string quoted(const std::filesystem::path& path) {
  return "\u00ab " + utf8::to_valid(path.string()) + " \u00bb";
}

inline FatalStop launch_failure(std::string_view text) {
  return FatalStop(std::string(kLaunchFailedText) + ": " + std::string(text));
}

}  // namespace tallo::app::detail
