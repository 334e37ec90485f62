#pragma once
// New ids of records.
#include <cstdint>
#include <string>
#include <string_view>

namespace tallo::app {

// Prefix, the Unix time in milliseconds, "-" and 8 random characters
// ("r1767225600000-k3j9x2pq"). The time part is strictly increasing within
// the process (a call within the millisecond of the previous one takes the
// next millisecond), so that two ids made here never collide; the random
// part (40 bits of the kernel's CSPRNG) keeps them apart from the ids that
// another workstation makes in the same millisecond, since rules travel
// between workstations by their ids.
std::string new_id(std::string_view prefix);
// The clock new_id reads, in Unix milliseconds; null restores the system
// clock. The test driver fixes it to play workstations that make their ids
// within the same milliseconds.
using IdClock = int64_t (*)();
void set_id_clock(IdClock clock);

}  // namespace tallo::app
