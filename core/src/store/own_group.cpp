// The user's own private group, judged on what the account databases say.
#include "tallo/own_group.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace tallo::store {

namespace {

Account account_of(const passwd& pw) { return {pw.pw_name, pw.pw_uid, pw.pw_gid}; }

GroupLine line_of(const group& gr) {
  GroupLine line{gr.gr_name, gr.gr_gid, {}};
  // The member array ends with a null pointer; a null array counts as no members.
  for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) line.members.emplace_back(*m);
  return line;
}

}  // namespace

bool is_own_private_group(gid_t gid, const AccountFacts& facts) {
  const Account& me = facts.user;
  // The group must be the user's primary one, be found by id, and bear the user's name.
  if (gid != me.primary || !facts.by_id || facts.by_id->name != me.name) return false;
  // Accounts are compared by uid, so a second name for the same uid does not make the group
  // shared.
  const bool shared_as_primary = std::any_of(facts.accounts.begin(), facts.accounts.end(), [&](const Account& a) {
    return a.primary == gid && a.uid != me.uid;
  });
  if (shared_as_primary) return false;
  // A member is the user under any of the user's names.
  const auto lists_another = [&](const GroupLine& line) {
    return line.gid == gid && std::any_of(line.members.begin(), line.members.end(), [&](const std::string& name) {
             // A name without an account yields no uid, which differs from the user's, so it
             // counts as another member. With uid 1000, a member resolving to 1001 makes the group
             // shared.
             return facts.uid_named(name) != me.uid;
           });
  };
  return !lists_another(*facts.by_id) &&
         std::none_of(facts.group_lines.begin(), facts.group_lines.end(), lists_another);
}

bool is_own_private_group(gid_t gid) {
  AccountFacts facts;
  const passwd* me = ::getpwuid(::geteuid());
  // Leaves before the account databases are walked.
  if (me == nullptr || me->pw_gid != gid) return false;
  // Taken over before getpwent runs, which may overwrite the record `me` points to.
  facts.user = account_of(*me);
  if (const group* gr = ::getgrgid(gid)) facts.by_id = line_of(*gr);
  ::setpwent();
  while (const passwd* pw = ::getpwent()) facts.accounts.push_back(account_of(*pw));
  ::endpwent();
  ::setgrent();
  while (const group* gr = ::getgrent()) {
    if (gr->gr_gid == gid) facts.group_lines.push_back(line_of(*gr));
  }
  ::endgrent();
  facts.uid_named = [](const std::string& name) -> std::optional<uid_t> {
    const passwd* pw = ::getpwnam(name.c_str());
    return pw != nullptr ? std::optional<uid_t>(pw->pw_uid) : std::nullopt;
  };
  return is_own_private_group(gid, facts);
}

}  // namespace tallo::store
