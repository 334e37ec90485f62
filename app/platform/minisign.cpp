// minisign files, read strictly: a comment line, then the base64 payload
// line(s); anything else is refused rather than guessed at.
#include "minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "updater.hpp"

namespace tallo::platform {

namespace {

// Turns the base64 text of a whole minisign key or signature file into fixed-size fields, then
// checks an open file against them. Both parsers share one path: white space is taken out, the
// outer base64 decoded, the text split into lines, and each payload line decoded again and
// measured. Verification compares key ids first, then checks the signature over the content or its
// digest, then the global signature that covers the trusted comment. Every refusal leaves as an
// UpdateError, so a caller that gets a value back holds one with all its fields filled.
void init_sodium() {
  // Thread-safe and idempotent; -1 only when no random source exists, which
  // verification does not need.
  static const int ready = sodium_init();
  (void)ready;
}

// Strict standard base64 (with padding) into `out`; false on anything else.
bool decode_base64(std::string_view text, std::vector<unsigned char>& out) {
  // Room for the longest decoding: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, of which a key
  // payload fills 42.
  out.assign(text.size() / 4 * 3 + 3, 0);
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium answers 0 even when it stops at a foreign character, so only
  // the comparison of `end` with the text's end refuses trailing matter.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out.resize(len);
  return true;
}

// The lines of a text, each without its line ending ("\n" or "\r\n"); a
// final line ending adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only one '\r' goes, so "a\r\nb\n" gives "a" and "b", while an empty line in the middle stays
    // and counts towards the callers' line totals.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The lines are views into `holder`, which must outlive them and stay unchanged. Text that does
// not decode gives no lines, which the callers' line counts then refuse.
std::vector<std::string_view> decoded_lines(std::string_view base64_file, std::string& holder) {
  std::vector<unsigned char> bytes;
  // The manifest may wrap or end its base64 text with white space.
  std::string compact;
  for (char c : base64_file) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
  }
  if (!decode_base64(compact, bytes)) return {};
  holder.assign(bytes.begin(), bytes.end());
  return split_lines(holder);
}

[[noreturn]] void fail(std::string_view text) { throw UpdateError(std::string(text)); }

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

MinisignKey parse_minisign_key(std::string_view base64_key_file) {
  init_sodium();
  std::string holder;
  auto lines = decoded_lines(base64_key_file, holder);
  std::vector<unsigned char> raw;
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The line count is tested first, since
  // the later conditions index into `lines`.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted) || !decode_base64(lines[1], raw) ||
      raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') {
    fail("The updater public key is not a valid minisign public key");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.public_key.data(), raw.data() + 10, 32);
  return key;
}

MinisignSignature parse_minisign_signature(std::string_view base64_signature_file) {
  init_sodium();
  std::string holder;
  auto lines = decoded_lines(base64_signature_file, holder);
  std::vector<unsigned char> raw, global;
  // The file signature's payload is 2 + 8 + 64 = 74 bytes; the global signature's line is 64 bare
  // bytes, with no algorithm or key id before them.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !decode_base64(lines[1], raw) ||
      raw.size() != 74 || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D') ||
      !lines[2].starts_with(kTrusted) || !decode_base64(lines[3], global) || global.size() != 64) {
    fail(kSignatureFailedText);
  }
  MinisignSignature sig;
  sig.prehashed = raw[1] == 'D';
  std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), raw.data() + 10, 64);
  // Copied into a string of its own, because `lines` points into `holder`, which ends with this
  // function. The prefix is left off, as the global signature does not cover it.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(sig.global_signature.data(), global.data(), 64);
  return sig;
}

void check_key_id(const MinisignKey& key, const MinisignSignature& sig) {
  if (key.key_id != sig.key_id) fail(kOtherKeyText);
}

std::string release_comment(std::string_view version, std::string_view target) {
  std::string out = "tallimo ";
  out += version;
  out += ' ';
  out += target;
  return out;
}

void check_release_comment(const MinisignSignature& sig, std::string_view version, std::string_view target) {
  if (sig.trusted_comment != release_comment(version, target)) fail(kSignatureFailedText);
}

namespace {

// `signed_bytes` is the whole content for the legacy form and the 64-byte digest for the prehashed
// one.
void verify_signed(const MinisignKey& key, const MinisignSignature& sig, const unsigned char* signed_bytes,
                   size_t len) {
  if (crypto_sign_verify_detached(sig.signature.data(), signed_bytes, len, key.public_key.data()) != 0) {
    fail(kSignatureFailedText);
  }
  // The global signature covers the file signature followed by the trusted comment.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  // The order and the exact bytes matter: with the 19-byte comment "tallimo 1.2.0 linux", the
  // signed message is 64 + 19 = 83 bytes.
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.public_key.data()) != 0) {
    fail(kSignatureFailedText);
  }
}

}  // namespace

void verify_minisign_fd(const MinisignKey& key, const MinisignSignature& sig, int fd) {
  init_sodium();
  check_key_id(key, sig);
  constexpr size_t kChunk = size_t{1} << 20;
  std::vector<unsigned char> buffer(kChunk);
  // It grows to the size of the file, whereas the prehashed form needs no more than the 1 MiB
  // buffer.
  std::vector<unsigned char> whole;  // the legacy form signs the bytes themselves
  crypto_generichash_state state;
  if (sig.prehashed) crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    // An interrupted read leaves `offset` as it was, so the same piece is asked for again; any
    // other read error ends as a failed verification.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(kSignatureFailedText);
    if (n == 0) break;
    // Advances by what was really read, so a short read neither skips nor repeats bytes.
    offset += n;
    if (sig.prehashed) {
      crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(n));
    } else {
      whole.insert(whole.end(), buffer.data(), buffer.data() + n);
    }
  }
  if (!sig.prehashed) return verify_signed(key, sig, whole.data(), whole.size());
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  verify_signed(key, sig, digest, sizeof digest);
}

}  // namespace tallo::platform
