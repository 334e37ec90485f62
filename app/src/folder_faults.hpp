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
#include "tallo/other_accounts.hpp"

namespace tallo::app::detail {

// "le dossier « P » peut être modifié par un autre utilisateur : retirez le
// droit d'écriture " and each of `writers` (at least one) with the command
// that takes that right away.
std::string writers_fault(const std::filesystem::path& folder, const store::OtherWriters& writers);

// "« P » appartient à un autre utilisateur (« owner »)", whose it must be
// instead (the user's, or also the superuser's when `root_may_own`) and the
// command that gives it back.
std::string owner_fault(const std::filesystem::path& path, uid_t owner, bool root_may_own);

// The stop of the start naming every fault, in the order given, on one line.
FatalStop refusal(const std::vector<std::string>& faults);

}  // namespace tallo::app::detail
