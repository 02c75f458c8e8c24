#pragma once
// Minisign (Ed25519) signatures.
//
// A public-key file is two lines: "untrusted comment: …" and the Base64 of
// "Ed" + 8-byte key id + 32-byte key. The application is configured with the
// Base64 of that whole file (152 characters for minisign's own comment).
//
// A signature file is four lines: an untrusted comment, the Base64 of
// algorithm ("ED": the file's BLAKE2b-512 hash is signed) + key id + 64-byte
// signature, "trusted comment: …", and the Base64 of the 64-byte global
// signature over the signature bytes followed by the trusted comment's text.
// The legacy algorithm "Ed", which signs the whole file and so needs all of it
// in memory at once, is refused.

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

// Checks that the signature was made with the key and that its trusted
// comment is the one the key signed (the global signature). Needs no file, so
// the trusted comment can be relied on before anything is downloaded. Throws
// UpdateError naming the cause.
void verifyTrustedComment(const PublicKey& key, const Signature& signature);

// Checks a file against a signature made with the key: the key ids must agree,
// the trusted comment's global signature and the file's signature must both
// verify. The file is hashed as it is read, in constant memory. Throws
// UpdateError naming the cause; returns normally only when all checks pass.
void verifyFile(const PublicKey& key, const Signature& signature, const std::string& path);

}  // namespace tf::updater
