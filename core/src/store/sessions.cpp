// Saved reconciliations: the sessions row, its operations and invoices.
#include <algorithm>
#include <array>
#include <exception>

#include "store/store_internal.hpp"
#include "tallo/store.hpp"

namespace tallo::store {

namespace detail {

// Reads a column that must hold a count or row number. Without the check, a stored -1 would turn
// into 18446744073709551615.
uint64_t read_unsigned(const sqlite::Statement& row, int col) {
  int64_t v = row.column_int64(col);
  if (v < 0)
    throw CoreError::db("Integer " + std::to_string(v) + " out of range at index " + std::to_string(col));
  return static_cast<uint64_t>(v);
}

// Appends a JSON array to `out` without clearing it, so a caller that reuses a buffer must empty
// it first. An empty list gives "[]".
void write_string_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  bool first = true;
  for (const auto& s : items) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, s);
  }
  out += ']';
}

Date read_stored_date(std::string_view text) {
  if (auto d = parse_iso_date(text)) return *d;
  // An unreadable date becomes 1970-01-01, so one bad row does not keep its session from loading.
  return Date{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
}

// Gives the id that follows `id` by counting up the digits at its end: "s-199" gives "s-200" and
// "s-099" gives "s-100". An id without digits at its end gets a 1, so "r-pret" gives "r-pret1".
// The number is handled as text, so its length cannot overflow an integer.
std::string next_id(std::string_view id) {
  size_t digits = id.size();
  while (digits > 0 && id[digits - 1] >= '0' && id[digits - 1] <= '9') --digits;
  std::string number(id.substr(digits));
  // Decimal increment of the trailing number, however long.
  size_t i = number.size();
  while (i > 0 && number[i - 1] == '9') number[--i] = '0';
  // No digit is left to raise: either all were 9 and are now 0, or there were none. "s-99" has
  // become "00" here and gets its leading 1, giving "s-100".
  if (i == 0) number.insert(number.begin(), '1');
  else ++number[i - 1];
  return std::string(id.substr(0, digits)) + number;
}

}  // namespace detail

namespace {

using detail::read_flag;
using detail::read_stored_date;
using detail::read_unsigned;

// Operation must stay last, since kind_text falls back to index 5. kind_texts is built in this
// same order, so one index serves both arrays.
constexpr std::array<OpKind, 6> kAllKinds = {OpKind::Carte,  OpKind::Prelevement, OpKind::Virement,
                                             OpKind::Pret,   OpKind::Frais,       OpKind::Operation};

// The stored kind texts (a JSON string, quotes included), made once.
const std::array<std::string, 6>& kind_texts() {
  static const std::array<std::string, 6> texts = [] {
    std::array<std::string, 6> t;
    for (size_t i = 0; i < kAllKinds.size(); ++i) write_json(t[i], kAllKinds[i]);
    return t;
  }();
  return texts;
}

// The reference points into a static array and stays valid for the life of the program, which
// insert_operations needs because it binds the text without copying.
const std::string& kind_text(OpKind k) {
  for (size_t i = 0; i < kAllKinds.size(); ++i)
    if (kAllKinds[i] == k) return kind_texts()[i];
  return kind_texts()[5];
}

// Compares with the prepared texts first, so that kinds written by this code need no JSON parsing.
// Other spellings go through op_kind_deserialize, and what that rejects becomes Operation.
OpKind read_kind(std::string_view text) {
  const auto& texts = kind_texts();
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text) return kAllKinds[i];
  try {
    return op_kind_deserialize(text);
  } catch (const std::exception&) {
    return OpKind::Operation;
  }
}

std::optional<Decimal> read_opt_decimal(const std::optional<std::string_view>& text) {
  // A null column stays absent instead of turning into zero: an operation without a debit must not
  // look like one with a debit of 0.
  if (!text) return std::nullopt;
  return Decimal::parse(*text);
}

// The parameter numbers are tied to the binds in insert_operations. There is no conflict clause,
// so two operations with the same id in one session break the primary key and the statement fails.
constexpr const char* kInsertOperation =
    "INSERT INTO operations (session_id, id, row, date, label, label_norm, clean, kind, debit, credit, key, raw_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr const char* kInsertInvoice =
    "INSERT INTO invoices (session_id, id, row, num, date, supplier, supplier_norm, amount, key) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

}  // namespace

// ---------------------------------------------------------------- summaries

void write_json(std::string& out, const SessionSummary& s) {
  // write_key shares this flag across the calls, to know whether a comma is due before the key.
  bool first = true;
  out += '{';
  json::write_key(out, "id", first);
  json::write_string(out, s.id);
  json::write_key(out, "title", first);
  json::write_string(out, s.title);
  json::write_key(out, "bank", first);
  json::write_string(out, s.bank);
  json::write_key(out, "createdAt", first);
  json::write_string(out, s.createdAt);
  json::write_key(out, "sample", first);
  json::write_bool(out, s.sample);
  json::write_key(out, "debits", first);
  out += std::to_string(s.debits);
  json::write_key(out, "justifiedRate", first);
  // The key is written even without a rate, with null as its value.
  if (s.justifiedRate)
    out += std::to_string(*s.justifiedRate);
  else
    out += "null";
  out += '}';
}

void write_json(std::string& out, const std::vector<SessionSummary>& list) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    write_json(out, list[i]);
  }
  out += ']';
}

// ---------------------------------------------------------------- saving

namespace {

// counts_json is not among the columns, so a newly written session has no stored counts until
// save_session_counts runs.
constexpr const char* kInsertSession =
    "INSERT INTO sessions (id, title, bank, created_at, statement_name, invoices_name, settings_json, "
    "period_json, sample, headers_json, mapping_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// The session's row under `id` (the session's own id is not used);
// `on_conflict` ends the INSERT. False when the row was not inserted (an id
// taken, with "ON CONFLICT DO NOTHING").
bool insert_session_row(Connection& conn, const Session& s, const std::string& id, const char* on_conflict) {
  const std::string settings_json = s.settings.serialize();
  // A missing period or mapping is stored as NULL, while the headers are always stored as an
  // array, "[]" when there are none.
  std::optional<std::string> period_json;
  if (s.period) period_json = s.period->serialize();
  std::string headers_json;
  detail::write_string_list(headers_json, s.headers);
  std::optional<std::string> mapping_json;
  if (s.mapping) mapping_json = s.mapping->serialize();

  // kInsertSession ends in a closing parenthesis, so the clause brings its own leading space or is
  // empty.
  sqlite::Statement ins = conn.prepare(std::string(kInsertSession) + on_conflict);
  ins.bind_text(1, id)
      .bind_text(2, s.title)
      .bind_text(3, s.bank)
      .bind_text(4, s.createdAt)
      .bind_text(5, s.statementName)
      .bind_text(6, s.invoicesName)
      .bind_text(7, settings_json)
      .bind_opt_text(8, period_json)
      .bind_int64(9, s.sample ? 1 : 0)
      .bind_text(10, headers_json)
      .bind_opt_text(11, mapping_json);
  ins.run();
  // Must follow the insert directly: the count is that of the latest write on the connection.
  return conn.changes() != 0;
}

// The session's operations under `id`. Texts are bound without copying: each
// buffer lives until the row is written and the statement reset.
void insert_operations(Connection& conn, const Session& s, const std::string& id) {
  sqlite::Statement ins = conn.prepare(kInsertOperation);
  // Declared outside the loop so that their memory is reused from one operation to the next, and
  // so that the texts bound below are still there when run reads them.
  std::string date, debit, credit, raw;
  for (const Operation& op : s.operations) {
    date = format_iso_date(op.date);
    // write_string_list appends, so without this the row would also carry the cells of the
    // operations before it.
    raw.clear();
    detail::write_string_list(raw, op.raw);
    ins.bind_text_static(1, id)
        .bind_text_static(2, op.id)
        .bind_int64(3, static_cast<int64_t>(op.row))
        .bind_text_static(4, date)
        .bind_text_static(5, op.label)
        .bind_text_static(6, op.label_norm)
        .bind_text_static(7, op.clean)
        .bind_text_static(8, kind_text(op.kind));
    if (op.debit) {
      debit = op.debit->to_string();
      ins.bind_text_static(9, debit);
    } else {
      // Null has to be bound explicitly, because a reset keeps the earlier bindings: the slot
      // would still refer to the debit buffer of a previous operation. list_sessions counts the
      // rows whose debit is not null, so a leftover would also change that count.
      ins.bind_null(9);
    }
    if (op.credit) {
      credit = op.credit->to_string();
      ins.bind_text_static(10, credit);
    } else {
      ins.bind_null(10);
    }
    ins.bind_text_static(11, op.key).bind_text_static(12, raw);
    ins.run();
    // Comes before the next pass rewrites the buffers that the statement still refers to.
    ins.reset();
  }
}

// The session's invoices under `id`, bound as the operations are.
void insert_invoices(Connection& conn, const Session& s, const std::string& id) {
  sqlite::Statement ins = conn.prepare(kInsertInvoice);
  // As for operations, these buffers must outlive run, and the reset must come before they are
  // refilled.
  std::string date, amount;
  for (const Invoice& inv : s.invoices) {
    date = format_iso_date(inv.date);
    amount = inv.amount.to_string();
    ins.bind_text_static(1, id)
        .bind_text_static(2, inv.id)
        .bind_int64(3, static_cast<int64_t>(inv.row))
        .bind_text_static(4, inv.num)
        .bind_text_static(5, date)
        .bind_text_static(6, inv.supplier)
        .bind_text_static(7, inv.supplier_norm)
        .bind_text_static(8, amount)
        .bind_text_static(9, inv.key);
    ins.run();
    ins.reset();
  }
}

// The session's row, then its operations and invoices; false as
// insert_session_row, and then nothing else is written.
bool insert_session_rows(Connection& conn, const Session& s, const std::string& id, const char* on_conflict) {
  // The session's row goes first because operations and invoices refer to it through a foreign
  // key. A taken id stops here, before any child row could be added to the session that already
  // holds it.
  if (!insert_session_row(conn, s, id, on_conflict)) return false;
  insert_operations(conn, s, id);
  insert_invoices(conn, s, id);
  return true;
}

}  // namespace

// Replaces the stored session as a whole: the old row is deleted, its operations and invoices go
// with it by ON DELETE CASCADE, and everything is written anew. This relies on foreign_keys being
// on for the connection. The stored counts go with the old row. One transaction covers both
// halves, so a failed insert does not leave the session deleted.
void save_session(Connection& conn, const Session& s) {
  sqlite::Transaction tx(conn, "BEGIN DEFERRED");
  {
    sqlite::Statement del = conn.prepare("DELETE FROM sessions WHERE id = ?1");
    del.bind_text(1, s.id);
    del.run();
  }
  // No conflict clause: the id was freed just above, so a conflict here would be an error and not
  // a case to pass over.
  insert_session_rows(conn, s, s.id, "");
  tx.commit();
}

std::string insert_new_session(Connection& conn, const Session& s) {
  // The first statement writes, so the transaction holds the write lock from
  // the first attempt on: no other process can take the id found free.
  sqlite::Transaction tx(conn, "BEGIN DEFERRED");
  // Each attempt inserts the session's row under a candidate id, and the operations and invoices
  // follow only when that succeeds. The returned id can differ from s.id, which stays as it was,
  // so the caller must use the returned one.
  std::string id = detail::insert_under_free_id(
      s.id, [&](const std::string& candidate) { return insert_session_rows(conn, s, candidate, " ON CONFLICT(id) DO NOTHING"); });
  tx.commit();
  return id;
}

// ---------------------------------------------------------------- listing and loading

SessionSummary read_session_summary_row(const sqlite::Statement& row) {
  // Columns are read by position, in the order of the query in list_sessions.
  SessionSummary s;
  s.id = row.column_text(0);
  s.title = row.column_text(1);
  s.bank = row.column_text(2);
  s.createdAt = row.column_text(3);
  s.sample = read_flag(row, 4);
  // A session without stored counts keeps an empty rate, which write_json shows as null.
  if (auto counts = row.column_opt_text_view(5)) {
    try {
      s.justifiedRate = Counts::deserialize(*counts).justifiedRate;
    } catch (const std::exception&) {
      // Counts that cannot be read only cost the rate; the session is still listed.
      s.justifiedRate = std::nullopt;
    }
  }
  // Counted from the operations table by the query, not taken from the stored counts, so it holds
  // even while those are stale.
  s.debits = read_unsigned(row, 6);
  return s;
}

std::vector<SessionSummary> list_sessions(Connection& conn) {
  // The subquery counts the operations that have a debit, giving 0 for a session with none. The
  // newest session comes first.
  sqlite::Statement st = conn.prepare(
      "SELECT s.id, s.title, s.bank, s.created_at, s.sample, s.counts_json, "
      "(SELECT COUNT(*) FROM operations o WHERE o.session_id = s.id AND o.debit IS NOT NULL) "
      "FROM sessions s ORDER BY s.created_at DESC");
  std::vector<SessionSummary> out;
  while (st.step()) out.push_back(read_session_summary_row(st));
  return out;
}

Operation read_operation_row(const sqlite::Statement& row) {
  // Expects the column order of the operations query in load_session.
  Operation op;
  op.id = row.column_text(0);
  op.row = read_unsigned(row, 1);
  op.date = read_stored_date(row.column_text_view(2));
  op.label = row.column_text(3);
  op.label_norm = row.column_text(4);
  op.clean = row.column_text(5);
  op.kind = read_kind(row.column_text_view(6));
  op.debit = read_opt_decimal(row.column_opt_text_view(7));
  op.credit = read_opt_decimal(row.column_opt_text_view(8));
  op.key = row.column_text(9);
  // raw_json is null in rows stored before the second migration added the column. The raw cells
  // then stay empty, as they do when the text cannot be read as a list.
  if (auto raw = row.column_opt_text(10)) {
    if (auto list = read_json_list(raw)) op.raw = std::move(*list);
  }
  return op;
}

Invoice read_invoice_row(const sqlite::Statement& row) {
  // Expects the column order of the invoices query in load_session.
  Invoice inv;
  inv.id = row.column_text(0);
  inv.row = read_unsigned(row, 1);
  inv.num = row.column_text(2);
  inv.date = read_stored_date(row.column_text_view(3));
  inv.supplier = row.column_text(4);
  inv.supplier_norm = row.column_text(5);
  // An absent amount falls back to a default Decimal, since an invoice, unlike an operation's
  // debit or credit, has no way to hold none.
  inv.amount = read_opt_decimal(row.column_opt_text_view(6)).value_or(Decimal());
  inv.key = row.column_text(7);
  return inv;
}

// The statement must already have its parameters bound. `expected` only sets the capacity: a wrong
// number costs memory or a regrowth, never a row.
std::vector<Invoice> collect_invoices(sqlite::Statement& stmt, size_t expected) {
  std::vector<Invoice> out;
  out.reserve(expected);
  while (stmt.step()) out.push_back(read_invoice_row(stmt));
  return out;
}

namespace {

// How many rows of a session a table holds. The lists are made that long at
// once: grown row by row, each doubling moved every row read so far, a
// quarter of the loading of 100 000 operations.
size_t session_rows(Connection& conn, std::string_view count_sql, std::string_view id) {
  sqlite::Statement st = conn.prepare(count_sql);
  st.bind_text(1, id);
  st.step_row();
  // Guards the cast, since a negative number would turn into a huge size.
  return static_cast<size_t>(std::max<int64_t>(0, st.column_int64(0)));
}

}  // namespace

Session load_session(Connection& conn, std::string_view id) {
  Session s;
  {
    sqlite::Statement st = conn.prepare(
        "SELECT id, title, bank, created_at, statement_name, invoices_name, settings_json, period_json, sample, "
        "headers_json, mapping_json FROM sessions WHERE id = ?1");
    st.bind_text(1, id);
    st.step_row();
    s.id = st.column_text(0);
    s.title = st.column_text(1);
    s.bank = st.column_text(2);
    s.createdAt = st.column_text(3);
    s.statementName = st.column_text(4);
    s.invoicesName = st.column_text(5);
    // Copied out of the row, as are the other JSON texts, and parsed once all columns are read.
    const std::string settings_json = st.column_text(6);
    const std::optional<std::string> period_json = st.column_opt_text(7);
    s.sample = read_flag(st, 8);
    const std::optional<std::string> headers_json = st.column_opt_text(9);
    const std::optional<std::string> mapping_json = st.column_opt_text(10);

    try {
      s.settings = Settings::deserialize(settings_json);
    } catch (const std::exception&) {
      // Unreadable settings fall back to the defaults, so the session still opens.
      s.settings = Settings::defaults();
    }
    s.period = Period::deserialize(period_json);
    // Sessions stored before headers_json existed hold null here; they get an empty list, as does
    // a text that is not a list.
    s.headers = read_json_list(headers_json).value_or(std::vector<std::string>{});
    s.mapping = StatementMapping::deserialize(mapping_json);
  }
  {
    // Sorted by the stored row number, since SQL promises no order by itself.
    sqlite::Statement st = conn.prepare(
        "SELECT id, row, date, label, label_norm, clean, kind, debit, credit, key, raw_json "
        "FROM operations WHERE session_id = ?1 ORDER BY row");
    st.bind_text(1, id);
    // The count runs as a statement of its own, before the first step of `st`.
    s.operations.reserve(session_rows(conn, "SELECT count(*) FROM operations WHERE session_id = ?1", id));
    while (st.step()) s.operations.push_back(read_operation_row(st));
  }
  {
    sqlite::Statement st = conn.prepare(
        "SELECT id, row, num, date, supplier, supplier_norm, amount, key "
        "FROM invoices WHERE session_id = ?1 ORDER BY row");
    st.bind_text(1, id);
    s.invoices = collect_invoices(st, session_rows(conn, "SELECT count(*) FROM invoices WHERE session_id = ?1", id));
  }
  return s;
}

std::optional<std::string> session_stamp(Connection& conn, std::string_view id) {
  // quote() writes each value as an SQL literal: texts quoted with their
  // quotes doubled, null as NULL, so that no two rows give one text.
  sqlite::Statement st = conn.prepare(
      "SELECT quote(id) || ',' || quote(title) || ',' || quote(bank) || ',' || quote(created_at) || ',' || "
      "quote(statement_name) || ',' || quote(invoices_name) || ',' || quote(settings_json) || ',' || "
      "quote(period_json) || ',' || quote(sample) || ',' || quote(headers_json) || ',' || quote(mapping_json) || "
      "',' || (SELECT count(*) FROM operations WHERE session_id = ?1) || "
      "',' || (SELECT count(*) FROM invoices WHERE session_id = ?1) FROM sessions WHERE id = ?1");
  // One bind serves all three uses of ?1. counts_json is not part of the stamp, so saving counts
  // or marking them stale leaves it unchanged, while save_session_settings can change it.
  // Operations and invoices enter by their number only.
  st.bind_text(1, id);
  // None tells the caller that no session has this id.
  if (!st.step()) return std::nullopt;
  return st.column_text(0);
}

// ---------------------------------------------------------------- changes

void delete_session(Connection& conn, std::string_view id) {
  // The operations and invoices go with the row by ON DELETE CASCADE, which needs foreign_keys on.
  // Decisions are kept, as their table has no link to a session.
  sqlite::Statement st = conn.prepare("DELETE FROM sessions WHERE id = ?1");
  st.bind_text(1, id);
  st.run();
}

void save_session_settings(Connection& conn, std::string_view id, const Settings& settings) {
  const std::string text = settings.serialize();
  // Only the settings change. The stored counts are not touched here, so marking them stale is a
  // separate call to mark_session_counts_stale. An unknown id updates nothing.
  sqlite::Statement st = conn.prepare("UPDATE sessions SET settings_json = ?2 WHERE id = ?1");
  st.bind_text(1, id).bind_text(2, text);
  st.run();
}

}  // namespace tallo::store
