// The start-up probes: the sandbox's and the OpenGL renderer's, each a
// question asked of the machine through the same means WebKit will use.
#include "probes.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

namespace tallo::platform {

// Asked with the same kind of confinement WebKit asks for, through the
// bubblewrap WebKit itself runs.
bool sandbox_can_start() {
  const char* argv[] = {"/usr/bin/bwrap", "--unshare-all", "--unshare-user", "--die-with-parent", "--new-session",
                        "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "true", nullptr};
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (error != nullptr) g_error_free(error);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// GDK makes a context on a throwaway window that is never shown, and
// GL_RENDERER names the driver. WebKit's compositing uses the same Mesa
// driver, so a software renderer here is a software renderer there.
std::string opengl_renderer() {
  std::string renderer;
  GtkWidget* probe = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_realize(probe);
  GError* error = nullptr;
  GdkGLContext* gl = gdk_window_create_gl_context(gtk_widget_get_window(probe), &error);
  if (gl != nullptr && gdk_gl_context_realize(gl, &error)) {
    gdk_gl_context_make_current(gl);
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)); name != nullptr) renderer = name;
    gdk_gl_context_clear_current();
  }
  if (error != nullptr) g_error_free(error);
  if (gl != nullptr) g_object_unref(gl);
  gtk_widget_destroy(probe);
  return renderer;
}

MachineProbes probe_machine() {
  MachineProbes probes;
  probes.sandbox = sandbox_can_start();
  probes.opengl_renderer = opengl_renderer();
  return probes;
}

}  // namespace tallo::platform
