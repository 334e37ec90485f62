#include <gtest/gtest.h>

#include <stdexcept>

#include "support.hpp"
#include "tallo/import.hpp"

namespace tallo::app::testing {
namespace {

using StateHelpers = AppTest;

TEST_F(StateHelpers, SilentSynchronisationOnlyWithAFolder) {
  EXPECT_FALSE(sync_shared_if_set(state()).has_value());
  fs::create_directory(dir_ / "partage");
  const struct {
    std::string folder;
    bool synced;
  } cases[] = {{"", false}, {(dir_ / "absent").string(), false}, {(dir_ / "partage").string(), true}};
  for (const auto& c : cases) {
    with_db(state(), [&](store::Connection& conn) { store::set_setting(conn, "shared_folder", c.folder); });
    EXPECT_EQ(sync_shared_if_set(state()).has_value(), c.synced) << c.folder;
  }
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(StateHelpers, ActivatingASessionThatIsNotStored) {
  EXPECT_THROW(current_session(state()), Rejection);
  Session s;
  s.id = "s-unsaved";
  s.operations = import::parse_operations(import::sample_statement_rows(),
                                          *import::detect_statement_mapping(import::sample_statement_rows()));
  SessionViewData view = activate_session(state(), std::make_shared<const Session>(s));
  EXPECT_EQ(view.session->id, "s-unsaved");
  EXPECT_EQ(view.rules.size(), 1u);
  EXPECT_EQ(current_session(state())->id, "s-unsaved");
  EXPECT_EQ(current_result(state()).counts.debits, view.rec.counts.debits);
  EXPECT_EQ(ok("list_sessions"), json::Value::array());
}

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
