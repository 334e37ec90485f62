// tallo-embed MANIFEST OUT.cpp
//
// Build tool: compresses the built front end with Brotli into a C++ table
// compiled into tallimo, with the SHA-256 hash source of the module script
// for the pages' content-security policy. The manifest (written by
// ui/build.mjs) is {"dist": folder, "script": "/assets/…js", "files": ["/…"]}.
// Every stream is decompressed again and compared, so a stored file always
// decompresses at run time.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data, const std::string& name) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("cannot compress " + name);
  }
  out.resize(size);
  std::string back(data.size(), '\0');
  size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<uint8_t*>(back.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != data.size() || back != data) {
    throw std::runtime_error("compressed stream of " + name + " does not decompress to the file");
  }
  return out;
}

std::string hash_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// What the files' part of the generated source found: each file's path in order, the pages among
// them, and the module script's hash source.
struct Embedded {
  std::vector<std::string> paths, pages;
  std::string script_hash;
};

// Each file of the manifest as a compressed byte array f<i>.
Embedded write_files(std::ostream& out, const nlohmann::json& manifest) {
  const std::string dist = manifest.at("dist").get<std::string>();
  const std::string script = manifest.at("script").get<std::string>();
  Embedded e;
  for (const auto& f : manifest.at("files")) {
    const std::string path = f.get<std::string>();
    if (path.empty() || path[0] != '/') throw std::runtime_error("asset path must begin with /: " + path);
    const std::string data = read_file(dist + path);
    if (path == script) e.script_hash = hash_source(data);
    if (path.ends_with(".html")) e.pages.push_back(path);
    const std::string z = compress(data, path);
    out << "// " << path << ": " << data.size() << " bytes, " << z.size() << " stored\n";
    out << "const uint8_t f" << e.paths.size() << "[] = {";
    for (size_t i = 0; i < z.size(); ++i) {
      if (i % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(z[i])) << ',';
    }
    out << "\n};\n\n";
    e.paths.push_back(path);
  }
  if (e.script_hash.empty()) throw std::runtime_error("the module script " + script + " is not among the files");
  return e;
}

// The tables that name the arrays, the script's hash for every page, and the set they make.
void write_tables(std::ostream& out, const Embedded& e) {
  out << "const AssetFile kFiles[] = {\n";
  for (size_t i = 0; i < e.paths.size(); ++i) out << "    {" << cpp_string(e.paths[i]) << ", f" << i << "},\n";
  out << "};\n\nconst HashSource kAllPages[] = {{HashKind::Script, " << cpp_string(e.script_hash) << "}};\n\n";
  out << "const PageHashes kPerPage[] = {\n";
  for (const std::string& p : e.pages) out << "    {" << cpp_string(p) << ", {}},\n";
  out << "};\n\nconst AssetSet kSet{kFiles, kAllPages, kPerPage};\n\n}  // namespace\n\n"
         "const AssetSet& embedded_assets() { return kSet; }\n\n}  // namespace tallo::platform\n";
}

// Rewritten only on change, so an unchanged front end rebuilds nothing.
void write_if_changed(const std::string& path, const std::string& text) {
  std::string old;
  try {
    old = read_file(path);
  } catch (...) {
  }
  if (old == text) return;
  std::ofstream o(path, std::ios::binary);
  o << text;
  if (!o) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tallo-embed MANIFEST OUT.cpp\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    const auto manifest = nlohmann::json::parse(read_file(argv[1]));
    std::ostringstream out;
    out << "// Generated by tallo-embed from the built front end. Do not edit.\n"
           "#include \"platform/assets.hpp\"\n\n"
           "namespace tallo::platform {\nnamespace {\n\n";
    write_tables(out, write_files(out, manifest));
    write_if_changed(argv[2], out.str());
  } catch (const std::exception& e) {
    std::cerr << "tallo-embed: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
