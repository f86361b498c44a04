#include "platform/crypto/cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <string>

#include "platform/crypto/openssl_util.h"
#include "platform/crypto/secret.h"

namespace qm::crypto {

namespace {

class CipherCtx {
 public:
  CipherCtx() : ctx_(EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr) detail::throwOpenSslError("EVP_CIPHER_CTX_new");
  }
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx_); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  EVP_CIPHER_CTX* get() const { return ctx_; }

 private:
  EVP_CIPHER_CTX* ctx_;
};

const EVP_CIPHER* cipherNamed(const char* name) {
  EVP_CIPHER* cipher = detail::fetchCipher(name);
  if (cipher == nullptr) detail::throwOpenSslError(std::string("cipher ") + name);
  return cipher;
}

const EVP_CIPHER* aes256Gcm() {
  static const EVP_CIPHER* c = cipherNamed("AES-256-GCM");
  return c;
}
const EVP_CIPHER* aes256Cbc() {
  static const EVP_CIPHER* c = cipherNamed("AES-256-CBC");
  return c;
}
const EVP_CIPHER* chachaPoly() {
  static const EVP_CIPHER* c = cipherNamed("ChaCha20-Poly1305");
  return c;
}

void requireKey(ByteView key) {
  if (key.size() != 32) throwLengthError("key", 32, key.size());
}

void requireGcmIv(ByteView iv) {
  if (iv.empty() || iv.size() > kAesGcmMaxIvSize) {
    throw ArgumentError("iv", "must be 1 to 128 bytes", std::to_string(iv.size()) + " bytes");
  }
}

void requireFitsInt(ByteView data, const char* name) {
  if (data.size() > static_cast<std::size_t>(INT_MAX - 64)) {
    throw ArgumentError(name, "is too long", std::to_string(data.size()) + " bytes");
  }
}

// Output buffer that wipes itself unless handed over: a failed decryption
// must leave no plaintext behind.
struct PendingOutput {
  Bytes bytes;
  bool handedOver = false;
  explicit PendingOutput(std::size_t size) : bytes(size) {}
  ~PendingOutput() {
    if (!handedOver) wipe(bytes);
  }
  Bytes take(std::size_t size) {
    bytes.resize(size);
    handedOver = true;
    return std::move(bytes);
  }
};

const uint8_t kEmpty = 0;
const uint8_t* ptr(ByteView v) { return v.empty() ? &kEmpty : v.data(); }

// Encrypt or decrypt with an AEAD cipher (GCM or ChaCha20-Poly1305), into
// `out`: ciphertext || tag (plaintext.size() + tagSize bytes) when sealing,
// the plaintext (ciphertext size) when opening. `out` may begin where the
// input does (OpenSSL works in place); no other overlap.
void aeadSealTo(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView plaintext, ByteView aad,
                std::size_t tagSize, uint8_t* out) {
  requireFitsInt(plaintext, "plaintext");
  requireFitsInt(aad, "aad");
  CipherCtx ctx;
  std::size_t ivLength = iv.size();
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &ivLength),
                         OSSL_PARAM_construct_end()};
  if (EVP_EncryptInit_ex2(ctx.get(), cipher, nullptr, nullptr, params) != 1 ||
      EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), iv.data(), nullptr) != 1) {
    detail::throwOpenSslError("cipher setup");
  }
  int len = 0;
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    detail::throwOpenSslError("cipher");
  }
  int written = 0;
  if (EVP_EncryptUpdate(ctx.get(), out, &len, ptr(plaintext), static_cast<int>(plaintext.size())) != 1) {
    detail::throwOpenSslError("cipher");
  }
  written = len;
  if (EVP_EncryptFinal_ex(ctx.get(), out + written, &len) != 1) detail::throwOpenSslError("cipher");
  written += len;
  if (static_cast<std::size_t>(written) != plaintext.size()) detail::throwOpenSslError("cipher length");
  OSSL_PARAM tagParams[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, out + written, tagSize),
                            OSSL_PARAM_construct_end()};
  if (EVP_CIPHER_CTX_get_params(ctx.get(), tagParams) != 1) detail::throwOpenSslError("cipher tag");
}

// Answers the plaintext's length. On failure `out` is wiped, so no
// plaintext of a message that did not open stays behind.
std::size_t aeadOpenTo(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView ciphertextAndTag, ByteView aad,
                       std::size_t tagSize, uint8_t* out) {
  requireFitsInt(ciphertextAndTag, "ciphertext");
  requireFitsInt(aad, "aad");
  if (ciphertextAndTag.size() < tagSize) throw DecryptionError("The ciphertext is shorter than its tag");
  ByteView body = ciphertextAndTag.first(ciphertextAndTag.size() - tagSize);
  // Taken before anything is written: opening in place may reach it.
  Bytes tag(ciphertextAndTag.end() - static_cast<std::ptrdiff_t>(tagSize), ciphertextAndTag.end());
  CipherCtx ctx;
  std::size_t ivLength = iv.size();
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &ivLength),
                         OSSL_PARAM_construct_end()};
  if (EVP_DecryptInit_ex2(ctx.get(), cipher, nullptr, nullptr, params) != 1 ||
      EVP_DecryptInit_ex2(ctx.get(), nullptr, key.data(), iv.data(), nullptr) != 1) {
    detail::throwOpenSslError("cipher setup");
  }
  int len = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    detail::throwOpenSslError("cipher");
  }
  auto wipeOut = [&] {
    if (!body.empty()) OPENSSL_cleanse(out, body.size());
  };
  if (EVP_DecryptUpdate(ctx.get(), out, &len, ptr(body), static_cast<int>(body.size())) != 1) {
    wipeOut();
    detail::throwOpenSslError("cipher");
  }
  int written = len;
  OSSL_PARAM tagParams[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), tagSize),
                            OSSL_PARAM_construct_end()};
  if (EVP_CIPHER_CTX_set_params(ctx.get(), tagParams) != 1) {
    wipeOut();
    detail::throwOpenSslError("cipher tag");
  }
  // Nothing is written past the body: a stream cipher's final step adds none.
  uint8_t finalBlock[32];
  if (EVP_DecryptFinal_ex(ctx.get(), finalBlock, &len) != 1 || len != 0) {
    wipeOut();
    throw DecryptionError("Authentication failed: wrong key or altered data");
  }
  return static_cast<std::size_t>(written);
}

Bytes aeadEncrypt(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView plaintext, ByteView aad,
                  std::size_t tagSize) {
  Bytes out(plaintext.size() + tagSize);
  aeadSealTo(cipher, key, iv, plaintext, aad, tagSize, out.data());
  return out;
}

Bytes aeadDecrypt(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView ciphertextAndTag, ByteView aad,
                  std::size_t tagSize) {
  if (ciphertextAndTag.size() < tagSize) throw DecryptionError("The ciphertext is shorter than its tag");
  PendingOutput out(ciphertextAndTag.size() - tagSize + 1);
  const std::size_t written = aeadOpenTo(cipher, key, iv, ciphertextAndTag, aad, tagSize, out.bytes.data());
  return out.take(written);
}

void requireChaChaNonce(ByteView nonce) {
  if (nonce.size() != kChaChaPolyNonceSize) throwLengthError("nonce", kChaChaPolyNonceSize, nonce.size());
}

// `out` either starts where `input` does or does not overlap it.
void requireInPlaceOrApart(ByteView input, std::span<uint8_t> out) {
  const auto* in = input.data();
  const auto* o = out.data();
  const bool apart = o + out.size() <= in || in + input.size() <= o;
  if (!apart && o != in) throw ArgumentError("out", "overlaps the input other than in place", "");
}

}  // namespace

Bytes aes256GcmEncrypt(ByteView key, ByteView iv, ByteView plaintext, ByteView aad) {
  requireKey(key);
  requireGcmIv(iv);
  return aeadEncrypt(aes256Gcm(), key, iv, plaintext, aad, kAesGcmTagSize);
}

Bytes aes256GcmDecrypt(ByteView key, ByteView iv, ByteView ciphertextAndTag, ByteView aad) {
  requireKey(key);
  requireGcmIv(iv);
  return aeadDecrypt(aes256Gcm(), key, iv, ciphertextAndTag, aad, kAesGcmTagSize);
}

Bytes chacha20Poly1305Encrypt(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  requireKey(key);
  requireChaChaNonce(nonce);
  return aeadEncrypt(chachaPoly(), key, nonce, plaintext, aad, kChaChaPolyTagSize);
}

Bytes chacha20Poly1305Decrypt(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView aad) {
  requireKey(key);
  requireChaChaNonce(nonce);
  return aeadDecrypt(chachaPoly(), key, nonce, ciphertextAndTag, aad, kChaChaPolyTagSize);
}

void chacha20Poly1305EncryptInto(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad,
                                 std::span<uint8_t> out) {
  requireKey(key);
  requireChaChaNonce(nonce);
  if (out.size() != plaintext.size() + kChaChaPolyTagSize) {
    throwLengthError("out", plaintext.size() + kChaChaPolyTagSize, out.size());
  }
  requireInPlaceOrApart(plaintext, out);
  aeadSealTo(chachaPoly(), key, nonce, plaintext, aad, kChaChaPolyTagSize, out.data());
}

std::size_t chacha20Poly1305DecryptInto(ByteView key, ByteView nonce, ByteView ciphertextAndTag, ByteView aad,
                                        std::span<uint8_t> out) {
  requireKey(key);
  requireChaChaNonce(nonce);
  if (ciphertextAndTag.size() < kChaChaPolyTagSize) throw DecryptionError("The ciphertext is shorter than its tag");
  if (out.size() != ciphertextAndTag.size() - kChaChaPolyTagSize) {
    throwLengthError("out", ciphertextAndTag.size() - kChaChaPolyTagSize, out.size());
  }
  requireInPlaceOrApart(ciphertextAndTag, out);
  return aeadOpenTo(chachaPoly(), key, nonce, ciphertextAndTag, aad, kChaChaPolyTagSize, out.data());
}

Bytes aes256CbcEncrypt(ByteView key, ByteView iv, ByteView plaintext) {
  requireKey(key);
  if (iv.size() != kAesBlockSize) throwLengthError("iv", kAesBlockSize, iv.size());
  requireFitsInt(plaintext, "plaintext");
  CipherCtx ctx;
  if (EVP_EncryptInit_ex2(ctx.get(), aes256Cbc(), key.data(), iv.data(), nullptr) != 1) {
    detail::throwOpenSslError("cipher setup");
  }
  Bytes out(plaintext.size() + kAesBlockSize);
  int len = 0;
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, ptr(plaintext), static_cast<int>(plaintext.size())) != 1) {
    detail::throwOpenSslError("cipher");
  }
  int written = len;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) detail::throwOpenSslError("cipher");
  written += len;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

Bytes aes256CbcDecrypt(ByteView key, ByteView iv, ByteView ciphertext) {
  requireKey(key);
  if (iv.size() != kAesBlockSize) throwLengthError("iv", kAesBlockSize, iv.size());
  requireFitsInt(ciphertext, "ciphertext");
  if (ciphertext.empty() || ciphertext.size() % kAesBlockSize != 0) {
    throw DecryptionError("The ciphertext is not a whole number of blocks");
  }
  CipherCtx ctx;
  if (EVP_DecryptInit_ex2(ctx.get(), aes256Cbc(), key.data(), iv.data(), nullptr) != 1) {
    detail::throwOpenSslError("cipher setup");
  }
  PendingOutput out(ciphertext.size() + kAesBlockSize);
  int len = 0;
  if (EVP_DecryptUpdate(ctx.get(), out.bytes.data(), &len, ciphertext.data(), static_cast<int>(ciphertext.size())) !=
      1) {
    detail::throwOpenSslError("cipher");
  }
  int written = len;
  if (EVP_DecryptFinal_ex(ctx.get(), out.bytes.data() + written, &len) != 1) {
    throw DecryptionError("Bad padding: wrong key or altered data");
  }
  written += len;
  return out.take(static_cast<std::size_t>(written));
}

}  // namespace qm::crypto
