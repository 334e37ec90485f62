#pragma once
// The updater's and the process service's operations for the bridge:
//   plugin:updater|check                → null | {rid, version, notes, date}
//   plugin:updater|download {rid}       → null (downloaded and verified, not installed)
//   plugin:updater|install {rid}        → null (the downloaded update put in place)
//   plugin:updater|download_and_install {rid} → null
//   plugin:process|restart              → null, then the window closes and the
//                                         program starts again (main does it)
// Transfers run on a thread of their own: never on the window's main loop,
// never on the command worker, so commands go on while an update downloads.
#include <functional>

#include "platform/bridge.hpp"
#include "platform/updater.hpp"
#include "platform/worker.hpp"

namespace tallo::platform {

class UpdateServices {
 public:
  // `close_window` asks the window to close as its own close button does.
  UpdateServices(UpdaterConfig config, std::function<void()> close_window);
  // Stops the transfer under way, if any, and waits for its thread.
  ~UpdateServices();
  UpdateServices(const UpdateServices&) = delete;
  UpdateServices& operator=(const UpdateServices&) = delete;

  void add_to(ServiceTable& table);

 private:
  UpdaterService service_;
  std::function<void()> close_window_;
  CommandWorker worker_;  // one transfer at a time, in order
};

}  // namespace tallo::platform
