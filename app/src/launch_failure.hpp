#pragma once
// The refusal of the start as the start-up's sources word it, shared by the
// data folder's checks and the opening of the database.
#include <filesystem>
#include <string>
#include <string_view>

#include "shown_names.hpp"
#include "tallo/app/setup.hpp"

namespace tallo::app::detail {

// A path between French quotation marks, shown so that nothing in it acts on
// the terminal the refusal is written to.
inline std::string quoted(const std::filesystem::path& path) {
  return "\u00ab " + shown_name(path.native()) + " \u00bb";
}

inline FatalStop launch_failure(std::string_view text) {
  return FatalStop(std::string(kLaunchFailedText) + ": " + std::string(text));
}

}  // namespace tallo::app::detail
