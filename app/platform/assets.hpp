#pragma once
// The embedded front end and the service that answers every request of the
// web view to our own origin. No GTK here: the scheme handler of the window
// host turns a Response into WebKit's.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallo::platform {

// One file of the front end, stored as one Brotli stream of the whole file.
struct AssetFile {
  std::string_view path;  // begins with "/"
  std::span<const uint8_t> brotli;
};

enum class HashKind { Script, Style };

// A CSP hash source: "'sha256-" + base64 digest + "'".
struct HashSource {
  HashKind kind;
  std::string_view text;
};

struct PageHashes {
  std::string_view page;  // e.g. "/index.html"
  std::span<const HashSource> sources;
};

// Built once, read-only for the life of the process.
struct AssetSet {
  std::span<const AssetFile> files;
  std::span<const HashSource> all_pages;  // hash sources of every page
  std::span<const PageHashes> per_page;   // each page's own sources
};

// A stored stream that does not decompress.
struct CorruptAsset : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The set compiled into the program (generated when it is built).
const AssetSet& embedded_assets();

// The decompressed bytes of the file at `path` (exact match), or none.
// Throws CorruptAsset.
std::optional<std::string> get_asset(const AssetSet& set, std::string_view path);

// The sources of every page followed by the page's own.
std::vector<HashSource> hash_sources(const AssetSet& set, std::string_view page);

// The configured policy with 'self' and the script hash sources in
// script-src, and the style hash sources in style-src (for each that has any).
std::string page_policy(std::string_view configured, const std::vector<HashSource>& sources);

// Content type of a served file from its path and leading bytes.
std::string_view content_type(std::string_view path, std::string_view bytes);

struct Response {
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type
};

// Answers one request path of our origin: the file it names, else path +
// ".html", path + "/index.html", else the page "/index.html".
Response serve(const AssetSet& set, std::string_view request_path, std::string_view policy,
               std::string_view origin);

// "%41" -> "A"; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view text);

}  // namespace tallo::platform
