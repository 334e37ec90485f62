// The command dispatch: every command answers once, bad arguments are refused naming the first
// bad key, a path holding a NUL byte is refused before any file is touched, a rejection says the
// store untouched only when nothing was written, and a failing reply channel stays inside.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <set>
#include <stdexcept>

#include "support.hpp"
#include "tallo/app/ids.hpp"

namespace tallo::app::testing {
namespace {

using Dispatch = AppTest;

TEST_F(Dispatch, NamesOfNoCommandAreLeftUnanswered) {
  const std::string_view names[] = {
      "",         "Rerun",        "rerun ",       " rerun",         "reru",        "abcdef",
      "abcdefg",  "save_vie2",    "save_views",   "list_session",   "create_sessions_",
      "candidates_operatio",      "create_sample_sessions",
      "APP_INFO", "candidates_operations_plus_more"};
  for (std::string_view name : names) {
    Answer a = call(name);
    EXPECT_FALSE(a.handled) << '"' << name << '"';
    EXPECT_EQ(a.answers, 0) << name;
  }
  EXPECT_EQ(command_not_found_text("Rerun"), "command Rerun not found");
}

TEST_F(Dispatch, EveryCommandAnswersExactlyOnce) {
  for (std::string_view name : kCommandNames) {
    Answer a = call(name);
    EXPECT_TRUE(a.handled) << name;
    EXPECT_EQ(a.answers, 1) << name;
  }
}

struct ArgCase {
  std::string_view command;
  std::string_view args;
  std::string_view bad_key;  // empty: the arguments are accepted
};

// The first absent or ill-typed argument, in reading order, is named; the
// body never runs (paths name nothing, so a body that ran would fail otherwise).
const ArgCase kArgCases[] = {
    {"open_session", "{}", "id"},
    {"open_session", R"({"id":42})", "id"},
    {"open_session", R"({"id":null})", "id"},
    {"delete_session", R"({"id":["s1"]})", "id"},
    {"preview_file", R"({"kind":"statement"})", "path"},
    {"preview_file", R"({"path":"/nowhere/x.csv","kind":"releve"})", "kind"},
    {"preview_file", R"({"path":"/nowhere/x.csv","statementMapping":{"date":0}})", "statementMapping"},
    {"preview_file", R"({"path":"/nowhere/x.csv","invoiceMapping":"x"})", "invoiceMapping"},
    {"create_session", R"({"statement":{"path":"/nowhere/r.csv"},"invoices":5,"settings":1})", "statement"},
    {"create_session",
     R"({"statement":{"path":"/nowhere/r.csv","mapping":{"headerRow":0}},"invoices":{"path":"/nowhere/f.csv","mapping":{"headerRow":0}},"settings":{"before":0,"after":4,"tolerance":0.01}})",
     "settings"},
    {"create_session",
     R"({"statement":{"path":"/nowhere/r.csv","mapping":{"headerRow":0},"path":"/x"},"invoices":{},"settings":{}})",
     "statement"},
    {"rerun", R"({"settings":{"before":"0","after":4,"tolerance":0.01,"useRules":true}})", "settings"},
    {"set_decision", R"({"decision":null})", "opKey"},
    {"set_decision", R"({"opKey":"k","decision":{"type":"maybe"}})", "decision"},
    {"candidates_operation", R"({"opid":"o1"})", "opId"},
    {"candidates_invoice", R"({"invoiceId":1})", "invoiceId"},
    {"import_rules", "{}", "path"},
    {"add_rule", R"({"kind":"NONE","pattern":5})", "kind"},
    {"add_rule", R"({"kind":"alias","pattern":5})", "pattern"},
    {"add_rule", R"({"kind":"alias","pattern":"X","supplier":7})", "supplier"},
    {"delete_rule", "{}", "id"},
    {"save_view", R"({"view":{"id":"v1","name":"A","sort":null,"updatedAt":""}})", "view"},
    {"save_view", R"({"view":{"id":"v1","name":"A","filters":[],"sort":null,"updatedAt":"","deleted":"no"}})", "view"},
    {"delete_view", R"({"id":false})", "id"},
    {"set_pref", R"({"key":"sidebar_collapsed"})", "value"},
    {"set_pref", R"({"value":"true"})", "key"},
    {"set_shared_folder", R"({"path":3})", "path"},
    {"export_rules", R"({"path":null})", "path"},
    {"export_xlsx", "{}", "path"},
    {"export_xlsx", R"({"path":"/nowhere/x.xlsx","sessionId":5})", "sessionId"},
    {"set_decision", R"({"opKey":"k","decision":null,"sessionId":["s1"]})", "sessionId"},
    {"candidates_invoice", R"({"invoiceId":"f0","sessionId":true})", "sessionId"},
    // A key given twice: neither copy is taken.
    {"delete_rule", R"({"id":"r1","id":"r2"})", "id"},
};

TEST_F(Dispatch, ArgumentErrorsNameTheFirstBadKey) {
  for (const ArgCase& c : kArgCases) {
    Answer a = call(c.command, c.args);
    ASSERT_TRUE(a.handled) << c.command;
    ASSERT_FALSE(a.ok) << c.command << ' ' << c.args << " → " << a.json;
    EXPECT_EQ(a.answers, 1);
    const std::string text = a.text();
    const std::string prefix =
        "invalid args `" + std::string(c.bad_key) + "` for command `" + std::string(c.command) + "`: ";
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << c.command << ' ' << c.args << " → " << text;
    EXPECT_EQ(a.after, StoreAfter::Untouched) << c.command << ' ' << c.args;
    // The JSON library's own texts stay out of the page.
    EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;
  }
  EXPECT_EQ(err("open_session"), "invalid args `id` for command `open_session`: command open_session missing required key id");
  // Nothing ran: no session was stored, no rule added.
  EXPECT_EQ(ok("list_sessions"), json::Value::array());
  EXPECT_EQ(ok("add_rule", R"({"kind":"none","pattern":"X"})")["rules"].size(), 2u);
}

TEST_F(Dispatch, ExtraKeysAreIgnoredAndNullOptionalsAreAbsent) {
  EXPECT_EQ(ok("list_views", R"({"unused":1,"id":"x"})"), json::Value::array());
  EXPECT_TRUE(ok("set_shared_folder", "{}").is_null());
  EXPECT_TRUE(ok("set_shared_folder", R"({"path":null,"other":true})").is_null());
  // A missing decision counts as null: the withdrawal is done, then the
  // missing session is reported by the body.
  EXPECT_EQ(err("set_decision", R"({"opKey":"k"})"), "Aucun rapprochement ouvert.");
  // Arguments that are not an object read as no argument at all.
  Answer a = call("app_info", "[1,2]");
  EXPECT_TRUE(a.ok) << a.json;
}

TEST_F(Dispatch, PathsHoldingANulByteAreRefusedBeforeAnyFileIsTouched) {
  // The part before the NUL byte names real files and a real folder: a command
  // that saw only that part would read, write or share them.
  create_october_session();
  const json::Value session = ok("list_sessions");
  const std::string cut = std::string(1, '\0') + "suite";
  auto with_cut = [&](const fs::path& p) { return p.string() + cut; };
  const std::string statement = with_cut(dir_ / "releve.csv");
  const std::string created_args = create_args(dir_ / "releve.csv", dir_ / "factures.csv");
  json::Value bad_statement = json::parse_value(created_args), bad_invoices = bad_statement;
  bad_statement["statement"]["path"] = statement;
  bad_invoices["invoices"]["path"] = with_cut(dir_ / "factures.csv");
  ok("export_rules", text_arg("path", (dir_ / "regles.json").string()));

  const std::string refused = "Fichier illisible : le chemin du fichier contient un caract\u00e8re nul";
  struct Case {
    std::string_view command;
    std::string args;
  } cases[] = {
      {"preview_file", text_arg("path", statement)},
      {"create_session", bad_statement.dump()},
      {"create_session", bad_invoices.dump()},
      {"export_xlsx", text_arg("path", with_cut(dir_ / "export.xlsx"))},
      {"export_rules", text_arg("path", with_cut(dir_ / "autres.json"))},
      {"import_rules", text_arg("path", with_cut(dir_ / "regles.json"))},
  };
  for (const Case& c : cases) EXPECT_EQ(err(c.command, c.args), refused) << c.command;
  EXPECT_FALSE(fs::exists(dir_ / "export.xlsx"));
  EXPECT_FALSE(fs::exists(dir_ / "autres.json"));
  EXPECT_EQ(ok("list_sessions"), session);

  // The shared folder is a folder that is not there, answered at once: well
  // before the 5 s that waiting for the folder's lock would take.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(err("set_shared_folder", text_arg("path", dir_.path().string() + cut)),
            "Introuvable : dossier partag\u00e9 " + dir_.path().string() + cut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(dir_ / "regles-zor.json"));
  EXPECT_TRUE(ok("app_info")["sharedFolder"].is_null());
}

TEST_F(Dispatch, BodyFailuresStillCountAsHandled) {
  Answer a = call("rerun", R"({"settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}})");
  EXPECT_TRUE(a.handled);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Aucun rapprochement ouvert.\"");
}

// Rows the database connection has changed so far.
int64_t rows_changed(AppState& state) {
  return with_db(state, [](store::Connection& c) { return sqlite3_total_changes64(c.handle()); });
}

// A rejection marked untouched tells the page that nothing needs reading again: every refusal so
// marked changed no row, with a session open or none. A failure that comes after a write (a
// decision stored, then no open session to match it on) is not marked so.
TEST_F(Dispatch, ARejectionSaysTheStoreUntouchedOnlyWhenNothingWasWritten) {
  const std::string example = ok("create_sample_session")["session"]["id"];
  const std::string october = create_october_session()["session"]["id"];
  const std::string settings = R"("settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true})";
  struct Case {
    bool open;  // with a session open
    std::string_view name;
    std::string args;
  };
  const Case untouched[] = {
      {true, "add_rule", R"({"kind":"none","pattern":" *** "})"},
      {true, "add_rule", R"({"kind":"none","pattern":"   "})"},
      {true, "add_rule", R"({"kind":"alias","pattern":"EDF","supplier":" . "})"},
      {true, "add_rule", R"({"kind":"both","pattern":"EDF"})"},
      {true, "rerun", "{" + settings + R"(,"sessionId":")" + example + R"("})"},
      {true, "candidates_operation", R"({"opId":"o999"})"},
      {true, "candidates_invoice", R"({"invoiceId":"f999"})"},
      {true, "set_pref", R"({"key":"theme","value":"dark"})"},
      {true, "sync_shared", "{}"},
      {true, "import_rules", text_arg("path", (dir_ / "absent.json").string())},
      {true, "import_rules", text_arg("path", (dir_ / "releve.csv").string())},
      {false, "rerun", "{" + settings + "}"},
      {false, "candidates_operation", R"({"opId":"o1"})"},
      {false, "export_xlsx", text_arg("path", (dir_ / "classeur.xlsx").string())},
  };
  for (const bool open : {true, false}) {
    if (!open) ok("delete_session", text_arg("id", october));
    for (const Case& c : untouched) {
      if (c.open != open) continue;
      SCOPED_TRACE(std::string(c.name) + " " + c.args);
      const int64_t before = rows_changed(state());
      Answer a = call(c.name, c.args);
      ASSERT_FALSE(a.ok) << a.json;
      EXPECT_EQ(a.after, StoreAfter::Untouched) << a.text();
      EXPECT_EQ(rows_changed(state()), before);
    }
  }
  const int64_t before = rows_changed(state());
  Answer stored = call("set_decision", R"({"opKey":"k","decision":{"type":"none"}})");
  EXPECT_EQ(stored.text(), "Aucun rapprochement ouvert.");
  EXPECT_EQ(stored.after, StoreAfter::MayHaveChanged);
  EXPECT_GT(rows_changed(state()), before);
}

TEST(DispatchState, MissingStateIsRejected) {
  StateStore empty;
  Answer a = invoke(empty, "app_info");
  EXPECT_TRUE(a.handled);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text(), kStateMissingText);
}

TEST(DispatchReply, OnlyTheFirstAnswerIsDelivered) {
  int resolved = 0, rejected = 0;
  Reply r([&](std::string) { ++resolved; }, [&](std::string) { ++rejected; });
  r.resolve("1");
  r.reject("x");
  r.resolve("2");
  EXPECT_EQ(resolved, 1);
  EXPECT_EQ(rejected, 0);
  EXPECT_TRUE(r.answered());
}

// The time part strictly increases within one process, even within one
// millisecond; the random part differs from id to id.
TEST(NewId, TimeStrictlyIncreasingThenARandomPart) {
  auto time_of = [](const std::string& id) { return std::stoll(id.substr(1, id.find('-') - 1)); };
  std::string previous = new_id("r");
  std::set<std::string> randoms;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_id(i % 2 ? "r" : "s");
    ASSERT_EQ(id.size(), 23u) << id;
    ASSERT_EQ(id[14], '-') << id;
    ASSERT_EQ(id.find_first_not_of("0123456789", 1), 14u) << id;
    ASSERT_NE(id[1], '0');
    ASSERT_GT(time_of(id), time_of(previous)) << previous << ' ' << id;
    const std::string random = id.substr(15);
    ASSERT_EQ(random.find_first_not_of("0123456789abcdefghjkmnpqrstvwxyz"), std::string::npos) << id;
    randoms.insert(random);
    previous = id;
  }
  // 40 random bits: a repeat among 2000 would come once in 500 000 runs.
  EXPECT_EQ(randoms.size(), 2000u);
}

TEST(DispatchNeverThrows, AFailingReplyChannelStaysInside) {
  TempDir dir;
  StateStore store(open_app_state(dir / "data"));
  Call call;
  call.name = "list_views";
  call.args.kind = json::Node::Kind::Object;
  call.reply = Reply([](std::string) { throw std::runtime_error("bridge gone"); },
                     [](std::string) { throw std::runtime_error("bridge gone"); });
  EXPECT_TRUE(invoke_dispatcher(call, store));
  EXPECT_TRUE(call.reply.answered());
}

}  // namespace
}  // namespace tallo::app::testing
