#pragma once
// The program's own invocation, kept for the restart after an update: the
// executable's path is read once at start-up, because after an update has
// been renamed over it /proc/self/exe names the replaced (deleted) file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tallo/descriptor.hpp"

namespace tallo::platform {

// Called once by main before anything else. Without a readable /proc/self,
// argv is taken as it is, argv[0] as the program's path.
void record_invocation(int argc, char** argv);
// The program's own file, the one an update replaces: the file the kernel
// started, or, when the dynamic loader was started as a program with the
// program's path (`ld-linux-x86-64.so.2 /path/to/tallimo`, as launchers and
// noexec mounts do), the file the loader was given.
const std::string& executable_path();
// That file's identity as it was at start: the one an update may replace,
// whatever is put at executable_path() later. None when /proc/self is not
// readable.
const std::optional<FileId>& executable_id();

// Set by the process service; main restarts once the window has closed.
void request_restart();
bool restart_requested();

// Replaces this process with the installed program, started as this one was:
// the file the kernel started (the program, or the loader that then loads the
// program's path again), the same arguments and environment. Returns only on
// failure, with its text.
std::string exec_self();

// Where the kernel gives huge pages to memory only when asked (transparent
// huge pages in "madvise" mode) and glibc was told nothing: whether the heap
// should ask. `thp_enabled` is the text of the kernel's setting, "always
// [madvise] never"; `tunables` the GLIBC_TUNABLES of the environment, if any.
bool heap_wants_huge_pages(std::string_view thp_enabled, const char* tunables);

// Called by main right after record_invocation, before any thread starts:
// when the heap wants huge pages, starts the program again at once with glibc
// told so (it reads this only when a program starts); in the program started
// so, puts the environment back as it was, so that nothing it starts
// inherits the setting. Returns when no new start is needed, or when it failed.
void tune_heap();

}  // namespace tallo::platform
