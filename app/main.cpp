// tallimo: the desktop application. One frameless window shows the embedded
// front end; the page reaches the back end through the bridge.
//
//   tallimo [--automation]
//
// --automation lets WebKitWebDriver drive the window and allows the test
// hooks; it is for the end-to-end tests only.
//
// After the page asked for a restart (once an update is installed), the
// window closes as usual and the program starts again in this process, from
// the file it was started from, with the same arguments.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/assets.hpp"
#include "platform/gtk/host.hpp"
#include "platform/process.hpp"
#include "platform/updater.hpp"
#include "platform/worker.hpp"
#include "tallo/app/config.hpp"
#include "tallo/app/setup.hpp"
#include "tallo/app/state.hpp"

namespace {

// The application from its window's opening to its closing.
void run(const tallo::platform::HostOptions& options) {
  using namespace tallo;
  app::StateStore store;
  platform::CommandWorker worker;
  // Setup is the worker's first job: every command queues behind it, while
  // the window already shows and the page loads.
  worker.submit([&store] {
    try {
      app::setup_hook(store, app::resolve_data_dir());
    } catch (const app::FatalStop& e) {
      app::fatal_stop(e.what());
    }
  });

  {
    platform::WindowHost host(app::kConfig, platform::embedded_assets(), store, worker, options);
    host.show();
    gtk_main();
    worker.stop();
  }
}

// WebKit opens a remote inspector, with no login, to whatever process
// connects, when one of these is in the environment. Only the end-to-end
// tests' WebDriver may have it (it passes --automation). Cleared before any
// thread starts, as setenv is not thread-safe.
void close_debug_channels() {
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) g_unsetenv(name);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallo;
  const auto started = std::filesystem::file_time_type::clock::now();
  // Before GTK takes its own arguments out of argv, and before an update can
  // replace the program file.
  platform::record_invocation(argc, argv);
  platform::tune_heap();
  platform::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }

  if (!options.automation) close_debug_channels();
  // Before this image starts processes of its own (and after the settings
  // above: it starts threads).
  platform::reap_former_children();
  // Stale downloads are looked for before this run can start one of its own.
  platform::remove_stale_downloads(platform::executable_path(), started);

  // The application id: what the desktop entry is named after, and what a
  // Wayland shell or an X window manager matches the window with.
  const std::string id(app::kConfig.identifier);
  g_set_prgname(id.c_str());
  g_set_application_name(std::string(app::kConfig.product_name).c_str());
  if (!gtk_init_check(&argc, &argv)) {
    app::fatal_stop(std::string(app::kLaunchFailedText) + ": cannot open the display");
  }
  gdk_set_program_class(id.c_str());  // after gtk_init, which sets its own

  run(options);
  if (platform::restart_requested()) {
    // Everything is closed by now: the database, the window, the worker.
    std::fprintf(stderr, "%s\n", platform::exec_self().c_str());
    return 1;
  }
  return 0;
}
