#pragma once
// Helpers shared by the shared folder's sources: the probe of its hooks, the
// naming of its failures, the folder opened or refused, and the shared file
// read.
#include <filesystem>
#include <string>

#include "tallo/error.hpp"
#include "tallo/shared_folder.hpp"
#include "tallo/store.hpp"

namespace tallo::store::detail {

inline void hook_probe(const SharedFolderHooks& hooks, SharedFolderHooks::Point p) {
  if (hooks.probe) hooks.probe(p);
}

// The file or folder a failure concerns is named, as in every other refusal
// of the shared folder: a read-only share says which path it could not write.
inline std::string naming(const std::filesystem::path& path, int err) {
  return "\u00ab " + path.string() + " \u00bb : " + describe_errno(err);
}
inline CoreError io_error(const std::filesystem::path& path, int err) { return CoreError::io(naming(path, err)); }
inline CoreError write_error(const std::filesystem::path& path, int err) {
  return CoreError::io_write(naming(path, err));
}

// SharedFolder::open, or CoreError::Io naming `path` when it cannot be opened.
SharedFolder open_folder_or_throw(const std::filesystem::path& path);

// The shared file's document; an empty one when the file does not exist.
// Anything a colleague may have put there under that name (a link, a FIFO, a
// device, a huge file) is refused without blocking every start-up, and a
// link is never followed: it could lead to a rules file of the user's own,
// which would then be received and published.
SharedData read_remote(const SharedFolder& folder);

}  // namespace tallo::store::detail
