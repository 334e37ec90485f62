#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace tallo::platform {

namespace {

// Front-end files are small; a stream that claims more than this is corrupt.
constexpr size_t kMaxAssetSize = size_t{64} << 20;

std::string decompress(std::span<const uint8_t> stream, std::string_view path) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) throw CorruptAsset("out of memory decompressing " + std::string(path));
  std::string out;
  size_t avail_in = stream.size();
  const uint8_t* next_in = stream.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[16384];
    size_t avail_out = sizeof chunk;
    uint8_t* next_out = chunk;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
    if (out.size() > kMaxAssetSize) r = BROTLI_DECODER_RESULT_ERROR;
  }
  const bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!ok) throw CorruptAsset("corrupt compressed asset " + std::string(path));
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string extension(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return lower(name.substr(dot + 1));
}

std::string_view type_of_known_extension(std::string_view ext) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"css", "text/css"},        {"less", "text/css"},        {"sass", "text/css"},
      {"styl", "text/css"},       {"csv", "text/csv"},         {"html", "text/html"},
      {"js", "text/javascript"},  {"mjs", "text/javascript"},  {"json", "application/json"},
      {"jsonld", "application/ld+json"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return {};
}

std::string_view type_of_signature(std::string_view b) {
  auto starts = [&](std::string_view sig) { return b.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (starts("wOF2") || starts("wOFF")) return "application/font-woff";
  return {};
}

// Directives of a policy as (name, sources), in order.
std::vector<std::pair<std::string, std::vector<std::string>>> parse_policy(std::string_view text) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(pos, end - pos);
    std::vector<std::string> words;
    size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      size_t j = i;
      while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
      if (j > i) words.emplace_back(part.substr(i, j - i));
      i = j;
    }
    if (!words.empty()) {
      std::string name = words.front();
      words.erase(words.begin());
      out.emplace_back(std::move(name), std::move(words));
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> get_asset(const AssetSet& set, std::string_view path) {
  for (const AssetFile& f : set.files) {
    if (f.path == path) return decompress(f.brotli, path);
  }
  return std::nullopt;
}

std::vector<HashSource> hash_sources(const AssetSet& set, std::string_view page) {
  std::vector<HashSource> out(set.all_pages.begin(), set.all_pages.end());
  for (const PageHashes& p : set.per_page) {
    if (p.page == page) out.insert(out.end(), p.sources.begin(), p.sources.end());
  }
  return out;
}

std::string page_policy(std::string_view configured, const std::vector<HashSource>& sources) {
  auto directives = parse_policy(configured);
  for (auto [name, kind] : {std::pair{"script-src", HashKind::Script}, std::pair{"style-src", HashKind::Style}}) {
    std::vector<std::string> extra;
    for (const HashSource& s : sources) {
      if (s.kind == kind) extra.emplace_back(s.text);
    }
    if (extra.empty()) continue;
    auto it = std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.first == name; });
    if (it == directives.end()) {
      directives.emplace_back(name, std::vector<std::string>{});
      it = std::prev(directives.end());
    }
    auto& list = it->second;
    if (std::find(list.begin(), list.end(), "'self'") == list.end()) list.emplace_back("'self'");
    list.insert(list.end(), extra.begin(), extra.end());
  }
  std::string out;
  for (const auto& [name, list] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& s : list) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string_view content_type(std::string_view path, std::string_view bytes) {
  const std::string ext = extension(path);
  if (std::string_view t = type_of_known_extension(ext); !t.empty()) return t;
  if (std::string_view t = type_of_signature(bytes); !t.empty()) return t;
  if (ext.empty() || ext == "bin") return "application/octet-stream";
  return "text/html";
}

Response serve(const AssetSet& set, std::string_view request_path, std::string_view policy,
               std::string_view origin) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  Response r;
  try {
    std::optional<std::string> body;
    std::string key;
    for (std::string candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                  std::string("/index.html")}) {
      body = get_asset(set, candidate);
      if (body) {
        key = std::move(candidate);
        break;
      }
    }
    if (!body) {
      r.status = 500;
      r.body = "the page /index.html is missing from the embedded assets";
      r.content_type = "text/plain";
      return r;
    }
    r.body = std::move(*body);
    // The type follows the file actually served: a path answered by the
    // page fallback is the page, whatever the path's extension says.
    r.content_type = std::string(content_type(key, r.body));
    if (key.ends_with(".html")) {
      r.headers.emplace_back("Content-Security-Policy", page_policy(policy, hash_sources(set, key)));
    }
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  } catch (const CorruptAsset& e) {
    r = Response{};
    r.status = 500;
    r.body = e.what();
    r.content_type = "text/plain";
  }
  return r;
}

}  // namespace tallo::platform
