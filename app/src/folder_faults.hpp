#pragma once
// What is wrong with a folder on the way to the data folder, said in French
// with the command that mends it, so that one refusal of the start tells
// the user everything to change before the next one.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tallo/app/setup.hpp"

namespace tallo::app::detail {

// Someone besides the user who may write in a folder, and the command that
// takes that right away: `whom` reads after "retirez le droit d'écriture".
struct Writer {
  std::string whom;
  std::string command;
};

// Everyone but the owner and the group, through the folder's mode.
Writer others_writer(const std::filesystem::path& folder);
// The folder's owning group, through its mode (or its access list's mask).
Writer group_writer(const std::filesystem::path& folder, gid_t group);
// A user or a group named in the folder's access list, whose entry's
// permissions are `perm` (rwx as 4, 2, 1).
Writer listed_user_writer(const std::filesystem::path& folder, uid_t user, uint16_t perm);
Writer listed_group_writer(const std::filesystem::path& folder, gid_t group, uint16_t perm);
// Whoever an access list that cannot be read may let write.
Writer unreadable_list_writer(const std::filesystem::path& folder);

// "le dossier « P » peut être modifié par un autre utilisateur : retirez le
// droit d'écriture " and each writer with its command.
std::string writers_fault(const std::filesystem::path& folder, const std::vector<Writer>& writers);

// "« P » appartient à un autre utilisateur (« owner »)", whose it must be
// instead (the user's, or also the superuser's when `root_may_own`) and the
// command that gives it back.
std::string owner_fault(const std::filesystem::path& path, uid_t owner, bool root_may_own);

// The stop of the start naming every fault, in the order given, on one line.
FatalStop refusal(const std::vector<std::string>& faults);

}  // namespace tallo::app::detail
