// The user's own private group, judged on account databases given as data.
#include <gtest/gtest.h>

#include <map>

#include "tallo/own_group.hpp"

namespace tallo::store_test {

using namespace tallo::store;
namespace {

// Checks is_own_private_group against a table of made-up account databases, so the result does not
// depend on the machine's real users and groups. Each case supplies a group id, the lookup result,
// the group lines and extra accounts; the loop packs them into AccountFacts with ana as the user
// and compares the verdict. Members count by uid rather than by name, so ana2 (uid 1000) is still
// ana, while bob (1001) or a name without an account spoils the group.
TEST(OwnGroup, OnlyTheUsersPrimaryGroupNamedLikeThemWithNobodyElseInAnyLineIsTheirs) {
  const Account ana{"ana", 1000, 1000};
  const Account bob{"bob", 1001, 1001};
  const Account ana_alias{"ana2", 1000, 1000};  // a second name of the same account
  const std::map<std::string, uid_t> names{{"ana", 1000}, {"ana2", 1000}, {"bob", 1001}};
  struct Case {
    const char* name;
    gid_t gid;                            // the folder's group
    std::optional<GroupLine> by_id;       // what a lookup by id gives
    std::vector<GroupLine> lines;         // every line of the group database
    std::vector<Account> more_accounts;   // besides ana and bob
    bool own;
  };
  // Shared by the cases where the lookup by id looks right, so that a refusal there must come from
  // the other lines or accounts.
  const GroupLine own_line{"ana", 1000, {}};
  const Case cases[] = {
      {"the primary group named like the user, alone", 1000, own_line, {own_line}, {}, true},
      {"a member listed that is the user", 1000, GroupLine{"ana", 1000, {"ana"}}, {{"ana", 1000, {"ana"}}}, {}, true},
      {"listed and primary under another name of the user's", 1000, GroupLine{"ana", 1000, {"ana2"}},
       {{"ana", 1000, {"ana2"}}}, {ana_alias}, true},
      {"a directory's group not listed by the database", 1000, own_line, {}, {}, true},
      {"a group named otherwise", 1000, GroupLine{"users", 1000, {}}, {{"users", 1000, {}}}, {}, false},
      {"a group the lookup does not find", 1000, std::nullopt, {}, {}, false},
      {"another group of the user's, not the primary one", 2000, GroupLine{"ana", 2000, {}}, {{"ana", 2000, {}}}, {},
       false},
      {"another account with it as primary", 1000, own_line, {own_line}, {Account{"carl", 1002, 1000}}, false},
      {"another account listed", 1000, GroupLine{"ana", 1000, {"bob"}}, {{"ana", 1000, {"bob"}}}, {}, false},
      {"a second line with the id listing another account", 1000, own_line,
       {own_line, {"equipe", 1000, {"bob"}}}, {}, false},
      {"a second line of the same name listing another account", 1000, own_line,
       {own_line, {"ana", 1000, {"ana", "bob"}}}, {}, false},
      {"a member whose name leads to no account", 1000, GroupLine{"ana", 1000, {"parti"}}, {{"ana", 1000, {"parti"}}},
       {}, false},
      {"a line of another id listing another account", 1000, own_line, {own_line, {"bob", 1001, {"ana", "bob"}}}, {},
       true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no account or line carries over to the next one.
    AccountFacts facts;
    facts.user = ana;
    facts.by_id = c.by_id;
    facts.group_lines = c.lines;
    facts.accounts = {ana, bob};
    facts.accounts.insert(facts.accounts.end(), c.more_accounts.begin(), c.more_accounts.end());
    // Stands in for a lookup of a user by name. A name missing from the map, such as parti, gives
    // nullopt, which must not pass for the user.
    facts.uid_named = [&](const std::string& name) -> std::optional<uid_t> {
      const auto at = names.find(name);
      return at == names.end() ? std::nullopt : std::optional<uid_t>(at->second);
    };
    // The case's description is printed on failure, and the remaining cases still run.
    EXPECT_EQ(is_own_private_group(c.gid, facts), c.own) << c.name;
  }
}

}  // namespace
}  // namespace tallo::store_test
