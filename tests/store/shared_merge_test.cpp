// Merging the shared records: every key once, the winning copy of each,
// whatever the order; applying what a colleague published.
#include <algorithm>
#include <map>
#include <random>

#include "store/shared_support.hpp"
#include "tallo/stamp.hpp"

namespace tallo::store_test {
namespace {

template <class T>
std::string key_of(const T& r) {
  if constexpr (std::is_same_v<T, Profile>)
    return r.fingerprint;
  else
    return r.id;
}

template <class T>
std::string json_of(const T& r) {
  std::string out;
  write_json(out, r);
  return out;
}

// Whether the copy `a` loses to `b`: the earlier instant; at the same
// instant the live copy against a deletion, then the smaller JSON text.
template <class T>
bool loses_to(const T& a, const T& b) {
  if (stamp_before(a.updatedAt, b.updatedAt) || stamp_before(b.updatedAt, a.updatedAt))
    return stamp_before(a.updatedAt, b.updatedAt);
  if (a.deleted != b.deleted) return b.deleted;
  return json_of(a) < json_of(b);
}

// Checks one merged list against its inputs: keys once, in first-seen order,
// each the copy that wins among all copies of its key, whichever came first.
template <class T>
void check_merged(const std::vector<T>& local, const std::vector<T>& remote, const std::vector<T>& merged) {
  std::vector<const T*> all;
  for (const T& r : local) all.push_back(&r);
  for (const T& r : remote) all.push_back(&r);
  std::vector<std::string> order;
  std::map<std::string, const T*> best;
  for (const T* r : all) {
    auto [it, inserted] = best.try_emplace(key_of(*r), r);
    if (inserted)
      order.push_back(key_of(*r));
    else if (loses_to(*it->second, *r))
      it->second = r;
  }
  ASSERT_EQ(merged.size(), order.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(key_of(merged[i]), order[i]);
    EXPECT_TRUE(merged[i] == *best[order[i]]) << order[i];
  }
}

// The same records per key, whatever the order of the lists.
template <class T>
void check_same_records(std::vector<T> a, std::vector<T> b) {
  auto by_key = [](const T& x, const T& y) { return key_of(x) < key_of(y); };
  std::sort(a.begin(), a.end(), by_key);
  std::sort(b.begin(), b.end(), by_key);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(json_of(a[i]), json_of(b[i])) << key_of(a[i]);
}

struct RandomData {
  std::mt19937 rng;
  const std::vector<std::string> stamps = {"2026-10-01T00:00:00.000Z", "2026-10-01T00:00:00.001Z",
                                           "2026-10-02T08:00:00.000Z", "2026-10-02T08:00:00.000",
                                           "2026-11-01T00:00:00.000Z", "2026-10-02T10:00:00+02:00",
                                           "2026-10-02T08:00:00.0005Z", "~", ""};
  std::string stamp() { return stamps[rng() % stamps.size()]; }
  std::string id(const char* prefix) { return prefix + std::to_string(rng() % 8); }

  SharedData make(bool unique_keys) {
    SharedData d;
    std::set<std::string> seen;
    size_t n = rng() % 10;
    for (size_t i = 0; i < n; ++i) {
      Rule r = make_rule(id("r"), stamp(), "P" + std::to_string(rng() % 3), rng() % 4 == 0);
      r.createdAt = stamp();
      if (!unique_keys || seen.insert(r.id).second) d.rules.push_back(r);
    }
    n = rng() % 6;
    for (size_t i = 0; i < n; ++i) {
      View v = make_view(id("v"), stamp(), "V" + std::to_string(rng() % 3), rng() % 4 == 0);
      if (rng() % 2) v.sort = json::parse_value("[1.0]");
      if (!unique_keys || seen.insert(v.id).second) d.views.push_back(v);
    }
    n = rng() % 6;
    for (size_t i = 0; i < n; ++i) {
      Profile p = make_profile(id("fp"), stamp(), rng() % 4 == 0);
      if (rng() % 2) p.mapping = json::parse_value("{\"date\":1}");
      if (!unique_keys || seen.insert(p.fingerprint).second) d.profiles.push_back(p);
    }
    return d;
  }
};

TEST(MergeShared, RandomRecordSets) {
  RandomData gen{std::mt19937(20261031)};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    SharedData local = gen.make(false), remote = gen.make(false);
    SharedData merged = merge_shared(local, remote);
    EXPECT_EQ(merged.version, 1u);
    EXPECT_EQ(merged.updatedAt.size(), 24u);
    check_merged(local.rules, remote.rules, merged.rules);
    check_merged(local.views, remote.views, merged.views);
    check_merged(local.profiles, remote.profiles, merged.profiles);
    // Merged the other way round, the same copy of each record wins.
    SharedData swapped = merge_shared(remote, local);
    check_same_records(merged.rules, swapped.rules);
    check_same_records(merged.views, swapped.views);
    check_same_records(merged.profiles, swapped.profiles);
  }
}

// Whether `list` holds `rule` as the database stores it: its upsert keeps the
// stored creation time, so a copy that differs in that alone is held.
bool held_as_stored(const Rule& rule, const std::vector<Rule>& list) {
  Rule same = rule;
  return std::any_of(list.begin(), list.end(), [&](const Rule& r) {
    same.createdAt = r.createdAt;
    return r == same;
  });
}

TEST(MergeShared, ApplyWritesTheNewsOnceAndASecondApplyWritesNothing) {
  RandomData gen{std::mt19937(7)};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    store::Connection conn = store::open_database(dir / "tallo.db");
    conn.exec("PRAGMA synchronous = OFF");  // speed only: no crash is simulated here
    SharedData seed = gen.make(true);
    for (const Rule& r : seed.rules) store::upsert_rule(conn, r);
    for (const View& v : seed.views) store::upsert_view(conn, v);
    for (const Profile& p : seed.profiles) store::upsert_profile(conn, p);
    SharedData remote = gen.make(false);

    SharedData local = shared_snapshot(conn);
    SharedData merged = merge_shared(local, remote);
    uint64_t expected = 0;
    for (const Rule& r : merged.rules) expected += held_as_stored(r, local.rules) ? 0 : 1;
    for (const View& v : merged.views) expected += contains_view(v, local.views) ? 0 : 1;
    for (const Profile& p : merged.profiles) expected += contains_profile(p, local.profiles) ? 0 : 1;
    EXPECT_EQ(apply_shared_data(conn, local, merged), expected);

    // Every merged record is now held, with the stored creation time kept.
    SharedData after = shared_snapshot(conn);
    for (const Rule& r : merged.rules) {
      auto it = std::find_if(after.rules.begin(), after.rules.end(), [&](const Rule& x) { return x.id == r.id; });
      ASSERT_NE(it, after.rules.end());
      EXPECT_EQ(it->updatedAt, r.updatedAt);
      EXPECT_EQ(it->pattern, r.pattern);
    }
    SharedData again = merge_shared(after, remote);
    EXPECT_EQ(apply_shared_data(conn, after, again), 0u);

    // A local list that repeats keys (no database gives one) counts the same.
    SharedData repeats = gen.make(false);
    SharedData merged_repeats = merge_shared(repeats, remote);
    expected = 0;
    for (const Rule& r : merged_repeats.rules) expected += held_as_stored(r, repeats.rules) ? 0 : 1;
    for (const View& v : merged_repeats.views) expected += contains_view(v, repeats.views) ? 0 : 1;
    for (const Profile& p : merged_repeats.profiles) expected += contains_profile(p, repeats.profiles) ? 0 : 1;
    EXPECT_EQ(apply_shared_data(conn, repeats, merged_repeats), expected);
  }
}

TEST(MergeShared, EdgeCases) {
  SharedData local, remote;
  local.rules = {make_rule("r1", "2026-10-01T00:00:00.000Z", "LOCAL")};
  remote.rules = {make_rule("r1", "2026-10-01T00:00:00.000Z", "REMOTE"), make_rule("r2", "a", "first"),
                  make_rule("r2", "a", "second"), make_rule("r2", "b", "third")};
  local.views = {make_view("v0", "x"), make_view("v1", "2026-10-01T00:00:00.000Z")};
  remote.views = {make_view("v1", "2026-10-02T00:00:00.000Z", "newer", true)};
  SharedData m = merge_shared(local, remote);
  ASSERT_EQ(m.rules.size(), 2u);
  EXPECT_EQ(m.rules[0].pattern, "REMOTE");  // equal stamps: the greater text, whichever side
  EXPECT_EQ(m.rules[1].pattern, "third");
  ASSERT_EQ(m.views.size(), 2u);
  EXPECT_EQ(m.views[1].name, "newer");  // in the local view's place
  EXPECT_TRUE(m.views[1].deleted);
  EXPECT_FALSE(contains_rule(local.rules[0], {}));
  SharedData none = merge_shared(SharedData{}, SharedData{});
  EXPECT_TRUE(none.rules.empty() && none.views.empty() && none.profiles.empty());
}

// The seeded loan rule as an older version left it, on either side: stamped
// with the time its database was made, or with a second stamp its merge took
// from a colleague's such seed. No command changes a stored rule's content,
// so either is still the untouched seed: it ties with the seed of every
// workstation and loses to what a user did, however recent its stamps, and
// whether or not this workstation's start has restamped it yet.
TEST(MergeShared, AnOlderVersionsUntouchedSeedNeverBeatsAUsersChange) {
  const auto loan = [](std::string created, std::string updated, std::string pattern, bool deleted) {
    Rule r = make_rule("r-pret", std::move(created), std::move(pattern), deleted);
    r.kind = RuleKind::None;
    r.supplier = "";
    r.updatedAt = std::move(updated);
    return r;
  };
  const std::string seed = "1970-01-01T00:00:00.000Z";
  const std::string jan = "2026-01-01T09:00:00.000Z", march = "2026-03-01T09:00:00.000Z";
  const std::string june = "2026-06-01T09:00:00.000Z", later = "2026-11-20T08:00:00.000Z";
  const Rule fixed = loan(seed, seed, "ECHEANCE PRET", false);
  struct Case {
    const char* what;
    Rule local;
    Rule remote;
    Rule merged;
  } cases[] = {
      {"deleted here", loan(seed, "2026-10-01T00:00:00.000Z", "ECHEANCE PRET", true),
       loan(later, later, "ECHEANCE PRET", false), loan(seed, "2026-10-01T00:00:00.000Z", "ECHEANCE PRET", true)},
      {"edited here", loan(seed, "2026-10-01T00:00:00.000Z", "ECHEANCE PRET IMMO", false),
       loan(later, later, "ECHEANCE PRET", false), loan(seed, "2026-10-01T00:00:00.000Z", "ECHEANCE PRET IMMO", false)},
      {"untouched here", fixed, loan(later, later, "ECHEANCE PRET", false), fixed},
      {"edited there", fixed, loan(later, later, "ECHEANCE EMPRUNT", false), loan(later, later, "ECHEANCE EMPRUNT", false)},
      {"received a seed there, two stamps", fixed, loan(jan, later, "ECHEANCE PRET", false), fixed},
      {"deleted there", fixed, loan(later, later, "ECHEANCE PRET", true), loan(later, later, "ECHEANCE PRET", true)},
      // Ours as an older version left it, its restamp left to the next start.
      {"ours one stamp, deleted there before", loan(june, june, "ECHEANCE PRET", false),
       loan(jan, march, "ECHEANCE PRET", true), loan(jan, march, "ECHEANCE PRET", true)},
      {"ours two stamps, deleted there before", loan(jan, june, "ECHEANCE PRET", false),
       loan(jan, march, "ECHEANCE PRET", true), loan(jan, march, "ECHEANCE PRET", true)},
      {"ours one stamp, edited there before", loan(june, june, "ECHEANCE PRET", false),
       loan(jan, march, "ECHEANCE EMPRUNT", false), loan(jan, march, "ECHEANCE EMPRUNT", false)},
      {"ours one stamp, theirs too", loan(june, june, "ECHEANCE PRET", false),
       loan(later, later, "ECHEANCE PRET", false), fixed},
      {"ours one stamp, theirs restamped", loan(june, june, "ECHEANCE PRET", false), fixed, fixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedData local, remote;
    local.rules = {c.local};
    remote.rules = {c.remote};
    const SharedData m = merge_shared(local, remote);
    ASSERT_EQ(m.rules.size(), 1u);
    EXPECT_EQ(json_of(m.rules[0]), json_of(c.merged));
    // The other workstation keeps the same copy.
    EXPECT_EQ(json_of(merge_shared(remote, local).rules.at(0)), json_of(c.merged));
  }
}

// Ours, not yet restamped, is held as the merge reads it: a sync that brings
// nothing writes nothing (nor counts it received), and one that brings an
// earlier deletion writes that.
TEST(MergeShared, AnUntouchedSeedNotYetRestampedIsHeldAsTheSeed) {
  TempDir dir;
  store::Connection conn = store::open_database(dir / "tallo.db");
  conn.exec("UPDATE rules SET created_at = '2026-06-01T09:00:00.000Z', updated_at = '2026-06-01T09:00:00.000Z'");
  const SharedData local = shared_snapshot(conn);
  EXPECT_EQ(apply_shared_data(conn, local, merge_shared(local, SharedData{})), 0u);
  EXPECT_EQ(query_text(conn, "SELECT updated_at || ' ' || deleted FROM rules"), "2026-06-01T09:00:00.000Z 0");

  SharedData remote;
  remote.rules = {make_rule("r-pret", "2026-01-01T09:00:00.000Z", "ECHEANCE PRET", true)};
  remote.rules[0].kind = RuleKind::None;
  remote.rules[0].updatedAt = "2026-03-01T09:00:00.000Z";
  EXPECT_EQ(apply_shared_data(conn, local, merge_shared(local, remote)), 1u);
  EXPECT_TRUE(store::load_rules(conn, false).empty());
}

// Which copy of one rule the merge keeps, by the stamps of the local and the
// remote copy.
TEST(MergeShared, StampsCompareAsInstants) {
  struct Case {
    const char* local;
    const char* remote;
    bool remote_wins;
  } cases[] = {
      {"2026-10-01T10:00:00.000Z", "~", false},
      {"~", "2026-10-01T10:00:00.000Z", true},
      {"2026-10-01T10:00:00.000Z", "", false},
      {"", "2026-10-01T10:00:00.000Z", true},
      {"2026-10-01T10:00:00.000Z", "2026-10-02", false},
      {"2026-10-02", "2026-10-01T10:00:00.000Z", true},
      {"2026-10-01T10:00:00.000Z", "2026-10-02T10:00:00", false},
      // Between two texts that are no stamp, byte order as before.
      {"~", "", false},
      {"", "~", true},
      // Other offsets and fractions: the instant decides, not the text.
      {"2026-10-01T11:00:00.500Z", "2026-10-01T12:00:00+02:00", false},
      {"2026-10-01T12:00:00+02:00", "2026-10-01T11:00:00.500Z", true},
      {"2026-10-01T10:00:00.5Z", "2026-10-01T10:00:00.499999Z", false},
      {"2026-10-01T10:00:00.499999Z", "2026-10-01T10:00:00.5Z", true},
      // The same instant (two equal texts that are no stamp too): the remote
      // copies, for the greater text "REMOTE" and the deleted profile.
      {"2026-10-01T10:00:00.000Z", "2026-10-01T09:00:00-01:00", true},
      {"2026-10-01T10:00:00Z", "2026-10-01T10:00:00.000Z", true},
      {"~", "~", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " / " + c.remote);
    SharedData local, remote;
    local.rules = {make_rule("r1", c.local, "LOCAL")};
    remote.rules = {make_rule("r1", c.remote, "REMOTE")};
    local.views = {make_view("v1", c.local, "LOCAL")};
    remote.views = {make_view("v1", c.remote, "REMOTE")};
    local.profiles = {make_profile("fp", c.local)};
    remote.profiles = {make_profile("fp", c.remote, true)};
    const SharedData m = merge_shared(local, remote);
    ASSERT_EQ(m.rules.size(), 1u);
    EXPECT_EQ(m.rules[0], c.remote_wins ? remote.rules[0] : local.rules[0]);
    EXPECT_EQ(m.views[0], c.remote_wins ? remote.views[0] : local.views[0]);
    EXPECT_EQ(m.profiles[0].deleted, c.remote_wins);
  }
}

}  // namespace
}  // namespace tallo::store_test
