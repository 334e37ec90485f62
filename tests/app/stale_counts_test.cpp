// Stale counts (stale_counts.cpp): the sessions a change reaches are marked,
// counted again a step at a time, and after a restart when a close or a kill
// came first.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "support.hpp"
#include "tallo/app/stale_counts.hpp"
#include "tallo/stamp.hpp"

namespace tallo::app::testing {
namespace {

using StateHelpers = AppTest;

// A change that reaches every session leaves the stored counts of the others
// stale; they are counted again one per step, the open one last and not twice
// when it was matched in the meantime, a session deleted meanwhile passed over;
// the step that finds the last of them done says so, whoever counted it.
TEST_F(StateHelpers, StaleCountsAreCountedAgainOnePerStep) {
  EXPECT_EQ(recount_stale_step(state()), Recount::Nothing);
  const std::string example = ok("create_sample_session")["session"]["id"];
  const json::Value october = create_october_session();
  const std::string other = october["session"]["id"];
  const std::string third = ok("create_session", create_args(dir_ / "releve.csv", dir_ / "factures.csv"))["session"]["id"];
  const std::string key = october["session"]["operations"][0]["key"];  // in both October sessions
  auto rate = [&](const std::string& id) {
    for (const json::Value& s : ok("list_sessions")) {
      if (s["id"] == id) return s["justifiedRate"].get<int>();
    }
    return -1;
  };
  const int before = rate(other);
  // The decision lands in the open (third) session and, by its key, in the other one.
  ok("set_decision", R"({"opKey":")" + key + R"(","decision":{"type":"unlink"}})");
  ok("open_session", text_arg("id", other));  // stores the other's counts with the decision
  ok("open_session", text_arg("id", third));
  const int decided = rate(other);
  ASSERT_NE(decided, before);
  EXPECT_EQ(ok("clear_decisions"), 1);
  EXPECT_EQ(rate(other), decided);  // stale until counted again

  ok("delete_session", text_arg("id", example));
  std::vector<Recount> steps;
  for (Recount r = Recount::More; r != Recount::Nothing;) steps.push_back(r = recount_stale_step(state()));
  // example (deleted: passed over), other, then third (the open one).
  EXPECT_EQ(steps, (std::vector<Recount>{Recount::More, Recount::More, Recount::Last, Recount::Nothing}));
  EXPECT_EQ(rate(other), before);

  // The open session matched again before its turn is not counted twice.
  EXPECT_EQ(ok("clear_decisions"), 0);  // nothing forgotten: nothing stale
  EXPECT_EQ(recount_stale_step(state()), Recount::Nothing);
  ok("add_rule", R"({"kind":"none","pattern":"zzz"})");  // matches the open one at once
  EXPECT_EQ(recount_stale_step(state()), Recount::Last);  // the other alone
  EXPECT_EQ(recount_stale_step(state()), Recount::Nothing);

  // The other counted, then the open one matched by a command before its
  // turn (the page reruns it at once): the list is empty, but the page has
  // not been told yet, and is, once.
  mark_counts_stale(state());
  EXPECT_EQ(recount_stale_step(state()), Recount::More);
  current_result(state());
  EXPECT_EQ(recount_stale_step(state()), Recount::Last);
  EXPECT_EQ(recount_stale_step(state()), Recount::Nothing);
}

// Figures of stale sessions, once the idle steps have counted them again: each
// listed rate is what opening the session gives.
class StaleCounts : public AppTest {
 protected:
  std::map<std::string, int> listed() {
    std::map<std::string, int> rates;
    for (const json::Value& s : ok("list_sessions")) rates[s["id"]] = s["justifiedRate"].get<int>();
    return rates;
  }
  // Runs the idle steps to the end; how many did something.
  int recount() {
    int steps = 0;
    while (steps < 100 && recount_stale_step(state()) != Recount::Nothing) ++steps;
    return steps;
  }
  std::map<std::string, int> opened(const std::map<std::string, int>& ids) {
    std::map<std::string, int> rates;
    for (const auto& [id, rate] : ids) rates[id] = ok("open_session", text_arg("id", id))["rec"]["counts"]["justifiedRate"];
    return rates;
  }
  // A none rule on the label of a debit of the example without an invoice: the
  // example's rate moves.
  std::string none_rule_for_example() {
    const json::Value view = ok("open_session", text_arg("id", "exemple"));
    for (const json::Value& r : view["rec"]["results"]) {
      if (r["status"] != "bad") continue;
      for (const json::Value& op : view["session"]["operations"])
        if (op["id"] == r["opId"]) return R"({"kind":"none","pattern":)" + op["label"].dump() + "}";
    }
    ADD_FAILURE() << "no debit without invoice in the example";
    return {};
  }
  // The October statement with one more debit, which no invoice pays: a none
  // rule on it moves the session's rate. Answers the session's id.
  std::string create_unpaid_october() {
    write_file(dir_ / "releve-plus.csv", std::string(kStatementCsv) + "25/10/2026;CB PAPETERIE DU COIN;12,00;\n");
    write_file(dir_ / "factures.csv", kInvoicesCsv);
    return ok("create_session", create_args(dir_ / "releve-plus.csv", dir_ / "factures.csv"))["session"]["id"];
  }
};

// The marks of stale counts outlive the process: a state dropped before the
// recount (a close, a kill) leaves them in the rows, and the next start counts
// every marked session again.
TEST_F(StaleCounts, MarksOutliveTheProcessAndTheNextStartCountsThem) {
  ok("create_sample_session");
  const std::string rule = none_rule_for_example();
  const std::string other = create_unpaid_october();
  create_unpaid_october();  // the open one, matched at once
  const std::map<std::string, int> before = listed();
  ok("add_rule", rule);
  ok("add_rule", R"({"kind":"none","pattern":"papeterie du coin"})");
  EXPECT_EQ(listed().at("exemple"), before.at("exemple")) << "not counted yet";
  EXPECT_EQ(listed().at(other), before.at(other)) << "not counted yet";

  store_.manage(nullptr);  // the process ends before any idle step
  store_.manage(open_app_state(dir_ / "data"));
  EXPECT_EQ(recount(), 2) << "the two sessions left stale";
  const std::map<std::string, int> after = listed();
  EXPECT_NE(after.at("exemple"), before.at("exemple"));
  EXPECT_NE(after.at(other), before.at(other));
  EXPECT_EQ(after, opened(after));

  // Counted: the marks are gone, the next start has nothing to count.
  store_.manage(open_app_state(dir_ / "data"));
  EXPECT_EQ(recount_stale_step(state()), Recount::Nothing);
}

// A decision follows its key into every session holding that statement line: a
// statement imported twice, decided in one copy, leaves the other stale and
// only it; the idle steps count it again, for the decision and for its undo.
TEST_F(StaleCounts, ADecisionMarksTheSessionsHoldingItsKey) {
  ok("create_sample_session");
  const json::Value twin = create_october_session();
  const std::string twin_id = twin["session"]["id"];
  const std::string open = ok("create_session", create_args(dir_ / "releve.csv", dir_ / "factures.csv"))["session"]["id"];
  const std::string key = twin["session"]["operations"][0]["key"];  // EDF, paid by its invoice
  const std::map<std::string, int> first = listed();
  for (std::string_view decision : {R"({"type":"unlink"})", "null"}) {
    const std::map<std::string, int> before = listed();
    const json::Value rec = ok("set_decision", R"({"opKey":")" + key + R"(","decision":)" + std::string(decision) + "}");
    std::map<std::string, int> expected = before;
    expected[open] = rec["counts"]["justifiedRate"];
    EXPECT_EQ(listed(), expected) << decision << ": the twin not counted yet";
    EXPECT_EQ(recount(), 1) << decision << ": the twin alone";
    const std::map<std::string, int> after = listed();
    EXPECT_NE(after.at(twin_id), before.at(twin_id)) << decision;
    EXPECT_EQ(after, opened(after)) << decision;
    ok("open_session", text_arg("id", open));
  }
  EXPECT_EQ(listed(), first);
}

// Rules a colleague shared, received while a statement is imported, count in
// every other session as those received by a synchronisation do.
TEST_F(StaleCounts, RulesReceivedDuringAnImportMarkEveryOtherSession) {
  ok("create_sample_session");
  const std::string rule = none_rule_for_example();
  fs::create_directory(dir_ / "partage");
  const std::string folder = text_arg("path", (dir_ / "partage").string());
  ok("set_shared_folder", folder);
  StateStore colleague(open_app_state(dir_ / "data2"));
  ASSERT_TRUE(invoke(colleague, "set_shared_folder", folder).ok);
  ASSERT_TRUE(invoke(colleague, "add_rule", rule).ok);

  const std::map<std::string, int> before = listed();
  create_october_session();
  EXPECT_EQ(listed().at("exemple"), before.at("exemple")) << "not counted yet";
  EXPECT_EQ(recount(), 1) << "the example";
  const std::map<std::string, int> after = listed();
  EXPECT_NE(after.at("exemple"), before.at("exemple"));
  EXPECT_EQ(after, opened(after));
}

// A rule change is stored with the marks of every session's counts before
// the synchronisation that follows it waits for a colleague's lock: a kill
// during that wait leaves no session with figures made without the change,
// and after the restart each listed rate is what opening the session gives.
TEST_F(StaleCounts, AChangeKilledWhileItsSyncWaitsForALockLeavesItsMarks) {
  ok("create_sample_session");
  const std::string rule = none_rule_for_example();
  create_unpaid_october();
  create_unpaid_october();
  const fs::path shared = dir_ / "partage";
  fs::create_directory(shared);
  ok("set_shared_folder", text_arg("path", shared.string()));
  ok("add_rule", rule);
  const std::string rule_id =
      with_db(state(), [](store::Connection& c) { return store::load_rules(c, false).back().id; });  // the newest
  SharedData file;
  file.rules = {Rule{"r-papeterie", RuleKind::None, "PAPETERIE DU COIN", "", now_rfc3339(), now_rfc3339(), false}};
  std::string bytes;
  file.serialize(bytes);
  write_file(dir_ / "import.json", bytes);

  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"delete_rule", text_arg("id", rule_id)},
      {"add_rule", rule},
      {"import_rules", text_arg("path", (dir_ / "import.json").string())},
  };
  auto stored_rules = [](store::Connection& c) {
    std::string out;
    for (const Rule& r : store::load_rules(c, true)) out += r.id + (r.deleted ? "-\n" : "+\n");
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recount();
    std::vector<std::string> sessions;
    for (const auto& [id, rate] : listed()) sessions.push_back(id);
    const std::string before = with_db(state(), stored_rules);
    store_.manage(nullptr);
    write_file(shared / "regles-zor.lock", "");  // a colleague's, fresh: the sync waits for it

    const pid_t pid = ::fork();
    if (pid == 0) {
      StateStore child(open_app_state(dir_ / "data"));
      invoke(child, c.name, c.args);
      ::_exit(0);
    }
    // Killed as soon as the change is seen committed: its sync still waits.
    bool waiting = false;
    {
      store::Connection watch = store::open_database(dir_ / "data" / "tallo.db");
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < limit && stored_rules(watch) == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      int status = 0;
      waiting = ::waitpid(pid, &status, WNOHANG) == 0;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    fs::remove(shared / "regles-zor.lock");
    ASSERT_TRUE(waiting) << "the change was not seen while its sync waited";

    store_.manage(open_app_state(dir_ / "data"));
    std::vector<std::string> marked = with_db(state(), [](store::Connection& conn) { return store::stale_count_sessions(conn); });
    std::sort(marked.begin(), marked.end());
    EXPECT_EQ(marked, sessions);
    EXPECT_NE(with_db(state(), stored_rules), before);
    EXPECT_EQ(recount(), static_cast<int>(sessions.size()));
    const std::map<std::string, int> after = listed();
    EXPECT_EQ(after, opened(after));
  }
}

// A start on a file without the index of operation keys (left by an older
// version) while another process keeps the write lock: the index waits for a
// later start, this one goes on with the sessions there.
TEST_F(StaleCounts, AStartThatCannotIndexTheKeysGoesOn) {
  const std::string id = create_october_session()["session"]["id"];
  store_.manage(nullptr);
  store::Connection other = store::open_database(dir_ / "data" / "tallo.db");
  other.exec("DROP INDEX operations_key");
  other.exec("BEGIN IMMEDIATE");
  store_.manage(open_app_state(dir_ / "data"));
  EXPECT_EQ(ok("list_sessions")[0]["id"], id);
  other.exec("ROLLBACK");
  EXPECT_EQ(ok("open_session", text_arg("id", id))["session"]["id"], id);
}

}  // namespace
}  // namespace tallo::app::testing
