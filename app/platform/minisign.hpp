#pragma once
// Verification of minisign signatures with libsodium: the public key and the
// signature are each given as the base64 text of a whole minisign file (its
// comment lines included), as release manifests carry them.
//
// Both signature forms are accepted: "Ed" signs the file's bytes themselves,
// "ED" signs their BLAKE2b-512 digest. The trusted comment is covered by a
// second (global) signature over the file signature and the comment, so an
// edited comment fails like an edited file.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallo::platform {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// Both throw UpdateError (updater.hpp): a malformed key is a fault of the
// build and says so; a malformed signature fails as a failed verification.
MinisignKey parse_minisign_key(std::string_view base64_key_file);
MinisignSignature parse_minisign_signature(std::string_view base64_signature_file);

// Throws UpdateError with "The signature was created with a different key
// than the one provided" when the key ids differ, and "The signature
// verification failed" when either signature does not hold.
void check_key_id(const MinisignKey& key, const MinisignSignature& sig);
// A release is signed with the trusted comment "tallimo VERSION TARGET": the
// signature then vouches for which version it is, and an old signed build
// cannot be served as a newer one. Throws UpdateError "The signature
// verification failed" when the comment names another program, version or
// target. The comment itself is proved by verify_minisign_fd.
std::string release_comment(std::string_view version, std::string_view target);
void check_release_comment(const MinisignSignature& sig, std::string_view version, std::string_view target);
// Verifies the whole content of an open file, read from offset 0 with pread
// whatever its file position.
void verify_minisign_fd(const MinisignKey& key, const MinisignSignature& sig, int fd);

}  // namespace tallo::platform
