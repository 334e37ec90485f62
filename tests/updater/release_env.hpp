/*
 * Gives updater tests a signed release to fetch over HTTPS from this machine. ReleaseEnv makes a
 * temporary folder, generates its keys with the minisign tool, then starts a Node server on the
 * "www" folder and learns its ports and CA file from the first line it prints. A test publishes a
 * file, signs it on disk with sign(), and publishes a manifest() carrying the URL and that
 * signature. The served files, keys and signatures all live under dir(), and the destructor stops
 * the server before that folder is removed.
 */
#pragma once
// The loopback release server (tests/e2e/release-server.mjs) and two minisign
// key pairs, made afresh for each test process.
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/updater.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"
#include "tallo/json.hpp"

extern char** environ;

namespace tallo::platform::testing {

namespace fs = std::filesystem;

using tallo::test::read_file;
using tallo::test::write_file;

// Output is discarded, so the exception text holds only the command. The command goes through a
// shell, which is why callers wrap paths in single quotes.
inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string base64_of_file(const fs::path& path) {
  std::string in = read_file(path);
  // The length from sodium counts a terminating NUL, which must not end up in the text: 3 input
  // bytes give 5 here, and 4 characters after the pop_back below.
  std::string out(sodium_base64_encoded_len(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

struct KeyPair {
  fs::path public_file, secret_file;
  std::string pubkey;  // base64 of the public-key file
};

inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  // -W makes a key without a password, so neither this command nor a later signing stops to prompt
  // for one.
  run("minisign -G -f -W -p '" + k.public_file.string() + "' -s '" + k.secret_file.string() + "'");
  k.pubkey = base64_of_file(k.public_file);
  return k;
}

// The base64 of the signature file, as a manifest carries it, signed as a
// release of `version` for our target.
inline std::string sign(const fs::path& file, const KeyPair& key, bool legacy = false,
                        const std::string& version = "0.2.0") {
  fs::path sig = file.string() + ".minisig";
  // The -t text becomes the trusted comment, which minisign signs too: with the defaults it is
  // "tallimo 0.2.0 linux-x86_64". -l selects the legacy format, which signs the file itself and
  // not its hash.
  run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.secret_file.string() + "' -m '" +
      file.string() + "' -x '" + sig.string() + "' -t 'tallimo " + version + " linux-x86_64'");
  return base64_of_file(sig);
}

class ReleaseEnv {
 public:
  ReleaseEnv() {
    fs::create_directories(root());
    release_ = make_key_pair(dir_, "release");
    other_ = make_key_pair(dir_, "other");
    start_server();
  }
  ~ReleaseEnv() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the server ends when its input closes
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ReleaseEnv(const ReleaseEnv&) = delete;
  ReleaseEnv& operator=(const ReleaseEnv&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path root() const { return dir_ / "www"; }
  const KeyPair& release_key() const { return release_; }
  const KeyPair& other_key() const { return other_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string https_url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + "/" + std::string(path);
  }
  std::string http_url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + "/" + std::string(path);
  }

  // Puts `bytes` on the server under `name`; answers the file's path.
  fs::path publish(const std::string& name, std::string_view bytes) const {
    fs::path p = root() / name;
    // Nothing here creates the per-test folder in a name such as "Test/latest.json", so this
    // relies on write_file making missing parent folders.
    write_file(p, bytes);
    return p;
  }

  static std::string manifest(std::string_view version, std::string_view url, std::string_view signature) {
    std::string out = "{\"version\":";
    json::write_string(out, version);
    out += ",\"notes\":\"Corrections\",\"pub_date\":\"2025-01-15T10:00:00Z\",\"platforms\":{\"linux-x86_64\":{\"url\":";
    json::write_string(out, url);
    out += ",\"signature\":";
    json::write_string(out, signature);
    out += "}}}";
    return out;
  }

 private:
  void start_server() {
    int in[2], out[2];
    // Close-on-exec keeps the original descriptors out of the server; the dup2 copies on 0 and 1
    // do not inherit the flag. If the server kept in[1], it would hold its own input open and
    // never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = std::string(TALLO_SOURCE_DIR) + "/tests/e2e/release-server.mjs";
    std::string root_arg = root().string();
    char* argv[] = {const_cast<char*>("node"), script.data(), root_arg.data(), nullptr};
    if (posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ) != 0) throw std::runtime_error("spawn node");
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    // The server announces itself with one JSON line. Having closed its own copy of out[1], this
    // process sees end of file if the server dies first, and the line stays empty.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.empty()) throw std::runtime_error("the release server did not start");
    auto v = json::parse_value(line);
    https_port_ = v.at("https").get<int>();
    http_port_ = v.at("http").get<int>();
    ca_file_ = v.at("caFile").get<std::string>();
  }

  // Declared first because dir_ is initialised from it.
  const tallo::test::TempDir tmp_{"tallo-updater"};  // removed after the server has stopped
  const fs::path dir_ = tmp_.path();
  KeyPair release_, other_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int https_port_ = 0, http_port_ = 0;
  std::string ca_file_;
};

}  // namespace tallo::platform::testing
