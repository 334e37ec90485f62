// The whole back end driven through the commands, as the front end drives it.
#include <gtest/gtest.h>

#include "support.hpp"

namespace tallo::app::testing {
namespace {

// Scans the results for the one whose opId matches. The reference points into rec, so rec must
// outlive it.
const json::Value& result_of(const json::Value& rec, const std::string& op_id) {
  for (const json::Value& r : rec["results"]) {
    if (r["opId"] == op_id) return r;
  }
  // Static, so that a miss can also return a reference that stays valid.
  static const json::Value none;
  return none;
}

// One long run where each step starts from the state the previous ones left: the counts of rules
// and views further down depend on every add, delete and sync above them, so a step can't be moved
// or dropped alone.
TEST_F(AppTest, Journey) {
  // First start: no session, so the front end creates the example.
  EXPECT_EQ(ok("list_sessions"), json::Value::array());
  // Kept unchanged to the end of the matching steps: ops refers into it, and its rec is the
  // baseline that clearing a decision must restore.
  json::Value view = ok("create_sample_session");
  json::Value list = ok("list_sessions");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], "exemple");
  EXPECT_EQ(list[0]["justifiedRate"], view["rec"]["counts"]["justifiedRate"]);

  // A debit and the invoice it pays, from the current result.
  const json::Value& ops = view["session"]["operations"];
  std::string op_id, op_key, invoice_id;
  for (const json::Value& r : view["rec"]["results"]) {
    // The steps below need an operation already matched to an invoice, so that linking, refusing
    // and unlinking each have something to change.
    if (!r["pairs"].empty() && r["status"] == "ok") {
      op_id = r["opId"];
      invoice_id = r["pairs"][0]["invoiceId"];
      break;
    }
  }
  ASSERT_FALSE(op_id.empty());
  // Results name operations and invoices by id, while set_decision takes keys; both ids are
  // translated through the session's own lists.
  for (const json::Value& op : ops) {
    if (op["id"] == op_id) op_key = op["key"];
  }
  std::string invoice_key;
  for (const json::Value& inv : view["session"]["invoices"]) {
    if (inv["id"] == invoice_id) invoice_key = inv["key"];
  }
  // The decision is spliced in as raw JSON, so a caller passes a whole object or the bare word
  // null.
  auto decide = [&](std::string_view decision) {
    return ok("set_decision", R"({"opKey":")" + op_key + R"(","decision":)" + std::string(decision) + "}");
  };

  // The link names the invoice the matching had already found, so manual is what tells the user's
  // choice from the automatic result.
  json::Value rec = decide(R"({"type":"link","invoices":[")" + invoice_key + R"("]})");
  EXPECT_EQ(result_of(rec, op_id)["manual"], true);
  rec = decide(R"({"type":"none"})");
  EXPECT_EQ(result_of(rec, op_id)["status"], "none");
  rec = decide(R"({"type":"unlink"})");
  EXPECT_EQ(result_of(rec, op_id)["unlinked"], true);
  // A null decision withdraws the earlier one, and the result must come back equal to the first
  // one, compared through without_serial.
  rec = decide("null");
  EXPECT_EQ(without_serial(rec), without_serial(view["rec"]));

  json::Value choices = ok("candidates_operation", text_arg("opId", op_id));
  ASSERT_FALSE(choices.empty());
  EXPECT_EQ(choices[0]["pair"]["invoiceId"], invoice_id);
  EXPECT_EQ(ok("candidates_invoice", text_arg("invoiceId", invoice_id))[0]["opId"], op_id);

  // Rules: an alias, then a no-invoice rule on the same debit's label.
  std::string label_norm;
  for (const json::Value& op : ops) {
    if (op["id"] == op_id) label_norm = op["label_norm"];
  }
  // The list already held one rule, so the alias makes two.
  json::Value update = ok("add_rule", R"({"kind":"alias","pattern":"zzz inconnu","supplier":"Personne"})");
  EXPECT_EQ(update["rules"].size(), 2u);
  update = ok("add_rule", R"({"kind":"none","pattern":")" + label_norm + "\"}");
  ASSERT_TRUE(update["rec"].is_object());
  EXPECT_EQ(result_of(update["rec"], op_id)["status"], "none");
  // The new rule comes last in the list; its id is kept to check which rule decided here and to
  // delete that rule later.
  const std::string none_rule = update["rules"].back()["id"];
  EXPECT_EQ(result_of(update["rec"], op_id)["ruleId"], none_rule);

  // A new date window.
  rec = ok("rerun", R"({"settings":{"before":2,"after":10,"tolerance":1,"useRules":false}})");
  EXPECT_NE(result_of(rec, op_id)["status"], "none");
  EXPECT_EQ(ok("app_info")["settings"]["after"], 10);

  // Views.
  EXPECT_EQ(ok("save_view", R"({"view":{"id":"v1","name":"À revoir","filters":[{"f":"status","op":"eq","v":"warn"}],"sort":{"key":"date","dir":1},"updatedAt":""}})").size(), 1u);
  EXPECT_EQ(ok("save_view", R"({"view":{"id":"v2","name":"Tout","filters":[],"sort":null,"updatedAt":""}})").size(), 2u);
  EXPECT_EQ(ok("delete_view", text_arg("id", "v2")).size(), 1u);

  // A colleague's workstation shares the same folder: rules travel both ways.
  fs::create_directory(dir_ / "partage");
  json::Value report = ok("set_shared_folder", text_arg("path", (dir_ / "partage").string()));
  // Three rules by now: the one present at the start, the alias and the no-invoice rule. One view,
  // since v2 was deleted.
  EXPECT_EQ(report["rules"], 3);
  EXPECT_EQ(report["views"], 1);
  // A second state with its own data folder, driven through invoke because ok works on the
  // fixture's store. The two meet in the shared folder alone.
  StateStore colleague(open_app_state(dir_ / "data2"));
  Answer joined = invoke(colleague, "set_shared_folder", text_arg("path", (dir_ / "partage").string()));
  ASSERT_TRUE(joined.ok) << joined.json;
  EXPECT_GE(joined.value()["received"], 3);
  Answer colleague_rules = invoke(colleague, "add_rule", R"({"kind":"none","pattern":"cotisation urssaf"})");
  ASSERT_TRUE(colleague_rules.ok) << colleague_rules.json;
  // Three shared rules plus this one: whatever the colleague's database held before joining must
  // have merged with them rather than added to the count.
  EXPECT_EQ(colleague_rules.value()["rules"].size(), 4u);
  EXPECT_EQ(invoke(colleague, "list_views").value().size(), 1u);
  EXPECT_GE(ok("sync_shared")["received"], 1);
  // The sync brought the colleague's rule, making four, and the deletion leaves three. The last is
  // the colleague's, its pattern now in capitals.
  json::Value rules = ok("delete_rule", text_arg("id", none_rule))["rules"];
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules.back()["pattern"], "COTISATION URSSAF");
  EXPECT_GE(invoke(colleague, "sync_shared").value()["received"], 1);
  // Deleting an id no rule has serves to read the colleague's list: three instead of four shows
  // that the deletion travelled too.
  EXPECT_EQ(invoke(colleague, "delete_rule", text_arg("id", "none")).value()["rules"].size(), 3u);

  // Rules file round trip.
  const std::string file = (dir_ / "regles-zor-export.json").string();
  EXPECT_TRUE(ok("export_rules", text_arg("path", file)).is_null());
  // Importing the file just exported must change nothing: a rule already present is not
  // duplicated.
  update = ok("import_rules", text_arg("path", file));
  EXPECT_EQ(update["rules"], rules);
  EXPECT_TRUE(update["rec"].is_object());

  // Workbook.
  const std::string workbook = (dir_ / "releve_rapproche.xlsx").string();
  EXPECT_EQ(ok("export_xlsx", text_arg("path", workbook)), workbook);
  EXPECT_TRUE(fs::exists(workbook));

  // A decision, then the application restarts: the decision still applies.
  decide(R"({"type":"none"})");
  // The old state is let go before the same folder is opened again, as a real restart would do.
  store_.manage(nullptr);
  store_.manage(open_app_state(dir_ / "data"));
  // The session is still stored, but none is open after a restart, so rerun is refused until
  // open_session.
  EXPECT_EQ(err("rerun", R"({"settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}})"),
            "Aucun rapprochement ouvert.");
  json::Value reopened = ok("open_session", text_arg("id", "exemple"));
  EXPECT_EQ(result_of(reopened["rec"], op_id)["status"], "none");
  EXPECT_EQ(result_of(reopened["rec"], op_id)["manual"], true);
  // The window from the last accepted rerun was stored with the session; the refused one, with 4,
  // left no trace.
  EXPECT_EQ(reopened["session"]["settings"]["after"], 10);

  EXPECT_TRUE(ok("delete_session", text_arg("id", "exemple")).is_null());
  EXPECT_EQ(ok("list_sessions"), json::Value::array());
  // Deleting the open session also closes it, so there is nothing left to export.
  EXPECT_EQ(err("export_xlsx", text_arg("path", workbook)), "Aucun rapprochement ouvert.");
}

}  // namespace
}  // namespace tallo::app::testing
