#pragma once
// The local SQLite store, the close-time backup, the shared rules folder and
// the least of the application state that they need.
//
// The store has no object: every operation is a free function taking the one
// connection, which the caller holds locked (`db`, a PoisonLock). Failures
// throw CoreError (error.hpp): Db for SQLite, Json for JSON writing or
// reading, Io for the file system, SharedLocked and NotFound for the shared
// folder. The store never takes the lock itself and never runs the matcher.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tallo/error.hpp"
#include "tallo/poison_lock.hpp"
#include "tallo/records.hpp"
#include "tallo/sqlite.hpp"

namespace tallo::store {

using Connection = sqlite::Connection;

// ------------------------------------------------------------ Database, schema, migrations
// The schema's migration texts, in order; the schema version of a database
// is the number applied (PRAGMA user_version). Current version: 2.
extern const std::array<std::string_view, 2> MIGRATIONS;

// Opens (creating it and its parent folder when missing) and migrates the
// database file; seeds the rule "r-pret" into a database whose version was 0.
// Throws CoreError::Io (parent folder) or CoreError::Db; nothing stays open
// on failure. The version read, every pending migration and the seed run in
// one "BEGIN IMMEDIATE" transaction: a failure leaves the file at its version.
Connection open_database(const std::filesystem::path& path);

// INSERT ... ON CONFLICT(id) DO UPDATE (kind, pattern, supplier, updated_at,
// deleted; created_at kept). Throws CoreError::Db.
void upsert_rule(Connection& conn, const Rule& rule);
// The same for each rule in turn, through one statement prepared once; the
// first failure is thrown, the rules before it stay written unless the
// caller's transaction is rolled back.
void upsert_rules(Connection& conn, std::span<const Rule* const> rules);
// A new rule: inserted under its id, or, when another window or process on
// the same data folder has taken that id, under the next free one (same
// prefix, number plus one); never over an existing rule. Gives the id used.
std::string insert_new_rule(Connection& conn, const Rule& rule);

// ------------------------------------------------------------ Sessions
struct SessionSummary {
  std::string id;
  std::string title;
  std::string bank;
  std::string createdAt;
  bool sample = false;
  uint64_t debits = 0;
  std::optional<uint32_t> justifiedRate;
  bool operator==(const SessionSummary&) const = default;
};
// {"id":..,"title":..,"bank":..,"createdAt":..,"sample":..,"debits":..,"justifiedRate":..|null}
void write_json(std::string& out, const SessionSummary& s);
void write_json(std::string& out, const std::vector<SessionSummary>& list);

// One transaction ("BEGIN DEFERRED"): the old session of that id deleted
// (cascade), the row, its operations and invoices inserted; rolled back
// wholly on failure. Throws CoreError::Json, CoreError::Db.
void save_session(Connection& conn, const Session& session);
// A new session, saved as save_session does but never over an existing one:
// under its id, or the next free one (same prefix, number plus one) found in
// the same transaction. Gives the id used.
std::string insert_new_session(Connection& conn, const Session& session);
// Newest created_at first.
std::vector<SessionSummary> list_sessions(Connection& conn);
// CoreError::Db("Query returned no rows") for an unknown id.
Session load_session(Connection& conn, std::string_view id);
// The stored row of session `id` with the number of its operations and of its
// invoices, as one text: while it reads the same, load_session gives the same
// session (its records are written with its row, and only with it). Null for
// an unknown id.
std::optional<std::string> session_stamp(Connection& conn, std::string_view id);
void delete_session(Connection& conn, std::string_view id);
// Overwrites the stored counts, and with them a mark of stale counts.
void save_session_counts(Connection& conn, std::string_view id, const Counts& counts);
void save_session_settings(Connection& conn, std::string_view id, const Settings& settings);
// Marks the stored counts of these sessions (every session when `ids` is
// null) as made before a change of what they are counted from, until counts
// are stored again. The mark is a member "stale": true of the counts' JSON, so
// the schema stays as it is and the counts still read; counts that are
// missing or do not read as an object become {"stale":true}. One statement:
// it may run inside the caller's transaction.
void mark_session_counts_stale(Connection& conn, const std::vector<std::string>* ids);
// The sessions whose stored counts carry that mark, newest created first.
std::vector<std::string> stale_count_sessions(Connection& conn);
// The sessions holding an operation of that key.
std::vector<std::string> sessions_with_operation_key(Connection& conn, std::string_view op_key);
// The index by which sessions_with_operation_key finds them without reading
// every stored operation (some 35 ms at 100 000 operations, at each decision,
// and as much again for each further 100 000). Made when missing, at start;
// no part of the migrations, so the schema version stays and older versions
// read the file as before; a database without it still works, only slower.
void index_operation_keys(Connection& conn);

// Row readers (columns by position in the store's queries).
SessionSummary read_session_summary_row(const sqlite::Statement& row);
Operation read_operation_row(const sqlite::Statement& row);
Invoice read_invoice_row(const sqlite::Statement& row);
// Steps the (bound) statement to its end; the first failing row fails all.
// `expected`: how many rows it should give, room made for them at once.
std::vector<Invoice> collect_invoices(sqlite::Statement& stmt, size_t expected = 0);

// ------------------------------------------------------------ Rules, views, profiles, decisions, settings
using DecisionMap = std::unordered_map<std::string, Decision>;

void upsert_view(Connection& conn, const View& view);
void upsert_profile(Connection& conn, const Profile& profile);
// Each in turn through one statement, as upsert_rules.
void upsert_views(Connection& conn, std::span<const View* const> views);
void upsert_profiles(Connection& conn, std::span<const Profile* const> profiles);
// Rules by created_at, then id; views by rowid; profiles in row order.
std::vector<Rule> load_rules(Connection& conn, bool include_deleted);
std::vector<View> load_views(Connection& conn, bool include_deleted);
std::vector<Profile> load_profiles(Connection& conn, bool include_deleted);
// First live profile with that fingerprint.
std::optional<Profile> find_profile(Connection& conn, std::string_view fingerprint);
// deleted = 1, updated_at = stamp_after(the stored updated_at), so that the
// deletion wins the merge against the copy it replaces; an unknown id is no
// error and changes nothing.
void soft_delete_rule(Connection& conn, std::string_view id);
void soft_delete_view(Connection& conn, std::string_view id);
// The updatedAt of a view, or profile, saved on this workstation under that
// key: stamp_after the stored copy's (deleted or not), now when none is stored.
std::string view_change_stamp(Connection& conn, std::string_view id);
std::string profile_change_stamp(Connection& conn, std::string_view fingerprint);

DecisionMap load_decisions(Connection& conn);
void save_decision(Connection& conn, std::string_view op_key, const Decision& decision);
void delete_decision(Connection& conn, std::string_view op_key);
uint64_t clear_decisions(Connection& conn);  // rows deleted

std::optional<std::string> get_setting(Connection& conn, std::string_view key);
void set_setting(Connection& conn, std::string_view key, std::string_view value);
// Setting "matching"; absent or unreadable gives Settings::defaults().
Settings load_matching_settings(Connection& conn);
void save_matching_settings(Connection& conn, const Settings& settings);

Rule read_rule_row(const sqlite::Statement& row);
View read_view_row(const sqlite::Statement& row);
Profile read_profile_row(const sqlite::Statement& row);

// ------------------------------------------------------------ Close-time backup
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

// ------------------------------------------------------------ Application state
// The least of AppState that the store needs. The command layer's
// AppState may derive from it or simply have members of these names.
struct StoreState {
  std::filesystem::path data_dir;    // parent of "tallo.db" and "sauvegardes"
  PoisonLock<Connection> db;         // the one connection, opened by open_database
};

}  // namespace tallo::store

namespace tallo {

// ------------------------------------------------------------ Close-time backup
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

// ------------------------------------------------------------ Shared data snapshot and merge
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

// ------------------------------------------------------------ Shared rules folder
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
  // The folder at `path`, reached one name at a time: a symbolic link on the
  // way is followed (this once) only when it is the user's or root's. None
  // when it cannot be opened as a folder, with errno set; CoreError::Io
  // naming the link for another account's link, naming `path` for more than
  // 40 links.
  static std::optional<SharedFolder> open(const std::filesystem::path& path);
  SharedFolder(SharedFolder&& other) noexcept;
  SharedFolder& operator=(SharedFolder&&) = delete;
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;
  ~SharedFolder();
  int fd() const { return fd_; }
  // The path it was opened by, for the texts and the report only.
  const std::filesystem::path& path() const { return path_; }

 private:
  SharedFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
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
    uint64_t dev = 0, ino = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  friend SharedFolderLock lock_shared_folder(const SharedFolder&, const SharedFolderHooks&);
  SharedFolderLock(int folder, std::filesystem::path path, Identity id)
      : folder_(folder), path_(std::move(path)), id_(id), held_(true) {}
  int folder_ = -1;  // a descriptor of the folder of our own, closed on release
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
// apply, write back, release, all through that one descriptor. Another
// account's link on the folder's path, a symbolic link or anything but a
// regular file at "regles-zor.json" fails it with CoreError::Io, before
// anything is written. What apply stored (with its marks of stale counts)
// stays stored when the write back fails.
SyncReport sync_shared_folder(store::Connection& conn, std::string_view folder);
SyncReport sync_shared_folder(store::Connection& conn, std::string_view folder, const SharedFolderHooks& hooks);

}  // namespace tallo
