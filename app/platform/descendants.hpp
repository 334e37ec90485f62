#pragma once
// The processes this program started, and those they started in turn: the
// page's and the network's processes of WebKit, each under the two
// bubblewrap processes of its sandbox where it runs in one, and the helpers
// WebKit starts beside them. WebKit asks them to end when its view goes; one
// that cannot hear it (stopped, hung) would outlive the program, with the
// bubblewrap processes that wait for it.
#include <chrono>
#include <cstddef>

namespace tallo::platform {

// Ends with SIGKILL every process whose chain of parents leads to this one,
// stopped ones included, then waits until they have ended, `wait` at most.
// Each is taken by a pidfd, and only while its parent is still the process
// it was found under: a number that an ended process gave up, and another
// process took meanwhile, is never signalled. Without pidfds (a kernel
// older than 5.3) none is. Answers how many were signalled.
size_t end_descendants(std::chrono::milliseconds wait);

}  // namespace tallo::platform
