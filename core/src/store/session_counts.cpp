// The sessions' stored counts, which the list of sessions shows without
// opening them: saved after a run, marked stale when a change may alter them,
// the stale ones listed for the recount, and the sessions a decision's
// operation key reaches.
#include "store/store_internal.hpp"
#include "tallo/store.hpp"

namespace tallo::store {

void save_session_counts(Connection& conn, std::string_view id, const Counts& counts) {
  const std::string text = counts.serialize();
  sqlite::Statement st = conn.prepare("UPDATE sessions SET counts_json = ?2 WHERE id = ?1");
  st.bind_text(1, id).bind_text(2, text);
  st.run();
}

namespace {

// CASE keeps the JSON functions away from a text that is not an object (they
// fail on one that does not read as JSON).
constexpr const char* kMarkStale =
    "UPDATE sessions SET counts_json = CASE WHEN json_valid(counts_json) THEN "
    "CASE json_type(counts_json) WHEN 'object' THEN json_set(counts_json, '$.stale', json('true')) "
    "ELSE '{\"stale\":true}' END ELSE '{\"stale\":true}' END";

}  // namespace

void mark_session_counts_stale(Connection& conn, const std::vector<std::string>* ids) {
  if (ids == nullptr) {
    conn.exec(kMarkStale);
    return;
  }
  if (ids->empty()) return;
  // One statement, so that it also runs inside a caller's transaction.
  std::string list;
  detail::write_string_list(list, *ids);
  sqlite::Statement st = conn.prepare(std::string(kMarkStale) + " WHERE id IN (SELECT value FROM json_each(?1))");
  st.bind_text(1, list);
  st.run();
}

std::vector<std::string> stale_count_sessions(Connection& conn) {
  sqlite::Statement st = conn.prepare(
      "SELECT id FROM sessions WHERE CASE WHEN json_valid(counts_json) THEN "
      "json_extract(counts_json, '$.stale') IS 1 ELSE 0 END ORDER BY created_at DESC");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.column_text(0));
  return out;
}

void index_operation_keys(Connection& conn) {
  {
    // Looked up first: a start that finds it takes no write lock.
    sqlite::Statement st = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'operations_key'");
    if (st.step()) return;
  }
  conn.exec("CREATE INDEX IF NOT EXISTS operations_key ON operations(key)");
}

std::vector<std::string> sessions_with_operation_key(Connection& conn, std::string_view op_key) {
  sqlite::Statement st = conn.prepare("SELECT DISTINCT session_id FROM operations WHERE key = ?1");
  st.bind_text(1, op_key);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.column_text(0));
  return out;
}

}  // namespace tallo::store
