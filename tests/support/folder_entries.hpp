#pragma once
// What a folder holds, as a test compares it: its names, sorted.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tallo::test {

// The names in `folder`, sorted.
inline std::vector<std::string> entries_of(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tallo::test
