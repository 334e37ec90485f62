#pragma once
// Questions the program asks the machine once, at start, before the window
// is made: whether WebKit's sandbox can start here, and which OpenGL
// renderer the display has. Each only asks; what to do with the answer is
// the window host's.
#include <string>

namespace tallo::platform {

// Whether bubblewrap can make the namespaces WebKit's web-process sandbox
// needs: some containers and hardened kernels refuse user namespaces, and a
// sandbox that cannot start leaves the window blank.
bool sandbox_can_start();

// The display's OpenGL renderer (GL_RENDERER), "" when no OpenGL context can
// be made. Needs GTK initialised; shows nothing.
std::string opengl_renderer();

// The answers the window is made with.
struct MachineProbes {
  bool sandbox = false;         // sandbox_can_start()
  std::string opengl_renderer;  // opengl_renderer()
};

// Asks both questions, in that order. Needs GTK initialised.
MachineProbes probe_machine();

}  // namespace tallo::platform
