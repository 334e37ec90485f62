// The program's state (state.cpp): the silent synchronisation and the active session.
#include <gtest/gtest.h>

#include <memory>

#include "support.hpp"
#include "tallo/import.hpp"

namespace tallo::app::testing {
namespace {

using StateHelpers = AppTest;

// Calls the state functions directly instead of going through commands, on the fixture's fresh
// data folder. The silent synchronisation is tried with its setting unset, empty, naming a missing
// folder and naming a real one; then a session built in memory is activated and read back as the
// current one.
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
  // The second case named this folder, and skipping it must not create it.
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(StateHelpers, ActivatingASessionThatIsNotStored) {
  // Has to run before the activation: with no active session the call throws.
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
  // Activating makes the session current but stores no row for it.
  EXPECT_EQ(ok("list_sessions"), json::Value::array());
}

}  // namespace
}  // namespace tallo::app::testing
