// A fault while a command holds the database or the open session poisons that lock: later
// commands that need it are refused; expected failures leave it healthy.
#include <gtest/gtest.h>

#include <stdexcept>

#include "support.hpp"

namespace tallo::app::testing {
namespace {

using PoisonedLock = AppTest;

// Two expected failures: a command asking for a missing row, and a Rejection thrown while with_db
// holds the lock. Neither may poison it.
TEST_F(PoisonedLock, ExpectedFailuresLeaveTheLockHealthy) {
  EXPECT_EQ(err("open_session", text_arg("id", "s1")), "Base de données : Query returned no rows");
  EXPECT_THROW(with_db(state(), [](store::Connection&) { throw Rejection("non"); }), Rejection);
  EXPECT_FALSE(state().db.is_poisoned());
  EXPECT_EQ(ok("list_sessions"), json::Value::array());
}

TEST_F(PoisonedLock, AFaultHoldingDbRefusesEveryLaterCommand) {
  json::Value view = create_october_session();
  const std::string create = create_args(dir_ / "releve.csv", dir_ / "factures.csv");
  // A logic_error is not a Rejection, so with_db poisons the lock and still lets the exception
  // reach the caller.
  EXPECT_THROW(with_db(state(), [](store::Connection&) { throw std::logic_error("fault"); }), std::logic_error);
  ASSERT_TRUE(state().db.is_poisoned());

  const std::string settings = R"({"settings":{"before":0,"after":4,"tolerance":0.01,"useRules":true}})";
  const std::string statement = (dir_ / "releve.csv").string();
  // One entry per command, with arguments well formed enough that the refusal comes from the lock
  // and not from an earlier check of the input.
  const std::pair<std::string_view, std::string> calls[] = {
      {"app_info", "{}"},
      {"preview_file", text_arg("path", statement)},
      {"create_session", create},
      {"create_sample_session", "{}"},
      {"list_sessions", "{}"},
      {"open_session", text_arg("id", view["session"]["id"].get<std::string>())},
      {"delete_session", text_arg("id", "x")},
      {"rerun", settings},
      {"set_decision", R"({"opKey":"k","decision":null})"},
      {"clear_decisions", "{}"},
      {"candidates_operation", text_arg("opId", "o0")},
      {"candidates_invoice", text_arg("invoiceId", "f0")},
      {"import_rules", text_arg("path", (dir_ / "x.json").string())},
      {"add_rule", R"({"kind":"none","pattern":"x"})"},
      {"delete_rule", text_arg("id", "r-pret")},
      {"list_views", "{}"},
      {"save_view", R"({"view":{"id":"v","name":"n","filters":null,"sort":null,"updatedAt":""}})"},
      {"delete_view", text_arg("id", "v")},
      {"set_pref", R"({"key":"sidebar_collapsed","value":"true"})"},
      {"set_shared_folder", "{}"},
      {"sync_shared", "{}"},
      {"export_rules", text_arg("path", (dir_ / "x.json").string())},
      {"export_xlsx", text_arg("path", (dir_ / "x.xlsx").string())},
  };
  // A new command stops the build here until it gets an entry. Just the counts are compared, so
  // the names must be kept right by hand.
  static_assert(std::size(calls) == std::size(kCommandNames));
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(err(name, args), kPoisonedText) << name;
  }
  EXPECT_FALSE(sync_shared_if_set(state()).has_value());
  // The two exports were refused before they created their files.
  EXPECT_FALSE(fs::exists(dir_ / "x.json"));
  EXPECT_FALSE(fs::exists(dir_ / "x.xlsx"));

  // Refusals that come before the lock keep their own texts; a preview with
  // a mapping given needs no lock at all.
  EXPECT_EQ(err("add_rule", R"({"kind":"none","pattern":"  "})"), "Indiquez le texte du libellé.");
  EXPECT_EQ(err("set_pref", R"({"key":"x","value":"true"})"), "réglage inconnu");
  // The same command without a mapping is refused in the table above; giving one is what spares it
  // the database.
  EXPECT_TRUE(ok("preview_file", R"({"path":")" + statement + R"(","statementMapping":{"headerRow":0,"date":0}})").is_object());
}

TEST_F(PoisonedLock, AFaultHoldingTheOpenSessionRefusesWhatNeedsIt) {
  create_october_session();
  // Here the fault strikes under the open session's lock, leaving the database's lock healthy.
  EXPECT_THROW(with_current(state(), [](std::shared_ptr<const Session>&) { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_EQ(err("candidates_invoice", text_arg("invoiceId", "f0")), kPoisonedText);
  EXPECT_EQ(err("create_sample_session"), kPoisonedText);
  // Adding a rule also recomputes the open session's result, so a healthy database is not enough
  // for it.
  EXPECT_EQ(err("add_rule", R"({"kind":"none","pattern":"x"})"), kPoisonedText);
  // The database itself is fine.
  EXPECT_EQ(ok("list_sessions").size(), 2u);
}

}  // namespace
}  // namespace tallo::app::testing
