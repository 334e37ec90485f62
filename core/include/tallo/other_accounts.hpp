#pragma once
// Who besides the user may change a folder: the data folder's checks refuse
// such a folder above the data folder, naming each one who may write there,
// and the shared folder's path follows no link that lies in one.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "tallo/own_group.hpp"

namespace tallo::store {

// Whether the group `gid` is the user's own private group (see
// own_group.hpp). The databases are read once a group, and only when a
// folder's group may write.
class UsersGroup {
 public:
  bool is(gid_t gid) {
    auto [at, added] = answers_.try_emplace(gid, false);
    if (added) at->second = is_own_private_group(gid);
    return at->second;
  }

 private:
  std::map<gid_t, bool> answers_;
};

// Who besides the user may replace the entries of a folder.
struct OtherWriters {
  // A user or a group named in the folder's POSIX access list, whose
  // entry's permissions are `perm` (rwx as 4, 2, 1).
  struct Listed {
    bool group;  // a named group, else a named user
    uint32_t id;
    uint16_t perm;
  };
  bool others = false;           // everyone but the owner and the group, through the mode
  std::optional<gid_t> group;    // the owning group, through the mode or the access list's mask
  std::vector<Listed> listed;    // named users other than the user, named groups, through the mask
  bool unreadable_list = false;  // an access list that tells nothing of who may write
  bool any() const { return others || group || !listed.empty() || unreadable_list; }
};

// Who besides the user may replace the entries of the folder `path`, of
// the user or the superuser, that `st` describes: whoever it lets write,
// except in a sticky folder (as /tmp), where each may remove only their own
// entries; `makes_names` when names that do not exist yet are to be made in
// it, which the sticky bit does not keep others from taking first. Writing
// by the owning group counts as the user's only for the user's own private
// group, and the access list, when there is one, says who else may write.
// Throws std::system_error when the access list cannot be read.
OtherWriters other_writers(const std::filesystem::path& path, const struct stat& st, bool makes_names,
                           UsersGroup& users_group);
// The same for the folder held open as `fd` (O_PATH will do), whose access
// list is read through that very descriptor, whatever its name leads to.
OtherWriters other_writers(int fd, const struct stat& st, bool makes_names, UsersGroup& users_group);

}  // namespace tallo::store
