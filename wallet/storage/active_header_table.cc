#include "wallet/storage/active_header_table.h"

#include <algorithm>
#include <bit>

#include "wallet/storage/header_hash_key.h"

namespace qm::wallet {

std::int64_t ActiveHeaderTable::blockOf(std::int64_t height) {
  return height >= 0 ? height / kBlock : -((-height + kBlock - 1) / kBlock);
}

std::uint64_t ActiveHeaderTable::tagOf(const bsv::Hash& hash) {
  const std::uint64_t tag = HeaderHashKey{}(hash);
  return tag == 0 ? 1 : tag;
}

ActiveHeaderTable::Block* ActiveHeaderTable::block(std::int64_t key) const {
  if (last_ != nullptr && lastKey_ == key) return last_;
  auto it = blocks_.find(key);
  if (it == blocks_.end()) return nullptr;
  lastKey_ = key;
  last_ = it->second.get();
  return last_;
}

ActiveHeaderTable::Entry* ActiveHeaderTable::entryAt(std::int64_t height) const {
  const std::int64_t key = blockOf(height);
  Block* b = block(key);
  if (b == nullptr) return nullptr;
  const auto i = static_cast<std::size_t>(height - key * kBlock);
  return b->holds(i) ? &b->entries[i] : nullptr;
}

const ActiveHeaderTable::Entry* ActiveHeaderTable::atHeight(std::int64_t height) const { return entryAt(height); }

void ActiveHeaderTable::columnInsert(std::int64_t height, const Entry& entry) {
  const std::int64_t key = blockOf(height);
  Block* b = block(key);
  if (b == nullptr) {
    auto made = std::make_unique<Block>();
    b = made.get();
    blocks_.emplace(key, std::move(made));
    lastKey_ = key;
    last_ = b;
  }
  const auto i = static_cast<std::size_t>(height - key * kBlock);
  b->entries[i] = entry;
  b->held[i / 64] |= std::uint64_t{1} << (i % 64);
  ++b->count;
  ++size_;
}

void ActiveHeaderTable::columnErase(std::int64_t height) {
  const std::int64_t key = blockOf(height);
  Block* b = block(key);
  const auto i = static_cast<std::size_t>(height - key * kBlock);
  if (b == nullptr || !b->holds(i)) return;
  b->held[i / 64] &= ~(std::uint64_t{1} << (i % 64));
  --size_;
  if (--b->count == 0) {
    if (last_ == b) last_ = nullptr;
    blocks_.erase(key);
  }
}

std::size_t ActiveHeaderTable::findSlot(const bsv::Hash& hash) const {
  if (size_ == 0) return kNoSlot;
  const std::uint64_t tag = tagOf(hash);
  for (std::size_t i = home(tag); slots_[i].tag != 0; i = next(i)) {
    if (slots_[i].tag != tag) continue;
    const Entry* e = entryAt(slots_[i].height);
    if (e != nullptr && e->hash == hash) return i;
  }
  return kNoSlot;
}

void ActiveHeaderTable::insertSlot(std::uint64_t tag, std::int64_t height) {
  // At most half full, so that runs stay short.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  std::size_t i = home(tag);
  while (slots_[i].tag != 0) i = next(i);
  slots_[i] = Slot{tag, height};
}

void ActiveHeaderTable::removeSlot(std::size_t i) {
  // Moves later slots of the run back into the gap, so that no lookup stops
  // early at it.
  for (std::size_t j = next(i); slots_[j].tag != 0; j = next(j)) {
    const std::size_t want = home(slots_[j].tag);
    // Slot j stays when its home lies in (i, j], cyclically.
    const bool stays = i <= j ? (i < want && want <= j) : (i < want || want <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Slot{};
}

void ActiveHeaderTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  for (const Slot& s : old) {
    if (s.tag == 0) continue;
    std::size_t i = home(s.tag);
    while (slots_[i].tag != 0) i = next(i);
    slots_[i] = s;
  }
}

std::optional<std::int64_t> ActiveHeaderTable::heightOf(const bsv::Hash& hash) const {
  const std::size_t i = findSlot(hash);
  if (i == kNoSlot) return std::nullopt;
  return slots_[i].height;
}

std::optional<std::int64_t> ActiveHeaderTable::topHeight() const {
  if (blocks_.empty()) return std::nullopt;
  const auto& [key, b] = *blocks_.rbegin();
  for (std::size_t w = b->held.size(); w-- > 0;) {
    if (b->held[w] != 0) {
      return key * kBlock + static_cast<std::int64_t>(w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(b->held[w])));
    }
  }
  return std::nullopt;  // never: empty blocks are dropped
}

void ActiveHeaderTable::put(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash) {
  if (const std::size_t s = findSlot(hash); s != kNoSlot) {
    const std::int64_t before = slots_[s].height;
    if (before == height) return;  // the same hash: the same header
    removeSlot(s);
    columnErase(before);  // the header moves to its new height
  }
  if (Entry* at = entryAt(height)) {
    // A different header leaves the chain.
    if (const std::size_t s = findSlot(at->hash); s != kNoSlot) removeSlot(s);
    *at = Entry{header, hash};
  } else {
    columnInsert(height, Entry{header, hash});
  }
  insertSlot(tagOf(hash), height);
}

void ActiveHeaderTable::eraseAt(std::int64_t height) {
  const Entry* at = entryAt(height);
  if (at == nullptr) return;
  if (const std::size_t s = findSlot(at->hash); s != kNoSlot) removeSlot(s);
  columnErase(height);
}

void ActiveHeaderTable::insertAt(std::int64_t height, const Entry& entry) {
  columnInsert(height, entry);
  insertSlot(tagOf(entry.hash), height);
}

void ActiveHeaderTable::forRange(std::int64_t from, std::int64_t to,
                                 const std::function<void(const Entry&)>& visit) const {
  if (from > to) return;
  for (auto it = blocks_.lower_bound(blockOf(from)); it != blocks_.end() && it->first * kBlock <= to; ++it) {
    const std::int64_t base = it->first * kBlock;
    const std::int64_t first = std::max(from, base) - base;
    const std::int64_t last = std::min(to, base + kBlock - 1) - base;
    for (std::int64_t i = first; i <= last; ++i) {
      if (it->second->holds(static_cast<std::size_t>(i))) visit(it->second->entries[static_cast<std::size_t>(i)]);
    }
  }
}

void ActiveHeaderTable::forDescending(const std::function<bool(const Entry&)>& visit) const {
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    for (std::size_t i = kBlock; i-- > 0;) {
      if (it->second->holds(i) && !visit(it->second->entries[i])) return;
    }
  }
}

}  // namespace qm::wallet
