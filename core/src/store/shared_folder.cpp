// The shared folder, opened once: the lock, the read and the write of a
// synchronisation all go through its descriptor, never through its name
// again. Its path, given from "/" (the sync refuses a relative one), is
// walked one name at a time and never through /proc; a symbolic link on the
// way is followed only when it is the user's or root's and no folder passed
// before it, its own included, may be changed by another account; any other
// link fails the opening, named, before anything is read or written there.
#include <cerrno>
#include <optional>
#include <utility>

#include "store/shared_internal.hpp"
#include "store/store_internal.hpp"
#include "tallo/shared_folder.hpp"
#include "tallo/store.hpp"

namespace tallo {

namespace fs = std::filesystem;

std::optional<SharedFolder> SharedFolder::open(const fs::path& path) {
  // A colleague who may write above the shared folder could swap it, or a
  // folder on its path, for a link into a folder only the user may read.
  Descriptor fd(store::detail::open_folder_through_own_links(path.string()));
  if (fd.get() < 0) return std::nullopt;
  return SharedFolder(std::move(fd), path);
}

namespace store::detail {

SharedFolder open_folder_or_throw(const fs::path& path) {
  std::optional<SharedFolder> folder = SharedFolder::open(path);
  if (!folder) throw io_error(path, errno);
  return std::move(*folder);
}

}  // namespace store::detail

}  // namespace tallo
