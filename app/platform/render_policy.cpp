/*
 * Picks painting or accelerated compositing by rules tried in order, where the first match
 * decides: the two environment switches, then the renderer's name, then acceleration.
 */
#include "platform/render_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tallo::platform {

namespace {

// Unset, empty and exactly "0" count as off; other text, even "false", counts as on.
bool switched_on(const EnvLookup& env, const char* name) {
  const char* v = env(name);
  return v != nullptr && *v != '\0' && std::string_view(v) != "0";
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Mesa's gallium llvmpipe and softpipe, the classic swrast, the Windows
  // guest's basic render driver behind d3d12, and Mesa's generic name.
  constexpr std::array kSoftware{"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                 "basic render driver"};
  // A name may stand anywhere in the renderer string. Entries must be lowercase, since only the
  // renderer is lowered.
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](const char* name) { return lower.find(name) != std::string::npos; });
}

Compositing choose_compositing(std::string_view renderer, const EnvLookup& env) {
  // Tested first, so painting wins when both switches are on.
  if (switched_on(env, "WEBKIT_DISABLE_COMPOSITING_MODE")) return Compositing::Painted;
  if (switched_on(env, "WEBKIT_FORCE_COMPOSITING_MODE")) return Compositing::Accelerated;
  if (renderer.empty() || is_software_renderer(renderer)) return Compositing::Painted;
  return Compositing::Accelerated;
}

}  // namespace tallo::platform
