#pragma once
// Writing a whole file the way a plain write would, without ever leaving an
// ordinary file half-written.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tallo::files {

// Why replace_file failed: the system's error number, and whether no file
// could be created in the target's folder (`folder`) or the target itself
// could not be written.
struct ReplaceError : std::runtime_error {
  enum class Step { Folder, Target };
  ReplaceError(Step step, int err, std::string folder);
  Step step;
  int err;
  std::string folder;  // the target's folder, "." when the path names none
};

// Puts at `path` the file that `fill` writes at the path it is given.
//
// As a plain write: a symbolic link at `path` stays and the file it points to
// gets the content; an existing file keeps its permissions and a new one gets
// those of any new file. An ordinary file is replaced in one step by a
// temporary file made beside it, so that a failure leaves it as it was. Where
// no temporary file can be made or renamed there (a folder the user may not
// write to, holding a file the user may write; a FIFO or a device at the
// target), the content is copied into the target in place, as a plain write
// would; a FIFO without a reader fails at once instead of waiting.
//
// `fill` may throw: its exception passes through and the target is untouched.
// Throws ReplaceError.
void replace_file(const std::string& path, const std::function<void(const std::string& file)>& fill);
// The same with `bytes` as the content.
void replace_file(const std::string& path, std::string_view bytes);

}  // namespace tallo::files
