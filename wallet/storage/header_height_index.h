#pragma once

// The in-memory read model's index from block hash to height: one flat
// table (open addressing, linear probing), so that adding a header costs no
// allocation of its own and a lookup touches one run of adjacent slots. A
// million headers fit in about 80 MB.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/bitcoin/block_header.h"
#include "wallet/storage/header_hash_key.h"

namespace qm::wallet {

class HeaderHeightIndex {
 public:
  std::size_t size() const { return size_; }
  bool contains(const bsv::Hash& hash) const { return find(hash) != nullptr; }

  // The height of the hash, or nullptr; valid until the next change.
  const std::int64_t* find(const bsv::Hash& hash) const {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(hash);; i = next(i)) {
      if (!used_[i]) return nullptr;
      if (slots_[i].hash == hash) return &slots_[i].height;
    }
  }

  // Adds the hash at `height` unless it is held; the height held before, if
  // any.
  std::optional<std::int64_t> put(const bsv::Hash& hash, std::int64_t height) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = home(hash);
    for (; used_[i]; i = next(i)) {
      if (slots_[i].hash == hash) {
        const std::int64_t before = slots_[i].height;
        slots_[i].height = height;
        return before;
      }
    }
    used_[i] = 1;
    slots_[i] = Slot{hash, height};
    ++size_;
    return std::nullopt;
  }

  // Removes the hash; false when it was not held.
  bool erase(const bsv::Hash& hash) {
    if (size_ == 0) return false;
    std::size_t i = home(hash);
    for (;; i = next(i)) {
      if (!used_[i]) return false;
      if (slots_[i].hash == hash) break;
    }
    // Moves later entries of the run back into the gap, so that no lookup
    // stops early at it.
    for (std::size_t j = next(i);; j = next(j)) {
      if (!used_[j]) break;
      const std::size_t want = home(slots_[j].hash);
      // Entry j may fill gap i when its home does not lie in (i, j].
      const bool stays = i <= j ? (i < want && want <= j) : (i < want || want <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    used_[i] = 0;
    --size_;
    return true;
  }

 private:
  struct Slot {
    bsv::Hash hash;
    std::int64_t height = 0;
  };

  std::size_t home(const bsv::Hash& hash) const { return HeaderHashKey{}(hash) & (slots_.size() - 1); }
  std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    std::vector<std::uint8_t> oldUsed = std::move(used_);
    const std::size_t capacity = old.empty() ? 64 : old.size() * 2;
    slots_.assign(capacity, Slot{});
    used_.assign(capacity, 0);
    size_ = 0;
    for (std::size_t k = 0; k < old.size(); ++k) {
      if (oldUsed[k]) put(old[k].hash, old[k].height);
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::uint8_t> used_;
  std::size_t size_ = 0;
};

}  // namespace qm::wallet
