#include "wallet/storage/active_header_table.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "wallet/storage/header_hash_key.h"

namespace qm::wallet {

namespace {

constexpr std::size_t kHugePage = std::size_t{1} << 21;
// Arrays from this size on get whole huge pages of their own.
constexpr std::size_t kLarge = kHugePage / 2;

std::size_t mappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// Zeroed memory for `bytes`. Large arrays are mapped on a huge-page
// boundary and filled in one call: memory touched page by page costs a fault
// per 4 kB page (some 40,000 for a million headers), which under
// virtualisation weighs as much as taking the headers.
void* allocateLarge(std::size_t bytes) {
#if defined(__linux__)
  if (bytes >= kLarge) {
    const std::size_t rounded = mappedSize(bytes);
    void* raw = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t start = (at + kHugePage - 1) / kHugePage * kHugePage;
    if (start > at) ::munmap(raw, start - at);
    if (const std::size_t tail = at + rounded + kHugePage - (start + rounded); tail > 0) {
      ::munmap(reinterpret_cast<void*>(start + rounded), tail);
    }
    void* p = reinterpret_cast<void*>(start);
    // Hints: refused, they cost only page faults.
#if defined(MADV_HUGEPAGE)
    ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    ::madvise(p, rounded, MADV_POPULATE_WRITE);
#endif
    return p;
  }
#endif
  void* p = std::calloc(1, bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void freeLarge(void* p, std::size_t bytes) {
  if (p == nullptr) return;
#if defined(__linux__)
  if (bytes >= kLarge) {
    ::munmap(p, mappedSize(bytes));
    return;
  }
#endif
  std::free(p);
}

}  // namespace

template <class T>
ActiveHeaderTable::LargeArray<T>::LargeArray(std::size_t n)
    : data_(static_cast<T*>(allocateLarge(n * sizeof(T)))), size_(n) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
}

template <class T>
ActiveHeaderTable::LargeArray<T>& ActiveHeaderTable::LargeArray<T>::operator=(LargeArray&& o) noexcept {
  if (this != &o) {
    freeLarge(data_, size_ * sizeof(T));
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

template <class T>
ActiveHeaderTable::LargeArray<T>::~LargeArray() {
  freeLarge(data_, size_ * sizeof(T));
}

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

bsv::BlockHeader* ActiveHeaderTable::entryAt(std::int64_t height) const {
  const std::int64_t key = blockOf(height);
  Block* b = block(key);
  if (b == nullptr) return nullptr;
  const auto i = static_cast<std::size_t>(height - key * kBlock);
  return b->holds(i) ? &b->headers[i] : nullptr;
}

const bsv::BlockHeader* ActiveHeaderTable::atHeight(std::int64_t height) const { return entryAt(height); }

void ActiveHeaderTable::columnInsert(std::int64_t height, const bsv::BlockHeader& header) {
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
  b->headers[i] = header;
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
  if (size_ == 0 || slots_.empty()) return kNoSlot;
  const std::uint64_t tag = tagOf(hash);
  for (std::size_t i = home(tag); slots_[i].tag != 0; i = next(i)) {
    if (slots_[i].tag != tag) continue;
    const bsv::BlockHeader* held = entryAt(slots_[i].height);
    if (held != nullptr && headerHash(*held) == hash) return i;
  }
  return kNoSlot;
}

void ActiveHeaderTable::insertSlot(std::uint64_t tag, std::int64_t height) {
  // At most half full, so that runs stay short.
  if (size_ * 2 > slots_.size()) grow();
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
  LargeArray<Slot> old = std::move(slots_);
  slots_ = LargeArray<Slot>(old.empty() ? 1024 : old.size() * 2);  // zeroed: every slot free
  for (std::size_t k = 0; k < old.size(); ++k) {
    const Slot& s = old[k];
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
      const auto bit = static_cast<std::size_t>(63 - std::countl_zero(b->held[w]));
      return key * kBlock + static_cast<std::int64_t>(w * 64 + bit);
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
  if (bsv::BlockHeader* at = entryAt(height)) {
    // A different header leaves the chain.
    if (const std::size_t s = findSlot(headerHash(*at)); s != kNoSlot) removeSlot(s);
    *at = header;
  } else {
    columnInsert(height, header);
  }
  insertSlot(tagOf(hash), height);
}

void ActiveHeaderTable::eraseAt(std::int64_t height) {
  const bsv::BlockHeader* at = entryAt(height);
  if (at == nullptr) return;
  if (const std::size_t s = findSlot(headerHash(*at)); s != kNoSlot) removeSlot(s);
  columnErase(height);
}

void ActiveHeaderTable::insertAt(std::int64_t height, const bsv::BlockHeader& header) {
  columnInsert(height, header);
  insertSlot(tagOf(headerHash(header)), height);
}

void ActiveHeaderTable::forRange(std::int64_t from, std::int64_t to,
                                 const std::function<void(const bsv::BlockHeader&)>& visit) const {
  if (from > to) return;
  for (auto it = blocks_.lower_bound(blockOf(from)); it != blocks_.end() && it->first * kBlock <= to; ++it) {
    const std::int64_t base = it->first * kBlock;
    const std::int64_t first = std::max(from, base) - base;
    const std::int64_t last = std::min(to, base + kBlock - 1) - base;
    for (std::int64_t i = first; i <= last; ++i) {
      if (it->second->holds(static_cast<std::size_t>(i))) visit(it->second->headers[static_cast<std::size_t>(i)]);
    }
  }
}

void ActiveHeaderTable::forDescending(const std::function<bool(const bsv::BlockHeader&)>& visit) const {
  for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
    for (std::size_t i = static_cast<std::size_t>(kBlock); i-- > 0;) {
      if (it->second->holds(i) && !visit(it->second->headers[i])) return;
    }
  }
}

template class ActiveHeaderTable::LargeArray<bsv::BlockHeader>;
template class ActiveHeaderTable::LargeArray<ActiveHeaderTable::Slot>;

}  // namespace qm::wallet
