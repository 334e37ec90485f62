// Who besides the user may change a folder, from its mode, its group and
// its POSIX access list.
#include "tallo/other_accounts.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tallo/descriptor.hpp"

namespace tallo::store {

namespace fs = std::filesystem;

namespace {

// What a folder's POSIX access list lets write besides its owner, read from
// the attribute Linux keeps it in: a little-endian version (2), then
// entries of a 16-bit tag, 16-bit permissions and a 32-bit id.
struct AccessList {
  std::vector<OtherWriters::Listed> writers;  // named users other than the user, named groups, through the mask
  bool group_write = false;                   // the owning group, through the mask
  bool unreadable = false;                    // a list that tells nothing of who may write
};

constexpr const char* kAccessListAttribute = "system.posix_acl_access";

AccessList parse_access_list(const std::vector<unsigned char>& bytes) {
  constexpr uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10;
  constexpr uint16_t kWrite = 0x02;
  const auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  const auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | static_cast<uint32_t>(u16(at + 2)) << 16); };
  // A list that cannot be read tells nothing of who may write: count it as
  // letting others.
  if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || u32(0) != 2) return {{}, true, true};
  AccessList list;
  uint16_t group_obj = 0, mask = 0x07;  // without a mask entry nothing is masked
  for (size_t at = 4; at < bytes.size(); at += 8) {
    const uint16_t tag = u16(at), perm = u16(at + 2);
    const uint32_t id = u32(at + 4);
    if ((tag == kUser && id != ::geteuid() && (perm & kWrite) != 0) || (tag == kGroup && (perm & kWrite) != 0))
      list.writers.push_back({tag == kGroup, id, perm});
    if (tag == kGroupObj) group_obj = perm;
    if (tag == kMask) mask = perm;
  }
  if ((mask & kWrite) == 0) list.writers.clear();
  list.group_write = (group_obj & kWrite) != 0 && (mask & kWrite) != 0;
  return list;
}

// The access list of the folder `path`, when it has one.
std::optional<AccessList> read_access_list(const fs::path& path) {
  std::vector<unsigned char> bytes(256);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t n = ::lgetxattr(path.c_str(), kAccessListAttribute, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.resize(static_cast<size_t>(n));
      return parse_access_list(bytes);
    }
    if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
    if (errno != ERANGE) throw system_error(errno);
    // Grown since it was measured: measure again.
    const ssize_t size = ::lgetxattr(path.c_str(), kAccessListAttribute, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
      throw system_error(errno);
    }
    bytes.resize(static_cast<size_t>(size) + 64);
  }
  throw system_error(ERANGE);
}

}  // namespace

OtherWriters other_writers(const fs::path& path, const struct stat& st, bool makes_names, UsersGroup& users_group) {
  if (!makes_names && (st.st_mode & S_ISVTX) != 0) return {};
  OtherWriters writers;
  writers.others = (st.st_mode & S_IWOTH) != 0;
  bool group_write = (st.st_mode & S_IWGRP) != 0;
  const std::optional<AccessList> acl = read_access_list(path);
  if (acl) group_write = acl->group_write;
  if (group_write && !users_group.is(st.st_gid)) writers.group = st.st_gid;
  if (!acl) return writers;
  writers.listed = acl->writers;
  writers.unreadable_list = acl->unreadable;
  return writers;
}

OtherWriters other_writers(int fd, const struct stat& st, bool makes_names, UsersGroup& users_group) {
  // The access list is read by a path through the descriptor itself: an
  // attribute cannot be read from a descriptor opened only to hold the
  // folder (O_PATH), and "." after it makes the path end in the folder,
  // not in /proc's link to it.
  return other_writers("/proc/self/fd/" + std::to_string(fd) + "/.", st, makes_names, users_group);
}

}  // namespace tallo::store
