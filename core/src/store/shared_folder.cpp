// The shared folder, opened once through the user's own links; every later
// step goes through its descriptor.
#include <unistd.h>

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
  // folder on its path, for a link into a folder only the user may read:
  // only the user's own links and root's are followed.
  const int fd = store::detail::open_folder_through_own_links(path.string());
  if (fd < 0) return std::nullopt;
  return SharedFolder(fd, path);
}

SharedFolder::SharedFolder(SharedFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

SharedFolder::~SharedFolder() {
  if (fd_ >= 0) ::close(fd_);
}

namespace store::detail {

SharedFolder open_folder_or_throw(const fs::path& path) {
  std::optional<SharedFolder> folder = SharedFolder::open(path);
  if (!folder) throw io_error(path, errno);
  return std::move(*folder);
}

}  // namespace store::detail

}  // namespace tallo
