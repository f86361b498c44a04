/*
 * Turns OpenSSL failures into StateError, looks up algorithms by name, and computes RIPEMD-160 by
 * one of two routes. ripemd160Digest asks OpenSSL for the algorithm on its first call and keeps
 * the answer; if there is none, it hands its input to ripemd160Portable, which cuts the data into
 * 64-byte blocks and runs compress over them with a shared five-word state. The lookups empty the
 * thread's OpenSSL error queue, so an absent algorithm leaves no entry for a later
 * throwOpenSslError to pick up.
 */
#include "platform/crypto/openssl_util.h"

#include <openssl/err.h>

#include "platform/log/errors.h"

namespace qm::crypto::detail {

void throwOpenSslError(const std::string& what) {
  // Takes the oldest queued error; zero means the queue was empty, and the message then stays at
  // "<what> failed".
  unsigned long code = ERR_get_error();
  std::string text = what + " failed";
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += " (" + std::string(buf) + ")";
  }
  // Drops any further queued entries, so the next failure on this thread does not report leftovers
  // from this one.
  ERR_clear_error();
  throw StateError(text);
}

EVP_MD* fetchDigest(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  ERR_clear_error();
  return md;
}

EVP_MAC* fetchMac(const char* name) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, name, nullptr);
  ERR_clear_error();
  return mac;
}

EVP_CIPHER* fetchCipher(const char* name) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  ERR_clear_error();
  return cipher;
}

MdCtx::MdCtx() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throwOpenSslError("EVP_MD_CTX_new");
}

MdCtx::~MdCtx() { EVP_MD_CTX_free(ctx_); }

Bytes20 ripemd160Digest(ByteView data) {
  // The lookup runs once, under the thread-safe initialisation of a static, and a null result is
  // remembered too.
  static EVP_MD* md = fetchDigest("RIPEMD160");
  if (md == nullptr) return ripemd160Portable(data);
  // One context per thread spares an allocation per digest without locking. The init call below
  // starts it afresh, so nothing carries over from an earlier digest.
  thread_local MdCtx ctx;
  Bytes20 out;
  unsigned int len = 0;
  if (EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != 20) {
    throwOpenSslError("RIPEMD-160");
  }
  return out;
}

// ---- portable RIPEMD-160 ----

namespace {

// n must stay within 1 to 31, because a shift by 32 is undefined; the callers pass 5 to 15.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The step number selects one function per group of 16 steps. The right line passes 79 - j and so
// meets them in reverse: at j = 0 the left line uses case 0 and the right line the default.
inline uint32_t f(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j / 16) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

constexpr uint32_t kLeftK[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t kRightK[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};
constexpr int kLeftR[80] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                            10, 6, 15, 3,  12, 0,  9,  5,  2,  14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                            2,  7, 0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                            14, 5, 6,  2,  4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
constexpr int kRightR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
                             0,  13, 5,  10, 14, 15, 8, 12, 4,  9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
                             11, 8,  12, 2,  10, 0,  4, 13, 8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
                             9,  7,  10, 14, 12, 15, 10, 4, 1,  5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr int kLeftS[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                            11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                            14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                            8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr int kRightS[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                             12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                             12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                             12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

void compress(uint32_t h[5], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Words are read low byte first: bytes 01 02 03 04 give 0x04030201. The casts come before the
    // shifts so that a high byte is not shifted into the sign bit of an int.
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  }
  uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
  uint32_t ar = h[0], br = h[1], cr = h[2], dr = h[3], er = h[4];
  for (int j = 0; j < 80; ++j) {
    // t needs the old values of all five variables, so it is computed before they move along by
    // one place.
    uint32_t t = rol(al + f(j, bl, cl, dl) + x[kLeftR[j]] + kLeftK[j / 16], kLeftS[j]) + el;
    al = el;
    el = dl;
    dl = rol(cl, 10);
    cl = bl;
    bl = t;
    t = rol(ar + f(79 - j, br, cr, dr) + x[kRightR[j]] + kRightK[j / 16], kRightS[j]) + er;
    ar = er;
    er = dr;
    dr = rol(cr, 10);
    cr = br;
    br = t;
  }
  // Each new word mixes an old word with one variable from each line. The new h[0] waits in t
  // because h[4] still needs the old h[0].
  uint32_t t = h[1] + cl + dr;
  h[1] = h[2] + dl + er;
  h[2] = h[3] + el + ar;
  h[3] = h[4] + al + br;
  h[4] = h[0] + bl + cr;
  h[0] = t;
}

}  // namespace

Bytes20 ripemd160Portable(ByteView data) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::size_t full = data.size() / 64;
  for (std::size_t i = 0; i < full; ++i) compress(h, data.data() + 64 * i);
  // Two blocks are enough: at most 63 leftover bytes, the 0x80 marker and 8 length bytes make 72.
  uint8_t tail[128] = {};
  std::size_t rest = data.size() - 64 * full;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = data[64 * full + i];
  tail[rest] = 0x80;
  // 55 leftover bytes fill one block exactly (55 + 9 = 64); 56 need a second. With no leftover, a
  // block of padding alone is still hashed.
  std::size_t tailLen = rest + 9 <= 64 ? 64 : 128;
  uint64_t bits = uint64_t(data.size()) * 8;
  // The length goes in as bits, low byte first: 3 bytes of input store 24 (0x18) at tail[56],
  // followed by seven zeros.
  for (int i = 0; i < 8; ++i) tail[tailLen - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  compress(h, tail);
  if (tailLen == 128) compress(h, tail + 64);
  Bytes20 out;
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(h[i] >> (8 * k));
  }
  return out;
}

}  // namespace qm::crypto::detail
