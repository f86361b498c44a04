#include "wallet/storage/header_hash_key.h"

#include <algorithm>
#include <array>
#include <memory>

namespace qm::wallet {

namespace {

// The last headers hashed, oldest overwritten first, and a direct-mapped
// index from a header to its place there. The chain hashes a batch in order
// and storage indexes it moments later in the same order: a lookup first
// tries the entry after the one found last, so that storage walks the
// entries one after the other, and an index slot carries a check of its
// header so that a header hashed for the first time reads no entry.
constexpr std::size_t kMemoEntries = 16384;
constexpr std::size_t kMemoIndex = 2 * kMemoEntries;

struct MemoEntry {
  bsv::BlockHeader header;
  bsv::Hash hash;
};

struct HeaderHashMemo {
  std::array<MemoEntry, kMemoEntries> entries{};
  std::array<std::uint32_t, kMemoIndex> at{};  // check << 16 | (place + 1); 0: none
  std::size_t next = 0;                        // the entry written next
  std::size_t expected = 0;                    // the entry after the one found last
  std::size_t filled = 0;                      // entries written so far, up to all
};

std::uint64_t memoMix(const bsv::BlockHeader& header) {
  std::uint64_t parent;
  std::memcpy(&parent, header.prevBlock.bytes().data(), sizeof parent);
  std::uint64_t root;
  std::memcpy(&root, header.merkleRoot.bytes().data(), sizeof root);
  return (parent ^ root ^ header.nonce ^ (std::uint64_t{header.timestamp} << 32)) * 0x9E3779B97F4A7C15ULL;
}

bsv::Hash computeHeaderHash(const bsv::BlockHeader& header) {
  std::array<std::uint8_t, bsv::BlockHeader::kSize> bytes;
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    bytes[at + 2] = static_cast<std::uint8_t>(v >> 16);
    bytes[at + 3] = static_cast<std::uint8_t>(v >> 24);
  };
  put32(0, header.version);
  std::memcpy(bytes.data() + 4, header.prevBlock.bytes().data(), 32);
  std::memcpy(bytes.data() + 36, header.merkleRoot.bytes().data(), 32);
  put32(68, header.timestamp);
  put32(72, header.bits);
  put32(76, header.nonce);
  return bsv::Hash(bsv::doubleSha256(bsv::ByteView(bytes.data(), bytes.size())));
}

HeaderHashMemo& memoOfThread() {
  static_assert(kMemoEntries < 65536, "places are kept in 16 bits");
  thread_local std::unique_ptr<HeaderHashMemo> memo;
  if (!memo) memo = std::make_unique<HeaderHashMemo>();
  return *memo;
}

// The index slot of a header and the check its slot carries.
struct MemoPlace {
  std::size_t slot;
  std::uint32_t check;
};

MemoPlace memoPlaceOf(const bsv::BlockHeader& header) {
  const std::uint64_t mixed = memoMix(header);
  return {static_cast<std::size_t>(mixed >> 20) % kMemoIndex, static_cast<std::uint32_t>(mixed >> 48) << 16};
}

// Hashes the header into the next entry; its slot now names that entry.
const bsv::Hash& remember(HeaderHashMemo& m, const bsv::BlockHeader& header, MemoPlace place) {
  MemoEntry& e = m.entries[m.next];
  e.header = header;
  e.hash = computeHeaderHash(header);
  m.at[place.slot] = place.check | static_cast<std::uint32_t>(m.next + 1);
  m.next = (m.next + 1) % kMemoEntries;
  m.filled = std::max(m.filled, m.next == 0 ? kMemoEntries : m.next);
  return e.hash;
}

}  // namespace

bsv::Hash headerHash(const bsv::BlockHeader& header) {
  HeaderHashMemo& m = memoOfThread();
  if (const MemoEntry& e = m.entries[m.expected]; m.expected < m.filled && e.header == header) {
    m.expected = (m.expected + 1) % kMemoEntries;
    return e.hash;
  }
  const MemoPlace place = memoPlaceOf(header);
  if (const std::uint32_t slot = m.at[place.slot]; slot != 0 && (slot & 0xffff0000U) == place.check) {
    const std::size_t at = (slot & 0xffffU) - 1;
    if (const MemoEntry& e = m.entries[at]; e.header == header) {
      m.expected = (at + 1) % kMemoEntries;
      return e.hash;
    }
  }
  return remember(m, header, place);
}

bsv::Hash firstHeaderHash(const bsv::BlockHeader& header) {
  return remember(memoOfThread(), header, memoPlaceOf(header));
}

}  // namespace qm::wallet
