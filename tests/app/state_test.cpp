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
  SessionViewData view = activate_session(state(), s);
  EXPECT_EQ(view.session->id, "s-unsaved");
  EXPECT_EQ(view.rules.size(), 1u);
  EXPECT_EQ(current_session(state())->id, "s-unsaved");
  EXPECT_EQ(current_result(state()).counts.debits, view.rec.counts.debits);
  EXPECT_EQ(ok("list_sessions"), json::Value::array());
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
