#pragma once
// The processes under this one. Those it started, and those they started in
// turn, end with it: the page's and the network's processes of WebKit, each
// under the two bubblewrap processes of its sandbox where it runs in one, and
// the helpers WebKit starts beside them. WebKit asks them to end when its
// view goes; one that cannot hear it (stopped, hung) would outlive the
// program, with the bubblewrap processes that wait for it. Those it did not
// start are left alone with all under them: the children it already had when
// it started, made by whatever started it (a launcher's shell running
// `sleep 600 & exec tallimo`) or, after a restart, by its former image.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace tallo::platform {

// A process held by its pidfd, which names that process and no other, even
// once its number has gone to another one.
struct HeldProcess {
  pid_t pid;
  int fd;
};

// The children this process had at its start, each held by a pidfd: known by
// its process, not by a number that another process may take once it has
// been waited for.
class InheritedChildren {
 public:
  // None.
  InheritedChildren() = default;
  // Called by main before this image starts any process of its own: every
  // child the process has then was started by another. Each is held, and
  // waited for on a thread of its own, whether it has ended already or ends
  // later, so that none stays behind as a zombie (nothing else here waits
  // for them). The children started later are left to whoever started them.
  static InheritedChildren adopt();

  ~InheritedChildren();
  InheritedChildren(InheritedChildren&& other) noexcept;
  InheritedChildren& operator=(InheritedChildren&&) = delete;
  InheritedChildren(const InheritedChildren&) = delete;
  InheritedChildren& operator=(const InheritedChildren&) = delete;

  // Whether `pid` is the number of one of them now: a child keeps its number
  // until it has been waited for, and no other process can take it before.
  bool includes(pid_t pid) const;

 private:
  std::vector<HeldProcess> held_;
};

// Ends with SIGKILL every process whose chain of parents leads to this one,
// stopped ones included, but the `inherited` children and all under them,
// then waits until they have ended, `wait` at most. Each is taken by a pidfd,
// and only while its parent is still the process it was found under: a
// number that an ended process gave up, and another process took meanwhile,
// is never signalled. Without pidfds (a kernel older than 5.3) none is.
// Answers how many were signalled.
size_t end_descendants(const InheritedChildren& inherited, std::chrono::milliseconds wait);

}  // namespace tallo::platform
