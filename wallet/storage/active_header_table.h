#pragma once

// The in-memory read model's active headers: by height in blocks of about
// 26,000 consecutive heights (2 MB each), and an index from hash to height.
// Headers arrive by the million in height order, so nothing here allocates
// per header, and large arrays are asked for in huge pages where the system
// offers them (a million headers would otherwise take some 30,000 page
// faults). The index is one flat table (open addressing) of 16-byte slots:
// part of the hash and a height; a slot whose part matches is confirmed by
// the hash of the header at its height.
//
// Invariant: the index holds exactly one slot per held header.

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
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const bsv::BlockHeader* atHeight(std::int64_t height) const;
  std::optional<std::int64_t> heightOf(const bsv::Hash& hash) const;
  // The entry of greatest height, or none.
  std::optional<std::int64_t> topHeight() const;

  // Holds the header (of hash `hash`) at the height: a header held at
  // another height moves, a different header held at this one leaves.
  void put(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash);
  // Asks the processor for the index slot where the hash would be looked up
  // first, ahead of a put or lookup of it. Changes nothing.
  void prefetch(const bsv::Hash& hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(tagOf(hash))]);
  }
  // Takes out the entry at the height, if any.
  void eraseAt(std::int64_t height);
  // Holds the header at the height, which must be free and the header held
  // nowhere (restoring an earlier state).
  void insertAt(std::int64_t height, const bsv::BlockHeader& header);

  // The headers from `from` to `to` (both included) by height ascending.
  void forRange(std::int64_t from, std::int64_t to, const std::function<void(const bsv::BlockHeader&)>& visit) const;
  // The headers by height descending while `visit` answers true.
  void forDescending(const std::function<bool(const bsv::BlockHeader&)>& visit) const;

 private:
  // An array of trivial values in memory of its own, zeroed.
  template <class T>
  class LargeArray {
   public:
    LargeArray() = default;
    explicit LargeArray(std::size_t n);
    LargeArray(LargeArray&& o) noexcept : data_(o.data_), size_(o.size_) {
      o.data_ = nullptr;
      o.size_ = 0;
    }
    LargeArray& operator=(LargeArray&& o) noexcept;
    ~LargeArray();
    T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
  };

  // Heights per block: as many headers as fill 2 MB.
  static constexpr std::int64_t kBlock = (std::int64_t{1} << 21) / static_cast<std::int64_t>(sizeof(bsv::BlockHeader));
  struct Block {
    LargeArray<bsv::BlockHeader> headers{static_cast<std::size_t>(kBlock)};
    std::vector<std::uint64_t> held = std::vector<std::uint64_t>((kBlock + 63) / 64, 0);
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
  bsv::BlockHeader* entryAt(std::int64_t height) const;
  void columnInsert(std::int64_t height, const bsv::BlockHeader& header);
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
  LargeArray<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace qm::wallet
