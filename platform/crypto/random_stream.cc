/*
 * Serves small draws from a per-thread ChaCha20 block and sends larger ones directly to
 * secureRandomFill. A draw that does not fit in what is left triggers refill, which generates a
 * new block and takes the next key from its front. The rest of the block is then handed out in
 * order, with used marking the next unread byte.
 */
#include "platform/crypto/random_stream.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/crypto/random.h"
#include "platform/crypto/sodium_init.h"

namespace qm::crypto {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kKey = crypto_stream_chacha20_ietf_KEYBYTES;
// Refills between fresh keys from the operating system (1 MiB of output).
constexpr int kRefillsPerSeed = 256;

struct Stream {
  // The first kKey bytes of a block become the next key; only the kPage bytes after them are
  // handed out.
  std::array<std::uint8_t, kKey + kPage> block{};
  std::array<std::uint8_t, kKey> key{};
  std::size_t used = kKey + kPage;  // empty
  int refills = 0;
  bool keyed = false;

  ~Stream() {
    sodium_memzero(block.data(), block.size());
    sodium_memzero(key.data(), key.size());
  }

  void refill() {
    if (!keyed || refills >= kRefillsPerSeed) {
      secureRandomFill(key);
      keyed = true;
      refills = 0;
    }
    static constexpr std::array<std::uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> kNonce{};
    // Every key is used once, so one nonce serves.
    crypto_stream_chacha20_ietf(block.data(), block.size(), kNonce.data(), key.data());
    // The key must be copied out before the wipe, and used then starts past it, so key bytes never
    // reach a caller.
    std::copy_n(block.begin(), kKey, key.begin());
    sodium_memzero(block.data(), kKey);
    used = kKey;
    ++refills;
  }
};

}  // namespace

void secureStreamFill(std::span<std::uint8_t> out) {
  // A full page still fits a fresh block; anything larger would not fit even after a refill.
  if (out.size() > kPage) {
    secureRandomFill(out);
    return;
  }
  thread_local Stream stream;
  // Leftovers too short for the draw are discarded, not joined to the next block: with 10 bytes
  // left, a 16-byte draw refills first.
  if (stream.block.size() - stream.used < out.size()) {
    detail::ensureSodium();
    stream.refill();
  }
  auto* from = stream.block.data() + stream.used;
  std::copy_n(from, out.size(), out.begin());
  std::fill_n(from, out.size(), std::uint8_t{0});
  stream.used += out.size();
}

}  // namespace qm::crypto
