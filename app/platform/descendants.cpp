// The processes under this one, found through /proc and held by pidfds
// while they are ended.
#include "descendants.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tallo::platform {

namespace {

// Through the system calls themselves: the C library's header declares its
// own functions without C linkage in some versions (glibc 2.36).
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A process held by its pidfd, which names that process and no other, even
// once its number has gone to another one.
struct Held {
  pid_t pid;
  int fd;
};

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
bool keeps_its_number(const Held& process) { return pidfd_signal(process.fd, 0) == 0; }

// `child`, listed among the children of `parent`, held when it is still that
// parent's child. The parent's number read was the parent's own, and the
// child's the held process's, when both keep them after the reading.
std::optional<Held> hold_child(pid_t child, const Held& parent) {
  const Held held{child, pidfd_open(child)};
  if (held.fd < 0) return std::nullopt;
  if (parent_of(child) == parent.pid && keeps_its_number(held) && keeps_its_number(parent)) return held;
  ::close(held.fd);
  return std::nullopt;
}

// Waits until every process of `processes` has ended, until `deadline` at
// most. A pidfd reads as ready once its process has ended.
void wait_for_ends(const std::vector<Held>& processes, std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> left;
  for (const Held& p : processes) left.push_back(pollfd{p.fd, POLLIN, 0});
  while (!left.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (::poll(left.data(), left.size(), static_cast<int>(ms)) < 0 && errno != EINTR) return;
    std::erase_if(left, [](const pollfd& p) { return p.revents != 0; });
  }
}

}  // namespace

size_t end_descendants(std::chrono::milliseconds wait) {
  const Held self{::getpid(), pidfd_open(::getpid())};
  if (self.fd < 0) return 0;
  // The whole tree held before any of it is signalled: a process whose
  // parent ends is given to another parent, and would be missed.
  std::vector<Held> tree{self};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (pid_t child : children_of(tree[i].pid)) {
      if (std::optional<Held> held = hold_child(child, tree[i])) tree.push_back(*held);
    }
  }
  const std::vector<Held> descendants(tree.begin() + 1, tree.end());
  // SIGKILL ends a stopped process too.
  for (const Held& p : descendants) pidfd_signal(p.fd, SIGKILL);
  wait_for_ends(descendants, std::chrono::steady_clock::now() + wait);
  for (const Held& p : tree) ::close(p.fd);
  return descendants.size();
}

}  // namespace tallo::platform
