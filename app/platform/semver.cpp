// Semantic versions, read and ordered by their precedence: the updater
// installs a release only when its version comes after the running one.
#include "semver.hpp"

namespace tallo::platform {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
             std::string_view::npos;
}

bool is_numeric_identifier(std::string_view s) { return is_digits(s) && (s.size() == 1 || s[0] != '0'); }

// Keeps empty parts, so "a..b" gives three and "" gives one; the callers' checks then refuse the
// empty ones.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

std::optional<uint64_t> read_number(std::string_view s) {
  // Nineteen digits stay below 2^64, so the sum below cannot overflow; longer numbers are refused.
  if (!is_numeric_identifier(s) || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata is cut off first because it may hold a '-': in "1.0.0+a-b" that dash starts no
  // pre-release.
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split_dots(text.substr(plus + 1))) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer v;
  // Only the first dash separates: "1.0.0-a-b" has the single identifier "a-b".
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split_dots(text.substr(dash + 1))) {
      // "01" is refused but "0a" passes. compare_semver relies on this when it orders numeric
      // identifiers by length.
      if (!is_identifier(id) || (is_digits(id) && !is_numeric_identifier(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = read_number(core[0]), minor = read_number(core[1]), patch = read_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// The first difference decides, from major down to the pre-release identifiers.
int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  // Walks the shared identifiers only; a difference in list length counts after the loop.
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn != yn) return xn ? -1 : 1;  // numeric identifiers come first
    // Numeric identifiers have no leading zeros: the longer one is larger.
    if (xn && x.size() != y.size()) return cmp(x.size(), y.size());
    // Numeric identifiers reaching this line have equal length, so text order is number order.
    // Others compare by character code, which puts "Beta" before "alpha".
    if (int c = x.compare(y)) return c < 0 ? -1 : 1;
  }
  // With all shared identifiers equal, the shorter list comes first: "1.0.0-alpha" precedes
  // "1.0.0-alpha.1".
  return cmp(a.pre.size(), b.pre.size());
}

}  // namespace tallo::platform
