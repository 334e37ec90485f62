// The stamps of changes: the current time written as one, the order of the
// updatedAt stamps of shared records, and the stamp of a change.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tallo/stamp.hpp"

namespace tallo {
namespace {

// An instant: whole seconds since the epoch, UTC, and the fraction's digits
// without trailing zeros, so that comparing the digit texts (a prefix being
// the smaller) compares the fractions exactly, however many digits they have.
struct Instant {
  int64_t seconds = 0;
  std::string_view fraction;

  bool operator<(const Instant& o) const {
    return seconds != o.seconds ? seconds < o.seconds : fraction < o.fraction;
  }
};

// `n` decimal digits at `at`, or none.
std::optional<int> digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool is(std::string_view s, size_t at, char c) { return at < s.size() && s[at] == c; }
bool is_either(std::string_view s, size_t at, char upper, char lower) { return is(s, at, upper) || is(s, at, lower); }

// date-time of RFC 3339, section 5.6: "YYYY-MM-DDTHH:MM:SS", an optional
// fraction, then "Z" or "+HH:MM" / "-HH:MM"; "T" and "Z" in either case. A
// leap second (":60") counts as the first second of the next minute.
std::optional<Instant> parse_instant(std::string_view s) {
  using namespace std::chrono;
  const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se || !is(s, 4, '-') || !is(s, 7, '-') || !is_either(s, 10, 'T', 't') ||
      !is(s, 13, ':') || !is(s, 16, ':'))
    return std::nullopt;
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  if (!date.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;

  Instant out;
  size_t at = 19;
  if (is(s, at, '.')) {
    const size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return std::nullopt;
    out.fraction = s.substr(start, at - start);
    while (!out.fraction.empty() && out.fraction.back() == '0') out.fraction.remove_suffix(1);
  }
  int64_t offset_minutes = 0;
  if (is_either(s, at, 'Z', 'z')) {
    ++at;
  } else if (is(s, at, '+') || is(s, at, '-')) {
    const auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
    if (!oh || !om || !is(s, at + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (s[at] == '-' ? -1 : 1) * (*oh * 60 + *om);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const int64_t days_since_epoch = sys_days(date).time_since_epoch().count();
  out.seconds = days_since_epoch * 86400 + *h * 3600 + *mi * 60 + *se - offset_minutes * 60;
  return out;
}

// `v` in decimal, its digits zero-padded to `width` after the sign.
void append_padded(std::string& out, int64_t v, int width) {
  char buf[24];
  const bool neg = v < 0;
  const uint64_t mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mag);
  (void)ec;
  if (neg) out += '-';
  for (int pad = width - static_cast<int>(end - buf); pad > 0; --pad) out += '0';
  out.append(buf, end);
}

// An instant as now_rfc3339 writes it: "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string rfc3339_text(std::chrono::sys_time<std::chrono::milliseconds> t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> tod{t - day};
  std::string out;
  out.reserve(24);
  append_padded(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  append_padded(out, tod.hours().count(), 2);
  out += ':';
  append_padded(out, tod.minutes().count(), 2);
  out += ':';
  append_padded(out, tod.seconds().count(), 2);
  out += '.';
  append_padded(out, tod.subseconds().count(), 3);
  out += 'Z';
  return out;
}

// The last instant that now_rfc3339's form can write: 9999-12-31T23:59:59.999Z.
constexpr std::chrono::sys_time<std::chrono::milliseconds> kLastWritable =
    std::chrono::sys_days(std::chrono::year(9999) / 12 / 31) + std::chrono::days(1) - std::chrono::milliseconds(1);

}  // namespace

std::string now_rfc3339() {
  using namespace std::chrono;
  return rfc3339_text(floor<milliseconds>(system_clock::now()));
}

std::string stamp_after(std::string_view replaced) {
  using namespace std::chrono;
  return stamp_after(replaced, floor<milliseconds>(system_clock::now()));
}

std::string stamp_after(std::string_view replaced, std::chrono::sys_time<std::chrono::milliseconds> now) {
  using namespace std::chrono;
  const std::optional<Instant> r = parse_instant(replaced);
  if (!r) return rfc3339_text(now);
  // The whole milliseconds of `replaced`, plus one: the first millisecond
  // strictly after it, however many fraction digits it has.
  int64_t millis = 0;
  for (size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < r->fraction.size() ? r->fraction[i] - '0' : 0);
  const sys_time<milliseconds> next{milliseconds(r->seconds * 1000 + millis + 1)};
  if (next > kLastWritable) {
    const std::string last = rfc3339_text(kLastWritable);
    return stamp_before(last, replaced) ? std::string(replaced) : last;
  }
  return rfc3339_text(std::max(now, next));
}

bool stamp_before(std::string_view a, std::string_view b) {
  const std::optional<Instant> ia = parse_instant(a), ib = parse_instant(b);
  if (ia && ib) return *ia < *ib;
  if (ia || ib) return !ia;
  return a < b;
}

}  // namespace tallo
