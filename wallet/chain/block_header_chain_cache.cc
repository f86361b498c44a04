#include "wallet/chain/block_header_chain_cache.h"

#include <algorithm>
#include <bit>

namespace qm::wallet {

std::uint64_t RecentHeaderCache::tagOf(const bsv::Hash& hash) {
  const std::uint64_t tag = HeaderHashKey{}(hash);
  return tag == 0 ? 1 : tag;
}

const RecentHeaderCache::Entry* RecentHeaderCache::entryAt(std::int64_t height) const {
  if (ringCount_ != 0 && height >= ringLow_ && height <= ringHigh_) {
    const Entry& e = ring_[static_cast<std::size_t>(height) & (ring_.size() - 1)];
    if (e.used && e.height == height) return &e;
  }
  if (!apart_.empty()) {
    if (auto it = apart_.find(height); it != apart_.end()) return &it->second;
  }
  return nullptr;
}

const bsv::BlockHeader* RecentHeaderCache::atHeight(std::int64_t height) const {
  const Entry* e = entryAt(height);
  return e == nullptr ? nullptr : &e->header;
}

std::optional<std::int64_t> RecentHeaderCache::heightOf(const bsv::Hash& hash) const {
  const std::size_t s = findSlot(hash);
  if (s == kNoSlot) return std::nullopt;
  return index_[s].height;
}

const bsv::BlockHeader* RecentHeaderCache::byHash(const bsv::Hash& hash) const {
  if (const std::size_t s = findSlot(hash); s != kNoSlot) return &entryAt(index_[s].height)->header;
  if (fetched_.empty()) return nullptr;
  auto it = fetched_.find(hash);
  return it == fetched_.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> RecentHeaderCache::lowestHeight() const {
  std::optional<std::int64_t> low;
  if (ringCount_ != 0) low = ringLow_;
  if (!apart_.empty() && (!low || apart_.begin()->first < *low)) low = apart_.begin()->first;
  return low;
}

std::optional<std::int64_t> RecentHeaderCache::highestHeight() const {
  std::optional<std::int64_t> high;
  if (ringCount_ != 0) high = ringHigh_;
  if (!apart_.empty() && (!high || apart_.rbegin()->first > *high)) high = apart_.rbegin()->first;
  return high;
}

void RecentHeaderCache::putActive(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash) {
  if (const std::size_t s = findSlot(hash); s != kNoSlot) {
    const std::int64_t before = index_[s].height;
    if (before == height) {
      entryAt(height)->header = header;
      return;
    }
    eraseAt(before);  // the header moves to its new height
  }
  if (entryAt(height) != nullptr) eraseAt(height);  // a different header leaves that height
  Entry& e = placeFor(height);
  e.header = header;
  e.hash = hash;
  e.height = height;
  e.used = true;
  insertSlot(tagOf(hash), height);
  if (!fetched_.empty()) fetched_.erase(hash);
}

void RecentHeaderCache::putFetched(const bsv::Hash& hash, const bsv::BlockHeader& header) {
  if (holdsActive(hash)) return;
  fetched_.insert_or_assign(hash, header);
}

void RecentHeaderCache::remove(const bsv::Hash& hash) {
  if (const std::size_t s = findSlot(hash); s != kNoSlot) {
    eraseAt(index_[s].height);
    return;
  }
  if (!fetched_.empty()) fetched_.erase(hash);
}

void RecentHeaderCache::trim(std::size_t maxHeights) {
  while (activeCount() > maxHeights) {
    // The index slots of the headers dropped next lie anywhere in the
    // index: ask for them a few heights ahead.
    if (const std::int64_t ahead = ringLow_ + 8; ringCount_ != 0 && ahead <= ringHigh_) {
      const Entry& e = ring_[static_cast<std::size_t>(ahead) & (ring_.size() - 1)];
      if (e.used && e.height == ahead) __builtin_prefetch(&index_[home(tagOf(e.hash))]);
    }
    eraseAt(*lowestHeight());
  }
  if (headerCount() > maxHeights) fetched_.clear();
  // A long batch widened the ring; give the memory back once the span it
  // holds is small again.
  if (ring_.size() > kFirstRing) {
    const std::size_t span = ringCount_ == 0 ? 0 : static_cast<std::size_t>(ringHigh_ - ringLow_) + 1;
    if (span * 4 <= ring_.size()) growRing(std::max(kFirstRing, std::bit_ceil(std::max<std::size_t>(span, 1))));
  }
}

void RecentHeaderCache::clear() {
  for (Entry& e : ring_) e.used = false;
  ringCount_ = 0;
  ringLow_ = 0;
  ringHigh_ = -1;
  apart_.clear();
  std::fill(index_.begin(), index_.end(), Slot{});
  fetched_.clear();
}

RecentHeaderCache::Entry& RecentHeaderCache::placeFor(std::int64_t height) {
  if (ringCount_ == 0) {
    if (ring_.empty()) ring_.resize(kFirstRing);
    ringLow_ = height;
    ringHigh_ = height;
  } else {
    const std::int64_t low = std::min(ringLow_, height);
    const std::int64_t high = std::max(ringHigh_, height);
    // Unsigned: the difference of any two heights fits.
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
    if (span > ring_.size()) {
      // Dense enough to widen the ring (a batch growing at its top); a lone
      // height far away would make it mostly empty.
      const std::uint64_t dense = std::max<std::uint64_t>(kFirstRing, 2 * (ringCount_ + 1));
      if (span > dense) return apart_[height];
      growRing(std::bit_ceil(static_cast<std::size_t>(span)));
    }
    ringLow_ = low;
    ringHigh_ = high;
  }
  ++ringCount_;
  return ring_[static_cast<std::size_t>(height) & (ring_.size() - 1)];
}

void RecentHeaderCache::growRing(std::size_t size) {
  std::vector<Entry> resized(size);
  for (const Entry& e : ring_) {
    if (e.used) resized[static_cast<std::size_t>(e.height) & (size - 1)] = e;
  }
  ring_ = std::move(resized);
}

void RecentHeaderCache::eraseAt(std::int64_t height) {
  Entry* e = entryAt(height);
  if (e == nullptr) return;
  if (const std::size_t s = findSlot(e->hash); s != kNoSlot) removeSlot(s);
  const bool inRing = ringCount_ != 0 && height >= ringLow_ && height <= ringHigh_ &&
                      e == &ring_[static_cast<std::size_t>(height) & (ring_.size() - 1)];
  if (!inRing) {
    apart_.erase(height);
    return;
  }
  e->used = false;
  if (--ringCount_ == 0) {
    ringLow_ = 0;
    ringHigh_ = -1;
    return;
  }
  const std::size_t mask = ring_.size() - 1;
  auto holds = [&](std::int64_t h) {
    const Entry& at = ring_[static_cast<std::size_t>(h) & mask];
    return at.used && at.height == h;
  };
  if (height == ringLow_) {
    while (!holds(ringLow_)) ++ringLow_;
  } else if (height == ringHigh_) {
    while (!holds(ringHigh_)) --ringHigh_;
  }
}

std::size_t RecentHeaderCache::findSlot(const bsv::Hash& hash) const {
  if (index_.empty()) return kNoSlot;
  const std::uint64_t tag = tagOf(hash);
  for (std::size_t i = home(tag); index_[i].tag != 0; i = next(i)) {
    if (index_[i].tag != tag) continue;
    const Entry* e = entryAt(index_[i].height);
    if (e != nullptr && e->hash == hash) return i;
  }
  return kNoSlot;
}

void RecentHeaderCache::insertSlot(std::uint64_t tag, std::int64_t height) {
  // At most half full (the entry is placed already, so it counts), so that
  // runs stay short.
  if (activeCount() * 2 > index_.size()) {
    std::vector<Slot> old = std::move(index_);
    index_.assign(std::max(kFirstIndex, old.size() * 2), Slot{});
    for (const Slot& s : old) {
      if (s.tag == 0) continue;
      std::size_t i = home(s.tag);
      while (index_[i].tag != 0) i = next(i);
      index_[i] = s;
    }
  }
  std::size_t i = home(tag);
  while (index_[i].tag != 0) i = next(i);
  index_[i] = Slot{tag, height};
}

void RecentHeaderCache::removeSlot(std::size_t i) {
  // Moves later slots of the run back into the gap, so that no lookup stops
  // early at it.
  for (std::size_t j = next(i); index_[j].tag != 0; j = next(j)) {
    const std::size_t want = home(index_[j].tag);
    // Slot j stays when its home lies in (i, j], cyclically.
    const bool stays = i <= j ? (i < want && want <= j) : (i < want || want <= j);
    if (stays) continue;
    index_[i] = index_[j];
    i = j;
  }
  index_[i] = Slot{};
}

}  // namespace qm::wallet
