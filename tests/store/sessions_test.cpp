// Saving, listing, loading and deleting sessions.
#include "store/support.hpp"

namespace tallo::store_test {
namespace {

// Each test gets its own database file, opened through open_database and so already migrated and
// holding the seeded loan rule. A test builds sessions with make_session, writes them with the
// store functions, and reads them back through the loaders or as raw column text with query_text
// and query_int.
class Sessions : public ::testing::Test {
 protected:
  // Declared before conn because conn's initializer uses it. Members are destroyed in reverse
  // order, so the connection closes before the folder object goes.
  TempDir dir;
  store::Connection conn = store::open_database(dir / "tallo.db");
};

// Compares two sessions field by field so that a failure names the field that differs. Saved
// counts are not compared. Amounts are compared as text, so their written decimals matter as well
// as their value.
void expect_same(const Session& a, const Session& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.bank, b.bank);
  EXPECT_EQ(a.createdAt, b.createdAt);
  EXPECT_EQ(a.statementName, b.statementName);
  EXPECT_EQ(a.invoicesName, b.invoicesName);
  EXPECT_EQ(a.settings, b.settings);
  EXPECT_EQ(a.period, b.period);
  EXPECT_EQ(a.sample, b.sample);
  EXPECT_EQ(a.headers, b.headers);
  EXPECT_EQ(a.mapping, b.mapping);
  // The loop indexes both lists with one counter, so unequal sizes must stop here. ASSERT_EQ
  // returns from this helper only, and the calling test goes on.
  ASSERT_EQ(a.operations.size(), b.operations.size());
  for (size_t i = 0; i < a.operations.size(); ++i) {
    const Operation &x = a.operations[i], &y = b.operations[i];
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.row, y.row);
    EXPECT_EQ(x.date, y.date);
    EXPECT_EQ(x.label, y.label);
    EXPECT_EQ(x.label_norm, y.label_norm);
    EXPECT_EQ(x.clean, y.clean);
    EXPECT_EQ(x.kind, y.kind);
    // Presence is checked first, so a value on one side only is reported and an empty optional is
    // not dereferenced.
    EXPECT_EQ(x.debit.has_value(), y.debit.has_value());
    if (x.debit && y.debit) {
      EXPECT_EQ(x.debit->to_string(), y.debit->to_string());
    }
    EXPECT_EQ(x.credit.has_value(), y.credit.has_value());
    if (x.credit && y.credit) {
      EXPECT_EQ(x.credit->to_string(), y.credit->to_string());
    }
    EXPECT_EQ(x.key, y.key);
    EXPECT_EQ(x.raw, y.raw);
  }
  ASSERT_EQ(a.invoices.size(), b.invoices.size());
  for (size_t i = 0; i < a.invoices.size(); ++i) {
    const Invoice &x = a.invoices[i], &y = b.invoices[i];
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.row, y.row);
    EXPECT_EQ(x.num, y.num);
    EXPECT_EQ(x.date, y.date);
    EXPECT_EQ(x.supplier, y.supplier);
    EXPECT_EQ(x.supplier_norm, y.supplier_norm);
    EXPECT_EQ(x.amount.to_string(), y.amount.to_string());
    EXPECT_EQ(x.key, y.key);
  }
}

TEST_F(Sessions, RoundTripKeepsEveryFieldAndTheStoredForms) {
  Session s = make_session("s1", 40, 30);
  // One operation has a debit alone and the next a credit alone, so both columns are seen filled
  // and empty. The amount 100 has no decimals, to show that none are added on the way.
  s.operations[0].debit = dec("12.50");
  s.operations[0].credit.reset();
  s.operations[1].debit.reset();
  s.operations[1].credit = dec("100");
  store::save_session(conn, s);
  expect_same(store::load_session(conn, "s1"), s);

  // The stored text is checked apart from the round trip: if writer and reader changed together,
  // the round trip would still pass while existing databases could no longer be read.
  EXPECT_EQ(query_text(conn, "SELECT debit FROM operations WHERE id = 'o0'"), "12.50");
  EXPECT_EQ(query_text(conn, "SELECT credit FROM operations WHERE id = 'o0'"), "NULL");
  EXPECT_EQ(query_text(conn, "SELECT credit FROM operations WHERE id = 'o1'"), "100");
  // The kind is stored as a JSON string, quotes included. A bare Carte is treated as unreadable in
  // the fallback test below.
  EXPECT_EQ(query_text(conn, "SELECT kind FROM operations WHERE id = 'o0'"), "\"Carte\"");
  EXPECT_EQ(query_text(conn, "SELECT date FROM operations WHERE id = 'o0'"), "2026-10-01");
  EXPECT_EQ(query_text(conn, "SELECT raw_json FROM operations WHERE id = 'o0'"),
            R"(["01/10/2026","CB CARREFOUR 0 FACT 1234","12,50","","é\"x"])");
  EXPECT_EQ(query_text(conn, "SELECT headers_json FROM sessions"), R"(["Date","Libellé","Débit","Crédit"])");
  EXPECT_EQ(query_text(conn, "SELECT settings_json FROM sessions"), s.settings.serialize());
  // Saving a session writes no counts; save_session_counts fills this column separately.
  EXPECT_EQ(query_text(conn, "SELECT counts_json FROM sessions"), "NULL");
  EXPECT_EQ(query_text(conn, "SELECT amount FROM invoices WHERE id = 'f0'"), "12.50");
}

TEST_F(Sessions, NoPeriodNoMappingStoreNull) {
  Session s = make_session("s1", 1, 1);
  s.period.reset();
  s.mapping.reset();
  s.sample = true;
  store::save_session(conn, s);
  EXPECT_EQ(query_text(conn, "SELECT period_json FROM sessions"), "NULL");
  EXPECT_EQ(query_text(conn, "SELECT mapping_json FROM sessions"), "NULL");
  Session back = store::load_session(conn, "s1");
  EXPECT_FALSE(back.period.has_value());
  EXPECT_FALSE(back.mapping.has_value());
  EXPECT_TRUE(back.sample);
}

// The second save has fewer rows, 3 and 2 against 10 and 10, so merging into the old rows would
// leave 7 operations and 8 invoices too many. The counts return to null, since they described the
// replaced session.
TEST_F(Sessions, SavingAnExistingIdReplacesItWhollyAndKeepsDecisions) {
  store::save_session(conn, make_session("exemple", 10, 10));
  store::save_session_counts(conn, "exemple", Counts{});
  Decision d;
  d.type = Decision::Type::None;
  store::save_decision(conn, "k-op-1", d);

  Session second = make_session("exemple", 3, 2);
  second.title = "second";
  store::save_session(conn, second);
  expect_same(store::load_session(conn, "exemple"), second);
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM operations"), 3);
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM invoices"), 2);
  EXPECT_EQ(query_text(conn, "SELECT counts_json FROM sessions"), "NULL");
  EXPECT_EQ(store::load_decisions(conn).size(), 1u);
}

// When the id is taken, the number after its letter is raised until it is free: the ids ending in
// 000 and 001 exist, so the new session gets 002. Callers must go on with the returned id, not the
// one they passed.
TEST_F(Sessions, ANewSessionOrRuleNeverReplacesOneWithItsId) {
  store::save_session(conn, make_session("s1767225600000", 4, 4));
  store::save_session(conn, make_session("s1767225600001", 2, 2));
  const Session fresh = make_session("s1767225600000", 3, 1);
  EXPECT_EQ(store::insert_new_session(conn, fresh), "s1767225600002");
  EXPECT_EQ(store::load_session(conn, "s1767225600000").operations.size(), 4u);
  EXPECT_EQ(store::load_session(conn, "s1767225600001").operations.size(), 2u);
  Session stored = store::load_session(conn, "s1767225600002");
  EXPECT_EQ(stored.operations.size(), 3u);
  EXPECT_EQ(stored.invoices.size(), 1u);
  EXPECT_EQ(store::insert_new_session(conn, make_session("s1767225600009", 1, 1)), "s1767225600009");

  // The number is raised as a whole, with its carry: 600999 becomes 601000. Below, r9 becomes r10,
  // so the id may also grow by a digit.
  store::upsert_rule(conn, make_rule("r1767225600999", "2026-01-01T00:00:00.000Z", "ANCIENNE"));
  EXPECT_EQ(store::insert_new_rule(conn, make_rule("r1767225600999", "2026-01-02T00:00:00.000Z", "NOUVELLE")),
            "r1767225601000");
  EXPECT_EQ(query_text(conn, "SELECT pattern FROM rules WHERE id = 'r1767225600999'"), "ANCIENNE");
  EXPECT_EQ(query_text(conn, "SELECT pattern FROM rules WHERE id = 'r1767225601000'"), "NOUVELLE");
  EXPECT_EQ(store::insert_new_rule(conn, make_rule("r9", "t", "NEUVE")), "r9");
  EXPECT_EQ(store::insert_new_rule(conn, make_rule("r9", "t", "NEUVE")), "r10");
}

TEST_F(Sessions, FailureInsideTheSaveLeavesTheOldSession) {
  Session old = make_session("s1", 5, 5);
  store::save_session(conn, old);
  Session bad = make_session("s1", 600, 5);
  // The key of operations is session_id with id, so two rows with the same id in s1 are refused.
  bad.operations[499].id = bad.operations[10].id;  // the 500th operation breaks the key
  try {
    store::save_session(conn, bad);
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Db);
    // SQLite names the UNIQUE constraint in its message, which shows that the save failed on the
    // duplicate and not on something else.
    EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos) << e.what();
  }
  // A transaction left open would make the next BEGIN on this connection fail.
  EXPECT_FALSE(conn.in_transaction());
  expect_same(store::load_session(conn, "s1"), old);
}

TEST_F(Sessions, UnreadableStoredValuesFallBackSilently) {
  store::save_session(conn, make_session("s1", 2, 1));
  // Each value is wrong in its own way: a day that does not exist, a kind without JSON quotes, an
  // array whose element is not a string, settings lacking some keys, cut-off JSON, an object where
  // an array belongs. The object form of a kind, on o1, is readable and must give Frais.
  conn.exec(
      "UPDATE operations SET date = '2026-02-30', kind = 'Carte', debit = 'abc', raw_json = '[1]' WHERE id = 'o0';"
      "UPDATE operations SET kind = '{\"Frais\":null}' WHERE id = 'o1';"
      "UPDATE invoices SET amount = 'douze', date = 'hier';"
      "UPDATE sessions SET settings_json = '{\"before\":1,\"after\":2,\"tolerance\":0.5}', period_json = '{',"
      " headers_json = '{}', mapping_json = 'null';");
  Session s = store::load_session(conn, "s1");
  EXPECT_EQ(s.settings, Settings::defaults());  // a missing key gives the whole default
  EXPECT_FALSE(s.period.has_value());
  EXPECT_TRUE(s.headers.empty());
  EXPECT_FALSE(s.mapping.has_value());
  EXPECT_EQ(s.operations[0].date, ymd(1970, 1, 1));
  EXPECT_EQ(s.operations[0].kind, OpKind::Operation);
  EXPECT_FALSE(s.operations[0].debit.has_value());
  EXPECT_TRUE(s.operations[0].raw.empty());
  EXPECT_EQ(s.operations[1].kind, OpKind::Frais);
  // An invoice's amount is not optional, so an unreadable one becomes zero, whereas an operation's
  // debit becomes absent.
  EXPECT_TRUE(s.invoices[0].amount.is_zero());
  EXPECT_EQ(s.invoices[0].date, ymd(1970, 1, 1));
}

TEST_F(Sessions, ATextColumnHoldingAnythingButTextFailsTheWholeRead) {
  // TEXT affinity turns numbers into text; a blob is what can still get there.
  store::save_session(conn, make_session("s1", 3, 3));
  conn.exec("UPDATE operations SET label = x'3432' WHERE id = 'o2';");
  try {
    store::load_session(conn, "s1");
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Db);
    // The index counts from 0 in the loader's own SELECT, not in the table, where label is at 4.
    // Reordering that SELECT changes this message.
    EXPECT_EQ(std::string(e.what()), "Base de données : Invalid column type Blob at index: 3, name: label");
  }
}

// Loading is strict about the id, while deleting a session or updating its counts or settings
// accepts an unknown one.
TEST_F(Sessions, LoadingAnUnknownIdFailsWithNoRows) {
  try {
    store::load_session(conn, "nope");
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreError::Kind::Db);
    EXPECT_EQ(std::string(e.what()), "Base de données : Query returned no rows");
  }
}

// The older session is saved first and has the lower id, so neither id order nor saving order
// would pass for newest first.
TEST_F(Sessions, ListIsNewestFirstWithDebitsAndRate) {
  Session oct1 = make_session("a", 10, 0);  // i % 5 == 4 are credits: 8 debits
  oct1.createdAt = "2026-10-01T09:00:00.000Z";
  Session oct31 = make_session("b", 5, 0);
  oct31.createdAt = "2026-10-31T09:00:00.000Z";
  oct31.operations[0].credit = dec("3");  // a debit with a credit still counts
  oct31.sample = true;
  store::save_session(conn, oct1);
  store::save_session(conn, oct31);
  Counts c;
  c.justifiedRate = 87;
  store::save_session_counts(conn, "a", c);

  std::vector<store::SessionSummary> list = store::list_sessions(conn);
  ASSERT_EQ(list.size(), 2u);
  // Of five operations only the one at index 4 is a pure credit, which leaves 4 debits. No counts
  // were saved for this session, so it has no rate.
  EXPECT_EQ(list[0], (store::SessionSummary{"b", oct31.title, oct31.bank, oct31.createdAt, true, 4, std::nullopt}));
  EXPECT_EQ(list[1], (store::SessionSummary{"a", oct1.title, oct1.bank, oct1.createdAt, false, 8, 87u}));

  // Unreadable counts cost the entry its rate only; the session stays in the list.
  conn.exec("UPDATE sessions SET counts_json = 'garbage' WHERE id = 'a'");
  EXPECT_FALSE(store::list_sessions(conn)[1].justifiedRate.has_value());

  std::string json;
  store::write_json(json, list[0]);
  // An absent rate is written as null, not left out, and the keys keep this exact order.
  EXPECT_EQ(json,
            R"({"id":"b","title":"Relevé octobre 2026","bank":"Crédit Agricole","createdAt":"2026-10-31T09:00:00.000Z",)"
            R"("sample":true,"debits":4,"justifiedRate":null})");
}

// The rows of operations and invoices refer to their session with ON DELETE CASCADE, which SQLite
// applies only while foreign_keys is on for the connection. Decisions are keyed by op_key and
// refer to no session, so they stay.
TEST_F(Sessions, DeleteCascadesAndKeepsDecisions) {
  store::save_session(conn, make_session("s1", 4, 4));
  Decision d;
  store::save_decision(conn, "k-op-0", d);
  store::delete_session(conn, "s1");
  store::delete_session(conn, "unknown");  // no error
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM operations"), 0);
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM invoices"), 0);
  EXPECT_EQ(store::load_decisions(conn).size(), 1u);
  EXPECT_TRUE(store::list_sessions(conn).empty());
}

TEST_F(Sessions, CountsAndSettingsUpdates) {
  store::save_session(conn, make_session("s1", 1, 1));
  Counts c;
  // The session holds a single operation: the counts are stored as given, not checked against its
  // rows.
  c.debits = 3;
  c.justifiedRate = 50;
  store::save_session_counts(conn, "s1", c);
  store::save_session_counts(conn, "nope", c);  // no row, no error
  EXPECT_EQ(query_text(conn, "SELECT counts_json FROM sessions"), c.serialize());
  Settings st;
  st.before = 2;
  st.after = 9;
  store::save_session_settings(conn, "s1", st);
  store::save_session_settings(conn, "nope", st);
  EXPECT_EQ(store::load_session(conn, "s1").settings, st);
}

}  // namespace
}  // namespace tallo::store_test
