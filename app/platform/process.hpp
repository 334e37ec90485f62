#pragma once
// The program's own invocation, kept for the restart after an update: the
// executable's path is read once at start-up, because after an update has
// been renamed over it /proc/self/exe names the replaced (deleted) file.
#include <string>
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

}  // namespace tallo::platform
