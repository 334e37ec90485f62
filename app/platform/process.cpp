#include "process.hpp"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tallo::platform {

namespace {
std::string g_exe;
std::vector<std::string> g_args;
std::atomic<bool> g_restart{false};
}  // namespace

void record_invocation(int argc, char** argv) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  g_exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argc > 0 ? argv[0] : "");
  g_args.assign(argv, argv + argc);
}

const std::string& executable_path() { return g_exe; }

void request_restart() { g_restart = true; }
bool restart_requested() { return g_restart; }

std::string exec_self() {
  std::vector<char*> argv;
  for (auto& a : g_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(g_exe.c_str(), argv.data());
  return "Tallimo could not be restarted (" + g_exe + "): " + std::strerror(errno);
}

}  // namespace tallo::platform
