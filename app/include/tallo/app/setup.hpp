#pragma once
// Start-up of the application: where its data folder is, its checks, the
// database and the shared folder's sync that run once before any command is
// served, and fatal stops.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tallo/app/dispatch.hpp"

namespace tallo::app {

// Every fatal stop of start-up ends the process with this status.
inline constexpr int kFatalStatus = 101;

inline constexpr std::string_view kDataDirText = "dossier de données";
inline constexpr std::string_view kLaunchFailedText = "erreur au lancement de Tallimo";

// A failure of start-up that stops the program; what() is the whole line.
struct FatalStop : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The per-user data folder: $XDG_DATA_HOME/com.zor.tallimo when XDG_DATA_HOME
// is an absolute path, else $HOME/.local/share/com.zor.tallimo (HOME from the
// environment, else the user's entry in the password database). Null
// arguments mean unset. Throws FatalStop ("dossier de données: ...") when no
// home folder can be found.
std::filesystem::path resolve_data_dir(const char* xdg_data_home, const char* home);
// The same from the process environment.
std::filesystem::path resolve_data_dir();

// Makes the data folder (with any missing parents, 0700 as the XDG base
// directory rule asks) and "tallo.db" in it private to the user, 0700 and
// 0600 whatever the umask, and narrows what an earlier start left wider: the
// database's journals, "sauvegardes" and the backups in it. Links are left
// alone. Before anything in the folder is opened or changed, refuses (throws
// FatalStop, "erreur au lancement de Tallimo: " and a text naming the path)
// a folder that cannot be created, a data folder that belongs to another
// account, a folder above it that another account owns or may change (its
// group counts as the user's only when no other account is in it, and its
// access list is read), and a "tallo.db", "-wal", "-shm", "-journal" or
// "sauvegardes" in it that belongs to another account, or is a link leading
// to something of another account's or into a folder another account may
// change. A refusal for the folders names every one at fault, each with
// what to change and the command that does it ("chmod g-w ..."); whenever
// it fails, the folders it made on the way are removed again while empty.
// Then removes the temporaries an interrupted backup left. Gives the
// folder's real path, by which it is to be reached from then on. Throws
// std::system_error for the other failures.
std::filesystem::path prepare_data_dir(const std::filesystem::path& data_dir);

// The data side of the start, in this order: checks and prepares the data
// folder (prepare_data_dir), opens and migrates "tallo.db" in it, hands the
// new state to `store`, and synchronises the shared rules folder once,
// silently. Throws FatalStop ("erreur au lancement de Tallimo: "
// and the failure's text) when the folder cannot be created or is refused,
// or the database cannot be opened.
void open_data_and_sync(StateStore& store, const std::filesystem::path& data_dir);

// Writes `line` to standard error and ends the process with kFatalStatus.
[[noreturn]] void fatal_stop(std::string_view line);

}  // namespace tallo::app
