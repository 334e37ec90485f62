#pragma once
// How the web view composites its page, chosen once at start from the OpenGL
// renderer the display offers. A software renderer (Mesa's llvmpipe and the
// like: virtual machines, remote desktops, thin clients) makes every
// composited frame a full-window software redraw, several cores for a 5 px
// animation; there the page is painted without compositing, which repaints
// only what changed. A real GPU keeps WebKit's accelerated default.
#include <functional>
#include <string_view>

namespace tallo::platform {

enum class Compositing {
  Accelerated,  // WebKit's own default: layers composited with OpenGL
  Painted,      // no compositing: damaged areas painted into a shared buffer
};

// Reads one environment variable: null when unset.
using EnvLookup = std::function<const char*(const char*)>;

// True for the renderer strings of the software OpenGL drivers.
bool is_software_renderer(std::string_view renderer);

// `renderer` is GL_RENDERER as the display's OpenGL answers it, empty when no
// OpenGL context could be made at all. WebKit's own switches win:
// WEBKIT_DISABLE_COMPOSITING_MODE=1 always paints, WEBKIT_FORCE_COMPOSITING_MODE=1
// always composites.
Compositing choose_compositing(std::string_view renderer, const EnvLookup& env);

}  // namespace tallo::platform
