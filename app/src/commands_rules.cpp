// Application information, rules, saved views and the sidebar preference.
#include "commands.hpp"
#include "tallo/app/ids.hpp"
#include "tallo/app/result_answers.hpp"
#include "tallo/app/stale_counts.hpp"
#include "tallo/normalize.hpp"
#include "tallo/stamp.hpp"
#include "tallo/unicode_text.hpp"

namespace tallo::app {

namespace {

std::string answer(AppState& state, RulesUpdate update, uint64_t since) {
  std::string out;
  write_rules_update(out, state, std::move(update), since);
  return out;
}

std::string views_json(store::Connection& c) {
  std::string out;
  write_json(out, store::load_views(c, false));
  return out;
}

}  // namespace

std::string app_info(AppState& state) {
  return with_db(state, [&](store::Connection& c) {
    std::string out = "{";
    bool first = true;
    json::write_key(out, "version", first);
    json::write_string(out, app_version());
    json::write_key(out, "dataDir", first);
    json::write_string(out, state.data_dir.string());
    json::write_key(out, "sharedFolder", first);
    if (std::optional<std::string> folder = store::get_setting(c, "shared_folder")) {
      json::write_string(out, *folder);
    } else {
      out += "null";
    }
    json::write_key(out, "sidebarCollapsed", first);
    std::optional<std::string> collapsed = store::get_setting(c, "sidebar_collapsed");
    json::write_bool(out, collapsed && *collapsed == "true");
    write_settings_field(out, store::load_matching_settings(c), first);
    out += '}';
    return out;
  });
}

std::string add_rule(AppState& state, RuleKind kind, const std::string& pattern,
                     const std::optional<std::string>& supplier, uint64_t since) {
  std::string pattern_upper = upper_full(trim_white_space(pattern));
  // Each refusal comes before anything is stored.
  if (pattern_upper.empty()) throw Rejection::untouched(kEmptyPatternText);
  // The matcher compares normalised texts: a pattern that normalises to
  // nothing (".", "***") would apply to nothing, whatever its kind.
  if (normalize_text(pattern_upper).empty()) throw Rejection::untouched(kNoLetterPatternText);
  // Likewise an alias's supplier: an empty key would name every invoice that
  // has no supplier name.
  if (kind == RuleKind::Alias && (!supplier || normalize_text(*supplier).empty()))
    throw Rejection::untouched(kNoSupplierText);
  const std::string now = now_rfc3339();
  with_db(state, [&](store::Connection& c) {
    Rule rule;
    rule.id = new_id("r");
    rule.kind = kind;
    rule.pattern = std::move(pattern_upper);
    rule.supplier = supplier ? std::string(trim_white_space(*supplier)) : std::string();
    rule.createdAt = now;
    rule.updatedAt = now;
    rule.deleted = false;
    // The rule and the marks of every session's counts together, or neither:
    // whatever stops the synchronisation that follows, no session keeps
    // figures made without the rule.
    sqlite::Transaction tx(c, "BEGIN IMMEDIATE");
    // Never over another rule: another process may have made the same id.
    store::insert_new_rule(c, rule);
    mark_counts_stale(state, c, nullptr);
    tx.commit();
  });
  return answer(state, refresh_after_rule_change(state), since);
}

std::string delete_rule(AppState& state, const std::string& id, uint64_t since) {
  with_db(state, [&](store::Connection& c) {
    sqlite::Transaction tx(c, "BEGIN IMMEDIATE");  // the deletion and the marks together
    store::soft_delete_rule(c, id);
    mark_counts_stale(state, c, nullptr);
    tx.commit();
  });
  return answer(state, refresh_after_rule_change(state), since);
}

std::string list_views(AppState& state) {
  return with_db(state, [](store::Connection& c) { return views_json(c); });
}

std::string save_view(AppState& state, View view) {
  view.deleted = false;
  with_db(state, [&](store::Connection& c) {
    // Saved over the view of that id, deleted or not: stamped after it.
    view.updatedAt = store::view_change_stamp(c, view.id);
    store::upsert_view(c, view);
  });
  sync_shared_if_set(state);
  return with_db(state, [](store::Connection& c) { return views_json(c); });
}

std::string delete_view(AppState& state, const std::string& id) {
  with_db(state, [&](store::Connection& c) { store::soft_delete_view(c, id); });
  sync_shared_if_set(state);
  return with_db(state, [](store::Connection& c) { return views_json(c); });
}

std::string set_pref(AppState& state, const std::string& key, const std::string& value) {
  if (key != "sidebar_collapsed") throw Rejection::untouched(kUnknownPrefText);
  with_db(state, [&](store::Connection& c) { store::set_setting(c, "sidebar_collapsed", value); });
  return "null";
}

}  // namespace tallo::app
