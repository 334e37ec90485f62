// One synchronisation with the shared folder: under its lock, the local
// records and the shared file's merged, applied and written back.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/shared_internal.hpp"
#include "tallo/shared_folder.hpp"
#include "tallo/store.hpp"

namespace tallo {

namespace fs = std::filesystem;
using store::detail::hook_probe;
using store::detail::read_remote;

namespace {

template <class T>
uint64_t live_count(const std::vector<T>& list) {
  uint64_t n = 0;
  for (const T& r : list) n += r.deleted ? 0 : 1;
  return n;
}

struct ReleaseProbe {
  const SharedFolderHooks& hooks;
  ~ReleaseProbe() {
    try {
      hook_probe(hooks, SharedFolderHooks::Point::BeforeRelease);
    } catch (...) {
    }
  }
};

}  // namespace

SyncReport sync_shared_folder(store::Connection& conn, std::string_view folder) {
  return sync_shared_folder(conn, folder, SharedFolderHooks{});
}

SyncReport sync_shared_folder(store::Connection& conn, std::string_view folder_text, const SharedFolderHooks& hooks) {
  // A NUL byte would cut the name short, naming another folder.
  const bool named = !folder_text.empty() && folder_text.find('\0') == std::string_view::npos;
  // A relative path names another folder from every working folder the
  // program starts in: a colleague's folder of that name would receive the
  // user's rules. One stored by an older version is refused, never resolved.
  if (named && !folder_text.starts_with('/'))
    throw CoreError::io_refused("\u00ab " + std::string(folder_text) +
                                " \u00bb : le dossier partag\u00e9 s'indique par un chemin complet, commen\u00e7ant "
                                "par \u00ab / \u00bb");
  // Opened once: every later step goes through this descriptor.
  std::optional<SharedFolder> folder =
      named ? SharedFolder::open(fs::path{std::string(folder_text)}) : std::optional<SharedFolder>();
  if (!folder) throw CoreError::not_found("dossier partagé " + std::string(folder_text));

  SharedFolderLock lock = lock_shared_folder(*folder, hooks);
  ReleaseProbe release_probe{hooks};  // destroyed before the lock is released
  hook_probe(hooks, SharedFolderHooks::Point::Locked);

  SharedData local = shared_snapshot(conn);
  SharedData remote = read_remote(*folder);
  SharedData merged = merge_shared(local, std::move(remote));
  const uint64_t received = apply_shared_data(conn, local, merged);
  const fs::path file = write_shared_file(*folder, merged, hooks);

  SyncReport report;
  report.file = file.string();
  report.rules = live_count(merged.rules);
  report.views = live_count(merged.views);
  report.profiles = live_count(merged.profiles);
  report.received = received;
  report.syncedAt = merged.updatedAt;
  return report;
}

}  // namespace tallo
