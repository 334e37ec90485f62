#pragma once
// The close-time backup of the database: a dated copy in the data folder's
// "sauvegardes", the seven newest kept, made when the window is closed.
#include <chrono>
#include <cstddef>
#include <filesystem>

#include "tallo/poison_lock.hpp"
#include "tallo/store.hpp"

namespace tallo::store {

// Copies the database into data_dir/"sauvegardes"/"tallo-%Y%m%d-%H%M%S.db"
// (local time of `when`) through a temporary name and a rename, then keeps
// the seven greatest backup names. Only the user's own regular files under
// the names it makes count as backups and are pruned. An existing file of
// the final name fails with CoreError::Db before any pruning. Throws
// CoreError::Io, CoreError::Db.
void backup_database(Connection& conn, const std::filesystem::path& data_dir);
void backup_database(Connection& conn, const std::filesystem::path& data_dir,
                     std::chrono::system_clock::time_point when);

// Removes what an interrupted backup left in the backup folder open as
// `folder`: the temporaries "tallo-YYYYmmdd-HHMMSS.db.tmp" and their
// "-journal", when they are regular files of the user's and no copy holds
// them. Anything else is left. Never throws.
void remove_backup_temporaries(int folder) noexcept;

inline constexpr const char* kBackupFolder = "sauvegardes";
inline constexpr size_t kBackupsKept = 7;

}  // namespace tallo::store

namespace tallo {

// The window events that the window-event hook forwards; only the close
// request matters here.
enum class WindowEvent { CloseRequested, Other };

// On CloseRequested: takes `db` (a poisoned lock: nothing), runs
// store::backup_database and drops its result. Never throws.
void on_close_backup(WindowEvent event, const std::filesystem::path& data_dir,
                     PoisonLock<store::Connection>& db) noexcept;
// Any state with members `data_dir` and `db` (store::StoreState, AppState).
template <class State>
void on_close_backup(WindowEvent event, State& state) noexcept {
  on_close_backup(event, state.data_dir, state.db);
}

}  // namespace tallo
