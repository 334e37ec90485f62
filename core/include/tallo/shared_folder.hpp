#pragma once
// The shared rules folder: the shared records of the local store merged with
// a colleague's file "regles-zor.json", under a lock file, through one opening
// of the folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tallo/descriptor.hpp"
#include "tallo/store.hpp"

namespace tallo {

// ---- the shared records: the snapshot of the local ones and the merge
SharedData shared_snapshot(store::Connection& conn);
// Per key, the copy with the later updatedAt (compared as instants); at the
// same instant a deletion wins over a live copy, and between two live copies
// (or two deletions) the greater JSON text, byte by byte: every workstation
// keeps the same copy whatever the order of the syncs. Keys in the order
// first seen, local then remote.
// `remote` is taken by value: a caller done with it moves it in, and its
// records then move into the result instead of being copied.
SharedData merge_shared(const SharedData& local, SharedData remote);
bool contains_rule(const Rule& rule, const std::vector<Rule>& list);
bool contains_view(const View& view, const std::vector<View>& list);
bool contains_profile(const Profile& profile, const std::vector<Profile>& list);
// Number of merged records that `local` does not already hold as the
// database would store them (a rule equal in every field but createdAt,
// which its upsert keeps; a view or profile equal), each written with its
// upsert. All are written in one "BEGIN IMMEDIATE" transaction, together
// with the mark of every session's counts as stale when any is written: the
// first failure rolls everything back and is thrown. Nothing written, no
// transaction is opened. `merged` is as merge_shared gives it: one record
// per key.
uint64_t apply_shared_data(store::Connection& conn, const SharedData& local, const SharedData& merged);

// ---- the folder: opened once, locked, written, synchronised
inline constexpr const char* kSharedFileName = "regles-zor.json";
inline constexpr const char* kSharedLockName = "regles-zor.lock";
// The largest shared rules file or rules import file read: 20 000 rules take
// about 5 Mo, so no real file comes near it.
inline constexpr uint64_t kMaxRulesFileBytes = uint64_t(128) << 20;
inline constexpr int kLockAttempts = 25;
inline constexpr std::chrono::milliseconds kLockWait{200};
inline constexpr std::chrono::seconds kLockStaleAfter{30};

// Test seams of the shared folder. Default-constructed: the system clock,
// a real sleep, no probe.
struct SharedFolderHooks {
  enum class Point { Locked, TempWritten, BeforeRename, BeforeRelease };
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(Point)> probe;
};

// The shared folder, opened once: the lock, the read, the temporary and the
// rename of one synchronisation all go through this descriptor, never
// through the folder's name again, so that the folder (or a folder above it)
// swapped for a link meanwhile redirects none of them into another folder.
class SharedFolder {
 public:
  // The folder at `path`, reached one name at a time, never through /proc: a
  // symbolic link on the way is followed (this once) only when it is the
  // user's or root's and no folder passed before it, its own included, may
  // be changed by another account (other_accounts.hpp; the sticky bit
  // counts). None when it cannot be opened as a folder, with errno set;
  // CoreError::Io naming `path` when it passes through /proc or more than 40
  // links, naming the link for another account's link or a link below such a
  // folder (and the folder).
  static std::optional<SharedFolder> open(const std::filesystem::path& path);
  SharedFolder(SharedFolder&& other) noexcept = default;
  SharedFolder& operator=(SharedFolder&&) = delete;
  int fd() const { return fd_.get(); }
  // The path it was opened by, for the texts and the report only.
  const std::filesystem::path& path() const { return path_; }

 private:
  SharedFolder(Descriptor fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Descriptor fd_;
  std::filesystem::path path_;
};

// The lock file "regles-zor.lock" that this process created. Releasing
// (destructor or release()) removes it only while it is still the file we
// created (same device, inode and modification time); errors are ignored.
// The guard keeps its own descriptor of the folder in which it created the
// file, and releases through it.
class SharedFolderLock {
 public:
  SharedFolderLock(SharedFolderLock&& other) noexcept;
  SharedFolderLock& operator=(SharedFolderLock&&) = delete;
  SharedFolderLock(const SharedFolderLock&) = delete;
  SharedFolderLock& operator=(const SharedFolderLock&) = delete;
  ~SharedFolderLock();
  void release() noexcept;
  const std::filesystem::path& path() const { return path_; }
  bool held() const { return held_; }

  struct Identity {
    FileId file;
    int64_t mtime_ns = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  friend SharedFolderLock lock_shared_folder(const SharedFolder&, const SharedFolderHooks&);
  SharedFolderLock(Descriptor folder, std::filesystem::path path, Identity id)
      : folder_(std::move(folder)), path_(std::move(path)), id_(id), held_(true) {}
  Descriptor folder_;  // a descriptor of the folder of our own, closed on release
  std::filesystem::path path_;
  Identity id_;
  bool held_ = false;
};

// Up to 25 create-new attempts; a lock file older than 30 s is removed (after
// re-checking that it is still the same stale file) and the next attempt made
// at once; otherwise a wait of 200 ms. CoreError::SharedLocked when all fail,
// CoreError::io_write for another creation failure. The path form opens the
// folder first (CoreError::Io when it cannot).
SharedFolderLock lock_shared_folder(const SharedFolder& folder, const SharedFolderHooks& hooks = {});
SharedFolderLock lock_shared_folder(const std::filesystem::path& folder, const SharedFolderHooks& hooks = {});

// Serialises `doc` into a temporary file created new under a name nobody can
// guess ("regles-zor.json.XXXXXX.tmp"), flushes it to disk, renames it over
// "regles-zor.json" and flushes the folder; the temporary file is removed on
// any failure, which is a CoreError::io_write (CoreError::Json for the
// serialisation). Gives the target path. The path form opens the folder
// first (CoreError::Io when it cannot).
std::filesystem::path write_shared_file(const SharedFolder& folder, const SharedData& doc,
                                        const SharedFolderHooks& hooks = {});
std::filesystem::path write_shared_file(const std::filesystem::path& folder, const SharedData& doc,
                                        const SharedFolderHooks& hooks = {});

// One synchronisation (the caller holds `db`): the folder opened (NotFound
// with "dossier partagé " + folder), lock, snapshot, read remote, merge,
// apply, write back, release, all through that one descriptor. A relative
// path, a path through /proc, a link on the folder's path that
// SharedFolder::open does not follow (these four refused with texts that say
// their fault, CoreError::io_refused), a symbolic link or anything but a
// regular file at "regles-zor.json" fails it with CoreError::Io, before
// anything is read or written. What apply
// stored (with its marks of stale counts) stays stored when the write back
// fails.
SyncReport sync_shared_folder(store::Connection& conn, std::string_view folder);
SyncReport sync_shared_folder(store::Connection& conn, std::string_view folder, const SharedFolderHooks& hooks);

}  // namespace tallo
