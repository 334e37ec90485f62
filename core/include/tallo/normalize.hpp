#pragma once
// Text normalisation, display formats, timestamps and label cleaning.
// All functions are pure (but now_rfc3339), never throw on any input, and
// treat invalid UTF-8 bytes as separators / replacement characters.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "tallo/decimal.hpp"

namespace tallo {

enum class OpKind { Carte, Prelevement, Virement, Pret, Frais, Operation };

// NFKD, marks dropped, full upper case (root locale), every run of characters
// other than ASCII letters/digits turned into one blank, no blank at either end.
std::string normalize_text(std::string_view text);

// "1 234,50 €" (U+202F groups, U+2212 minus, U+0020 before "€"); half to even.
std::string format_amount(const Decimal& value);

// "J", "J+4", "J−2" (U+2212). Exact for every int64 value, INT64_MIN included.
std::string format_day_offset(int64_t days);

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

// Unicode helpers shared by the import and the label cleaning.
bool is_white_space(char32_t c);                       // Unicode White_Space
std::string_view trim_white_space(std::string_view s);  // both ends
std::string_view trim_white_space_start(std::string_view s);
std::string upper_full(std::string_view s);             // full upper case, root locale

// Readable label of a bank operation (card, SEPA and transfer boilerplate removed).
std::string clean_label(std::string_view label);
// Kind of an operation from its normalised label.
OpKind classify_kind(std::string_view label_norm);

}  // namespace tallo
