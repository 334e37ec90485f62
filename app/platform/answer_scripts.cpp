// The texts that carry answers to the page: envelopes of replies, and the
// scripts of an answer, its slices and its parts behind (THE PROTOCOL in
// bridge.hpp says what each holds and in which order they go).
#include "answer_scripts.hpp"
#include "list_slices.hpp"

#include <cstring>

#include "tallo/json.hpp"

namespace tallo::platform {

namespace {

// A character of a JSON text beyond ASCII: where it stands, its length in
// bytes, its code point. Such characters stand only inside strings, and are
// written as escapes (a pair of them beyond U+FFFF). Bytes that are not UTF-8
// are left as they are.
struct Wide {
  size_t at;
  uint32_t length;
  uint32_t code;
};

std::vector<Wide> wide_characters(std::string_view text) {
  std::vector<Wide> out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char lead = s[i];
    if (lead < 0x80) {  // ASCII, the bulk of an answer
      ++i;
      continue;
    }
    const uint32_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra == 0 || n - i <= extra) {
      ++i;
      continue;
    }
    uint32_t code = lead & (0x3F >> extra);
    for (uint32_t k = 1; k <= extra; ++k) code = (code << 6) | (s[i + k] & 0x3F);
    out.push_back({i, extra + 1, code});
    i += extra + 1;
  }
  return out;
}

size_t escape_length(uint32_t code) { return code < 0x10000 ? 6 : 12; }

void write_escape(char* at, uint32_t code) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto unit = [&](uint32_t u) {
    const char e[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
    std::memcpy(at, e, 6);
    at += 6;
  };
  if (code < 0x10000) {
    unit(code);
  } else {
    code -= 0x10000;
    unit(0xD800 + (code >> 10));
    unit(0xDC00 + (code & 0x3FF));
  }
}

// `text` between `prefix` and `suffix`, its characters beyond ASCII escaped,
// made where the text stands: an answer of 100 Mo is not held twice.
std::string wrap_ascii(std::string_view prefix, std::string text, std::string_view suffix) {
  const std::vector<Wide> wide = wide_characters(text);
  size_t grown = 0;
  for (const Wide& w : wide) grown += escape_length(w.code) - w.length;
  const size_t n = text.size();
  text.resize(prefix.size() + n + grown + suffix.size());
  char* d = text.data();
  size_t to = prefix.size() + n + grown;  // end of what is left to place
  size_t from = n;                        // end of what is left to read
  std::memcpy(d + to, suffix.data(), suffix.size());
  // From the back, so that nothing is overwritten before it is moved.
  for (auto w = wide.rbegin(); w != wide.rend(); ++w) {
    const size_t tail = from - (w->at + w->length);
    to -= tail;
    std::memmove(d + to, d + w->at + w->length, tail);
    to -= escape_length(w->code);
    write_escape(d + to, w->code);
    from = w->at;
  }
  std::memmove(d + prefix.size(), d, from);
  std::memcpy(d, prefix.data(), prefix.size());
  return text;
}

// The members of a rejection: its value, and the mark of a store left untouched.
void add_rejection(std::string& out, std::string_view json_value, app::StoreAfter after) {
  out += "\"err\":";
  out += json_value;
  if (after == app::StoreAfter::Untouched) out += ",\"untouched\":true";
}

}  // namespace

// WebKit makes its copies of a text that is all ASCII one byte a character,
// and of any other text two: written so, the answer of a large session
// (100 Mo) takes half the memory in the window's process on its way, and in
// the page's, where its strings stay as long as the session is shown.
std::string ok_envelope(std::string json_text) { return wrap_ascii("{\"ok\":", std::move(json_text), "}"); }

// A text as scripts, each handed to `sink` as soon as made: first one for
// each slice of its large lists, under `items_key` with where the list stands
// ("at"), then the rest under `last_key`, those lists left empty there.
// `sink(script, last)`.
void scripts_in_slices(const std::string& head, std::string_view items_key, std::string_view last_key,
                       std::string json, const std::function<void(std::string, bool)>& sink) {
  if (json.size() > kSliceBytes) {
    const std::string prefix = head + ",\"" + std::string(items_key) + "\":[";
    bool lifted = false;
    std::string rest = lift_large_lists(json, kSliceBytes, [&](std::string_view at, std::string_view items) {
      lifted = true;
      sink(wrap_ascii(prefix, std::string(items), "],\"at\":" + std::string(at) + "})"), false);
    });
    if (lifted) json = std::move(rest);
  }
  sink(wrap_ascii(head + ",\"" + std::string(last_key) + "\":", std::move(json), "})"), true);
}

std::string answer_head(uint64_t id) { return "__tallimoAnswer({\"id\":" + std::to_string(id); }

std::string ahead_head(uint64_t id, std::string_view member) {
  std::string head = "__tallimoAnswer({\"id\":" + std::to_string(id) + ",\"ahead\":";
  json::write_string(head, member);
  return head;
}

std::vector<std::string> answer_scripts(uint64_t id, std::string json_text) {
  std::vector<std::string> scripts;
  scripts_in_slices(answer_head(id), "okItems", "ok", std::move(json_text),
                    [&](std::string script, bool) { scripts.push_back(std::move(script)); });
  return scripts;
}

std::string behind_script(uint64_t id, std::string_view member, size_t from, std::string json_text) {
  // The part goes as the text of a string: the page's engine reads a string
  // of a megabyte in a fraction of a millisecond, where reading it as a
  // literal would hold the page for tens of them, while it draws the session
  // the answer brought. The page parses the text when it needs it. Made all
  // ASCII first, the text is held one byte a character.
  std::string ascii = wrap_ascii("", std::move(json_text), "");
  std::string out = "__tallimoAnswer({\"id\":" + std::to_string(id) + ",\"behind\":";
  json::write_string(out, member);
  out += ",\"from\":";
  out += std::to_string(from);
  out += ",\"text\":";
  out.reserve(out.size() + ascii.size() + ascii.size() / 4 + 16);
  json::write_string(out, ascii);
  out += "})";
  return out;
}

std::string behind_end_script(uint64_t id) {
  return "__tallimoAnswer({\"id\":" + std::to_string(id) + ",\"behindEnd\":true})";
}

std::string script_rejection(uint64_t id, std::string_view json_value, app::StoreAfter after) {
  std::string out = "__tallimoAnswer({\"id\":" + std::to_string(id) + ",";
  add_rejection(out, json_value, after);
  out += "})";
  return out;
}

std::string err_envelope(std::string_view json_value, app::StoreAfter after) {
  std::string out = "{";
  add_rejection(out, json_value, after);
  out += '}';
  return out;
}

}  // namespace tallo::platform
