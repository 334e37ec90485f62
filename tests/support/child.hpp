#pragma once
// Running part of a test in a forked child process: for a step that must
// change what the process is (its account, its mounts) while the test
// itself stays as it was.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace tallo::test {

// What the child's `body` gives back, or the what() of what it throws; a
// text starting with "child:" when the child could not run it, died, or hung
// (killed after 5 minutes without a word).
inline std::string text_from_child(const std::function<std::string()>& body) {
  int said[2];
  if (::pipe2(said, O_CLOEXEC) != 0) return "child: no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "child: no fork";
  if (pid == 0) {
    ::close(said[0]);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      text = "child: unknown exception";
    }
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(said[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(said[1]);
  std::string text;
  char buf[4096];
  bool hung = false;
  for (;;) {
    pollfd p{said[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 300'000);  // a hang guard only
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      hung = true;
      break;
    }
    const ssize_t n = ::read(said[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(said[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (hung) return "child: hung";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: died";
  return text;
}

// In the child: becomes the account `uid` (group `uid` too, no other
// group). False when the process may not.
inline bool become_account(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// In the child: mounts an empty read-only file system on `folder`, seen by
// this process alone. False when the system does not let it.
inline bool mount_read_only(const std::filesystem::path& folder) {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
}

}  // namespace tallo::test
