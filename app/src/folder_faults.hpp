#pragma once
// What is wrong with a folder on the way to the data folder, or with an
// entry in it, said in French with the command that mends it where the user
// may run one that touches that folder alone, so that one refusal of the
// start tells the user everything to change before the next one.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tallo/app/setup.hpp"
#include "tallo/other_accounts.hpp"

namespace tallo::app::detail {

// "le dossier « P » peut être modifié par un autre utilisateur : " and,
// when `st` (the folder's) says it is the user's, "retirez le droit
// d'écriture " to each of `writers` (at least one) with the command that
// takes that right away; else who may write, whose the folder is and where
// to turn instead.
std::string writers_fault(const std::filesystem::path& folder, const struct stat& st,
                          const store::OtherWriters& writers);

// "« P » appartient à un autre utilisateur (« owner »)", whose it must be
// instead (the user's, or also the superuser's when `root_may_own`), and to
// choose another place for the data or to turn to its owner.
std::string owner_fault(const std::filesystem::path& path, uid_t owner, bool root_may_own);

// "impossible de créer le dossier « P » : " and why (`err`), and, when the
// folder above it is the account `above_owner`'s, whose that folder is and
// where to turn.
std::string uncreatable_fault(const std::filesystem::path& folder, int err, std::optional<uid_t> above_owner);

// The data folder `path` was put in another's place while it was checked.
std::string changed_fault(const std::filesystem::path& path);

// The entry `path` of the user's own data folder, that `st` describes and
// another account owns: a link is the user's to remove, anything else is
// said as owner_fault says it.
std::string entry_owner_fault(const std::filesystem::path& path, const struct stat& st);

// The user's link `path` that leads to `target_st`, something of another
// account's.
std::string leads_to_theirs_fault(const std::filesystem::path& path, const struct stat& target_st);

// What lies where a folder must be is not one; `through_link` when `path`
// is a link that leads to it.
std::string not_a_folder_fault(const std::filesystem::path& path, bool through_link);

// The stop of the start naming every fault, in the order given, on one line.
FatalStop refusal(const std::vector<std::string>& faults);

}  // namespace tallo::app::detail
