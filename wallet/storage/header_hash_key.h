#pragma once

// Block hashes as keys of the header maps: the 32-byte value rather than its
// 64-digit text, so that a lookup neither allocates nor converts, and the
// header's hash computed without building a byte vector first.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/bitcoin/block_header.h"
#include "platform/bitcoin/hashes.h"

namespace qm::wallet {

// Hashes a block hash for unordered containers. Every hash kept in these
// maps has passed a proof-of-work check or came from storage, so its bytes
// are as good as random: folding the four words is enough.
struct HeaderHashKey {
  std::size_t operator()(const bsv::Hash& hash) const noexcept {
    std::uint64_t words[4];
    std::memcpy(words, hash.bytes().data(), sizeof words);
    return static_cast<std::size_t>(words[0] ^ words[1] ^ words[2] ^ words[3]);
  }
};

// The double SHA-256 of the header's 80 bytes (the same as
// `BlockHeader::hash`). A header is hashed when the chain judges it and again
// when storage indexes it, moments later: the hashes of the last headers
// hashed on this thread are kept, keyed by the whole header, so the second
// time finds the first's answer.
bsv::Hash headerHash(const bsv::BlockHeader& header);
// The same, for a header that is as a rule new to this thread (the chain's
// first look at a header a peer sent): computed and kept without asking the
// memo first, since that lookup would miss and wait on memory for nothing.
// A header hashed before is hashed again and kept once more.
bsv::Hash firstHeaderHash(const bsv::BlockHeader& header);

// The hash a display text names when it is in the form the read model keeps
// (64 lower-case hex digits), else none: a text in any other form names no
// stored header.
inline std::optional<bsv::Hash> storedHashOf(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return bsv::Hash::fromHex(text);
}

}  // namespace qm::wallet
