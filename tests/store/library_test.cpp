// Rules, views, profiles, decisions and settings.
#include "store/support.hpp"
#include "tallo/stamp.hpp"

namespace tallo::store_test {
namespace {

// Runs the store's save, load and delete functions for rules, views, profiles, decisions and
// settings against an SQLite file, then checks what the loaders give back and, through raw SQL,
// what the tables hold. Raw SQL also plants odd values to see how the loaders take them.
// googletest builds a new fixture for each test, so nothing passes from one test to the next, and
// SetUp empties the rules so that lists and counts can be exact.
class Library : public ::testing::Test {
 protected:
  void SetUp() override { conn.exec("DELETE FROM rules"); }  // without the seed
  TempDir dir;
  // Members are built in order and destroyed in reverse, so the connection has to stay below dir:
  // its path needs dir, and it goes before dir does.
  store::Connection conn = store::open_database(dir / "tallo.db");
};

// Keeps the order of the rules, so one comparison checks both which rules came back and in what
// order.
std::vector<std::string> ids(const std::vector<Rule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r.id);
  return out;
}

TEST_F(Library, RulesListByCreationThenIdAndSoftDeletion) {
  store::upsert_rule(conn, make_rule("r3", "2026-10-02T00:00:00.000Z"));
  store::upsert_rule(conn, make_rule("r2", "2026-10-01T00:00:00.000Z"));
  store::upsert_rule(conn, make_rule("r1", "2026-10-02T00:00:00.000Z"));  // same time as r3
  // r1 was saved last but comes before r3: equal creation times fall back to the id, not to the
  // order of insertion.
  EXPECT_EQ(ids(store::load_rules(conn, false)), (std::vector<std::string>{"r2", "r1", "r3"}));

  // Taken before the deletion, whose stamp may fall in the same millisecond, hence the GE below.
  // The stamps compare as text.
  const std::string before = now_rfc3339();
  store::soft_delete_rule(conn, "r2");
  store::soft_delete_rule(conn, "missing");  // no error, no row
  EXPECT_EQ(ids(store::load_rules(conn, false)), (std::vector<std::string>{"r1", "r3"}));
  std::vector<Rule> all = store::load_rules(conn, true);
  ASSERT_EQ(ids(all), (std::vector<std::string>{"r2", "r1", "r3"}));
  EXPECT_TRUE(all[0].deleted);
  EXPECT_GE(all[0].updatedAt, before);
  EXPECT_EQ(all[0].createdAt, "2026-10-01T00:00:00.000Z");
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM rules"), 3);
}

TEST_F(Library, RuleKindIsAliasOnlyForTheExactText) {
  for (const char* kind : {"alias", "ALIAS", "alias ", "none", "autre"}) {
    SCOPED_TRACE(kind);
    conn.exec("DELETE FROM rules");
    // Raw SQL, because the texts tried here go beyond Alias and None. The supplier column is left
    // out so that its default shows at the end.
    sqlite::Statement st = conn.prepare(
        "INSERT INTO rules (id, kind, pattern, created_at, updated_at) VALUES ('r', ?1, 'P', 'a', 'a')");
    st.bind_text(1, kind);
    st.run();
    EXPECT_EQ(store::load_rules(conn, true)[0].kind, std::string(kind) == "alias" ? RuleKind::Alias : RuleKind::None);
  }
  EXPECT_EQ(query_text(conn, "SELECT supplier FROM rules"), "");  // the column default
}

TEST_F(Library, ViewsKeepTheirFirstPlaceAndUnreadableJsonIsNull) {
  store::upsert_view(conn, make_view("v1", "2026-10-01T00:00:00.000Z", "un"));
  store::upsert_view(conn, make_view("v2", "2026-10-01T00:00:00.000Z", "deux"));
  View again = make_view("v1", "2026-10-05T00:00:00.000Z", "un bis");
  // Key order and number form both matter: z is given before a but the column holds a first, and
  // 1.0 keeps its decimal while 2 stays whole.
  again.sort = json::parse_value(R"({"z":1,"a":[1.0,2]})");
  store::upsert_view(conn, again);
  std::vector<View> views = store::load_views(conn, false);
  ASSERT_EQ(views.size(), 2u);
  // v1 now carries a later stamp than v2 and still lists first, so saving again updates the view
  // in its place.
  EXPECT_TRUE(views[0] == again);
  EXPECT_EQ(views[1].id, "v2");
  EXPECT_EQ(query_text(conn, "SELECT sort_json FROM views WHERE id = 'v1'"), R"({"a":[1.0,2],"z":1})");

  // [1] alone would parse; the text after it makes the whole value unreadable. Only filters turns
  // null, while the name and sort of the same row survive.
  conn.exec("UPDATE views SET filters_json = '[1] x' WHERE id = 'v2'");
  views = store::load_views(conn, false);
  EXPECT_TRUE(views[1].filters.is_null());
  EXPECT_EQ(views[1].name, "deux");
  EXPECT_FALSE(views[1].sort.is_null());

  store::soft_delete_view(conn, "v1");
  EXPECT_EQ(store::load_views(conn, false).size(), 1u);
  EXPECT_TRUE(store::load_views(conn, true)[0].deleted);
  store::upsert_view(conn, make_view("v1", "2026-10-09T00:00:00.000Z"));  // saved again: alive, first place
  EXPECT_EQ(store::load_views(conn, false)[0].id, "v1");
}

TEST_F(Library, ProfilesInRowOrderAndFindSkipsDeleted) {
  store::upsert_profile(conn, make_profile("fp-b", "2026-10-01T00:00:00.000Z"));
  // Saved second though it sorts first by fingerprint, so the listing below tells row order from
  // key order.
  store::upsert_profile(conn, make_profile("fp-a", "2026-10-01T00:00:00.000Z"));
  // The last argument marks the profile deleted: load_profiles with true still returns it,
  // find_profile does not.
  Profile changed = make_profile("fp-b", "2026-10-02T00:00:00.000Z", true);
  changed.bank = "Factures";
  store::upsert_profile(conn, changed);
  std::vector<Profile> all = store::load_profiles(conn, true);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0] == changed);
  EXPECT_EQ(all[1].fingerprint, "fp-a");
  EXPECT_EQ(query_text(conn, "SELECT mapping_json FROM profiles WHERE fingerprint = 'fp-a'"),
            R"({"amount":null,"credit":4,"date":0,"debit":3,"headerRow":2,"label":1})");
  EXPECT_FALSE(store::find_profile(conn, "fp-b").has_value());
  ASSERT_TRUE(store::find_profile(conn, "fp-a").has_value());
  EXPECT_FALSE(store::find_profile(conn, "FP-A").has_value());
  conn.exec("UPDATE profiles SET mapping_json = 'oops' WHERE fingerprint = 'fp-a'");
  EXPECT_TRUE(store::find_profile(conn, "fp-a")->mapping.is_null());
}

TEST_F(Library, AFlagOrTextOfTheWrongTypeFailsTheListing) {
  store::upsert_rule(conn, make_rule("r1", "2026-10-01T00:00:00.000Z"));
  // SQLite lets this text into the column, so the wrong type only comes to light on reading. One
  // such row makes the whole call throw, unlike unreadable JSON.
  conn.exec("UPDATE rules SET deleted = 'yes'");
  EXPECT_THROW(store::load_rules(conn, true), CoreError);
  // The flag is put right first, so that the blob in pattern is the only cause of the second
  // throw.
  conn.exec("UPDATE rules SET deleted = 0, pattern = x'00'");
  EXPECT_THROW(store::load_rules(conn, false), CoreError);
}

TEST_F(Library, DecisionsSaveReplaceDeleteClearAndSkipUnreadable) {
  Decision link;
  link.type = Decision::Type::Link;
  link.invoices = {"f1", "f2"};
  Decision none;
  none.type = Decision::Type::None;
  store::save_decision(conn, "k1", none);
  store::save_decision(conn, "k1", link);  // replaces
  store::save_decision(conn, "k2", none);
  store::save_decision(conn, "k3", none);
  // The row stays in the table with text after its JSON; loading passes over it, which leaves k1
  // and k2.
  conn.exec("UPDATE decisions SET decision_json = decision_json || ' x' WHERE op_key = 'k3'");
  store::DecisionMap m = store::load_decisions(conn);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("k1"), link);
  EXPECT_EQ(m.at("k2"), none);

  store::delete_decision(conn, "k2");
  store::delete_decision(conn, "absent");
  EXPECT_EQ(store::load_decisions(conn).size(), 1u);
  EXPECT_EQ(store::clear_decisions(conn), 2u);  // k1 and the unreadable k3
  EXPECT_EQ(store::clear_decisions(conn), 0u);
}

TEST_F(Library, SettingsAndMatchingDefaults) {
  // An unset key and a key set to empty text are told apart: nullopt against an empty string.
  EXPECT_FALSE(store::get_setting(conn, "shared_folder").has_value());
  store::set_setting(conn, "shared_folder", "");
  EXPECT_EQ(store::get_setting(conn, "shared_folder"), std::optional<std::string>(""));
  store::set_setting(conn, "shared_folder", "/srv/partage");
  EXPECT_EQ(store::get_setting(conn, "shared_folder"), std::optional<std::string>("/srv/partage"));

  EXPECT_EQ(store::load_matching_settings(conn), Settings::defaults());
  // useRules is absent from this text, and the load gives the defaults as a whole rather than
  // mixing in 1, 6 and 0.5.
  store::set_setting(conn, "matching", R"({"before":1,"after":6,"tolerance":0.5})");
  EXPECT_EQ(store::load_matching_settings(conn), Settings::defaults());
  Settings s;
  s.before = 1;
  s.after = 6;
  s.tolerance = dec("0.5");
  s.useRules = false;
  store::save_matching_settings(conn, s);
  EXPECT_EQ(store::load_matching_settings(conn), s);
  EXPECT_EQ(store::get_setting(conn, "matching"), s.serialize());
}

}  // namespace
}  // namespace tallo::store_test
