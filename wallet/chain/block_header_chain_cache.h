#pragma once

// `RecentHeaderCache`: the header chain's most recent active headers, by
// height and by hash, and the headers that lookups by hash fetched from
// storage.
//
// Headers arrive by the thousand in height order and leave from the lowest
// height, so the active entries live in a ring indexed by height (the slot
// of a height is the height modulo the ring's size, and the ring holds a
// span of heights no wider than itself) with a flat open-addressing index
// from hash to height: taking or dropping a header allocates nothing. The
// ring grows while the span it must hold is dense (a batch that is not yet
// trimmed); a height far from the others (a single read deep in the chain)
// goes to a small ordered side map instead.
//
// Invariants: a height holds at most one header and a hash is active at
// most at one height; a hash is either active or fetched, never both; the
// index holds exactly one slot per active header.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/bitcoin/block_header.h"
#include "wallet/storage/header_hash_key.h"

namespace qm::wallet {

class RecentHeaderCache {
 public:
  // The active header at the height, or nullptr.
  const bsv::BlockHeader* atHeight(std::int64_t height) const;
  // The height of an active header, or none.
  std::optional<std::int64_t> heightOf(const bsv::Hash& hash) const;
  bool holdsActive(const bsv::Hash& hash) const { return findSlot(hash) != kNoSlot; }
  // Asks for the index slot where a lookup of the hash starts, for a lookup
  // some time later: the index is larger than the processor's caches, and a
  // batch's lookups fall anywhere in it.
  void prefetch(const bsv::Hash& hash) const {
    if (!index_.empty()) __builtin_prefetch(&index_[home(tagOf(hash))]);
  }
  // An active or fetched header of that hash, or nullptr.
  const bsv::BlockHeader* byHash(const bsv::Hash& hash) const;

  // Holds the header as active at the height: a header active at that height
  // before leaves, and so does this hash's entry at another height or among
  // the fetched ones.
  void putActive(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash);
  // Holds a header fetched by hash (not known to be active); nothing changes
  // when the hash is active already.
  void putFetched(const bsv::Hash& hash, const bsv::BlockHeader& header);
  // Drops the hash, active or fetched.
  void remove(const bsv::Hash& hash);
  // Drops the lowest active heights until at most `maxHeights` remain, then
  // every fetched header when the headers held still exceed that number.
  void trim(std::size_t maxHeights);
  void clear();

  // Distinct headers held, active and fetched.
  std::size_t headerCount() const { return activeCount() + fetched_.size(); }
  std::size_t heightCount() const { return activeCount(); }
  std::optional<std::int64_t> lowestHeight() const;
  std::optional<std::int64_t> highestHeight() const;

 private:
  struct Entry {
    bsv::BlockHeader header;
    bsv::Hash hash;
    std::int64_t height = 0;
    bool used = false;
  };
  struct Slot {
    std::uint64_t tag = 0;  // 0: free
    std::int64_t height = 0;
  };
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  static constexpr std::size_t kFirstRing = 4096;
  static constexpr std::size_t kFirstIndex = 16384;

  std::size_t activeCount() const { return ringCount_ + apart_.size(); }
  const Entry* entryAt(std::int64_t height) const;
  Entry* entryAt(std::int64_t height) {
    return const_cast<Entry*>(static_cast<const RecentHeaderCache*>(this)->entryAt(height));
  }
  // A free entry for the height (which holds nothing), in the ring when its
  // span stays dense enough, else in the side map.
  Entry& placeFor(std::int64_t height);
  void growRing(std::size_t span);
  // Empties the entry at the height and its index slot.
  void eraseAt(std::int64_t height);

  static std::uint64_t tagOf(const bsv::Hash& hash);
  std::size_t home(std::uint64_t tag) const { return static_cast<std::size_t>(tag) & (index_.size() - 1); }
  std::size_t next(std::size_t i) const { return (i + 1) & (index_.size() - 1); }
  std::size_t findSlot(const bsv::Hash& hash) const;
  void insertSlot(std::uint64_t tag, std::int64_t height);
  void removeSlot(std::size_t i);

  // The ring: heights ringLow_..ringHigh_ (a span no wider than the ring),
  // each at its height modulo the ring's size.
  std::vector<Entry> ring_;
  std::size_t ringCount_ = 0;
  std::int64_t ringLow_ = 0;
  std::int64_t ringHigh_ = -1;
  // Active heights that lie too far from the ring's span.
  std::map<std::int64_t, Entry> apart_;
  std::vector<Slot> index_;
  std::unordered_map<bsv::Hash, bsv::BlockHeader, HeaderHashKey> fetched_;
};

}  // namespace qm::wallet
