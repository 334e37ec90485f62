/*
 * Drives commands by name with JSON arguments and checks the JSON they answer: decisions on
 * operations, reruns with other settings, candidate lists and the workbook export. Tests usually
 * create a session first, take keys and ids from its view, then feed them to later commands.
 * Sessions and decisions live separately: a decision is keyed by operation key, so it can outlive
 * the session it came from. Commands that need an open session answer an error text without one.
 */
#include <gtest/gtest.h>

#include "support.hpp"

namespace tallo::app::testing {
namespace {

using DecisionCommands = AppTest;

// Returns a pointer into rec, so rec must outlive it; nullptr means no result carries that id.
const json::Value* result_of(const json::Value& rec, std::string_view op_id) {
  for (const json::Value& r : rec["results"]) {
    if (r["opId"] == op_id) return &r;
  }
  return nullptr;
}

// The key is escaped as a JSON string, but decision is pasted in raw and must already be valid
// JSON: key k with null gives {"opKey":"k","decision":null}.
std::string decision_args(std::string_view key, std::string_view decision) {
  std::string out = "{\"opKey\":";
  json::write_string(out, key);
  out += ",\"decision\":";
  out += decision;
  out += '}';
  return out;
}

TEST_F(DecisionCommands, DecisionsApplyToTheOpenSessionAndPersist) {
  json::Value view = create_october_session();
  const json::Value& op = view["session"]["operations"][1];  // CB ORANGE
  const std::string key = op["key"];
  const std::string op_id = op["id"];

  // Withdrawing a decision that does not exist changes nothing.
  json::Value unchanged = ok("set_decision", decision_args(key, "null"));
  EXPECT_EQ(unchanged, view["rec"]);

  json::Value none = ok("set_decision", decision_args(key, R"({"type":"none"})"));
  // A decision of type none leaves the operation unmatched yet still counts as manual, unlike the
  // empty link below.
  EXPECT_EQ((*result_of(none, op_id))["status"], "none");
  EXPECT_EQ((*result_of(none, op_id))["manual"], true);

  // An empty link is stored as sent; the matching ignores it.
  json::Value empty_link = ok("set_decision", decision_args(key, R"({"type":"link","invoices":[]})"));
  EXPECT_EQ((*result_of(empty_link, op_id))["manual"], false);

  // Null withdraws the stored empty link, so the whole result must equal the one from session
  // creation.
  json::Value cleared = ok("set_decision", decision_args(key, "null"));
  EXPECT_EQ(cleared, view["rec"]);
}

TEST_F(DecisionCommands, DecisionWithoutSessionIsStoredThenReported) {
  write_file(dir_ / "releve.csv", kStatementCsv);
  write_file(dir_ / "factures.csv", kInvoicesCsv);
  const std::string args = create_args(dir_ / "releve.csv", dir_ / "factures.csv");
  // Learn the key from a first session, then forget that session.
  json::Value view = ok("create_session", args);
  const std::string key = view["session"]["operations"][0]["key"];
  const std::string op_id = view["session"]["operations"][0]["id"];
  ok("delete_session", text_arg("id", view["session"]["id"].get<std::string>()));

  // The error comes after the decision is stored. Creating a session from the same files yields
  // the same operation key and id, so the unlink applies there.
  EXPECT_EQ(err("set_decision", decision_args(key, R"({"type":"unlink"})")), "Aucun rapprochement ouvert.");
  json::Value again = ok("create_session", args);
  EXPECT_EQ((*result_of(again["rec"], op_id))["unlinked"], true);
}

TEST_F(DecisionCommands, ClearDecisionsCountsEverySession) {
  EXPECT_EQ(ok("clear_decisions"), 0);
  for (std::string_view key : {"a", "b", "c"}) {
    // With no session open each call answers an error, yet its decision is stored: three distinct
    // keys make the count 3.
    err("set_decision", decision_args(key, R"({"type":"none"})"));
  }
  EXPECT_EQ(ok("clear_decisions"), 3);
  EXPECT_EQ(ok("clear_decisions"), 0);
}

TEST_F(DecisionCommands, RerunKeepsTheSettingsEverywhere) {
  const std::string id = create_october_session()["session"]["id"];
  const std::string zero = R"({"before":0,"after":0,"tolerance":0,"useRules":true})";
  json::Value rec = ok("rerun", R"({"settings":)" + zero + "}");
  EXPECT_TRUE(rec["counts"].is_object());
  EXPECT_EQ(ok("app_info")["settings"], json::parse_value(zero));
  json::Value reopened = ok("open_session", text_arg("id", id));
  EXPECT_EQ(reopened["session"]["settings"], json::parse_value(zero));
  // The session list shows the counts of the last result computed.
  EXPECT_EQ(ok("list_sessions")[0]["justifiedRate"], reopened["rec"]["counts"]["justifiedRate"]);
}

TEST_F(DecisionCommands, CandidateLists) {
  EXPECT_EQ(err("candidates_operation", text_arg("opId", "o0")), "Aucun rapprochement ouvert.");
  EXPECT_EQ(err("candidates_invoice", text_arg("invoiceId", "f0")), "Aucun rapprochement ouvert.");
  json::Value view = create_october_session();
  const std::string debit = view["session"]["operations"][0]["id"];
  const std::string credit = view["session"]["operations"][2]["id"];

  json::Value choices = ok("candidates_operation", text_arg("opId", debit));
  ASSERT_FALSE(choices.empty());
  // At most five candidates are offered.
  EXPECT_LE(choices.size(), 5u);
  EXPECT_EQ(choices[0]["linkedHere"], true);
  EXPECT_TRUE(choices[0]["takenBy"].is_null());
  Answer raw = call("candidates_operation", text_arg("opId", debit));
  // Checked on the raw text, since parsing could hide the order of the keys; rfind from position 0
  // matches only a prefix.
  EXPECT_EQ(raw.json.rfind("[{\"pair\":{\"invoiceId\":", 0), 0u) << raw.json;
  // Only the shape is checked for this operation; an empty list would pass.
  EXPECT_TRUE(ok("candidates_operation", text_arg("opId", credit)).is_array());
  EXPECT_EQ(err("candidates_operation", text_arg("opId", "o999")), "opération introuvable");

  // An invoice already taken still lists its candidates.
  const std::string taken = choices[0]["pair"]["invoiceId"];
  json::Value ops = ok("candidates_invoice", text_arg("invoiceId", taken));
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops[0]["opId"], debit);
  EXPECT_EQ(err("candidates_invoice", text_arg("invoiceId", "f999")), "facture introuvable");
}

TEST_F(DecisionCommands, ExportWritesTheWorkbookAtThePathGiven) {
  create_october_session();
  // The unusual extension shows that the path is used as given, with no .xlsx added.
  const std::string path = (dir_ / "rapproche.bin").string();
  EXPECT_EQ(ok("export_xlsx", text_arg("path", path)), path);
  const std::string bytes = read_file(path);
  ASSERT_GE(bytes.size(), 4u);
  // An xlsx workbook is a ZIP archive, whose first two bytes are PK.
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  // The parent folder does not exist, so the write fails; only the fixed start of the message is
  // compared.
  EXPECT_EQ(err("export_xlsx", text_arg("path", (dir_ / "absent" / "x.xlsx").string())).rfind("Export Excel : ", 0), 0u);
}

}  // namespace
}  // namespace tallo::app::testing
