// tallimo: the desktop application. One frameless window shows the embedded
// front end; the page reaches the back end through the bridge.
//
//   tallimo [--automation]
//
// --automation lets WebKitWebDriver drive the window and allows the test
// hooks; it is for the end-to-end tests only.
//
// The start, in the order main runs it (each step's reason at its call):
//   1. the invocation recorded: the program's file and arguments, for a
//      restart after an update (platform/process.cpp);
//   2. the heap setting: the program may start itself again at once, with
//      glibc told to ask for huge pages (platform/process.cpp);
//   3. without --automation, WebKit's debug channels closed: their settings
//      taken out of the environment;
//   4. what was there before: the children the process already has, held so
//      that its end leaves them alone, and waited for when they end
//      (platform/descendants.cpp); a former image's stale downloads removed
//      (platform/updater.cpp);
//   5. the display opened (GTK);
//   6. the end signals caught, until the processes started for the window
//      have ended (platform/end_signals.cpp);
//   7. handed to the command worker, as its first job: the data folder's
//      checks, the database, the shared folder's sync (app/src/setup.cpp);
//      every command queues behind them, and they run while the main thread
//      goes on with 8 and 9; then the newest session is read, ahead of the
//      page's first opening (app/src/session_opening.cpp);
//   8. the probes: WebKit's sandbox, the OpenGL renderer
//      (platform/gtk/probes.cpp);
//   9. the window, made with the probes' answers, until it closes
//      (platform/gtk/host.cpp).
// Once the window has closed, the processes started for it are ended
// (platform/descendants.cpp); a second end signal ends them at once. After
// the page asked for a restart (once an update is installed), the program
// then starts again in this process, from the file it was started from, with
// the same arguments.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/assets.hpp"
#include "platform/descendants.hpp"
#include "platform/end_signals.hpp"
#include "platform/gtk/host.hpp"
#include "platform/gtk/probes.hpp"
#include "platform/process.hpp"
#include "platform/updater.hpp"
#include "platform/worker.hpp"
#include "tallo/app/config.hpp"
#include "tallo/app/session_opening.hpp"
#include "tallo/app/setup.hpp"
#include "tallo/app/state.hpp"

namespace {

// Steps 7 to 9: the application from its data's opening to its window's
// closing.
void run(const tallo::platform::HostOptions& options, const tallo::platform::EndSignals& signals) {
  using namespace tallo;
  app::StateStore store;
  platform::CommandWorker worker;
  // 7. The data folder's checks, the database, the shared folder's sync: the
  // worker's first job, so that every command queues behind it while the
  // window is made, shows and loads its page.
  worker.submit([&store] {
    try {
      app::open_data_and_sync(store, app::resolve_data_dir());
    } catch (const app::FatalStop& e) {
      app::fatal_stop(e.what());
    }
  });
  // The page opens the newest session once loaded: it is read meanwhile.
  worker.submit([&store] {
    if (app::AppState* state = store.try_get()) app::read_newest_session_ahead(*state);
  });
  // 8. The probes, asked once, before the window is made.
  const platform::MachineProbes probes = platform::probe_machine();
  // 9. The window, until it closes; then the worker ends its queue.
  {
    platform::WindowHost host(app::kConfig, platform::embedded_assets(), store, worker, probes, options, signals);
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
  // 1. Before GTK takes its own arguments out of argv, and before an update
  // can replace the program file.
  platform::record_invocation(argc, argv);
  // 2. The heap setting: may start the program again, before any thread.
  platform::tune_heap();
  platform::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  // 3. The debug channels, unless the tests drive the window.
  if (!options.automation) close_debug_channels();

  // 4. What was there before. The children are read before this image
  // starts processes of its own (and after the settings above: their
  // waiting starts threads): those a launcher started before its exec, or
  // the former image before a restart. Stale downloads are looked for before
  // this run can start one of its own.
  const platform::InheritedChildren inherited = platform::InheritedChildren::adopt();
  platform::remove_stale_downloads(platform::executable_path(), started);

  // 5. The display. The application id: what the desktop entry is named
  // after, and what a Wayland shell or an X window manager matches the
  // window with.
  const std::string id(app::kConfig.identifier);
  g_set_prgname(id.c_str());
  g_set_application_name(std::string(app::kConfig.product_name).c_str());
  if (!gtk_init_check(&argc, &argv)) {
    app::fatal_stop(std::string(app::kLaunchFailedText) + ": cannot open the display");
  }
  gdk_set_program_class(id.c_str());  // after gtk_init, which sets its own

  {
    // 6. The end signals: the first closes the window; a second, or one
    // that comes once the window has gone, never ends the program before
    // what was started for the window.
    const auto end_started = [&inherited] { platform::end_descendants(inherited, std::chrono::seconds(2)); };
    platform::EndSignals signals(end_started);
    // 7 to 9: the data, the probes, the window.
    run(options, signals);
    // What WebKit started for the window: a page process that cannot hear
    // WebKit ask it to end (stopped, hung) would outlive the program, with
    // its sandbox's processes. Ended before a restart too, whose image would
    // otherwise inherit them.
    end_started();
  }
  if (platform::restart_requested()) {
    // Everything is closed by now: the database, the window, the worker.
    std::fprintf(stderr, "%s\n", platform::exec_self().c_str());
    return 1;
  }
  return 0;
}
