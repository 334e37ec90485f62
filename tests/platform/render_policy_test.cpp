// The render policy: software renderers paint, GPUs composite, WebKit's own switches win.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/render_policy.hpp"

namespace tallo::platform {
namespace {

// The pointers it answers point into the map that the lookup itself holds, so they last only as
// long as the lookup. A name not in the map answers nullptr, while one set to "" answers an empty
// string, which keeps unset and empty apart.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(RenderPolicy, SoftwareRenderersPaintAndGpusComposite) {
  struct Case {
    const char* renderer;
    Compositing expected;
  };
  // Some rows differ only in part of the text: both D3D12 names share a prefix but want opposite
  // answers, and "LLVM" also stands in the AMD name, so neither word can decide alone.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::Painted},
      {"softpipe", Compositing::Painted},
      {"Software Rasterizer", Compositing::Painted},
      {"Mesa DRI swrast", Compositing::Painted},
      {"D3D12 (Microsoft Basic Render Driver)", Compositing::Painted},
      {"", Compositing::Painted},  // no OpenGL at all
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::Accelerated},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", Compositing::Accelerated},
      {"NVIDIA GeForce GTX 1650/PCIe/SSE2", Compositing::Accelerated},
      {"virgl (Intel(R) UHD Graphics 630)", Compositing::Accelerated},
      {"D3D12 (NVIDIA GeForce RTX 3060)", Compositing::Accelerated},
  };
  for (const Case& c : cases) {
    // With no variables set, the renderer text alone decides.
    EXPECT_EQ(choose_compositing(c.renderer, env_of({})), c.expected) << c.renderer;
  }
}

TEST(RenderPolicy, WebKitsOwnSwitchesWin) {
  const auto gpu = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  const auto soft = "llvmpipe (LLVM 15.0.6, 256 bits)";
  // Each switch is set against what the renderer would give, so a pass cannot come from the
  // renderer rule.
  EXPECT_EQ(choose_compositing(gpu, env_of({{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}})), Compositing::Painted);
  EXPECT_EQ(choose_compositing(soft, env_of({{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}})), Compositing::Accelerated);
  // Set but off, as a launcher may leave them: the renderer decides.
  EXPECT_EQ(choose_compositing(soft, env_of({{"WEBKIT_FORCE_COMPOSITING_MODE", "0"}})), Compositing::Painted);
  // An empty value counts as off, like "0" above.
  EXPECT_EQ(choose_compositing(gpu, env_of({{"WEBKIT_DISABLE_COMPOSITING_MODE", ""}})), Compositing::Accelerated);
}

}  // namespace
}  // namespace tallo::platform
