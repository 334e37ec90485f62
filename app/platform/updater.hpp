#pragma once
// Self-update: asks our release endpoint for its manifest (latest.json),
// tells whether it names a newer version than the running one, and installs
// that version's signed executable in place of the running one.
//
// Everything here blocks; callers run it off the window's main loop. No GTK.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tallo/descriptor.hpp"

namespace tallo::platform {

// The updater's failures, with the texts the settings page shows after its
// own prefix.
struct UpdateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kInvalidReleaseText = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kSignatureFailedText = "The signature verification failed";
inline constexpr std::string_view kOtherKeyText =
    "The signature was created with a different key than the one provided";

// The platform name under which a manifest lists our build.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct UpdaterConfig {
  std::string endpoint;         // the manifest's HTTPS address
  std::string pubkey;           // base64 of a minisign public-key file
  std::string current_version;  // the running version
  std::string install_path;     // the executable that an update replaces
  // The running program's own file: an update replaces the file at
  // install_path only while it is this very file. None: unknown, no install.
  std::optional<FileId> program_id;
  std::string ca_file;          // trusted certificates; empty: the system's store
  std::string target{kUpdateTarget};
  std::size_t manifest_cap = std::size_t{1} << 20;
  std::size_t download_cap = std::size_t{512} << 20;
  long connect_timeout_s = 15;
  long manifest_timeout_s = 60;
  long download_timeout_s = 30 * 60;
  // A download slower than this many bytes a second over the stall window
  // is given up long before the total time-out.
  long stall_bytes_per_s = 1024;
  long stall_window_s = 60;
};

// The configuration compiled into the program. With `automation` (the
// program was started by the end-to-end tests), TALLIMO_TEST_UPDATE_ENDPOINT,
// TALLIMO_TEST_UPDATE_PUBKEY and TALLIMO_TEST_UPDATE_CA_FILE replace the
// endpoint, the key and the trusted certificates; otherwise they are ignored.
UpdaterConfig updater_config(std::string current_version, std::string install_path,
                             std::optional<FileId> program_id, bool automation);

struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // the manifest's pub_date, as written
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

// Fetches and reads the manifest. None when it names no version newer than
// the running one. Throws UpdateError.
// `cancelled`, when given and set, stops a transfer under way (the program is
// closing).
std::optional<Update> check_for_update(const UpdaterConfig& config, const std::atomic<bool>* cancelled = nullptr);

// A downloaded and verified update waiting beside the installed program in
// a temporary file, which is removed unless it is installed.
class StagedUpdate {
 public:
  StagedUpdate();
  StagedUpdate(StagedUpdate&&) noexcept;
  StagedUpdate& operator=(StagedUpdate&&) noexcept;
  ~StagedUpdate();

  struct File;  // the temporary file and where it goes

 private:
  friend StagedUpdate download_update(const UpdaterConfig&, const Update&, const std::atomic<bool>*);
  friend void install_update(StagedUpdate&);
  std::unique_ptr<File> file_;
};

// Downloads the update into a temporary file beside the installed program
// and verifies its signature over the bytes on disk. Nothing is run or put
// in place; on failure the temporary file is removed. Refused before anything
// is fetched when install_path no longer names the running program (its
// folder renamed, another file put there). Throws UpdateError.
StagedUpdate download_update(const UpdaterConfig& config, const Update& update,
                             const std::atomic<bool>* cancelled = nullptr);
// Puts a staged update in the program's place (same mode, synced, one
// rename), only while install_path still names the running program in the
// folder the download was made in (else refused as above) and the
// download's name still holds the very file that was verified and its
// content still verifies (else "The signature verification failed"). On
// failure the installed program is left untouched and the temporary file
// removed. Throws UpdateError.
void install_update(StagedUpdate& staged);
// Both in one go.
void download_and_install(const UpdaterConfig& config, const Update& update,
                          const std::atomic<bool>* cancelled = nullptr);

// Removes the temporary files that downloads killed mid-way (kill -9, power
// loss) left beside the installed program: ours by name
// (".<program>.update-XXXXXX"), regular files owned by this user, last
// written before `started` (a download of another running instance keeps
// writing). Returns how many were removed; never throws.
std::size_t remove_stale_downloads(const std::string& install_path, std::filesystem::file_time_type started);

// Reads a manifest's text (exposed for tests): none when not newer.
std::optional<Update> read_manifest(std::string_view text, const UpdaterConfig& config);


// The updater's operations as the bridge serves them, with JSON answers. A
// check that finds an update keeps it under a number (`rid`) that the page
// hands back to install it. Safe to call from several threads at once;
// installs are made one at a time.
class UpdaterService {
 public:
  explicit UpdaterService(UpdaterConfig config) : config_(std::move(config)) {}

  // "null", or {"rid","version","notes","date"}. Throws UpdateError.
  std::string check();
  // The update found by the check that answered `rid`: downloaded and
  // verified, put in place, or both. Each answers "null"; throws UpdateError.
  std::string download(uint64_t rid);
  std::string install(uint64_t rid);
  std::string download_and_install(uint64_t rid);
  // Stops the transfers under way and every later one: the program is closing.
  void cancel() { cancelled_ = true; }

 private:
  Update found(uint64_t rid);

  UpdaterConfig config_;
  std::mutex mutex_;  // guards found_, staged_ and next_rid_
  std::map<uint64_t, Update> found_;
  std::map<uint64_t, StagedUpdate> staged_;
  uint64_t next_rid_ = 1;
  std::mutex install_mutex_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace tallo::platform
