#pragma once
// The local SQLite store: the database and its migrations, the sessions, the
// library of rules, views, profiles, decisions and settings, and the least of
// the application state that the store needs. The close-time backup is in
// backup.hpp, the shared rules folder in shared_folder.hpp.
//
// The store has no object: every operation is a free function taking the one
// connection, which the caller holds locked (`db`, a PoisonLock). Failures
// throw CoreError (error.hpp): Db for SQLite, Json for JSON writing or
// reading, Io for the file system, SharedLocked and NotFound for the shared
// folder. The store never takes the lock itself and never runs the matcher.
#include <array>
#include <cstdint>
#include <filesystem>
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
// database file; seeds the rule "r-pret" into a database whose version was 0,
// stamped 1970-01-01T00:00:00.000Z, and gives that stamp to a seed of an
// older database that its user never changed (untouched_seed).
// Throws CoreError::Io (parent folder) or CoreError::Db; nothing stays open
// on failure. The version read, every pending migration and the seed run in
// one "BEGIN IMMEDIATE" transaction: a failure leaves the file at its version.
Connection open_database(const std::filesystem::path& path);

// Whether `r` is the rule "r-pret" that every new database starts with, as
// its user left it: live, with the seed's kind, pattern and supplier,
// whatever its stamps. Versions before the fixed stamp stamped it with the
// time their database was made, and their merge renewed its last change
// with a colleague's such stamp, keeping its creation: one stamp or two, it
// is still the seed. No command changes a stored rule's content (rules are
// added under new ids and deleted), so the seed's content, live, under its
// id, never holds a change a user made.
bool untouched_seed(const Rule& r);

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

void upsert_view(Connection& conn, const View& view);
void upsert_profile(Connection& conn, const Profile& profile);
// Each in turn through one statement, as upsert_rules.
void upsert_views(Connection& conn, std::span<const View* const> views);
void upsert_profiles(Connection& conn, std::span<const Profile* const> profiles);
// Rules by created_at, then id; views by rowid; profiles in row order.
std::vector<Rule> load_rules(Connection& conn, bool include_deleted);
std::vector<View> load_views(Connection& conn, bool include_deleted);
std::vector<Profile> load_profiles(Connection& conn, bool include_deleted);
// The rule stored under `id`, deleted or not; none when no row has that id.
std::optional<Rule> find_rule(Connection& conn, std::string_view id);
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

// ------------------------------------------------------------ Application state
// The least of AppState that the store needs. The command layer's
// AppState may derive from it or simply have members of these names.
struct StoreState {
  std::filesystem::path data_dir;    // parent of "tallo.db" and "sauvegardes"
  PoisonLock<Connection> db;         // the one connection, opened by open_database
};

}  // namespace tallo::store
