#include "tallo/app/state.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "tallo/error.hpp"
#include "tallo/matcher.hpp"

namespace tallo::app {

std::unique_ptr<AppState> open_app_state(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) throw CoreError::io(describe_errno(ec.value()));
  return std::make_unique<AppState>(data_dir, store::open_database(data_dir / "tallo.db"));
}

std::shared_ptr<const Session> current_session(AppState& state) {
  auto snapshot = with_current(state, [](std::shared_ptr<const Session>& cur) { return cur; });
  if (!snapshot) throw Rejection(std::string(kNoSessionText));
  return snapshot;
}

Reconciliation recompute_session(store::Connection& connection, const Session& session) {
  std::vector<Rule> rules = store::load_rules(connection, false);
  auto decisions = store::load_decisions(connection);
  matcher::MatchInput input{session.operations, session.invoices, session.settings, rules, decisions};
  Reconciliation rec = matcher::run(input);
  store::save_session_counts(connection, session.id, rec.counts);
  return rec;
}

Reconciliation current_result(AppState& state) {
  std::shared_ptr<const Session> session = current_session(state);
  return with_db(state, [&](store::Connection& c) { return recompute_session(c, *session); });
}

SessionViewData activate_session(AppState& state, Session session) {
  return with_db(state, [&](store::Connection& c) {
    Reconciliation rec = recompute_session(c, session);
    std::vector<Rule> rules = store::load_rules(c, false);
    auto copy = std::make_shared<const Session>(session);
    with_current(state, [&](std::shared_ptr<const Session>& cur) { cur = std::move(copy); });
    return SessionViewData{std::move(session), std::move(rec), std::move(rules)};
  });
}

std::optional<SyncReport> sync_shared_if_set(AppState& state) noexcept {
  try {
    return with_db(state, [](store::Connection& c) -> std::optional<SyncReport> {
      std::optional<std::string> folder = store::get_setting(c, "shared_folder");
      if (!folder) return std::nullopt;
      try {
        return sync_shared_folder(c, *folder);
      } catch (const CoreError&) {
        return std::nullopt;
      }
    });
  } catch (...) {
    return std::nullopt;
  }
}

RulesUpdate refresh_after_rule_change(AppState& state) {
  sync_shared_if_set(state);
  RulesUpdate update;
  update.rules = with_db(state, [](store::Connection& c) { return store::load_rules(c, false); });
  bool open = with_current(state, [](std::shared_ptr<const Session>& cur) { return cur != nullptr; });
  if (open) update.rec = current_result(state);
  return update;
}

namespace {

std::atomic<IdClock> id_clock{nullptr};

int64_t id_clock_now() {
  if (const IdClock clock = id_clock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `n` characters of a 32-letter alphabet (digits and lower-case letters
// without i, l, o, u), 5 bits each, from getrandom(2).
std::string random_letters(size_t n) {
  static constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  std::string bytes(n, '\0');
  for (size_t got = 0; got < n;) {
    const ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw CoreError::io(describe_errno(errno));
    }
    got += static_cast<size_t>(r);
  }
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) & 31];
  return bytes;
}

}  // namespace

void set_id_clock(IdClock clock) { id_clock.store(clock); }

std::string new_id(std::string_view prefix) {
  static std::atomic<int64_t> last{0};
  const int64_t now = id_clock_now();
  int64_t prev = last.load();
  int64_t next = 0;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  std::string id(prefix);
  id += std::to_string(next);
  id += '-';
  id += random_letters(8);
  return id;
}

void write_session_view(std::string& out, const SessionViewData& view) {
  out += "{\"session\":";
  write_json(out, view.session);
  out += ",\"rec\":";
  write_json(out, view.rec);
  out += ',';
  bool first = true;
  serialize_rules_field(out, view.rules, first);
  out += '}';
}

void write_rules_update(std::string& out, const RulesUpdate& update) {
  out += '{';
  bool first = true;
  serialize_rules_field(out, update.rules, first);
  out += ",\"rec\":";
  if (update.rec) {
    write_json(out, *update.rec);
  } else {
    out += "null";
  }
  out += '}';
}

}  // namespace tallo::app
