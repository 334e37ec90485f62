#include "process.hpp"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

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

// Loading and matching a large session fill some 500 Mo of fresh memory; in
// pages of 4 Ko every page is a fault, dear in a virtual machine, where this
// work took twice as long as with pages of 2 Mo. glibc asks for those when
// told by GLIBC_TUNABLES, with every thread on the one heap it asks them for.
namespace {
constexpr const char* kHeapTunables = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1";
constexpr const char* kHeapTuned = "TALLIMO_HEAP_TUNED";  // set for the start that follows
}  // namespace

bool heap_wants_huge_pages(std::string_view thp_enabled, const char* tunables) {
  return thp_enabled.find("[madvise]") != std::string_view::npos && (tunables == nullptr || *tunables == '\0');
}

void tune_heap() {
  if (std::getenv(kHeapTuned) == nullptr) {
    std::string mode;
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::getline(setting, mode);
    if (!heap_wants_huge_pages(mode, std::getenv("GLIBC_TUNABLES"))) return;
    ::setenv("GLIBC_TUNABLES", kHeapTunables, 1);
    ::setenv(kHeapTuned, "1", 1);
    exec_self();  // returns only when it failed: the program runs on as it is
  }
  // Started again, or not: the environment as it was, for what it starts.
  ::unsetenv(kHeapTuned);
  ::unsetenv("GLIBC_TUNABLES");
}

}  // namespace tallo::platform
