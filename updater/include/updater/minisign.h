#pragma once
// Minisign (Ed25519) signatures.
//
// A public-key file is two lines: "untrusted comment: …" and the Base64 of
// "Ed" + 8-byte key id + 32-byte key. The application is configured with the
// Base64 of that whole file (152 characters for minisign's own comment).
//
// A signature file is four lines: an untrusted comment, the Base64 of
// algorithm ("Ed": the file itself is signed; "ED": its BLAKE2b-512 hash is) +
// key id + 64-byte signature, "trusted comment: …", and the Base64 of the
// 64-byte global signature over the signature bytes followed by the trusted
// comment's text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tf::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;
  KeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;
  std::array<std::uint8_t, 64> globalSignature{};
};

// The configured key: Base64 of the public-key file. Throws UpdateError.
PublicKey parsePublicKey(std::string_view base64File);
// The text of a signature file. Throws UpdateError.
Signature parseSignature(std::string_view fileText);
// Base64 (standard alphabet, padded) to bytes; throws UpdateError.
std::string decodeBase64(std::string_view base64);
// A key id as minisign prints it (16 upper-case hex digits, last byte first).
std::string keyIdText(const KeyId& id);

// Checks a file against a signature made with the key: the key ids must agree,
// the file's signature and the trusted comment's global signature must both
// verify. Throws UpdateError naming the cause; returns normally only when all
// checks pass.
void verifyFile(const PublicKey& key, const Signature& signature, const std::string& path);

}  // namespace tf::updater
