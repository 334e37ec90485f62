#pragma once
// Helpers shared by the store's sources.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tallo/records.hpp"
#include "tallo/sqlite.hpp"

namespace tallo::store::detail {

// The seeded rule's stamp, of its creation and of its last change alike: the
// same on every workstation, and older than any change a user can make. The
// merge keeps the newer copy of a rule, so a seed stamped with the time its
// database was created would undo a colleague's earlier deletion or edit of
// it as soon as a new workstation joined the shared folder; stamped with this
// one it never wins over what a user did, and two seeds tie as one record.
inline constexpr std::string_view kSeedStamp = "1970-01-01T00:00:00.000Z";

// The rule every new database starts with: loan instalments expect no invoice.
Rule seed_rule();

// Whether `r`, an untouched seed, still carries stamps other than the seed's
// fixed stamp (an older version's), which the restamp and the merge replace.
bool seed_stamp_due(const Rule& r);

// A flag column: INTEGER required, anything but 0 is true.
inline bool read_flag(const sqlite::Statement& row, int col) { return row.column_int64(col) != 0; }

// A row number: INTEGER required, and not negative.
uint64_t read_unsigned(const sqlite::Statement& row, int col);

// Compact JSON array of strings, appended to out.
void write_string_list(std::string& out, const std::vector<std::string>& items);

// A stored date, 1 January 1970 when it does not read.
Date read_stored_date(std::string_view text);

// A database file name as SQLite must see it to take it as a plain file name,
// never as a URI: this SQLite reads every name that begins with "file:" as
// one (vfs, mode, cache parameters...), with or without the open flag.
inline std::string plain_file_name(std::string name) {
  return name.rfind("file:", 0) == 0 ? "./" + name : name;
}

// The id that follows `id` when it is taken: the same prefix, the number
// after it plus one ("s1767225600000" -> "s1767225600001").
std::string next_id(std::string_view id);

// Runs `try_insert(id)` with `id`, then with each following id, until one
// inserts (true); gives that id. Every attempt is one atomic statement or
// runs inside the caller's transaction, so a taken id is never overwritten.
template <class TryInsert>
std::string insert_under_free_id(std::string id, TryInsert try_insert) {
  while (!try_insert(id)) id = next_id(id);
  return id;
}

// The folder at `path` (from the current folder when it is relative), reached
// one name at a time without following any symbolic link but the user's or
// root's met before any folder that another account may change; ".." is the
// parent of the folder reached so far. A descriptor open for reading, or
// O_PATH when the folder may be entered but not listed; -1 with errno set
// when a name is missing, is no folder or cannot be opened. CoreError::Io
// naming `path` when it passes through /proc or more than 40 links are on the
// way, naming the link for a link of another account or one met below such a
// folder (and the folder).
int open_folder_through_own_links(const std::string& path);

}  // namespace tallo::store::detail
