#pragma once
// Whether a group is the user's own private group, as systems make one for
// each account: writing by the owning group of a folder counts as the user's
// only for such a group (other_accounts.hpp).
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallo::store {

// One entry of the password database.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t primary = 0;
};

// One line of the group database.
struct GroupLine {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;
};

// What the account databases say, as read.
struct AccountFacts {
  Account user;                        // the user's own entry
  std::optional<GroupLine> by_id;      // the group's entry, looked up by its id
  std::vector<GroupLine> group_lines;  // every line the group database lists
  std::vector<Account> accounts;       // every account the password database lists
  // The account a name leads to, looked up by name (a directory may serve
  // accounts it does not list).
  std::function<std::optional<uid_t>(const std::string&)> uid_named;
};

// Whether `gid` is the user's own private group: the user's primary group,
// named like the user, that no other account has as its primary group and
// that no line of the group database with that id (the one a lookup by id
// gives is only the first) lists another account in. A member's name that
// leads to no account is someone else's.
bool is_own_private_group(gid_t gid, const AccountFacts& facts);

// The same, for the effective user, read from the system's databases. A user
// with no entry has no private group.
bool is_own_private_group(gid_t gid);

}  // namespace tallo::store
