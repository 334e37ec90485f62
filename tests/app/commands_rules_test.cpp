// The rules and views commands (commands_rules.cpp): app info and preferences, rules and aliases
// added, the open session matched again after a rule changes, saved views.
#include <gtest/gtest.h>

#include "support.hpp"

namespace tallo::app::testing {
namespace {

using RuleCommands = AppTest;

TEST_F(RuleCommands, AppInfoOnANewDatabase) {
  json::Value info = ok("app_info");
  EXPECT_EQ(info["version"], "0.1.0");
  EXPECT_EQ(info["dataDir"], (dir_ / "data").string());
  EXPECT_TRUE(info["sharedFolder"].is_null());
  EXPECT_EQ(info["sidebarCollapsed"], false);
  EXPECT_EQ(info["settings"], json::parse_value(R"({"before":0,"after":4,"tolerance":0.01,"useRules":true})"));
  // Parsed objects sort their keys, so the order the answer writes them in shows only in its raw
  // text.
  Answer raw = call("app_info");
  EXPECT_EQ(raw.json.rfind("{\"version\":\"0.1.0\",\"dataDir\":", 0), 0u);
  EXPECT_NE(raw.json.find(R"(,"sidebarCollapsed":false,"settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}})"),
            std::string::npos)
      << raw.json;
}

TEST_F(RuleCommands, SidebarPreference) {
  struct Case {
    std::string_view value;
    bool collapsed;
  } cases[] = {{"true", true}, {"false", false}, {"TRUE", false}, {"true ", false}, {"", false}, {"true", true}};
  for (const Case& c : cases) {
    EXPECT_TRUE(ok("set_pref", R"({"key":"sidebar_collapsed","value":")" + std::string(c.value) + "\"}").is_null());
    EXPECT_EQ(ok("app_info")["sidebarCollapsed"], c.collapsed) << '"' << c.value << '"';
  }
  // Key names are case-sensitive. This sends "false" while true is stored, so a key accepted by
  // mistake would show in the last check.
  EXPECT_EQ(err("set_pref", R"({"key":"Sidebar_collapsed","value":"false"})"), "réglage inconnu");
  EXPECT_EQ(err("set_pref", R"({"key":"theme","value":"dark"})"), "réglage inconnu");
  EXPECT_EQ(ok("app_info")["sidebarCollapsed"], true);
}

TEST_F(RuleCommands, AddRuleTrimsAndUpperCasesThePattern) {
  // The JSON parser decodes these escapes into a tab, a no-break space and an em space, so
  // trimming has to cover Unicode spaces as well as ASCII ones to leave nothing.
  EXPECT_EQ(err("add_rule", R"({"kind":"none","pattern":" \t\u00a0\u2003 "})"), "Indiquez le texte du libellé.");
  EXPECT_EQ(ok("add_rule", R"({"kind":"none","pattern":" x"})")["rules"].size(), 2u);

  // Only the ends are trimmed: the double space inside stays. Upper-casing works on Unicode and
  // can lengthen the text, ï becoming Ï and ß becoming SS.
  json::Value update = ok("add_rule", R"({"kind":"alias","pattern":"  loyer  scï straße\t","supplier":"  SCI du Parc "})");
  // With no session open there is nothing to match again, so the answer carries the rules and a
  // null result.
  EXPECT_TRUE(update["rec"].is_null());
  const json::Value& rule = update["rules"].back();
  EXPECT_EQ(rule["pattern"], "LOYER  SCÏ STRASSE");
  EXPECT_EQ(rule["supplier"], "SCI du Parc");
  EXPECT_EQ(rule["kind"], "alias");
  EXPECT_EQ(rule["createdAt"], rule["updatedAt"]);
  EXPECT_EQ(rule["deleted"], false);

  json::Value no_supplier = ok("add_rule", R"({"kind":"none","pattern":"loyer  scï straße","supplier":null})");
  EXPECT_EQ(no_supplier["rules"].back()["supplier"], "");
  // The same pattern again is a second rule with its own id.
  ASSERT_EQ(no_supplier["rules"].size(), 4u);
  // Positions 2 and 3 hold the alias and the rule just added, after the seeded rule and "X".
  EXPECT_NE(no_supplier["rules"][2]["id"], no_supplier["rules"][3]["id"]);
}

TEST_F(RuleCommands, AddRuleRefusesAPatternWithoutLetterOrDigit) {
  const std::string kinds[] = {"none", "alias"};
  // Escapes in these ordinary literals are resolved by the compiler, so the euro sign and the
  // guillemets reach the command as UTF-8; none of them counts as a letter or digit.
  const std::string patterns[] = {".", "***", " - ", "/", "\u20ac", "\u00ab \u00bb"};
  for (const std::string& kind : kinds) {
    for (const std::string& pattern : patterns) {
      SCOPED_TRACE(kind + " " + pattern);
      EXPECT_EQ(err("add_rule", R"({"kind":")" + kind + R"(","pattern":")" + pattern + R"(","supplier":"EDF"})"),
                "Le texte du libell\u00e9 doit contenir au moins une lettre ou un chiffre.");
    }
  }
  // Nothing was stored: only the seeded rule is listed.
  json::Value rules = ok("delete_rule", text_arg("id", "none-such"))["rules"];
  // Deleting an unknown id succeeds and changes nothing, which makes it a way to read the current
  // list.
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["id"], "r-pret");
  // One accented letter is enough, as it is for the matcher.
  EXPECT_EQ(ok("add_rule", R"({"kind":"none","pattern":"-\u00e9-"})")["rules"].back()["pattern"], "-\u00c9-");
}

TEST_F(RuleCommands, AnAliasNeedsASupplierWithALetterOrDigit) {
  // A supplier that normalises to nothing would name every invoice that has
  // no supplier name.
  struct Case {
    std::string_view supplier;  // JSON text of the argument; empty: absent
    bool accepted;
  } cases[] = {{R"("")", false},         {R"("***")", false}, {R"("   ")", false}, {R"(" - / ")", false},
               {"null", false},          {"", false},         {R"("\u00e9")", true}, {R"(" SCI du Parc ")", true}};
  // Starts at 1 for the seeded rule and grows only on an accepted add: the two accepted aliases
  // bring it to 3 and the "none" rule to 4. The final count then proves that no refused alias was
  // stored.
  size_t rules = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.supplier);
    // An empty case leaves the supplier key out altogether, while "null" sends it as a JSON null;
    // both must be refused.
    const std::string args = R"({"kind":"alias","pattern":"loyer")" +
                             (c.supplier.empty() ? std::string() : R"(,"supplier":)" + std::string(c.supplier)) + "}";
    if (c.accepted) {
      EXPECT_EQ(ok("add_rule", args)["rules"].size(), ++rules);
    } else {
      EXPECT_EQ(err("add_rule", args), "Indiquez le texte du libell\u00e9 et le fournisseur.");
    }
  }
  // A rule of the other kind needs no supplier.
  EXPECT_EQ(ok("add_rule", R"({"kind":"none","pattern":"loyer","supplier":"***"})")["rules"].size(), ++rules);
  EXPECT_EQ(ok("delete_rule", text_arg("id", "none-such"))["rules"].size(), rules);
}

TEST_F(RuleCommands, RuleChangesRematchTheOpenSession) {
  json::Value view = create_october_session();
  json::Value update = ok("add_rule", R"({"kind":"none","pattern":"vir recu"})");
  // A session is open here, so the same command that answers a null result without one returns a
  // new match.
  ASSERT_TRUE(update["rec"].is_object());
  const std::string rule_id = update["rules"].back()["id"];

  json::Value after = ok("delete_rule", text_arg("id", rule_id));
  for (const json::Value& r : after["rules"]) EXPECT_NE(r["id"], rule_id);
  // Deleting the same rule twice, or one that never existed, is no error and leaves the list as it
  // was.
  EXPECT_EQ(ok("delete_rule", text_arg("id", rule_id))["rules"], after["rules"]);
  EXPECT_EQ(ok("delete_rule", text_arg("id", "r-nothing"))["rules"], after["rules"]);

  // The seeded loan rule: deleting it changes the result of the loan line.
  json::Value without_loan = ok("delete_rule", text_arg("id", "r-pret"));
  EXPECT_NE(without_loan["rec"], view["rec"]);
}

TEST_F(RuleCommands, ViewsKeepTheirPlaceAndSortedKeys) {
  EXPECT_EQ(ok("list_views"), json::Value::array());
  json::Value list = ok("save_view", R"({"view":{"id":"v1","name":"Gros montants","filters":[{"f":"amount","op":"gt","v":100}],"sort":{"key":"amount","dir":-1},"updatedAt":"","deleted":true}})");
  ASSERT_EQ(list.size(), 1u);
  // The view was sent as deleted and without a stamp: saving clears the flag and sets the stamp
  // itself.
  EXPECT_EQ(list[0]["deleted"], false);
  EXPECT_NE(list[0]["updatedAt"], "");
  Answer raw = call("list_views");
  // The sort was sent with "key" first and comes back with "dir" first: filters and sort are kept
  // as generic JSON, whose keys are written in byte order.
  EXPECT_NE(raw.json.find(R"("sort":{"dir":-1,"key":"amount"})"), std::string::npos) << raw.json;
  EXPECT_NE(raw.json.find(R"("filters":[{"f":"amount","op":"gt","v":100}])"), std::string::npos) << raw.json;

  // A view may also come as an array, its fields by position: id, name, filters, sort, updatedAt.
  // The deleted flag is left out here.
  ok("save_view", R"({"view":["v2","Sans filtre",null,null,""]})");
  EXPECT_EQ(ok("delete_view", text_arg("id", "v1")).size(), 1u);
  // Saving under a deleted id brings the view back at its old place, ahead of v2, with the new
  // name and null filters replacing the old content.
  json::Value back = ok("save_view", R"({"view":{"id":"v1","name":"Retour","filters":null,"sort":null,"updatedAt":"x"}})");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0]["id"], "v1");
  EXPECT_EQ(back[0]["name"], "Retour");
  EXPECT_TRUE(back[0]["filters"].is_null());
  EXPECT_EQ(ok("delete_view", text_arg("id", "nothing")).size(), 2u);
}

}  // namespace
}  // namespace tallo::app::testing
