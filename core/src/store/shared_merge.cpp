// Shared records: the snapshot of the local ones, the merge of two
// documents, and the merged records the database does not hold yet written
// into it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/store_internal.hpp"
#include "tallo/shared_folder.hpp"
#include "tallo/stamp.hpp"
#include "tallo/store.hpp"

namespace tallo {

SharedData shared_snapshot(store::Connection& conn) {
  SharedData d;
  d.version = 1;
  d.updatedAt = now_rfc3339();
  d.rules = store::load_rules(conn, true);
  d.views = store::load_views(conn, true);
  d.profiles = store::load_profiles(conn, true);
  return d;
}

namespace {

// Whether the copy `r` replaces `kept`, the copy of the same key kept so far.
// Stamps compare as instants, never as raw text: a shared record stamped "~"
// would else beat every real change, a deletion included, forever. At the
// same instant (a stamp at the last writable millisecond ties with the
// deletion stamped after it) the order still decides without regard to which
// copy came first, so that every workstation keeps the same one whatever the
// order of the syncs: a deletion wins over a live copy, and between two live
// copies, or two deletions, the greater JSON text.
template <class T>
bool replaces(const T& kept, const T& r) {
  if (stamp_before(kept.updatedAt, r.updatedAt)) return true;
  if (stamp_before(r.updatedAt, kept.updatedAt)) return false;
  if (kept.deleted != r.deleted) return r.deleted;
  if (kept == r) return false;
  std::string kept_text, r_text;
  write_json(kept_text, kept);
  write_json(r_text, r);
  return kept_text < r_text;
}

// One pass over local then remote: the first copy of a key keeps its place
// in the list, and holds the copy that wins among all of them. The remote
// records belong to the merge: a winner among them is moved into the result,
// and so is a remote copy equal to the local winner, so that two lists in
// step (the usual case) cost no copy of their texts.
template <class T, class KeyOf>
std::vector<T> merge_list(const std::vector<T>& local, std::vector<T>& remote, KeyOf key_of) {
  struct Slot {
    const T* winner;
    T* movable;  // a remote record equal to the winner, or none
  };
  std::vector<Slot> slots;
  slots.reserve(local.size() + remote.size());
  {
    // The map's keys view the input records, which stay in place until the
    // map is gone.
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(local.size() + remote.size());
    auto visit = [&](const T& r, T* movable) {
      auto [it, inserted] = index.try_emplace(key_of(r), slots.size());
      if (inserted) {
        slots.push_back({&r, movable});
        return;
      }
      Slot& slot = slots[it->second];
      if (replaces(*slot.winner, r))
        slot = {&r, movable};
      else if (movable && !slot.movable && *slot.winner == r)
        slot.movable = movable;
    };
    for (const T& r : local) visit(r, nullptr);
    for (T& r : remote) visit(r, &r);
  }
  std::vector<T> out;
  out.reserve(slots.size());
  for (const Slot& slot : slots) {
    if (slot.movable)
      out.push_back(std::move(*slot.movable));
    else
      out.push_back(*slot.winner);
  }
  return out;
}

template <class T>
bool contains(const T& record, const std::vector<T>& list) {
  for (const T& r : list)
    if (r == record) return true;
  return false;
}

// Whether the database, holding `local`, already holds `merged` as its upsert
// would store it. A rule's upsert keeps the stored creation time: a merged
// copy that differs in that alone changes nothing, and writing it would count
// it received at every sync. So does an untouched seed that the database
// still holds with an older version's stamps: it holds the seed as the merge
// read it, with the fixed stamp, which the next free start writes.
bool holds(const Rule& local, const Rule& merged) {
  const std::string_view stamp = store::untouched_seed(local) ? store::detail::kSeedStamp : local.updatedAt;
  return local.id == merged.id && local.kind == merged.kind && local.pattern == merged.pattern &&
         local.supplier == merged.supplier && stamp == merged.updatedAt && local.deleted == merged.deleted;
}
bool holds(const View& local, const View& merged) { return local == merged; }
bool holds(const Profile& local, const Profile& merged) { return local == merged; }

// The merged records that the local list does not hold, in merged order, so
// that lists of 200 000 records cost one pass, not a scan of the local list
// per merged record. A merge keeps the local records in their places, ahead
// of the new ones: when each local key stands in its place in the merged
// list (which holds one record per key), the local keys are distinct too, so
// a merged record is held exactly when the local record in its place holds
// it. Otherwise the local records are indexed by key (a record held has the
// same key).
template <class T, class KeyOf>
std::vector<const T*> news(const std::vector<T>& local, const std::vector<T>& merged, KeyOf key_of) {
  std::vector<const T*> out;
  const bool in_place = merged.size() >= local.size() &&
                        std::equal(local.begin(), local.end(), merged.begin(),
                                   [&](const T& a, const T& b) { return key_of(a) == key_of(b); });
  if (in_place) {
    for (size_t i = 0; i < merged.size(); ++i)
      if (i >= local.size() || !holds(local[i], merged[i])) out.push_back(&merged[i]);
    return out;
  }
  std::unordered_multimap<std::string_view, const T*> index;
  index.reserve(local.size());
  for (const T& r : local) index.emplace(key_of(r), &r);
  for (const T& r : merged) {
    auto [first, last] = index.equal_range(key_of(r));
    if (std::none_of(first, last, [&](const auto& entry) { return holds(*entry.second, r); })) out.push_back(&r);
  }
  return out;
}

// An untouched seed that an older version stamped, read with the seed's
// fixed stamp; any other rule as it is.
void take_seed_stamp(Rule& r) {
  if (store::detail::seed_stamp_due(r)) r.createdAt = r.updatedAt = std::string(store::detail::kSeedStamp);
}

// The rules of `rules` as the merge reads them: `rules` itself when no seed
// needs the fixed stamp (the usual case, at no cost); else a copy of them,
// made in `copy`.
const std::vector<Rule>& with_seed_stamp(const std::vector<Rule>& rules, std::vector<Rule>& copy) {
  if (std::none_of(rules.begin(), rules.end(), store::detail::seed_stamp_due)) return rules;
  copy = rules;
  std::for_each(copy.begin(), copy.end(), take_seed_stamp);
  return copy;
}

std::string_view rule_key(const Rule& r) { return r.id; }
std::string_view view_key(const View& v) { return v.id; }
std::string_view profile_key(const Profile& p) { return p.fingerprint; }

}  // namespace

SharedData merge_shared(const SharedData& local, SharedData remote) {
  // An untouched seed may carry an older version's stamps on either side: a
  // colleague's as their version published it, ours until a start finds the
  // database free to restamp it. Both are read with the seed's fixed stamp,
  // so that they tie and lose to any change a user made, a deletion included,
  // whether or not a restamp has run yet.
  std::for_each(remote.rules.begin(), remote.rules.end(), take_seed_stamp);
  std::vector<Rule> local_rules;
  const std::vector<Rule>& ours = with_seed_stamp(local.rules, local_rules);
  SharedData m;
  m.version = 1;
  m.updatedAt = now_rfc3339();
  m.rules = merge_list(ours, remote.rules, rule_key);
  m.views = merge_list(local.views, remote.views, view_key);
  m.profiles = merge_list(local.profiles, remote.profiles, profile_key);
  return m;
}

bool contains_rule(const Rule& rule, const std::vector<Rule>& list) { return contains(rule, list); }
bool contains_view(const View& view, const std::vector<View>& list) { return contains(view, list); }
bool contains_profile(const Profile& profile, const std::vector<Profile>& list) { return contains(profile, list); }

uint64_t apply_shared_data(store::Connection& conn, const SharedData& local, const SharedData& merged) {
  // Found first: a sync that brings nothing takes no write lock.
  const std::vector<const Rule*> rules = news(local.rules, merged.rules, rule_key);
  const std::vector<const View*> views = news(local.views, merged.views, view_key);
  const std::vector<const Profile*> profiles = news(local.profiles, merged.profiles, profile_key);
  const uint64_t received = rules.size() + views.size() + profiles.size();
  if (received == 0) return 0;
  // One transaction: all or nothing (a crash or a failing record leaves the
  // database as it was), and one write to the disk instead of one a record.
  // The sessions' counts are marked stale in it, so that what was received
  // is never stored without them, whatever becomes of the rest of the sync.
  sqlite::Transaction tx(conn, "BEGIN IMMEDIATE");
  store::upsert_rules(conn, rules);
  store::upsert_views(conn, views);
  store::upsert_profiles(conn, profiles);
  store::mark_session_counts_stale(conn, nullptr);
  tx.commit();
  return received;
}

}  // namespace tallo
