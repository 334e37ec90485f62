// Rules, views, profiles, decisions and settings.
#include <exception>
#include <optional>
#include <string>

#include "store/store_internal.hpp"
#include "tallo/stamp.hpp"
#include "tallo/store.hpp"

namespace tallo::store {

namespace {

using detail::read_flag;

// A stored JSON value; JSON null when the text is not exactly one JSON value.
json::Value read_stored_value(std::string_view text) {
  try {
    return json::parse_value(text);
  } catch (const std::exception&) {
    // Null instead of an exception lets a row with one damaged JSON column still load with its
    // other fields, so it cannot stop a whole listing.
    return json::Value();
  }
}

// Text form for the filters, sort and mapping columns, which read_stored_value parses back.
std::string compact(const json::Value& v) {
  std::string out;
  json::write_value(out, v);
  return out;
}

// Runs a query without parameters and turns each row into a T through `read`. T needs a `deleted`
// member, since deleted rows are read too and dropped afterwards.
template <class T, class Reader>
std::vector<T> load_all(Connection& conn, const char* sql, Reader read, bool include_deleted) {
  sqlite::Statement st = conn.prepare(sql);
  std::vector<T> out;
  while (st.step()) out.push_back(read(st));
  // erase_if keeps the remaining elements in order, so the ORDER BY of the query still holds for
  // the filtered list.
  if (!include_deleted) std::erase_if(out, [](const T& r) { return r.deleted; });
  return out;
}

// The updated_at of the row of that key, deleted or not; none without a row.
std::optional<std::string> stored_stamp(Connection& conn, const char* sql, std::string_view key) {
  sqlite::Statement st = conn.prepare(sql);
  st.bind_text(1, key);
  // An absent row is told apart from a row whose stamp is empty text.
  if (!st.step()) return std::nullopt;
  return st.column_text(0);
}

// A change made here is stamped after the copy it replaces, whatever stamp a
// colleague put on that copy: else it would lose the next merge to it.
std::string change_stamp(Connection& conn, const char* sql, std::string_view key) {
  const std::optional<std::string> stored = stored_stamp(conn, sql, key);
  // Without a stored row there is nothing to outrank, so the current time is enough.
  return stored ? stamp_after(*stored) : now_rfc3339();
}

// stored_stamp expects this shape: the key as ?1 and updated_at as the only column. None of the
// three filters on `deleted`, so the stamp of a deleted row counts as well.
constexpr const char* kRuleStamp = "SELECT updated_at FROM rules WHERE id = ?1";
constexpr const char* kViewStamp = "SELECT updated_at FROM views WHERE id = ?1";
constexpr const char* kProfileStamp = "SELECT updated_at FROM profiles WHERE fingerprint = ?1";

// Marks the row instead of removing it, with a stamp later than the stored one, so that the
// deletion can win a merge over the copy it replaces. `sql` must take the id as ?1 and the new
// stamp as ?2. Deleting an already deleted row moves its stamp forward again.
void soft_delete(Connection& conn, const char* stamp_sql, const char* sql, std::string_view id) {
  const std::optional<std::string> stored = stored_stamp(conn, stamp_sql, id);
  if (!stored) return;  // an unknown id changes nothing
  sqlite::Statement st = conn.prepare(sql);
  st.bind_text(1, id).bind_text(2, stamp_after(*stored));
  st.run();
}

}  // namespace

// ---------------------------------------------------------------- upserts

namespace {

// The trailing space matters: the callers append their own ON CONFLICT clause, either kRuleUpsert
// or DO NOTHING.
constexpr const char* kInsertRule =
    "INSERT INTO rules (id, kind, pattern, supplier, created_at, updated_at, deleted) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ";
// created_at is left out of the update on purpose of order: an existing rule keeps its first
// creation time, by which load_rules sorts, whatever createdAt the incoming rule carries.
constexpr const char* kRuleUpsert =
    "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, pattern = excluded.pattern, "
    "supplier = excluded.supplier, updated_at = excluded.updated_at, deleted = excluded.deleted";

// The rule under `id` (its own id is not used), through a statement made of
// kInsertRule, which is reset for the next rule.
void run_rule_insert(sqlite::Statement& st, const Rule& rule, const std::string& id) {
  st.bind_text(1, id)
      .bind_text(2, to_string(rule.kind))
      .bind_text(3, rule.pattern)
      .bind_text(4, rule.supplier)
      .bind_text(5, rule.createdAt)
      .bind_text(6, rule.updatedAt)
      .bind_int64(7, rule.deleted ? 1 : 0);
  st.run();
  // The same statement serves the next rule. All seven parameters are bound again on each call, so
  // no value of the previous rule carries over.
  st.reset();
}

}  // namespace

// Goes through the batch form as a span of one pointer, so that single and batch writes share one
// SQL text.
void upsert_rule(Connection& conn, const Rule& rule) {
  const Rule* one = &rule;
  upsert_rules(conn, {&one, 1});
}

// The pointers must not be null. No transaction is opened here: a caller that needs all of the
// rules written or none must hold one, as open_database does when it adds the seed.
void upsert_rules(Connection& conn, std::span<const Rule* const> rules) {
  if (rules.empty()) return;
  sqlite::Statement st = conn.prepare(std::string(kInsertRule) + kRuleUpsert);
  for (const Rule* rule : rules) run_rule_insert(st, *rule, rule->id);
}

// Finds a free id by trying to insert under each candidate rather than by looking first, so the
// check and the write are one step. A deleted rule still occupies its id. The rule passed in is
// not changed, so the caller must go on with the returned id.
std::string insert_new_rule(Connection& conn, const Rule& rule) {
  sqlite::Statement st = conn.prepare(std::string(kInsertRule) + "ON CONFLICT(id) DO NOTHING");
  return detail::insert_under_free_id(rule.id, [&](const std::string& candidate) {
    run_rule_insert(st, rule, candidate);
    // DO NOTHING on a taken id changes 0 rows, a successful insert changes 1. The count belongs to
    // the latest write on the connection, so no other write may come between.
    return conn.changes() == 1;
  });
}

void upsert_view(Connection& conn, const View& view) {
  const View* one = &view;
  upsert_views(conn, {&one, 1});
}

void upsert_views(Connection& conn, std::span<const View* const> views) {
  if (views.empty()) return;
  // An upsert updates the row in place and keeps its rowid, by which load_views sorts, so an
  // edited view stays where it was. INSERT OR REPLACE would delete the row and add it again, at
  // another place in the list.
  sqlite::Statement st = conn.prepare(
      "INSERT INTO views (id, name, filters_json, sort_json, updated_at, deleted) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, filters_json = excluded.filters_json, "
      "sort_json = excluded.sort_json, updated_at = excluded.updated_at, deleted = excluded.deleted");
  for (const View* view : views) {
    // The texts made by compact live only until the end of this chain, before run, so they must
    // not be bound with bind_text_static.
    st.bind_text(1, view->id)
        .bind_text(2, view->name)
        .bind_text(3, compact(view->filters))
        .bind_text(4, compact(view->sort))
        .bind_text(5, view->updatedAt)
        .bind_int64(6, view->deleted ? 1 : 0);
    st.run();
    st.reset();
  }
}

void upsert_profile(Connection& conn, const Profile& profile) {
  const Profile* one = &profile;
  upsert_profiles(conn, {&one, 1});
}

void upsert_profiles(Connection& conn, std::span<const Profile* const> profiles) {
  if (profiles.empty()) return;
  // The fingerprint is the key: a second profile for the same one overwrites bank and mapping. As
  // with views, the row keeps its rowid and so its place in load_profiles.
  sqlite::Statement st = conn.prepare(
      "INSERT INTO profiles (fingerprint, bank, mapping_json, updated_at, deleted) "
      "VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(fingerprint) DO UPDATE SET bank = excluded.bank, mapping_json = excluded.mapping_json, "
      "updated_at = excluded.updated_at, deleted = excluded.deleted");
  for (const Profile* profile : profiles) {
    st.bind_text(1, profile->fingerprint)
        .bind_text(2, profile->bank)
        .bind_text(3, compact(profile->mapping))
        .bind_text(4, profile->updatedAt)
        .bind_int64(5, profile->deleted ? 1 : 0);
    st.run();
    st.reset();
  }
}

// ---------------------------------------------------------------- row readers

Rule read_rule_row(const sqlite::Statement& row) {
  // Columns are read by position, so a query handed to this reader must list them in the order of
  // kSelectRules.
  Rule r;
  r.id = row.column_text(0);
  // Every text other than "alias" reads as None, so an unknown kind does not make the rule fail to
  // load.
  r.kind = row.column_text_view(1) == "alias" ? RuleKind::Alias : RuleKind::None;
  r.pattern = row.column_text(2);
  r.supplier = row.column_text(3);
  r.createdAt = row.column_text(4);
  r.updatedAt = row.column_text(5);
  r.deleted = read_flag(row, 6);
  return r;
}

View read_view_row(const sqlite::Statement& row) {
  // Expects the column order of the query in load_views. Filters or sort that cannot be parsed
  // become JSON null and the view is still listed.
  View v;
  v.id = row.column_text(0);
  v.name = row.column_text(1);
  v.filters = read_stored_value(row.column_text_view(2));
  v.sort = read_stored_value(row.column_text_view(3));
  v.updatedAt = row.column_text(4);
  v.deleted = read_flag(row, 5);
  return v;
}

Profile read_profile_row(const sqlite::Statement& row) {
  // Expects the column order of the query in load_profiles; an unreadable mapping becomes JSON
  // null.
  Profile p;
  p.fingerprint = row.column_text(0);
  p.bank = row.column_text(1);
  p.mapping = read_stored_value(row.column_text_view(2));
  p.updatedAt = row.column_text(3);
  p.deleted = read_flag(row, 4);
  return p;
}

// ---------------------------------------------------------------- listings
// Every listing has a total order, so that two workstations holding the same
// records list them alike: rules by creation time then id, views and
// profiles in the order their rows were first inserted.

namespace {
// One column list for load_rules and find_rule, matching the positions in read_rule_row. The space
// at the end separates it from the clause appended to it.
constexpr std::string_view kSelectRules = "SELECT id, kind, pattern, supplier, created_at, updated_at, deleted FROM rules ";
}  // namespace

std::vector<Rule> load_rules(Connection& conn, bool include_deleted) {
  // The joined string is a temporary that lives until the end of this return statement, so the
  // pointer from c_str stays valid while load_all runs.
  return load_all<Rule>(conn, (std::string(kSelectRules) + "ORDER BY created_at, id").c_str(), read_rule_row,
                        include_deleted);
}

// Returns a deleted rule too, unlike find_profile, so a caller that wants live rules must check
// `deleted`.
std::optional<Rule> find_rule(Connection& conn, std::string_view id) {
  sqlite::Statement st = conn.prepare(std::string(kSelectRules) + "WHERE id = ?1");
  st.bind_text(1, id);
  if (!st.step()) return std::nullopt;
  return read_rule_row(st);
}

std::vector<View> load_views(Connection& conn, bool include_deleted) {
  return load_all<View>(conn,
                        "SELECT id, name, filters_json, sort_json, updated_at, deleted FROM views ORDER BY rowid",
                        read_view_row, include_deleted);
}

std::vector<Profile> load_profiles(Connection& conn, bool include_deleted) {
  return load_all<Profile>(conn,
                           "SELECT fingerprint, bank, mapping_json, updated_at, deleted FROM profiles ORDER BY rowid",
                           read_profile_row, include_deleted);
}

// Searches the live profiles only, so a deleted fingerprint is reported as absent. The fingerprint
// is the primary key, so there is at most one match.
std::optional<Profile> find_profile(Connection& conn, std::string_view fingerprint) {
  for (Profile& p : load_profiles(conn, false))
    if (p.fingerprint == fingerprint) return std::move(p);
  return std::nullopt;
}

void soft_delete_rule(Connection& conn, std::string_view id) {
  // Only the flag and the stamp change; the pattern and supplier stay in the row.
  soft_delete(conn, kRuleStamp, "UPDATE rules SET deleted = 1, updated_at = ?2 WHERE id = ?1", id);
}

void soft_delete_view(Connection& conn, std::string_view id) {
  soft_delete(conn, kViewStamp, "UPDATE views SET deleted = 1, updated_at = ?2 WHERE id = ?1", id);
}

// upsert_view writes updatedAt just as it is given, so a local edit needs this stamp in the view
// beforehand.
std::string view_change_stamp(Connection& conn, std::string_view id) { return change_stamp(conn, kViewStamp, id); }

// The stamp of a deleted profile counts as well: saving its fingerprint again gets a stamp later
// than the deletion.
std::string profile_change_stamp(Connection& conn, std::string_view fingerprint) {
  return change_stamp(conn, kProfileStamp, fingerprint);
}

// ---------------------------------------------------------------- decisions

DecisionMap load_decisions(Connection& conn) {
  sqlite::Statement st = conn.prepare("SELECT op_key, decision_json FROM decisions");
  DecisionMap out;
  while (st.step()) {
    std::string key = st.column_text(0);
    // This view points into the current row, so it has to be used before the next step.
    std::string_view text = st.column_text_view(1);
    try {
      out.insert_or_assign(std::move(key), Decision::deserialize(text));
    } catch (const std::exception&) {
      // An unreadable decision is passed over; the others still apply.
    }
  }
  return out;
}

void save_decision(Connection& conn, std::string_view op_key, const Decision& decision) {
  const std::string text = decision.serialize();
  const std::string now = now_rfc3339();
  sqlite::Statement st = conn.prepare(
      "INSERT INTO decisions (op_key, decision_json, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(op_key) DO UPDATE SET decision_json = excluded.decision_json, updated_at = excluded.updated_at");
  // `text` and `now` are named locals, so both outlive run.
  st.bind_text(1, op_key).bind_text(2, text).bind_text(3, now);
  st.run();
}

// The row is removed outright, with no deleted mark left behind as for rules and views. An unknown
// key removes nothing.
void delete_decision(Connection& conn, std::string_view op_key) {
  sqlite::Statement st = conn.prepare("DELETE FROM decisions WHERE op_key = ?1");
  st.bind_text(1, op_key);
  st.run();
}

uint64_t clear_decisions(Connection& conn) {
  sqlite::Statement st = conn.prepare("DELETE FROM decisions");
  st.run();
  // Read straight after the DELETE, since a later write on the connection would replace the count.
  return static_cast<uint64_t>(conn.changes());
}

// ---------------------------------------------------------------- settings

std::optional<std::string> get_setting(Connection& conn, std::string_view key) {
  sqlite::Statement st = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  st.bind_text(1, key);
  // None means the key was never set or is gone; a stored empty value comes back as an empty
  // string.
  if (!st.step()) return std::nullopt;
  return st.column_text(0);
}

void set_setting(Connection& conn, std::string_view key, std::string_view value) {
  sqlite::Statement st = conn.prepare(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind_text(1, key).bind_text(2, value);
  st.run();
}

Settings load_matching_settings(Connection& conn) {
  // The key must stay the same as in save_matching_settings, or saved settings would no longer be
  // found.
  std::optional<std::string> text = get_setting(conn, "matching");
  if (!text) return Settings::defaults();
  try {
    return Settings::deserialize(*text);
  } catch (const std::exception&) {
    // Unreadable settings count the same as none stored, so the caller gets usable settings either
    // way.
    return Settings::defaults();
  }
}

void save_matching_settings(Connection& conn, const Settings& settings) {
  set_setting(conn, "matching", settings.serialize());
}

}  // namespace tallo::store
