// The shared rules folder and the rules export and import files.
#include <utility>

#include "commands.hpp"
#include "files.hpp"
#include "tallo/app/result_answers.hpp"
#include "tallo/app/stale_counts.hpp"
#include "tallo/error.hpp"
#include "tallo/shared_folder.hpp"

namespace tallo::app {

namespace {

std::string report_json(const SyncReport& report) {
  std::string out;
  write_json(out, report);
  return out;
}

// The rules file read and understood. A file that cannot be is refused before
// anything is stored.
SharedData read_rules_file(const std::string& path) {
  try {
    const std::string bytes = read_utf8_file(path, kMaxRulesFileBytes);
    try {
      return SharedData::deserialize(bytes);
    } catch (const json::Error& e) {
      throw rules_file_error(e);
    }
  } catch (const CoreError& e) {
    throw Rejection::untouched(e.display());
  }
}

}  // namespace

std::string set_shared_folder(AppState& state, const std::optional<std::string>& path) {
  return with_db(state, [&](store::Connection& c) {
    if (!path) {
      // Stopping the sharing leaves the folder's files and the local records as they are.
      store::set_setting(c, "shared_folder", "");
      return std::string("null");
    }
    // Synchronise first: a folder that cannot be reached is never recorded.
    SyncReport report = sync_folder(state, c, *path);
    store::set_setting(c, "shared_folder", *path);
    return report_json(report);
  });
}

std::string sync_shared(AppState& state) {
  return with_db(state, [&](store::Connection& c) {
    std::optional<std::string> folder = store::get_setting(c, "shared_folder");
    if (!folder || folder->empty()) throw Rejection::untouched(kNoSharedFolderText);
    return report_json(sync_folder(state, c, *folder));
  });
}

std::string export_rules(AppState& state, const std::string& path) {
  with_db(state, [&](store::Connection& c) {
    std::string text;
    shared_snapshot(c).serialize(text);
    // A failed write never leaves a truncated export behind.
    write_file_replacing(path, text);
  });
  return "null";
}

std::string import_rules(AppState& state, const std::string& path) {
  with_db(state, [&](store::Connection& c) {
    SharedData incoming = read_rules_file(path);
    const SharedData local = shared_snapshot(c);
    const SharedData merged = merge_shared(local, std::move(incoming));
    // Stored with the marks of every session's counts, which the list learns.
    if (apply_shared_data(c, local, merged) > 0) learn_stale_marks(state, c);
  });
  std::string out;
  write_rules_update(out, state, refresh_after_rule_change(state), 0);
  return out;
}

}  // namespace tallo::app
