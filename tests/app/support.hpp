#pragma once
// Shared fixture of the command-layer tests: a fresh data folder with a real
// database, and calls through the command handler.
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tallo/app/dispatch.hpp"
#include "tallo/app/state.hpp"
#include "tallo/json.hpp"
#include "support/temp_dir.hpp"

namespace tallo::app::testing {

namespace fs = std::filesystem;

using test::TempDir;

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Answer {
  bool handled = false;
  bool ok = false;
  int answers = 0;      // how many times the reply channel was answered
  std::string json;     // the answer's JSON text, or the rejection's JSON value

  json::Value value() const { return json::parse_value(json); }
  // The rejection text (or a text answer).
  std::string text() const { return value().get<std::string>(); }
};

inline Answer invoke(StateStore& store, std::string_view name, std::string_view args_json = "{}") {
  Answer a;
  Call call;
  call.name = std::string(name);
  call.args = json::parse(args_json);
  call.reply = Reply(
      [&](std::string j) {
        ++a.answers;
        a.ok = true;
        a.json = std::move(j);
      },
      [&](std::string j) {
        ++a.answers;
        a.ok = false;
        a.json = std::move(j);
      });
  a.handled = invoke_dispatcher(call, store);
  return a;
}

// A result as a command answered it, without the serial it was answered under:
// two answers of the same result differ only there.
inline json::Value without_serial(json::Value rec) {
  rec.erase("serial");
  return rec;
}

// A call's JSON arguments: {"key": "value"} with the value escaped.
inline std::string text_arg(std::string_view key, std::string_view value) {
  std::string out = "{";
  json::write_string(out, key);
  out += ':';
  json::write_string(out, value);
  out += '}';
  return out;
}

// A statement of October 2026 and its invoice list, as CSV.
inline constexpr std::string_view kStatementCsv =
    "Date;Libellé;Débit;Crédit\n"
    "02/10/2026;PRLV SEPA EDF ELECTRICITE;84,20;\n"
    "05/10/2026;CB ORANGE FACTURE 0410;39,99;\n"
    "07/10/2026;VIR RECU CLIENT DUPONT;;1200,00\n"
    "12/10/2026;ECHEANCE PRET 0001234;450,00;\n"
    "15/10/2026;CB BUREAU VALLEE PAPETERIE;23,50;\n"
    "20/10/2026;PRLV SEPA LOYER SCI DU PARC;900,00;\n";

inline constexpr std::string_view kInvoicesCsv =
    "N° facture;Date facture;Fournisseur;Montant TTC\n"
    "F-101;01/10/2026;EDF;84,20\n"
    "F-102;04/10/2026;Orange;39,99\n"
    "F-103;14/10/2026;Bureau Vallée;23,50\n"
    "F-104;18/10/2026;SCI du Parc;900,00\n"
    "F-105;22/10/2026;Amazon;64,90\n";

// The test driver beside the test executable.
inline fs::path driver_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "tallo-cmd"; }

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

// Runs the driver on `data_dir` with `calls` (one JSON call per line) as its
// input; killed after `limit_seconds` of wall-clock time, or, when
// `cpu_limit_seconds` is given, once it has used that much processor time
// before its last answer. Its input stays open until every call is answered,
// so that its peak memory can be read while it still lives (the rusage of a
// spawned child also counts the memory of the parent it began in).
// `extra_args` go on the driver's command line.
inline DriverRun run_driver(const fs::path& data_dir, std::string_view calls, double limit_seconds = 120,
                            double cpu_limit_seconds = 0, const std::vector<std::string>& extra_args = {}) {
  ::signal(SIGPIPE, SIG_IGN);  // a driver that stops early must not end the test
  DriverRun run;
  size_t expected = 0;
  for (size_t at = 0; at < calls.size();) {
    size_t end = calls.find('\n', at);
    if (end == std::string_view::npos) end = calls.size();
    if (end > at) ++expected;
    at = end + 1;
  }
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string driver = driver_path().string(), dir = data_dir.string();
  std::vector<char*> argv = {const_cast<char*>(driver.c_str()), const_cast<char*>("--data-dir"),
                             const_cast<char*>(dir.c_str())};
  for (const std::string& arg : extra_args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) throw std::runtime_error("posix_spawn " + driver);
  for (std::string_view rest = calls; !rest.empty();) {
    const ssize_t n = ::write(in[1], rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  std::string output;
  char buffer[1 << 16];
  bool killed = false;
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  const auto measure = [&] {
    run.seconds = elapsed();
    run.peak_kib = peak_kib_of(pid);
    run.cpu_seconds = cpu_seconds_of(pid);
  };
  for (size_t lines = 0;;) {
    if (lines == expected && in[1] >= 0) {
      measure();
      ::close(in[1]);
      in[1] = -1;
    }
    const bool answering = in[1] >= 0;
    if (answering && cpu_limit_seconds > 0 && cpu_seconds_of(pid) > cpu_limit_seconds) {
      measure();
      ::kill(pid, SIGKILL);
      killed = run.over_cpu = true;
      break;
    }
    const double left = limit_seconds - elapsed();
    // The processor time is looked at a few times a second.
    const double slice = answering && cpu_limit_seconds > 0 ? std::min(left, 0.2) : left;
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0) {
      if (answering) measure();
      ::kill(pid, SIGKILL);
      killed = run.hung = true;
      break;
    }
    const int ready = ::poll(&p, 1, static_cast<int>(slice * 1000) + 1);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    lines += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
    output.append(buffer, static_cast<size_t>(n));
  }
  if (in[1] >= 0) ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (run.seconds == 0) run.seconds = elapsed();
  run.exit_code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    run.answers.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  return run;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.manage(open_app_state(dir_ / "data")); }

  AppState& state() { return *store_.try_get(); }
  Answer call(std::string_view name, std::string_view args_json = "{}") { return invoke(store_, name, args_json); }
  // A call that must succeed; its answer as a JSON value.
  json::Value ok(std::string_view name, std::string_view args_json = "{}") {
    Answer a = call(name, args_json);
    EXPECT_TRUE(a.handled) << name;
    EXPECT_TRUE(a.ok) << name << " rejected: " << a.json;
    EXPECT_EQ(a.answers, 1) << name;
    return a.ok ? a.value() : json::Value();
  }
  // A call that must be rejected; the rejection text.
  std::string err(std::string_view name, std::string_view args_json = "{}") {
    Answer a = call(name, args_json);
    EXPECT_TRUE(a.handled) << name;
    EXPECT_FALSE(a.ok) << name << " answered: " << a.json;
    EXPECT_EQ(a.answers, 1) << name;
    return a.ok ? std::string() : a.text();
  }

  // Writes the October statement and invoices into the temporary folder and
  // creates a session from them with the detected mappings.
  json::Value create_october_session() {
    write_file(dir_ / "releve.csv", kStatementCsv);
    write_file(dir_ / "factures.csv", kInvoicesCsv);
    return ok("create_session", create_args(dir_ / "releve.csv", dir_ / "factures.csv"));
  }

  std::string create_args(const fs::path& statement, const fs::path& invoices,
                          std::string_view settings = R"({"before":0,"after":4,"tolerance":0.01,"useRules":true})") {
    json::Value s = ok("preview_file", text_arg("path", statement.string()));
    json::Value i = ok("preview_file", text_arg("path", invoices.string()));
    json::Value args = {{"statement", {{"path", statement.string()}, {"mapping", s["statementMapping"]}}},
                        {"invoices", {{"path", invoices.string()}, {"mapping", i["invoiceMapping"]}}},
                        {"settings", json::parse_value(settings)}};
    return args.dump();
  }

  TempDir dir_;
  StateStore store_;
};

}  // namespace tallo::app::testing
