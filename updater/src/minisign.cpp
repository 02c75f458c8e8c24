/*
 * Reads minisign public keys and signatures and verifies a downloaded file against them with
 * libsodium. parsePublicKey and parseSignature turn text into fixed-size fields and reject wrong
 * lengths and algorithms. verifyTrustedComment needs only the key and the signature, so it can run
 * before the file is there; verifyFile repeats that check and then verifies a hash of the file's
 * contents. Failures are thrown as UpdateError, and a normal return from a verify function means
 * that it passed.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "updater/update_error.h"

namespace tf::updater {

namespace {

// sodium_init may be called repeatedly and returns 1 when it is already set up, so only a negative
// result is an error.
void initSodium() {
  if (sodium_init() < 0) throw UpdateError("signature check: libsodium did not start");
}

// The views point into text, which must outlive them. Empty lines are kept because the parsers go
// by position, but a final line end adds no extra line: "a\n" gives one.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t n = text.find('\n');
    std::string_view line = text.substr(0, n);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (n == std::string_view::npos) break;
    text.remove_prefix(n + 1);
  }
  return out;
}

constexpr std::string_view UNTRUSTED = "untrusted comment:";
// The trailing space belongs to the prefix, so cutting it off leaves exactly the comment text that
// was signed.
constexpr std::string_view TRUSTED = "trusted comment: ";

}  // namespace

std::string decodeBase64(std::string_view base64) {
  initSodium();
  // Room for full groups of four plus a remainder: 10 characters give 10 / 4 * 3 + 3 = 9 bytes,
  // enough for the 7 they can encode. The real length is set afterwards.
  std::string out(base64.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder can succeed after reading only part of the input, so end
  // must also be compared with the end of the text. Blanks and line ends are skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(),
                        base64.size(), " \n\r\t", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size())
    throw UpdateError("not valid Base64");
  out.resize(len);
  return out;
}

// Prints the last byte first: an id that ends in the byte 0xAB starts with "AB" as text.
std::string keyIdText(const KeyId& id) {
  static const char* HEX = "0123456789ABCDEF";
  std::string s;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    s += HEX[*it >> 4];
    s += HEX[*it & 15];
  }
  return s;
}

// Two layers of Base64: the argument encodes the whole key file, and the second line of that file
// encodes the key itself.
PublicKey parsePublicKey(std::string_view base64File) {
  std::string file;
  try {
    file = decodeBase64(base64File);
  } catch (const UpdateError&) {
    throw UpdateError("update public key: not valid Base64");
  }
  const auto ls = lines(file);
  if (ls.size() < 2 || !ls[0].starts_with(UNTRUSTED))
    throw UpdateError("update public key: not a minisign public-key file");
  std::string raw;
  try {
    raw = decodeBase64(ls[1]);
  } catch (const UpdateError&) {
    throw UpdateError("update public key: key line is not Base64");
  }
  // 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte key; the copies below use
  // offsets 2 and 10.
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
    throw UpdateError("update public key: not an Ed25519 minisign key");
  PublicKey k;
  std::copy_n(raw.begin() + 2, 8, k.keyId.begin());
  std::copy_n(raw.begin() + 10, 32, k.key.begin());
  return k;
}

// Takes the file's plain text, unlike parsePublicKey. Lines after the fourth are ignored.
Signature parseSignature(std::string_view fileText) {
  const auto ls = lines(fileText);
  if (ls.size() < 4 || !ls[0].starts_with(UNTRUSTED) || !ls[2].starts_with(TRUSTED))
    throw UpdateError("signature: not a minisign signature file");
  std::string raw;
  std::string global;
  try {
    raw = decodeBase64(ls[1]);
    global = decodeBase64(ls[3]);
  } catch (const UpdateError&) {
    throw UpdateError("signature: a signature line is not Base64");
  }
  // 74 is 2 bytes of tag, 8 of key id and 64 of signature. The global signature has no header, so
  // it is 64.
  if (raw.size() != 74 || global.size() != 64)
    throw UpdateError("signature: wrong signature length");
  if (raw[0] == 'E' && raw[1] == 'd')
    throw UpdateError(
        "signature: the legacy format (the whole file signed) is not accepted; sign with the "
        "pre-hashed format");
  if (raw[0] != 'E' || raw[1] != 'D') throw UpdateError("signature: unknown algorithm");
  Signature s;
  std::copy_n(raw.begin() + 2, 8, s.keyId.begin());
  std::copy_n(raw.begin() + 10, 64, s.signature.begin());
  s.trustedComment = std::string(ls[2].substr(TRUSTED.size()));
  std::copy_n(global.begin(), 64, s.globalSignature.begin());
  return s;
}

void verifyTrustedComment(const PublicKey& key, const Signature& sig) {
  initSodium();
  // Compared first so that a signature from another key is reported with both ids and not as a
  // plain mismatch.
  if (sig.keyId != key.keyId)
    throw UpdateError("signature: made with key " + keyIdText(sig.keyId) + ", expected " +
                      keyIdText(key.keyId));
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this file's signature; one taken from another release fails here.
  std::vector<unsigned char> signedComment(sig.signature.begin(), sig.signature.end());
  signedComment.insert(signedComment.end(), sig.trustedComment.begin(), sig.trustedComment.end());
  if (crypto_sign_verify_detached(sig.globalSignature.data(), signedComment.data(),
                                  signedComment.size(), key.key.data()) != 0)
    throw UpdateError("signature: the trusted comment does not match its signature");
}

// Hashes the file in blocks of 65536 bytes, so memory use does not grow with its size. The
// verifyTrustedComment call also starts libsodium before the hashing.
void verifyFile(const PublicKey& key, const Signature& sig, const std::string& path) {
  verifyTrustedComment(key, sig);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UpdateError("signature: cannot read " + path);
  std::vector<char> buffer(1 << 16);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // gcount gives the bytes really read, which matters for the short last block.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(in.gcount()));
  }
  // Reaching the end also stops the loop, but only a real read error sets bad; without this test
  // it would look like a wrong signature.
  if (in.bad()) throw UpdateError("signature: error reading " + path);
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) !=
      0)
    throw UpdateError("signature: the download does not match its signature");
}

}  // namespace tf::updater
