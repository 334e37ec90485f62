// Taking a JSON object's large lists out of it, a slice of items at a time.
// The text is one our writers made, so valid JSON: the scan only tracks
// strings and nesting.
#include "list_slices.hpp"

#include <algorithm>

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

// The list that starts `text` ('['), scanned once: its items go to `sink` in
// runs of about `slice_bytes`, cut between items, as soon as the list is known
// to be larger than `slice_bytes` (a run that long says so, or else its end),
// so that the first slice leaves before the rest of a list of 50 Mo is even
// read. Gives the list's length, brackets included, and whether it went.
struct ScannedList {
  size_t end;
  bool lifted;
};
ScannedList slice_list(std::string_view text, size_t slice_bytes, std::string_view at, const SliceSink& sink) {
  size_t i = skip_space(text, 1);
  size_t from = i;
  size_t last_end = i;
  bool lifted = false;
  while (i < text.size() && text[i] != ']') {
    last_end = value_end(text, i);
    i = skip_space(text, last_end);
    if (i < text.size() && text[i] == ',') i = skip_space(text, i + 1);
    if (last_end - from >= slice_bytes) {
      sink(at, text.substr(from, last_end - from));
      lifted = true;
      from = i;
    }
  }
  const size_t end = std::min(i + 1, text.size());
  if (!lifted && end <= slice_bytes) return {end, false};
  if (last_end > from) sink(at, text.substr(from, last_end - from));
  return {end, true};
}

// The object that starts `text` ('{'), scanned once: its rest appended to
// `rest`, its large lists (and those of its objects) to `sink`. Gives the
// object's length.
size_t lift_from(std::string_view text, size_t slice_bytes, std::string& keys, const SliceSink& sink,
                 std::string& rest) {
  rest += '{';
  bool first = true;
  size_t i = skip_space(text, 1);
  while (i < text.size() && text[i] != '}') {
    // A member: its key, ':', its value.
    const size_t key_end = value_end(text, i);
    const std::string_view key = text.substr(i, key_end - i);
    i = skip_space(text, skip_space(text, key_end) + 1);
    if (i >= text.size()) break;  // cut short: not a text our writers make
    if (!first) rest += ',';
    first = false;
    rest.append(key);
    rest += ':';
    const size_t keys_before = keys.size();
    if (!keys.empty()) keys += ',';
    keys.append(key);
    size_t end = 0;
    if (text[i] == '[') {
      const ScannedList list = slice_list(text.substr(i), slice_bytes, "[" + keys + "]", sink);
      end = i + list.end;
      rest.append(list.lifted ? std::string_view("[]") : text.substr(i, list.end));
    } else if (text[i] == '{') {
      // A small object holds no large list: it stays as written.
      std::string inner;
      end = i + lift_from(text.substr(i), slice_bytes, keys, sink, inner);
      rest.append(end - i > slice_bytes ? std::string_view(inner) : text.substr(i, end - i));
    } else {
      end = value_end(text, i);
      rest.append(text.substr(i, end - i));
    }
    keys.resize(keys_before);
    i = skip_space(text, end);
    if (i < text.size() && text[i] == ',') i = skip_space(text, i + 1);
  }
  rest += '}';
  return std::min(i + 1, text.size());
}

}  // namespace

std::string lift_large_lists(std::string_view json, size_t slice_bytes, const SliceSink& sink) {
  const size_t start = skip_space(json, 0);
  if (start >= json.size() || json[start] != '{') return std::string(json);
  std::string keys;
  std::string rest;
  lift_from(json.substr(start), slice_bytes, keys, sink, rest);
  return rest;
}

}  // namespace tallo::platform
