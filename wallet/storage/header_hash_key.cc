#include "wallet/storage/header_hash_key.h"

#include <array>
#include <memory>

namespace qm::wallet {

namespace {

// The last headers hashed, oldest overwritten first, and a direct-mapped
// index from a header to its place there. The chain hashes a batch in order
// and storage indexes it moments later in the same order, so both walk the
// entries one after the other instead of jumping about two megabytes.
constexpr std::size_t kMemoEntries = 16384;
constexpr std::size_t kMemoIndex = 4 * kMemoEntries;

struct MemoEntry {
  bsv::BlockHeader header;
  bsv::Hash hash;
};

struct HeaderHashMemo {
  std::array<MemoEntry, kMemoEntries> entries{};
  std::array<std::uint16_t, kMemoIndex> at{};  // place + 1; 0: none
  std::size_t next = 0;
};

std::size_t memoSlotOf(const bsv::BlockHeader& header) {
  std::uint64_t parent;
  std::memcpy(&parent, header.prevBlock.bytes().data(), sizeof parent);
  std::uint64_t root;
  std::memcpy(&root, header.merkleRoot.bytes().data(), sizeof root);
  const std::uint64_t mixed = (parent ^ root ^ header.nonce ^ (std::uint64_t{header.timestamp} << 32)) *
                              0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(mixed >> 48) % kMemoIndex;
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

}  // namespace

bsv::Hash headerHash(const bsv::BlockHeader& header) {
  static_assert(kMemoEntries < 65536, "places are kept in 16 bits");
  thread_local std::unique_ptr<HeaderHashMemo> memo;
  if (!memo) memo = std::make_unique<HeaderHashMemo>();
  std::uint16_t& place = memo->at[memoSlotOf(header)];
  if (place != 0) {
    const MemoEntry& e = memo->entries[place - 1];
    if (e.header == header) return e.hash;
  }
  MemoEntry& e = memo->entries[memo->next];
  e.header = header;
  e.hash = computeHeaderHash(header);
  place = static_cast<std::uint16_t>(memo->next + 1);
  memo->next = (memo->next + 1) % kMemoEntries;
  return e.hash;
}

}  // namespace qm::wallet
