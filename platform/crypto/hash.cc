#include "platform/crypto/hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <string>

#include "platform/crypto/openssl_util.h"
#include "platform/log/errors.h"

namespace qm::crypto {

namespace {

// Digest implementations are fetched once; fetching per call costs more than
// hashing a header.
const EVP_MD* fetchedSha256() {
  static EVP_MD* md = detail::fetchDigest("SHA256");
  return md;
}
const EVP_MD* fetchedSha512() {
  static EVP_MD* md = detail::fetchDigest("SHA512");
  return md;
}

template <std::size_t N>
ByteArray<N> digestOnce(const EVP_MD* md, ByteView data) {
  // One context per thread, reused: creating it is most of the cost for short inputs.
  thread_local detail::MdCtx ctx;
  ByteArray<N> out;
  unsigned int len = 0;
  if (EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != N) {
    detail::throwOpenSslError("digest");
  }
  return out;
}

// Incremental HMAC contexts are copied from a prototype that each thread
// sets up once: fetching the MAC and the digest by name, as a fresh context
// does, costs more than the MAC of a short input. The prototype is keyed
// with the empty key only; each HmacSha256 keys its own copy, freed (and so
// cleansed) with it.
class MacPrototype {
 public:
  explicit MacPrototype(const char* digestName) {
    static EVP_MAC* mac = detail::fetchMac("HMAC");
    ctx_ = EVP_MAC_CTX_new(mac);
    if (ctx_ == nullptr) detail::throwOpenSslError("HMAC");
    std::string name(digestName);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name.data(), 0),
                           OSSL_PARAM_construct_end()};
    static const uint8_t kEmpty = 0;
    if (EVP_MAC_init(ctx_, &kEmpty, 0, params) != 1) {
      EVP_MAC_CTX_free(ctx_);
      detail::throwOpenSslError("HMAC");
    }
  }
  ~MacPrototype() { EVP_MAC_CTX_free(ctx_); }
  MacPrototype(const MacPrototype&) = delete;
  MacPrototype& operator=(const MacPrototype&) = delete;

  // A new context keyed with `key`; the caller frees it.
  EVP_MAC_CTX* keyed(ByteView key) const {
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(ctx_);
    if (ctx == nullptr) detail::throwOpenSslError("HMAC");
    static const uint8_t kEmpty = 0;
    if (EVP_MAC_init(ctx, key.empty() ? &kEmpty : key.data(), key.size(), nullptr) != 1) {
      EVP_MAC_CTX_free(ctx);
      detail::throwOpenSslError("HMAC");
    }
    return ctx;
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
};

const MacPrototype& macSha256() {
  thread_local const MacPrototype prototype("SHA256");
  return prototype;
}

template <std::size_t N, std::size_t Block>
ByteArray<N> hmacOnce(const EVP_MD* md, ByteView key, std::initializer_list<ByteView> parts) {
  thread_local detail::MdCtx ctx;
  WipedArray<Block> pad;
  if (key.size() > Block) {
    WipedArray<N> hashedKey;
    hashedKey.bytes = digestOnce<N>(md, key);
    std::copy(hashedKey.bytes.begin(), hashedKey.bytes.end(), pad.bytes.begin());
  } else {
    std::copy(key.begin(), key.end(), pad.bytes.begin());
  }
  for (uint8_t& b : pad.bytes) b ^= 0x36;
  WipedArray<N> inner;
  unsigned int len = 0;
  if (EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), pad.data(), Block) != 1) {
    detail::throwOpenSslError("HMAC");
  }
  for (ByteView part : parts) {
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) detail::throwOpenSslError("HMAC");
  }
  if (EVP_DigestFinal_ex(ctx.get(), inner.data(), &len) != 1 || len != N) detail::throwOpenSslError("HMAC");
  for (uint8_t& b : pad.bytes) b ^= 0x36 ^ 0x5c;
  ByteArray<N> out;
  if (EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), pad.data(), Block) != 1 ||
      EVP_DigestUpdate(ctx.get(), inner.data(), N) != 1 || EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 ||
      len != N) {
    detail::throwOpenSslError("HMAC");
  }
  return out;
}

SecretBytes pbkdf2(const EVP_MD* md, ByteView password, ByteView salt, uint32_t iterations, std::size_t length) {
  if (iterations < 1 || iterations > static_cast<uint32_t>(INT_MAX)) {
    throw ArgumentError("iterations", "must be from 1 to 2147483647", std::to_string(iterations));
  }
  if (length > static_cast<std::size_t>(INT_MAX)) {
    throw ArgumentError("length", "is too large", std::to_string(length));
  }
  SecretBytes out(length);
  if (length == 0) return out;
  static const uint8_t kEmpty = 0;
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &kEmpty : password.data()),
                        static_cast<int>(password.size()), salt.empty() ? &kEmpty : salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), md, static_cast<int>(length),
                        out.data()) != 1) {
    detail::throwOpenSslError("PBKDF2");
  }
  return out;
}

}  // namespace

Bytes32 sha256(ByteView data) { return digestOnce<32>(fetchedSha256(), data); }

Bytes32 sha256d(ByteView data) {
  Bytes32 first = sha256(data);
  return sha256(first);
}

Bytes64 sha512(ByteView data) { return digestOnce<64>(fetchedSha512(), data); }

Bytes20 ripemd160(ByteView data) { return detail::ripemd160Digest(data); }

Bytes20 hash160(ByteView data) { return ripemd160(sha256(data)); }

Bytes32 hmacSha256(ByteView key, ByteView data) { return hmacOnce<32, 64>(fetchedSha256(), key, {data}); }

Bytes32 hmacSha256(ByteView key, std::initializer_list<ByteView> parts) {
  return hmacOnce<32, 64>(fetchedSha256(), key, parts);
}

Bytes64 hmacSha512(ByteView key, ByteView data) { return hmacOnce<64, 128>(fetchedSha512(), key, {data}); }

Bytes32 hkdfSha256Extract(ByteView salt, ByteView inputKey) {
  // RFC 5869: an absent salt is HashLen zero bytes, which is what HMAC makes
  // of an empty key anyway.
  return hmacSha256(salt, inputKey);
}

SecretBytes hkdfSha256Expand(ByteView pseudoRandomKey, ByteView info, std::size_t length) {
  if (length > 255 * 32) {
    throw ArgumentError("length", "must be at most 8160 bytes for HKDF-SHA-256", std::to_string(length));
  }
  SecretBytes out(length);
  WipedArray<32> block;
  std::size_t written = 0;
  for (uint8_t counter = 1; written < length; ++counter) {
    const ByteView previous = counter > 1 ? block.view() : ByteView();
    block.bytes = hmacOnce<32, 64>(fetchedSha256(), pseudoRandomKey, {previous, info, ByteView(&counter, 1)});
    std::size_t take = std::min<std::size_t>(32, length - written);
    for (std::size_t i = 0; i < take; ++i) out.data()[written + i] = block.bytes[i];
    written += take;
  }
  return out;
}

SecretBytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length) {
  if (length > 255 * 32) {
    throw ArgumentError("length", "must be at most 8160 bytes for HKDF-SHA-256", std::to_string(length));
  }
  WipedArray<32> prk;
  prk.bytes = hkdfSha256Extract(salt, inputKey);
  return hkdfSha256Expand(prk.view(), info, length);
}

SecretBytes pbkdf2HmacSha256(ByteView password, ByteView salt, uint32_t iterations, std::size_t length) {
  return pbkdf2(fetchedSha256(), password, salt, iterations, length);
}

SecretBytes pbkdf2HmacSha512(ByteView password, ByteView salt, uint32_t iterations, std::size_t length) {
  return pbkdf2(fetchedSha512(), password, salt, iterations, length);
}

// ---- Sha256Hasher ----

struct Sha256Hasher::State {
  detail::MdCtx ctx;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) { reset(); }
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

Sha256Hasher::Sha256Hasher(const Sha256Hasher& other) : state_(std::make_unique<State>()) {
  if (EVP_MD_CTX_copy_ex(state_->ctx.get(), other.state_->ctx.get()) != 1) detail::throwOpenSslError("digest copy");
}

Sha256Hasher& Sha256Hasher::operator=(const Sha256Hasher& other) {
  if (this != &other) {
    Sha256Hasher copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Sha256Hasher::reset() {
  if (EVP_DigestInit_ex2(state_->ctx.get(), fetchedSha256(), nullptr) != 1) detail::throwOpenSslError("digest");
}

Sha256Hasher& Sha256Hasher::update(ByteView data) {
  if (EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) detail::throwOpenSslError("digest");
  return *this;
}

Sha256Hasher& Sha256Hasher::update(uint8_t byte) { return update(ByteView(&byte, 1)); }

Sha256Hasher& Sha256Hasher::updateLE32(uint32_t value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return update(ByteView(b, 4));
}

Sha256Hasher& Sha256Hasher::updateLE64(uint64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  return update(ByteView(b, 8));
}

Bytes32 Sha256Hasher::finish() {
  Bytes32 out;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len) != 1 || len != 32) detail::throwOpenSslError("digest");
  reset();
  return out;
}

Bytes32 Sha256Hasher::finishDouble() { return sha256(finish()); }

// ---- HmacSha256 ----

struct HmacSha256::State {
  EVP_MAC_CTX* ctx = nullptr;
  ~State() { EVP_MAC_CTX_free(ctx); }
};

HmacSha256::HmacSha256(ByteView key) : state_(std::make_unique<State>()) {
  state_->ctx = macSha256().keyed(key);
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

HmacSha256& HmacSha256::update(ByteView data) {
  if (EVP_MAC_update(state_->ctx, data.data(), data.size()) != 1) detail::throwOpenSslError("HMAC");
  return *this;
}

Bytes32 HmacSha256::finish() {
  Bytes32 out;
  std::size_t len = 0;
  if (EVP_MAC_final(state_->ctx, out.data(), &len, out.size()) != 1 || len != 32) detail::throwOpenSslError("HMAC");
  return out;
}

}  // namespace qm::crypto
