// SIGTERM, SIGINT and SIGHUP: GLib takes each signal in its handler and runs
// the close on the main loop, where it is safe.
#include "end_signals.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <utility>

namespace tallo::platform {

EndSignals::EndSignals(std::function<void()> close) : close_(std::move(close)) {}

EndSignals::~EndSignals() { stop(); }

void EndSignals::watch() {
  const std::array<std::pair<int, const char*>, 3> watched = {
      {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};
  for (size_t i = 0; i < watched.size(); ++i) {
    const auto [number, name] = watched[i];
    struct sigaction inherited {};
    const bool ignored = ::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
    watches_[i] = Watch{this, number, name, !ignored, 0};
    if (!ignored) watches_[i].source = g_unix_signal_add(number, &on_signal, &watches_[i]);
  }
}

void EndSignals::stop() {
  for (Watch& watch : watches_) {
    if (watch.source == 0) continue;
    g_source_remove(watch.source);
    watch.source = 0;
  }
}

// The first signal starts the close. Whatever holds the close up (a long
// import, a hung disk), the next signal ends the program at once: each
// watched signal goes back to its default action, which the kernel carries
// out by itself, without waiting for the main loop.
gboolean EndSignals::on_signal(gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  EndSignals* self = watch->owner;
  watch->source = 0;  // this source ends with this call
  self->stop();
  for (const Watch& other : self->watches_) {
    if (!other.watched) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(other.number, &action, nullptr);
  }
  std::fprintf(stderr, "tallimo: %s: closing once the work under way is stored; a second signal ends at once\n",
               watch->name);
  self->close_();
  return G_SOURCE_REMOVE;
}

}  // namespace tallo::platform
