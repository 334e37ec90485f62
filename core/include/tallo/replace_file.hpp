#pragma once
// Writing a whole file the way a plain write would, without ever leaving an
// ordinary file half-written.
#include <sys/types.h>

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

// Creates a new file named `pattern` with its six "X" that stand
// `suffix_len` characters before its end replaced by characters that cannot
// be guessed. An existing name is never opened: a file or a link already
// there is left alone and another name is tried. On success `pattern` holds
// the file's name and the result is its descriptor (read-write, closed on
// exec); the file is the user's alone (0600). Otherwise -1 with errno set.
int create_new_file(std::string& pattern, size_t suffix_len);

// The mode that a file created with `mode` gets: `mode` narrowed by the
// process's file-creation mask.
mode_t new_file_mode(mode_t mode);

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
// The path `fill` is given leads to the temporary file itself, not to its
// name: a link put in the temporary's place meanwhile (in a folder others may
// write to) is never written through.
//
// `fill` may throw: its exception passes through and the target is untouched.
// Throws ReplaceError.
void replace_file(const std::string& path, const std::function<void(const std::string& file)>& fill);
// The same with `bytes` as the content.
void replace_file(const std::string& path, std::string_view bytes);

}  // namespace tallo::files
