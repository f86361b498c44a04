#pragma once

// Symmetric ciphers: AES-256-GCM (any IV length, 16-byte tag), AES-256-CBC
// with PKCS#7 padding, ChaCha20-Poly1305 (IETF, 12-byte nonce).
//
// Keys are 32 bytes; a wrong key, IV or nonce length is an ArgumentError.
// Every decryption that fails (authentication, padding) throws
// DecryptionError and hands back nothing; decrypted bytes are returned only
// after the check passed.

#include <optional>
#include <string>

#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"

namespace qm::crypto {

// "DecryptionError: message": the ciphertext does not open under this key
// (wrong key, altered bytes, bad padding).
class DecryptionError : public NamedError {
 public:
  explicit DecryptionError(std::string message) : NamedError("DecryptionError", std::move(message)) {}
};

inline constexpr std::size_t kAesGcmTagSize = 16;
inline constexpr std::size_t kAesGcmMaxIvSize = 128;
inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kChaChaPolyNonceSize = 12;
inline constexpr std::size_t kChaChaPolyTagSize = 16;

// Returns ciphertext || tag. The IV is 1 to 128 bytes (OpenSSL's limit; the
// system uses 12 and 32); other lengths are an ArgumentError.
Bytes aes256GcmEncrypt(ByteView key, ByteView iv, ByteView plaintext, ByteView aad = {});
// Takes ciphertext || tag (at least 16 bytes, else DecryptionError).
Bytes aes256GcmDecrypt(ByteView key, ByteView iv, ByteView ciphertextAndTag, ByteView aad = {});

// IV of 16 bytes; the output is a whole number of blocks.
Bytes aes256CbcEncrypt(ByteView key, ByteView iv, ByteView plaintext);
Bytes aes256CbcDecrypt(ByteView key, ByteView iv, ByteView ciphertext);

// Returns ciphertext || tag.
Bytes chacha20Poly1305Encrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad = {});
Bytes chacha20Poly1305Decrypt(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView aad = {});
// The same into a buffer the caller holds, for streams of messages that
// should not allocate one per message: `out` takes ciphertext || tag
// (plaintext.size() + 16 bytes), or the plaintext (ciphertext size - 16)
// of which the answer is the length. `out` may begin where the input does
// (in place) but not overlap it otherwise (ArgumentError). A message that
// does not open throws DecryptionError and leaves `out` wiped.
void chacha20Poly1305EncryptInto(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad,
                                 std::span<uint8_t> out);
std::size_t chacha20Poly1305DecryptInto(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView aad,
                                        std::span<uint8_t> out);

}  // namespace qm::crypto
