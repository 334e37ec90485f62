#pragma once
// The program's own invocation, kept for the restart after an update: the
// executable's path is read once at start-up, because after an update has
// been renamed over it /proc/self/exe names the replaced (deleted) file.
#include <string>
#include <string_view>
#include <vector>

namespace tallo::platform {

// Called once by main before anything else. Without a readable
// /proc/self/exe, argv[0] is taken as it is.
void record_invocation(int argc, char** argv);
const std::string& executable_path();

// Set by the process service; main restarts once the window has closed.
void request_restart();
bool restart_requested();

// Replaces this process with the installed program, started with the same
// arguments and environment. Returns only on failure, with its text.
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
