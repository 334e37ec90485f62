#pragma once
// Semantic versions (semver.org): read from text, and compared by precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallo::platform {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 in semantic-version precedence (build metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace tallo::platform
