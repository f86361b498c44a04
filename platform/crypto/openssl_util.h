#pragma once

// Helpers shared by the OpenSSL-backed files of this folder; not for use
// outside it.

#include <openssl/evp.h>

#include <string>

#include "platform/crypto/bytes.h"

namespace qm::crypto::detail {

// StateError with the library's last error text appended.
[[noreturn]] void throwOpenSslError(const std::string& what);

// Fetched once by the callers; nullptr when the provider lacks it.
EVP_MD* fetchDigest(const char* name);
EVP_MAC* fetchMac(const char* name);
EVP_CIPHER* fetchCipher(const char* name);

class MdCtx {
 public:
  MdCtx();
  ~MdCtx();
  MdCtx(const MdCtx&) = delete;
  MdCtx& operator=(const MdCtx&) = delete;
  EVP_MD_CTX* get() const { return ctx_; }

 private:
  EVP_MD_CTX* ctx_;
};

// RIPEMD-160 through OpenSSL when its providers offer it, otherwise through
// the portable implementation below.
Bytes20 ripemd160Digest(ByteView data);
// The portable implementation (from the algorithm's published definition).
Bytes20 ripemd160Portable(ByteView data);

}  // namespace qm::crypto::detail
