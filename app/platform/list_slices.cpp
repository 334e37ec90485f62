// Taking a JSON object's large lists out of it, a slice of items at a time.
// The text is one our writers made, so valid JSON: the scan only tracks
// strings and nesting.
#include "list_slices.hpp"

namespace tallo::platform {

namespace {

size_t skip_space(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
  return at;
}

// The end of the JSON value that starts at `at`.
size_t value_end(std::string_view text, size_t at) {
  const char first = text[at];
  if (first != '{' && first != '[' && first != '"') {
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
           text[at] != '\n' && text[at] != '\r' && text[at] != '\t')
      ++at;
    return at;
  }
  int depth = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (depth == 0) return i + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// The items of `list` (its text, brackets included) to `sink` in runs of
// about `slice_bytes`, cut between items.
void slice_list(std::string_view list, size_t slice_bytes, std::string_view at, const SliceSink& sink) {
  size_t i = skip_space(list, 1);
  size_t from = i;
  size_t last_end = i;
  while (i < list.size() && list[i] != ']') {
    last_end = value_end(list, i);
    i = skip_space(list, last_end);
    if (i < list.size() && list[i] == ',') i = skip_space(list, i + 1);
    if (last_end - from >= slice_bytes) {
      sink(at, list.substr(from, last_end - from));
      from = i;
    }
  }
  if (last_end > from) sink(at, list.substr(from, last_end - from));
}

std::string lift_from(std::string_view object, size_t slice_bytes, std::string& keys, const SliceSink& sink) {
  std::string rest = "{";
  size_t i = skip_space(object, 1);
  while (i < object.size() && object[i] != '}') {
    // A member: its key, ':', its value.
    const size_t key_end = value_end(object, i);
    const std::string_view key = object.substr(i, key_end - i);
    i = skip_space(object, skip_space(object, key_end) + 1);
    const size_t end = value_end(object, i);
    const std::string_view value = object.substr(i, end - i);
    if (rest.size() > 1) rest += ',';
    rest.append(key);
    rest += ':';
    const size_t keys_before = keys.size();
    if (!keys.empty()) keys += ',';
    keys.append(key);
    if (value.size() > slice_bytes && value.front() == '[') {
      slice_list(value, slice_bytes, "[" + keys + "]", sink);
      rest += "[]";
    } else if (value.size() > slice_bytes && value.front() == '{') {
      rest += lift_from(value, slice_bytes, keys, sink);
    } else {
      rest.append(value);
    }
    keys.resize(keys_before);
    i = skip_space(object, end);
    if (i < object.size() && object[i] == ',') i = skip_space(object, i + 1);
  }
  rest += '}';
  return rest;
}

}  // namespace

std::string lift_large_lists(std::string_view json, size_t slice_bytes, const SliceSink& sink) {
  const size_t start = skip_space(json, 0);
  if (start >= json.size() || json[start] != '{') return std::string(json);
  std::string keys;
  return lift_from(json.substr(start), slice_bytes, keys, sink);
}

}  // namespace tallo::platform
