#pragma once

// The in-memory read model's active headers: each with its hash, by height
// in blocks of 1024 consecutive heights, and an index from hash to height.
// Headers arrive by the million in height order, so nothing here allocates
// per header: a block holds 1024 of them, and the index is one flat table
// (open addressing) of 16-byte slots, each naming a height whose entry holds
// the full hash.
//
// Invariant: the index holds exactly one slot per held entry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bitcoin/block_header.h"

namespace qm::wallet {

class ActiveHeaderTable {
 public:
  struct Entry {
    bsv::BlockHeader header;
    bsv::Hash hash;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const Entry* atHeight(std::int64_t height) const;
  std::optional<std::int64_t> heightOf(const bsv::Hash& hash) const;
  // The entry of greatest height, or none.
  std::optional<std::int64_t> topHeight() const;

  // Holds the header (of hash `hash`) at the height: a header held at
  // another height moves, a different header held at this one leaves.
  void put(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash);
  // Takes out the entry at the height, if any.
  void eraseAt(std::int64_t height);
  // Holds `entry` at the height, which must be free and its hash held
  // nowhere (restoring an earlier state).
  void insertAt(std::int64_t height, const Entry& entry);

  // The entries from `from` to `to` (both included) by height ascending.
  void forRange(std::int64_t from, std::int64_t to, const std::function<void(const Entry&)>& visit) const;
  // The entries by height descending while `visit` answers true.
  void forDescending(const std::function<bool(const Entry&)>& visit) const;

 private:
  static constexpr std::int64_t kBlock = 1024;
  struct Block {
    std::array<Entry, kBlock> entries;
    std::array<std::uint64_t, kBlock / 64> held{};
    std::size_t count = 0;
    bool holds(std::size_t i) const { return (held[i / 64] >> (i % 64)) & 1U; }
  };
  struct Slot {
    std::uint64_t tag = 0;  // 0: free
    std::int64_t height = 0;
  };
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

  static std::int64_t blockOf(std::int64_t height);
  static std::uint64_t tagOf(const bsv::Hash& hash);
  Block* block(std::int64_t key) const;
  Entry* entryAt(std::int64_t height) const;
  void columnInsert(std::int64_t height, const Entry& entry);
  void columnErase(std::int64_t height);

  std::size_t home(std::uint64_t tag) const { return static_cast<std::size_t>(tag) & (slots_.size() - 1); }
  std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
  std::size_t findSlot(const bsv::Hash& hash) const;
  void insertSlot(std::uint64_t tag, std::int64_t height);
  void removeSlot(std::size_t i);
  void grow();

  std::map<std::int64_t, std::unique_ptr<Block>> blocks_;
  // The block used last, as most writes go to the same one.
  mutable std::int64_t lastKey_ = 0;
  mutable Block* last_ = nullptr;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace qm::wallet
