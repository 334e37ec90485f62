// The decision commands (commands_decision.cpp): decisions on the open session and stored,
// answers carrying what changed, reruns, candidate lists and the workbook export.
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"
#include "tallo/matcher.hpp"

namespace tallo::app::testing {
namespace {

using DecisionCommands = AppTest;

const json::Value* result_of(const json::Value& rec, std::string_view op_id) {
  for (const json::Value& r : rec["results"]) {
    if (r["opId"] == op_id) return &r;
  }
  return nullptr;
}

std::string decision_args(std::string_view key, std::string_view decision, uint64_t since = 0) {
  std::string out = "{\"opKey\":";
  json::write_string(out, key);
  out += ",\"decision\":";
  out += decision;
  if (since != 0) out += ",\"since\":" + std::to_string(since);
  out += '}';
  return out;
}

// `held`, a whole result, brought up to date with an answer that carries what changed since.
json::Value apply_change(json::Value held, const json::Value& change) {
  for (const json::Value& r : change["results"]) {
    for (json::Value& mine : held["results"]) {
      if (mine["opId"] == r["opId"]) mine = r;
    }
  }
  held["unpaid"] = change["unpaid"];
  for (const json::Value& inv : change["untaken"]) held["taken"].erase(inv.get<std::string>());
  for (const auto& [inv, op] : change["taken"].items()) held["taken"][inv] = op;
  held["counts"] = change["counts"];
  held["serial"] = change["serial"];
  return held;
}

TEST_F(DecisionCommands, DecisionsApplyToTheOpenSessionAndPersist) {
  json::Value view = create_october_session();
  const json::Value& op = view["session"]["operations"][1];  // CB ORANGE
  const std::string key = op["key"];
  const std::string op_id = op["id"];

  // Withdrawing a decision that does not exist changes nothing.
  json::Value unchanged = ok("set_decision", decision_args(key, "null"));
  EXPECT_EQ(without_serial(unchanged), without_serial(view["rec"]));

  json::Value none = ok("set_decision", decision_args(key, R"({"type":"none"})"));
  EXPECT_EQ((*result_of(none, op_id))["status"], "none");
  EXPECT_EQ((*result_of(none, op_id))["manual"], true);

  // An empty link is stored as sent; the matching ignores it.
  json::Value empty_link = ok("set_decision", decision_args(key, R"({"type":"link","invoices":[]})"));
  EXPECT_EQ((*result_of(empty_link, op_id))["manual"], false);

  json::Value cleared = ok("set_decision", decision_args(key, "null"));
  EXPECT_EQ(without_serial(cleared), without_serial(view["rec"]));
}

// A caller that names the result it holds gets what changed since; that change
// brings its result to the whole one, step after step, and each answer's
// serial names the next result held.
TEST_F(DecisionCommands, AnAnswerSinceTheResultHeldCarriesWhatChanged) {
  json::Value view = create_october_session();
  const json::Value& ops = view["session"]["operations"];
  const json::Value& invs = view["session"]["invoices"];
  const std::string edf = ops[0]["key"], orange = ops[1]["key"];
  const std::string edf_invoice = invs[0]["key"];
  struct Step {
    std::string key;
    std::string decision;
  };
  // ORANGE takes EDF's invoice (two results change, the invoice changes hands,
  // ORANGE's own invoice is left unpaid), then back and forth.
  const Step steps[] = {
      {orange, R"({"type":"link","invoices":[")" + edf_invoice + R"("]})"},
      {edf, R"({"type":"none"})"},
      {orange, "null"},
      {edf, R"({"type":"unlink"})"},
      {edf, "null"},
      {edf, "null"},  // nothing changes
  };
  json::Value held = view["rec"];
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key + " " + step.decision);
    const json::Value change = ok("set_decision", decision_args(step.key, step.decision, held["serial"].get<uint64_t>()));
    ASSERT_EQ(change["since"], held["serial"]);
    ASSERT_NE(change["serial"], held["serial"]);
    const json::Value applied = apply_change(held, change);
    // The same decision again is the same state, answered whole when asked without a serial.
    const json::Value whole = ok("set_decision", decision_args(step.key, step.decision));
    ASSERT_FALSE(whole.contains("since"));
    EXPECT_EQ(without_serial(applied), without_serial(whole));
    if (&step == &steps[std::size(steps) - 1]) {
      EXPECT_TRUE(change["results"].empty());
    }
    held = whole;
  }
  EXPECT_EQ(without_serial(held), without_serial(view["rec"]));

  // A serial that is not the last one answered, or from another session, gets the whole result.
  const uint64_t last = held["serial"].get<uint64_t>();
  EXPECT_FALSE(ok("set_decision", decision_args(edf, "null", last - 1)).contains("since"));
  const uint64_t before_open = ok("set_decision", decision_args(edf, "null"))["serial"].get<uint64_t>();
  json::Value sample = ok("create_sample_session");
  EXPECT_FALSE(ok("set_decision", decision_args(edf, "null", before_open)).contains("since"));
  EXPECT_TRUE(ok("set_decision", decision_args(edf, "null", sample["rec"]["serial"].get<uint64_t>() + 1)).contains("since"));
}

// The open session's runs start from what its earlier runs worked out: through
// decisions, rules, other settings and another session opened in between, each
// answer is what a fresh match of the stored data gives.
TEST_F(DecisionCommands, RunsOfTheOpenSessionGiveWhatAFreshMatchGives) {
  json::Value view = create_october_session();
  const std::string id = view["session"]["id"];
  const json::Value& ops = view["session"]["operations"];
  const std::string edf_invoice = view["session"]["invoices"][0]["key"];
  // The result of a fresh match of the stored data, and the candidates of the
  // open session's second operation from it.
  auto fresh = [&] {
    return with_db(state(), [&](store::Connection& c) {
      std::shared_ptr<const Session> session = current_session(state());
      const std::vector<Rule> rules = store::load_rules(c, false);
      const auto decisions = store::load_decisions(c);
      const matcher::MatchInput in{session->operations, session->invoices, session->settings, rules, decisions};
      const Reconciliation rec = matcher::run(in);
      std::string candidates;
      write_json(candidates, matcher::operation_candidates(session->operations[1], in, rec));
      return std::pair(json::parse_value(rec.serialize()), json::parse_value(candidates));
    });
  };
  const std::pair<std::string, std::function<json::Value()>> steps[] = {
      {"a link", [&] { return ok("set_decision", decision_args(ops[1]["key"].get<std::string>(), R"({"type":"link","invoices":[")" + edf_invoice + R"("]})")); }},
      {"none", [&] { return ok("set_decision", decision_args(ops[0]["key"].get<std::string>(), R"({"type":"none"})")); }},
      {"an alias", [&] { return ok("add_rule", R"({"kind":"alias","pattern":"PRLV SEPA","supplier":"Orange"})")["rec"]; }},
      {"other settings", [&] { return ok("rerun", R"({"settings":{"before":2,"after":9,"tolerance":5,"useRules":true}})"); }},
      {"no rules", [&] { return ok("rerun", R"({"settings":{"before":2,"after":9,"tolerance":5,"useRules":false}})"); }},
      {"undone", [&] { return ok("set_decision", decision_args(ops[0]["key"].get<std::string>(), "null")); }},
      {"the example, then back", [&] {
         ok("create_sample_session");
         ok("set_decision", decision_args(ops[1]["key"].get<std::string>(), "null"));
         return ok("open_session", R"({"id":")" + id + R"("})")["rec"];
       }},
      {"after reopening", [&] { return ok("set_decision", decision_args(ops[2]["key"].get<std::string>(), R"({"type":"unlink"})")); }},
  };
  for (const auto& [name, step] : steps) {
    const json::Value answered = without_serial(step());
    const json::Value candidates = ok("candidates_operation", R"({"opId":")" + ops[1]["id"].get<std::string>() + R"("})");
    const auto [rec, expected_candidates] = fresh();
    EXPECT_EQ(answered, rec) << name;
    EXPECT_EQ(candidates, expected_candidates) << name;
  }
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

  EXPECT_EQ(err("set_decision", decision_args(key, R"({"type":"unlink"})")), "Aucun rapprochement ouvert.");
  json::Value again = ok("create_session", args);
  EXPECT_EQ((*result_of(again["rec"], op_id))["unlinked"], true);
}

TEST_F(DecisionCommands, ClearDecisionsCountsEverySession) {
  EXPECT_EQ(ok("clear_decisions"), 0);
  for (std::string_view key : {"a", "b", "c"}) {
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

// Settings sent for one session never reach another: a rerun naming a session
// that is no longer the open one changes nothing, in memory or stored; one
// naming the open session, or none (tallo-cmd), is applied.
TEST_F(DecisionCommands, RerunForASessionNoLongerOpenIsRefused) {
  const std::string example = ok("create_sample_session")["session"]["id"];
  const std::string october = create_october_session()["session"]["id"];  // now the open one
  const json::Value defaults = ok("app_info")["settings"];
  const std::string wide = R"({"before":1,"after":6,"tolerance":0.01,"useRules":true})";
  auto rerun_for = [&](std::string_view id, std::string_view settings) {
    std::string args = R"({"settings":)" + std::string(settings);
    if (!id.empty()) args += R"(,"sessionId":)" + json::Value(std::string(id)).dump();
    return args + "}";
  };
  EXPECT_EQ(err("rerun", rerun_for(example, wide)),
            "Un autre rapprochement a été ouvert entre-temps : ces réglages ne lui ont pas été appliqués.");
  EXPECT_EQ(ok("app_info")["settings"], defaults);
  EXPECT_EQ(current_session(state())->settings.after, 4);
  for (const std::string& id : {october, example}) {
    EXPECT_EQ(ok("open_session", text_arg("id", id))["session"]["settings"]["after"], 4) << id;
  }
  // The example open again: settings named for it apply, and so do settings naming none.
  EXPECT_TRUE(ok("rerun", rerun_for(example, wide))["counts"].is_object());
  EXPECT_EQ(ok("open_session", text_arg("id", example))["session"]["settings"]["after"], 6);
  EXPECT_TRUE(ok("rerun", rerun_for("", R"({"before":0,"after":5,"tolerance":0.01,"useRules":true})"))["counts"].is_object());
  EXPECT_EQ(ok("open_session", text_arg("id", example))["session"]["settings"]["after"], 5);
  EXPECT_EQ(ok("open_session", text_arg("id", october))["session"]["settings"]["after"], 4);
  ok("delete_session", text_arg("id", october));
  EXPECT_EQ(err("rerun", rerun_for(october, wide)), "Aucun rapprochement ouvert.");
}

// Every command pressed on a session runs on that session or not at all. With
// the example pressed on and October opened since, each is refused with its
// own French text before it changes anything: no decision, setting or count
// stored, no file written, and no candidates of October's line of the same id.
// Naming the open session, or none (a tallo-cmd line), it runs.
TEST_F(DecisionCommands, ACommandPressedOnASessionNoLongerOpenIsRefused) {
  const json::Value example = ok("create_sample_session")["session"];
  const std::string october = create_october_session()["session"]["id"];  // now the open one
  const std::string workbook = (dir_ / "exemple_rapproche.xlsx").string();
  struct Pressed {
    std::string_view command;
    json::Value args;  // without the session
    std::string_view refusal;
  };
  const Pressed cases[] = {
      {"rerun", {{"settings", json::parse_value(R"({"before":1,"after":6,"tolerance":0.01,"useRules":true})")}},
       "Un autre rapprochement a été ouvert entre-temps : ces réglages ne lui ont pas été appliqués."},
      {"set_decision", {{"opKey", example["operations"][0]["key"]}, {"decision", {{"type", "none"}}}},
       "Un autre rapprochement a été ouvert entre-temps : cette décision n'a pas été enregistrée."},
      {"candidates_operation", {{"opId", "o0"}},
       "Un autre rapprochement a été ouvert entre-temps : les rapprochements possibles de cette ligne n'ont pas été cherchés."},
      {"candidates_invoice", {{"invoiceId", "f0"}},
       "Un autre rapprochement a été ouvert entre-temps : les rapprochements possibles de cette ligne n'ont pas été cherchés."},
      {"export_xlsx", {{"path", workbook}},
       "Un autre rapprochement a été ouvert entre-temps : le classeur Excel n'a pas été enregistré."},
  };
  const auto pressed_on = [](json::Value args, std::string_view id) {
    if (!id.empty()) args["sessionId"] = std::string(id);
    return args.dump();
  };
  // What the store holds that a command could change: the sessions and their
  // counts, the default settings and the open one's, the decisions.
  const auto stored = [&] {
    const size_t decisions = with_db(state(), [](store::Connection& c) { return store::load_decisions(c).size(); });
    return json::Value{{"sessions", ok("list_sessions")},
                       {"settings", ok("app_info")["settings"]},
                       {"open", current_session(state())->id},
                       {"openSettings", current_session(state())->settings.after},
                       {"decisions", decisions}};
  };
  const json::Value before = stored();
  for (const Pressed& c : cases) {
    EXPECT_EQ(err(c.command, pressed_on(c.args, example["id"].get<std::string>())), c.refusal) << c.command;
    EXPECT_EQ(stored(), before) << c.command;
    EXPECT_FALSE(fs::exists(workbook)) << c.command;
  }
  for (const Pressed& c : cases) {
    for (std::string_view id : {std::string_view(october), std::string_view()}) {
      Answer a = call(c.command, pressed_on(c.args, id));
      EXPECT_TRUE(a.ok) << c.command << " naming '" << id << "': " << a.json;
    }
  }
  EXPECT_TRUE(fs::exists(workbook));
  // None open: a command naming a session is refused before it stores anything.
  ok("delete_session", text_arg("id", october));
  const size_t decisions = with_db(state(), [](store::Connection& c) { return store::load_decisions(c).size(); });
  for (const Pressed& c : cases) {
    EXPECT_EQ(err(c.command, pressed_on(c.args, october)), "Aucun rapprochement ouvert.") << c.command;
  }
  EXPECT_EQ(with_db(state(), [](store::Connection& c) { return store::load_decisions(c).size(); }), decisions);
}

TEST_F(DecisionCommands, CandidateLists) {
  EXPECT_EQ(err("candidates_operation", text_arg("opId", "o0")), "Aucun rapprochement ouvert.");
  EXPECT_EQ(err("candidates_invoice", text_arg("invoiceId", "f0")), "Aucun rapprochement ouvert.");
  json::Value view = create_october_session();
  const std::string debit = view["session"]["operations"][0]["id"];
  const std::string credit = view["session"]["operations"][2]["id"];

  json::Value choices = ok("candidates_operation", text_arg("opId", debit));
  ASSERT_FALSE(choices.empty());
  EXPECT_LE(choices.size(), 5u);
  EXPECT_EQ(choices[0]["linkedHere"], true);
  EXPECT_TRUE(choices[0]["takenBy"].is_null());
  Answer raw = call("candidates_operation", text_arg("opId", debit));
  EXPECT_EQ(raw.json.rfind("[{\"pair\":{\"invoiceId\":", 0), 0u) << raw.json;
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
  const std::string path = (dir_ / "rapproche.bin").string();
  EXPECT_EQ(ok("export_xlsx", text_arg("path", path)), path);
  const std::string bytes = read_file(path);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  EXPECT_EQ(err("export_xlsx", text_arg("path", (dir_ / "absent" / "x.xlsx").string())).rfind("Export Excel : ", 0), 0u);
}

}  // namespace
}  // namespace tallo::app::testing
