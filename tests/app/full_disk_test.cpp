// A disk that fills up for real: under the data folder, a decision is
// refused with the French cause, and goes through once room is made; under
// the shared folder, what a sync received before it could not write the
// folder's file still marks every session's counts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "support.hpp"
#include "support/child.hpp"
#include "tallo/app/stale_counts.hpp"

namespace tallo::app::testing {
namespace {

struct ChildRun {
  std::optional<std::string> skipped;  // why the disk could not be made here
  std::string output;                  // what the body answered
};

// Runs `body` in a child process that mounts a small memory disk of its own
// (`size`) at `at`, in a mount namespace of its own: nothing outside the child
// sees it, and it goes away with the child whatever happens. The body's
// answer comes back through a pipe.
ChildRun with_small_disk(const fs::path& at, const char* size, const std::function<std::string()>& body) {
  ChildRun run;
  run.output = test::text_from_child([&]() -> std::string {
    const std::string options = std::string("size=") + size;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tallo-test", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("skip:a memory disk cannot be mounted here (") + std::strerror(errno) + ")";
    }
    try {
      return body();
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  });
  if (run.output.starts_with("skip:")) run.skipped = run.output.substr(5);
  return run;
}

// Writes into `path` until the disk refuses: what errno said then.
int fill(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const std::string block(64 * 1024, 'x');
  int err = 0;
  while (err == 0) {
    if (::write(fd, block.data(), block.size()) < 0) err = errno;
  }
  ::close(fd);
  return err;
}

// A call that must succeed, inside the child: its answer.
json::Value must(StateStore& store, std::string_view name, const std::string& args = "{}") {
  Answer a = invoke(store, name, args);
  if (!a.ok) throw std::runtime_error(std::string(name) + " refused: " + a.json);
  return a.value();
}

// The October statement and invoices beside the disk's folder.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "releve.csv", kStatementCsv);
    write_file(dir / "factures.csv", kInvoicesCsv);
    fs::create_directory(disk);
  }
  // The arguments of create_session from them, with the detected mappings.
  std::string create_args(StateStore& store) const {
    json::Value statement = must(store, "preview_file", text_arg("path", (dir / "releve.csv").string()));
    json::Value invoices = must(store, "preview_file", text_arg("path", (dir / "factures.csv").string()));
    json::Value args = {
        {"statement", {{"path", (dir / "releve.csv").string()}, {"mapping", statement["statementMapping"]}}},
        {"invoices", {{"path", (dir / "factures.csv").string()}, {"mapping", invoices["invoiceMapping"]}}},
        {"settings", json::parse_value(R"({"before":0,"after":4,"tolerance":0.01,"useRules":true})")}};
    return args.dump();
  }
  TempDir dir;
  const fs::path disk = dir / "disque";
};

TEST_F(FullDisk, ADecisionIsRefusedWithTheFrenchCauseAndGoesThroughOnceThereIsRoomAgain) {
  const ChildRun run = with_small_disk(disk, "4m", [&] {
    StateStore store;
    store.manage(open_app_state(disk / "data"));
    json::Value view = must(store, "create_session", create_args(store));
    const std::string key = view["session"]["operations"][1]["key"];
    const std::string decision = R"({"opKey":")" + key + R"(","decision":{"type":"none"}})";

    const int filled = fill(disk / "remplissage");
    if (filled != ENOSPC) return "the disk did not fill: " + std::string(std::strerror(filled));
    Answer refused = invoke(store, "set_decision", decision);
    std::string out = (refused.ok ? "accepted" : refused.text()) + "\n";
    fs::remove(disk / "remplissage");
    Answer again = invoke(store, "set_decision", decision);
    out += again.ok ? "accepted" : again.text();
    return out;
  });
  if (run.skipped) GTEST_SKIP() << *run.skipped;
  EXPECT_EQ(run.output, "Base de données : plus de place sur le disque\naccepted");
}

// The shared folder's disk fills up after a colleague published a rule:
// whichever command synchronises then receives the rule and fails to write
// the merged file. Every session there before is marked stale in the store
// all the same, and the idle steps count them again: each listed rate is then
// what opening the session gives.
TEST_F(FullDisk, RulesReceivedBeforeTheSharedFileFailsToBeWrittenMarkEverySession) {
  const ChildRun run = with_small_disk(disk, "2m", [&] {
    std::string out;
    StateStore user(open_app_state(dir / "data"));
    StateStore colleague(open_app_state(dir / "data2"));
    auto listed = [&] {
      std::map<std::string, int> rates;
      for (const json::Value& s : must(user, "list_sessions")) rates[s["id"]] = s["justifiedRate"].get<int>();
      return rates;
    };
    // The labels of the example's debits without an invoice: a none rule on
    // one moves the example's rate.
    std::vector<std::string> labels;
    const json::Value example = must(user, "create_sample_session");
    for (const json::Value& r : example["rec"]["results"]) {
      if (r["status"] != "bad") continue;
      for (const json::Value& op : example["session"]["operations"])
        if (op["id"] == r["opId"]) labels.push_back(op["label"].get<std::string>());
    }
    must(user, "create_session", create_args(user));
    const std::string folder = text_arg("path", (disk / "partage").string());
    fs::create_directory(disk / "partage");
    must(user, "set_shared_folder", folder);
    must(colleague, "set_shared_folder", folder);

    // A failure after the rule was stored never tells the page that the store is untouched.
    auto failure = [](const Answer& a) {
      return a.text() + (a.after == StoreAfter::Untouched ? " (untouched)" : "") + "\n";
    };
    const std::vector<std::pair<std::string, std::function<void()>>> callers = {
        {"sync_shared", [&] { out += failure(invoke(user, "sync_shared")); }},
        {"set_shared_folder", [&] { out += failure(invoke(user, "set_shared_folder", folder)); }},
        {"create_session", [&] { must(user, "create_session", create_args(user)); }},
        {"save_view",
         [&] { must(user, "save_view", R"({"view":{"id":"v1","name":"Vue","filters":[],"sort":null,"updatedAt":""}})"); }},
        {"the start",
         [&] {
           user.manage(nullptr);
           user.manage(open_app_state(dir / "data"));
           sync_shared_if_set(*user.try_get());
         }},
    };
    if (labels.size() < callers.size()) return std::string("too few debits without an invoice in the example");
    for (size_t i = 0; i < callers.size(); ++i) {
      const auto& [name, call] = callers[i];
      const std::map<std::string, int> before = listed();
      must(colleague, "add_rule", json::Value{{"kind", "none"}, {"pattern", labels[i]}}.dump());
      const int filled = fill(disk / "remplissage");
      if (filled != ENOSPC) return "the disk did not fill: " + std::string(std::strerror(filled));
      call();
      fs::remove(disk / "remplissage");

      std::vector<std::string> marked =
          with_db(*user.try_get(), [](store::Connection& c) { return store::stale_count_sessions(c); });
      const std::set<std::string> stale(marked.begin(), marked.end());
      for (const auto& [id, rate] : before)
        if (!stale.contains(id)) out += name + ": " + id + " not marked\n";
      for (int steps = 0; steps < 100 && recount_stale_step(*user.try_get()) != Recount::Nothing; ++steps) {
      }
      for (const auto& [id, rate] : listed()) {
        const int opened = must(user, "open_session", text_arg("id", id))["rec"]["counts"]["justifiedRate"];
        if (opened != rate)
          out += name + ": " + id + " listed " + std::to_string(rate) + " %, opened " + std::to_string(opened) + " %\n";
      }
    }
    return out;
  });
  if (run.skipped) GTEST_SKIP() << *run.skipped;
  const std::string refused =
      "Écriture impossible : « " + (disk / "partage" / "regles-zor.json").string() + " » : plus de place sur le disque\n";
  EXPECT_EQ(run.output, refused + refused);
}

}  // namespace
}  // namespace tallo::app::testing
