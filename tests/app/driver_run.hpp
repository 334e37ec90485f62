#pragma once
// The command driver (tallo-cmd) run as a child process: its answers, and
// what the run cost in time, processor time and memory, within limits that
// end a run gone wrong.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tallo::app::testing {

// The test driver beside the test executable.
inline std::filesystem::path driver_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tallo-cmd";
}

// One run of the driver in a child process, with what it cost.
struct DriverRun {
  int exit_code = -1;  // -1 when it was killed
  bool hung = false;      // killed at the wall-clock limit
  bool over_cpu = false;  // killed once past its processor time limit
  std::vector<std::string> answers;  // one line per call
  double seconds = 0;      // until the last answer, or the kill
  double cpu_seconds = 0;  // the driver's processor time until then
  long peak_kib = 0;       // the driver's peak resident memory
};

// The peak resident memory of a live process (its VmHWM), in KiB.
inline long peak_kib_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// The processor time a live process has used (user and system), in seconds.
inline double cpu_seconds_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends at the last ')': state is the
  // 3rd field, utime the 14th and stime the 15th.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

namespace driver_run {

// The lines of `text`, a last one without its end of line included.
inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The driver started on `data_dir` with `in` as its input and `out` as its
// output; 0 when it could not start.
inline pid_t spawn_driver(const std::filesystem::path& data_dir, const std::vector<std::string>& extra_args, int in,
                          int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  const std::string driver = driver_path().string(), dir = data_dir.string();
  std::vector<char*> argv = {const_cast<char*>(driver.c_str()), const_cast<char*>("--data-dir"),
                             const_cast<char*>(dir.c_str())};
  for (const std::string& arg : extra_args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : 0;
}

// How many calls `calls` holds: its lines that are not empty.
inline size_t count_calls(std::string_view calls) {
  const std::vector<std::string_view> lines = lines_of(calls);
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return !l.empty(); }));
}

inline void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A driver being run: its answers read as they come, its input closed once
// every call is answered, and its cost measured then, or when it is killed.
struct Watch {
  pid_t pid;
  int& in;  // closed (-1) once every call is answered
  int out;
  size_t expected;  // the calls to answer
  double limit_seconds, cpu_limit_seconds;
  std::chrono::steady_clock::time_point start;  // when the driver was started

  double elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
  void measure(DriverRun& run) const {
    run.seconds = elapsed();
    run.peak_kib = peak_kib_of(pid);
    run.cpu_seconds = cpu_seconds_of(pid);
  }

  // Reads the answers until the driver closes its output or is killed; the
  // output read.
  std::string read_answers(DriverRun& run) {
    std::string output;
    char buffer[1 << 16];
    for (size_t lines = 0;;) {
      if (lines == expected && in >= 0) {
        measure(run);
        ::close(in);
        in = -1;
      }
      const bool answering = in >= 0;
      if (answering && cpu_limit_seconds > 0 && cpu_seconds_of(pid) > cpu_limit_seconds) {
        measure(run);
        ::kill(pid, SIGKILL);
        run.over_cpu = true;
        break;
      }
      const double left = limit_seconds - elapsed();
      if (left <= 0) {
        if (answering) measure(run);
        ::kill(pid, SIGKILL);
        run.hung = true;
        break;
      }
      // The processor time is looked at a few times a second.
      const double slice = answering && cpu_limit_seconds > 0 ? std::min(left, 0.2) : left;
      pollfd p{out, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(slice * 1000) + 1);
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
      output.append(buffer, static_cast<size_t>(n));
    }
    return output;
  }
};

}  // namespace driver_run

// Runs the driver on `data_dir` with `calls` (one JSON call per line) as its
// input; killed after `limit_seconds` of wall-clock time, or, when
// `cpu_limit_seconds` is given, once it has used that much processor time
// before its last answer. Its input stays open until every call is answered,
// so that its peak memory can be read while it still lives (the rusage of a
// spawned child also counts the memory of the parent it began in).
// `extra_args` go on the driver's command line.
inline DriverRun run_driver(const std::filesystem::path& data_dir, std::string_view calls, double limit_seconds = 120,
                            double cpu_limit_seconds = 0, const std::vector<std::string>& extra_args = {}) {
  ::signal(SIGPIPE, SIG_IGN);  // a driver that stops early must not end the test
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = driver_run::spawn_driver(data_dir, extra_args, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  if (pid == 0) throw std::runtime_error("posix_spawn " + driver_path().string());
  driver_run::write_all(in[1], calls);

  DriverRun run;
  driver_run::Watch watch{pid, in[1], out[0], driver_run::count_calls(calls), limit_seconds, cpu_limit_seconds, start};
  const std::string output = watch.read_answers(run);
  if (in[1] >= 0) ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (run.seconds == 0) run.seconds = watch.elapsed();
  const bool killed = run.hung || run.over_cpu;
  run.exit_code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (std::string_view line : driver_run::lines_of(output)) run.answers.emplace_back(line);
  return run;
}

}  // namespace tallo::app::testing
