#pragma once
// A JSON object's large lists taken out of it, to be sent a slice at a time:
// the window hands the page thirty scripts of 2 Mo three times as fast as one
// of 60 Mo, and the page reads each slice while the next is on its way.
#include <functional>
#include <string>
#include <string_view>

namespace tallo::platform {

// A slice of a list taken out: where the list stands (the JSON list of the
// keys that lead to it from the root) and a run of its items, the text
// between '[' and ']'.
using SliceSink = std::function<void(std::string_view at, std::string_view items)>;

// `json` (a JSON object as our writers make it) with every list of more than
// `slice_bytes` that stands in it through objects only left empty. Those
// lists go to `sink` as the scan meets them, in the order of the text, cut
// between items into slices of about `slice_bytes` (one item may make a
// slice larger). Anything but an object is answered as it is.
std::string lift_large_lists(std::string_view json, size_t slice_bytes, const SliceSink& sink);

}  // namespace tallo::platform
