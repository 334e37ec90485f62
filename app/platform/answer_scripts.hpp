#pragma once
// The texts that carry answers to the page: the envelopes of replies and the
// scripts of THE PROTOCOL (bridge.hpp), made here and sent by the bridge.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tallo/app/dispatch.hpp"

namespace tallo::platform {

// A list larger than this in a text sent by script goes in slices of it.
inline constexpr size_t kSliceBytes = 2 * 1024 * 1024;

// Envelope texts. The answer's characters beyond ASCII are written as JSON
// escapes: the page gets the same values.
std::string ok_envelope(std::string json_text);
std::string err_envelope(std::string_view json_value, app::StoreAfter after);

// The scripts of THE PROTOCOL: the answer of call `id` (the slices of its
// large lists first, then the rest), a part behind it, the end of the parts.
std::vector<std::string> answer_scripts(uint64_t id, std::string json_text);
std::string behind_script(uint64_t id, std::string_view member, size_t from, std::string json_text);
std::string behind_end_script(uint64_t id);

// The pieces the bridge's routing puts together as a call's answer goes: the
// head of call `id`'s answer script, of its member ahead `member`, the script
// of its rejection, and a text cut into such scripts, each handed to
// `sink(script, last)` as soon as made.
std::string answer_head(uint64_t id);
std::string ahead_head(uint64_t id, std::string_view member);
std::string script_rejection(uint64_t id, std::string_view json_value, app::StoreAfter after);
void scripts_in_slices(const std::string& head, std::string_view items_key, std::string_view last_key,
                       std::string json, const std::function<void(std::string, bool)>& sink);

}  // namespace tallo::platform
