// The processes under this one, found through /proc and held by pidfds:
// those it inherited, left alone, and those it started, ended with it.
#include "descendants.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tallo::platform {

namespace {

// Through the system calls themselves: the C library's header declares its
// own functions without C linkage in some versions (glibc 2.36). A pidfd is
// opened close-on-exec: a restart's image holds none of them.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The children of `pid`, of all its threads.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator task(tasks, ec), end; !ec && task != end; task.increment(ec)) {
    std::ifstream list(task->path() / "children");
    for (pid_t child; list >> child;) out.push_back(child);
  }
  return out;
}

// The parent of the process that has the number `pid` now; 0 when none has.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name, between parentheses, may hold blanks and parentheses itself.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// Not yet waited for by its parent: its number is still its own (an ended
// process keeps it until then).
bool keeps_its_number(const HeldProcess& process) { return pidfd_signal(process.fd, 0) == 0; }

// `child`, listed among the children of `parent`, held when it is still that
// parent's child. The parent's number read was the parent's own, and the
// child's the held process's, when both keep them after the reading.
std::optional<HeldProcess> hold_child(pid_t child, const HeldProcess& parent) {
  const HeldProcess held{child, pidfd_open(child)};
  if (held.fd < 0) return std::nullopt;
  if (parent_of(child) == parent.pid && keeps_its_number(held) && keeps_its_number(parent)) return held;
  ::close(held.fd);
  return std::nullopt;
}

// Waits until every process of `processes` has ended, until `deadline` at
// most. A pidfd reads as ready once its process has ended.
void wait_for_ends(const std::vector<HeldProcess>& processes, std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> left;
  for (const HeldProcess& p : processes) left.push_back(pollfd{p.fd, POLLIN, 0});
  while (!left.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (::poll(left.data(), left.size(), static_cast<int>(ms)) < 0 && errno != EINTR) return;
    std::erase_if(left, [](const pollfd& p) { return p.revents != 0; });
  }
}

}  // namespace

InheritedChildren InheritedChildren::adopt() {
  InheritedChildren inherited;
  for (pid_t pid : children_of(::getpid())) {
    // Held before anything waits for it: until then the number is surely
    // this child's. Without pidfds it cannot be held, and nothing is ended.
    const int fd = pidfd_open(pid);
    if (fd >= 0) inherited.held_.push_back(HeldProcess{pid, fd});
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return inherited;
}

InheritedChildren::~InheritedChildren() {
  for (const HeldProcess& p : held_) ::close(p.fd);
}

InheritedChildren::InheritedChildren(InheritedChildren&& other) noexcept : held_(std::exchange(other.held_, {})) {}

bool InheritedChildren::includes(pid_t pid) const {
  return std::any_of(held_.begin(), held_.end(),
                     [pid](const HeldProcess& p) { return p.pid == pid && keeps_its_number(p); });
}

size_t end_descendants(const InheritedChildren& inherited, std::chrono::milliseconds wait) {
  const HeldProcess self{::getpid(), pidfd_open(::getpid())};
  if (self.fd < 0) return 0;
  // The whole tree held before any of it is signalled: a process whose
  // parent ends is given to another parent, and would be missed. An
  // inherited child is passed over, and with it all under it.
  std::vector<HeldProcess> tree{self};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children_of(tree[i].pid)) {
      if (inherited.includes(child)) continue;
      if (std::optional<HeldProcess> held = hold_child(child, tree[i])) tree.push_back(*held);
    }
  }
  const std::vector<HeldProcess> descendants(tree.begin() + 1, tree.end());
  // SIGKILL ends a stopped process too.
  for (const HeldProcess& p : descendants) pidfd_signal(p.fd, SIGKILL);
  wait_for_ends(descendants, std::chrono::steady_clock::now() + wait);
  for (const HeldProcess& p : tree) ::close(p.fd);
  return descendants.size();
}

}  // namespace tallo::platform
