#include "wallet/storage/header_hash_key.h"

#include <array>
#include <memory>

namespace qm::wallet {

namespace {

// Direct-mapped: a batch of 2,000 headers mostly keeps its own entries.
constexpr std::size_t kMemoSlots = 16384;

struct MemoSlot {
  bsv::BlockHeader header;
  bsv::Hash hash;
  bool held = false;
};

std::size_t memoSlotOf(const bsv::BlockHeader& header) {
  std::uint64_t parent;
  std::memcpy(&parent, header.prevBlock.bytes().data(), sizeof parent);
  std::uint64_t root;
  std::memcpy(&root, header.merkleRoot.bytes().data(), sizeof root);
  const std::uint64_t mixed = (parent ^ root ^ header.nonce ^ (std::uint64_t{header.timestamp} << 32)) *
                              0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(mixed >> 50) % kMemoSlots;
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
  thread_local std::unique_ptr<std::array<MemoSlot, kMemoSlots>> memo;
  if (!memo) memo = std::make_unique<std::array<MemoSlot, kMemoSlots>>();
  MemoSlot& slot = (*memo)[memoSlotOf(header)];
  if (slot.held && slot.header == header) return slot.hash;
  slot.header = header;
  slot.hash = computeHeaderHash(header);
  slot.held = true;
  return slot.hash;
}

}  // namespace qm::wallet
