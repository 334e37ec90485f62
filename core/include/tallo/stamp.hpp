#pragma once
// The stamps of changes: the current time written as one, their order, and
// the stamp of a change. Never throw on any input.
#include <chrono>
#include <string>
#include <string_view>

namespace tallo {

// Current UTC time, "YYYY-MM-DDTHH:MM:SS.mmmZ" (milliseconds truncated).
std::string now_rfc3339();

// Whether the stamp `a` is strictly earlier than `b`. Two RFC 3339 date-times
// compare as instants, whatever their offsets and fraction digits; a text
// that is not one (a colleague's file may hold anything) comes before every
// valid stamp, so that any real change wins over it; two such texts compare
// byte by byte.
bool stamp_before(std::string_view a, std::string_view b);

// The stamp of a change made here to a record stamped `replaced`: the later
// of now and the first millisecond after `replaced`, in now_rfc3339's form,
// so that the change wins the merge against the copy it replaces even when a
// colleague's clock, or hand, stamped that copy in the future. A `replaced`
// that is no stamp gives now. When the millisecond after `replaced` has no
// four-digit year (the copy stands at the last millisecond of year 9999 or
// beyond), nothing of that form comes after it: the result is then the later
// of "9999-12-31T23:59:59.999Z" and `replaced` itself, which ties with the
// copy, and a tie keeps the local record in the merge.
std::string stamp_after(std::string_view replaced);
std::string stamp_after(std::string_view replaced, std::chrono::sys_time<std::chrono::milliseconds> now);

}  // namespace tallo
