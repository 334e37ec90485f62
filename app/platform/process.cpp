// How this process was started, so that it can start again the same way (the
// heap setting, the restart after an update).
#include "process.hpp"

#include <limits.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tallo::platform {

namespace {
std::string g_started;              // the file the kernel started: the program, or the loader
std::vector<std::string> g_args;    // the arguments the kernel gave it
std::string g_program;              // the program's own file
std::optional<FileId> g_program_id;  // and its identity
std::atomic<bool> g_restart{false};

std::string link_target(const char* link) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The arguments as the kernel gave them to the file it started. Started as a
// program, the loader takes its own options and the program's path out of
// main's argv, but leaves them in the process's memory, which /proc shows.
std::vector<std::string> kernel_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    args.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

int first_object(dl_phdr_info* info, size_t, void* name) {
  *static_cast<const char**>(name) = info->dlpi_name;
  return 1;  // the program comes first
}

// The program's own file, when the file the kernel started (`started`, open
// as /proc/self/exe) is not it: the loader started as a program. The loader
// names the program's file as the first object it loaded (older loaders) or
// as the program's AT_EXECFN (newer ones, which hand the program its own
// auxiliary vector); the kernel sets AT_EXECFN to the path it was given,
// which in a direct start is the program itself. Its identity comes with it:
// the running file's, as /proc/self/exe names it, in a direct start; started
// through the loader, the file at the loader's path now, which the loader
// has only just opened.
struct ProgramFile {
  std::string path;
  std::optional<FileId> id;
};
ProgramFile program_file(const std::string& started) {
  struct stat exe {};
  if (::stat("/proc/self/exe", &exe) != 0) return {started, std::nullopt};
  const char* first = nullptr;
  ::dl_iterate_phdr(first_object, &first);
  const auto* execfn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  for (const char* name : {first, execfn}) {
    struct stat st {};
    if (name == nullptr || *name == '\0' || ::stat(name, &st) != 0) continue;
    if (file_id(st) == file_id(exe)) return {started, file_id(exe)};
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(name, ec);
    return {ec ? std::string(name) : real.string(), file_id(st)};
  }
  return {started, file_id(exe)};
}
}  // namespace

void record_invocation(int argc, char** argv) {
  g_started = link_target("/proc/self/exe");
  if (g_started.empty()) {
    g_started = argc > 0 ? argv[0] : "";
    g_args.assign(argv, argv + argc);
  } else {
    g_args = kernel_arguments();
    if (g_args.empty()) g_args.assign(argv, argv + argc);
  }
  ProgramFile program = program_file(g_started);
  g_program = std::move(program.path);
  g_program_id = program.id;
}

const std::string& executable_path() { return g_program; }
const std::optional<FileId>& executable_id() { return g_program_id; }

void request_restart() { g_restart = true; }
bool restart_requested() { return g_restart; }

std::string exec_self() {
  std::vector<char*> argv;
  for (auto& a : g_args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(g_started.c_str(), argv.data());
  return "Tallimo could not be restarted (" + g_started + "): " + std::strerror(errno);
}

// Loading and matching a large session fill some 500 Mo of fresh memory; in
// pages of 4 Ko every page is a fault, dear in a virtual machine, where this
// work took twice as long as with pages of 2 Mo. glibc asks for those when
// told by GLIBC_TUNABLES, with every thread on the one heap it asks them for.
// On that one heap the small blocks the command worker lets go by the hundred
// thousand (a result of 100 000 lines, after each decision) waited in glibc's
// fast lists, and the next larger block the window's thread asked for merged
// them all first: the window held still 40-50 ms at a time. Without the fast
// lists (mxfast=0) a block is merged as it is freed.
namespace {
constexpr const char* kHeapTunables = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1:glibc.malloc.mxfast=0";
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
