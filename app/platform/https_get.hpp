#pragma once
// One HTTPS GET of the updater's: its body handed over piece by piece, within
// the time-outs and the size cap of the updater's settings.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "updater.hpp"

namespace tallo::platform {

// Whether `url` speaks https (its scheme in any case).
bool is_https(std::string_view url);

// Takes each piece of a body; answers false to stop the transfer (the cap
// was passed, or writing failed).
using GetSink = std::function<bool(const char*, std::size_t)>;

// How a GET ended: its whole body taken, its declared length above the cap,
// cancelled through the flag, or any other failure (a refusal of the sink
// included), described in `detail` with curl's own words.
enum class GetEnd { Done, TooLarge, Cancelled, Failed };

GetEnd https_get(const UpdaterConfig& config, const std::string& url, long total_timeout_s, std::size_t cap,
                 const GetSink& sink, const std::atomic<bool>* cancelled, std::string& detail);

}  // namespace tallo::platform
