// The chain's recent-header cache: the ring by height and its hash index
// checked against plain ordered maps over long runs of mixed operations,
// and a reorganisation whose fork straddles the ring's wrap, over both
// read-model back ends.

#include "wallet/chain/block_header_chain_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "wallet/chain/chain_test_support.h"

namespace qm::wallet::testing {
namespace {

// What the cache must answer, kept the plain way.
struct RecentHeaderModel {
  // Inverse of heightOf: the mutating methods change the two maps together. The height order
  // matters to trim, which takes begin() as the lowest height.
  std::map<std::int64_t, bsv::Hash> hashAt;
  std::map<bsv::Hash, std::int64_t> heightOf;
  // Each key of heightOf is also a key here. The keys beyond those are the fetched headers, so
  // this map's size is what headerCount() must return.
  std::map<bsv::Hash, bsv::BlockHeader> headers;  // active and fetched

  void putActive(const bsv::BlockHeader& header, std::int64_t height, const bsv::Hash& hash) {
    // The hash leaves its former height before it takes the new one. With A at 5 and B at 9,
    // putting A at 9 empties height 5, drops B with its header and leaves A at 9 alone.
    if (auto it = heightOf.find(hash); it != heightOf.end()) {
      hashAt.erase(it->second);
      heightOf.erase(it);
    }
    // The displaced header goes entirely and does not become a fetched one, so a replacement at an
    // occupied height adds nothing to the header count.
    if (auto it = hashAt.find(height); it != hashAt.end()) {
      heightOf.erase(it->second);
      headers.erase(it->second);
    }
    hashAt[height] = hash;
    heightOf[hash] = height;
    headers[hash] = header;
  }
  void putFetched(const bsv::Hash& hash, const bsv::BlockHeader& header) {
    // Only a hash that is not active is written, so a fetch never turns an active header into a
    // fetched one. A second fetch of the same hash overwrites the first.
    if (!heightOf.contains(hash)) headers[hash] = header;
  }
  void remove(const bsv::Hash& hash) {
    headers.erase(hash);
    if (auto it = heightOf.find(hash); it != heightOf.end()) {
      hashAt.erase(it->second);
      heightOf.erase(it);
    }
  }
  void trim(std::size_t max) {
    while (hashAt.size() > max) {
      // The hash is read through the lowest hashAt entry, so that entry has to be the last of the
      // three to go.
      heightOf.erase(hashAt.begin()->second);
      headers.erase(hashAt.begin()->second);
      hashAt.erase(hashAt.begin());
    }
    // Fetched headers go together or not at all. With a limit of 2016, 2010 active and 6 fetched
    // headers stay as they are, while a seventh fetched one makes 2017 and all seven leave.
    if (headers.size() > max) std::erase_if(headers, [&](const auto& e) { return !heightOf.contains(e.first); });
  }
};

// Source of headers and choices for one run. It remembers each header it made, so that a later
// step can bring a known one back, and the seed alone decides the whole sequence, so a failure
// repeats under the same seed and step.
class RecentHeaderCacheRun {
 public:
  explicit RecentHeaderCacheRun(std::uint64_t seed) : random_(seed) {}

  // A header of its own, with a hash whose words are random or, now and
  // then, those of an earlier hash in another order: the same index tag
  // for a different hash.
  std::pair<bsv::BlockHeader, bsv::Hash> fresh() {
    bsv::BlockHeader h;
    // The running count goes into the header, low half in the nonce and high half in the
    // timestamp, so two headers of a run differ and a lookup that returns the wrong one is
    // noticed. The hash is made up separately and is not the header's real one.
    h.nonce = static_cast<std::uint32_t>(made_.size());
    h.timestamp = static_cast<std::uint32_t>(made_.size() >> 32);
    std::array<std::uint64_t, 4> words{random_(), random_(), random_(), random_()};
    // The emptiness test comes first because pick(0) would take a remainder by zero. After that
    // about one header in ten reuses the words of an earlier hash.
    if (!made_.empty() && pick(10) == 0) {
      const bsv::Hash& other = made_[pick(made_.size())].second;
      std::memcpy(words.data(), other.bytes().data(), 32);
      std::swap(words[0], words[3]);
      // When the outer words are equal, swapping them changed nothing, so the inner pair is
      // swapped to get a different order.
      if (words[0] == words[3]) std::swap(words[1], words[2]);
    }
    bsv::Hash256 bytes;
    std::memcpy(bytes.data(), words.data(), 32);
    // Swapping the outer words of an already swapped hash gives the first one back: a b c d
    // becomes d b c a, then a b c d again. The set notices this, so callers of fresh() get a hash
    // the run has not used yet.
    if (!seen_.insert(bsv::Hash(bytes)).second) {  // a permutation of a permutation: back to random
      for (auto& w : words) w = random_();
      std::memcpy(bytes.data(), words.data(), 32);
      seen_.insert(bsv::Hash(bytes));
    }
    made_.emplace_back(h, bsv::Hash(bytes));
    return made_.back();
  }
  // The reference points into made_, so it holds only until the next fresh(), which may move the
  // vector's elements.
  const std::pair<bsv::BlockHeader, bsv::Hash>& anyMade() { return made_[pick(made_.size())]; }
  // Yields 0 to n - 1; n must not be zero.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

 private:
  std::mt19937_64 random_;
  std::vector<std::pair<bsv::BlockHeader, bsv::Hash>> made_;
  std::set<bsv::Hash> seen_;
};

// Equal counts together with every model entry being found in the cache leave no room for extra
// entries in the cache, which has no way to list what it holds. The ASSERT macros return from this
// function only, so a caller that should stop has to check for the failure itself.
void expectSame(const RecentHeaderCache& cache, const RecentHeaderModel& model, const std::string& where) {
  ASSERT_EQ(cache.heightCount(), model.hashAt.size()) << where;
  ASSERT_EQ(cache.headerCount(), model.headers.size()) << where;
  const std::optional<std::int64_t> low = model.hashAt.empty() ? std::nullopt : std::optional(model.hashAt.begin()->first);
  const std::optional<std::int64_t> high =
      model.hashAt.empty() ? std::nullopt : std::optional(model.hashAt.rbegin()->first);
  ASSERT_EQ(cache.lowestHeight(), low) << where;
  ASSERT_EQ(cache.highestHeight(), high) << where;
  for (const auto& [height, hash] : model.hashAt) {
    const bsv::BlockHeader* at = cache.atHeight(height);
    ASSERT_NE(at, nullptr) << where << ": height " << height;
    ASSERT_EQ(*at, model.headers.at(hash)) << where << ": height " << height;
    ASSERT_EQ(cache.heightOf(hash), std::optional(height)) << where << ": height " << height;
  }
  for (const auto& [hash, header] : model.headers) {
    const bsv::BlockHeader* held = cache.byHash(hash);
    ASSERT_NE(held, nullptr) << where << ": " << hash.toString();
    ASSERT_EQ(*held, header) << where;
    // A header that the model holds without a height must be found by hash and still not count as
    // active.
    ASSERT_EQ(cache.holdsActive(hash), model.heightOf.contains(hash)) << where;
  }
}

TEST(RecentHeaderCacheTest, AnswersAsOrderedMapsOverLongMixedRuns) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    RecentHeaderCacheRun run(seed);
    RecentHeaderCache cache;
    RecentHeaderModel model;
    // Seeds 1, 2 and 3 start at -1000, 0 and 1000. The first run climbs through zero, which also
    // tries the ring's modulo on negative heights.
    std::int64_t top = static_cast<std::int64_t>(seed) * 1000 - 2000;  // negative heights too
    for (int step = 0; step < 20000; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const std::size_t op = run.pick(100);
      if (op < 55) {  // the tip grows
        auto [h, hash] = run.fresh();
        ++top;
        cache.putActive(h, top, hash);
        model.putActive(h, top, hash);
      } else if (op < 63) {  // a reorganisation: the top k replaced by k + 1 others
        // With top 100 and k = 3, heights 98 to 100 are emptied and 98 to 101 filled again. With k
        // = 0 nothing is removed and the step is plain growth by one.
        const auto k = static_cast<std::int64_t>(run.pick(60));
        for (std::int64_t height = top - k + 1; height <= top; ++height) {
          // A height in the range may already be empty after a trim, a removal or a clear. The
          // hash is copied because removing it erases the map entry it is read from.
          if (auto it = model.hashAt.find(height); it != model.hashAt.end()) {
            const bsv::Hash gone = it->second;
            cache.remove(gone);
            model.remove(gone);
          }
        }
        for (std::int64_t height = top - k + 1; height <= top + 1; ++height) {
          auto [h, hash] = run.fresh();
          cache.putActive(h, height, hash);
          model.putActive(h, height, hash);
        }
        ++top;
      } else if (op < 68) {  // another header at a recent height
        auto [h, hash] = run.fresh();
        // Reaches up to 4999 below the top, deeper than the 2016 heights the usual trim keeps, so
        // the height may be occupied, a gap, or below everything held.
        const std::int64_t height = top - static_cast<std::int64_t>(run.pick(5000));
        cache.putActive(h, height, hash);
        model.putActive(h, height, hash);
      } else if (op < 72) {  // a read deep below, or far above
        auto [h, hash] = run.fresh();
        // top does not move here, so the growing tip can later run into a height placed far above
        // it.
        const std::int64_t height = run.pick(2) == 0 ? top - 10000 - static_cast<std::int64_t>(run.pick(1000000))
                                                     : top + 10000 + static_cast<std::int64_t>(run.pick(1000));
        cache.putActive(h, height, hash);
        model.putActive(h, height, hash);
      } else if (op < 76) {  // a known header at another height
        // The known header may be active elsewhere, merely fetched, or long dropped. The reference
        // stays valid because no fresh() is called while it is in use.
        const auto& [h, hash] = run.anyMade();
        const std::int64_t height = top - static_cast<std::int64_t>(run.pick(3000));
        cache.putActive(h, height, hash);
        model.putActive(h, height, hash);
      } else if (op < 82) {
        const auto& [h, hash] = run.anyMade();
        cache.remove(hash);
        model.remove(hash);
      } else if (op < 90) {
        // One arm is an lvalue and the other a temporary, so the conditional yields a copy, and
        // the const reference keeps that copy alive to the end of the block.
        const auto& [h, hash] = run.pick(2) == 0 ? run.anyMade() : run.fresh();
        cache.putFetched(hash, h);
        model.putFetched(hash, h);
      } else if (op < 99) {
        // One trim in four cuts to between 0 and 49 headers, and a limit of 0 empties the cache
        // including the fetched ones.
        const std::size_t max = run.pick(4) == 0 ? run.pick(50) : 2016;
        cache.trim(max);
        model.trim(max);
      } else if (run.pick(5) == 0) {
        // Reached by about one step in 500, some 40 times in a run of 20000, so the cache also has
        // to start over from empty.
        cache.clear();
        model = RecentHeaderModel{};
      }
      // The comparison walks everything held, so it runs after the steps that shed many entries,
      // the trims and clears, and otherwise on every 97th step.
      if (step % 97 == 0 || op >= 90) {
        expectSame(cache, model, where);
        // Stops at the first difference; going on would only report its consequences.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    expectSame(cache, model, "seed " + std::to_string(seed) + " end");
  }
}

TEST(RecentHeaderCacheTest, ADenseBatchWidensTheRingAndTheTrimNarrowsIt) {
  RecentHeaderCacheRun run(7);
  RecentHeaderCache cache;
  std::vector<bsv::Hash> hashes;
  // Nothing is trimmed during these 20000 puts, so the span outgrows the first ring several times.
  // Heights start at 0, so hashes[h] is the hash at height h.
  for (std::int64_t height = 0; height < 20000; ++height) {
    auto [h, hash] = run.fresh();
    cache.putActive(h, height, hash);
    hashes.push_back(hash);
  }
  // A read far below stays apart from the ring and is trimmed first.
  auto [deep, deepHash] = run.fresh();
  cache.putActive(deep, -5000000, deepHash);
  EXPECT_EQ(cache.heightCount(), 20001u);
  EXPECT_EQ(cache.lowestHeight(), std::optional<std::int64_t>(-5000000));
  EXPECT_EQ(cache.heightOf(hashes[12345]), std::optional<std::int64_t>(12345));
  // Of the 20001 heights the deep one and 0 to 17983 leave, so 17984 becomes the lowest and 17983
  // is the highest one dropped.
  cache.trim(2016);
  EXPECT_EQ(cache.heightCount(), 2016u);
  EXPECT_EQ(cache.lowestHeight(), std::optional<std::int64_t>(20000 - 2016));
  EXPECT_EQ(cache.heightOf(deepHash), std::nullopt);
  EXPECT_EQ(cache.heightOf(hashes[17983]), std::nullopt);
  for (std::int64_t height = 20000 - 2016; height < 20000; ++height) {
    ASSERT_EQ(cache.heightOf(hashes[static_cast<std::size_t>(height)]), std::optional(height));
  }
  // It grows again from the narrowed ring.
  for (std::int64_t height = 20000; height < 30000; ++height) {
    auto [h, hash] = run.fresh();
    cache.putActive(h, height, hash);
  }
  // 2016 kept plus 10000 new ones. The lookup of 19999 below shows that an entry from before the
  // second growth is still found afterwards.
  EXPECT_EQ(cache.heightCount(), 12016u);
  EXPECT_EQ(cache.highestHeight(), std::optional<std::int64_t>(29999));
  EXPECT_EQ(cache.heightOf(hashes[19999]), std::optional<std::int64_t>(19999));
}

// The parameter is the storage back end, so each test runs once per entry of ChainBackends. The
// base class depends on it, which is why its members are reached through this->.
template <class B>
class RingReorganisationTest : public ChainFixture<B> {};

TYPED_TEST_SUITE(RingReorganisationTest, ChainBackends, ChainBackendNames);

// The cache's ring holds 4096 heights: height 4095 lies at its end and 4096
// to 4102 at its start, so both switches below cross its wrap.
TYPED_TEST(RingReorganisationTest, AForkAcrossTheRingsWrapSwitchesAndSwitchesBack) {
  using qm::testing::RegtestChain;
  const auto main = RegtestChain::fastHeaders(4100);  // heights 1..4100
  auto chain = this->makeChain();
  // With genesis in front, all[h] is the header at height h, and the index arithmetic below relies
  // on that.
  std::vector<bsv::BlockHeader> all{this->regtest.genesis().header};
  all.insert(all.end(), main.begin(), main.end());
  // 4101 headers go in as batches of 2000, 2000 and 101; the min keeps the last one inside the
  // vector.
  for (std::size_t from = 0; from < all.size(); from += 2000) {
    const std::vector<bsv::BlockHeader> batch(all.begin() + static_cast<std::ptrdiff_t>(from),
                                              all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + 2000)));
    for (const auto& r : this->acceptAll(*chain, batch)) ASSERT_TRUE(r.accepted) << r.toString();
  }
  ASSERT_EQ(chain->tipHeight(), 4100);

  // Seven headers on height 4094 outweigh the six above it.
  const auto branch = RegtestChain::fastHeaders(7, all[4094], 1);  // heights 4095..4101
  const auto results = this->acceptAll(*chain, branch);
  ASSERT_EQ(results.size(), 7u);
  // The sixth branch header reaches height 4100 with work equal to the active branch, and a tie
  // does not switch. The seventh tips the balance.
  EXPECT_FALSE(results[5].newTip);
  EXPECT_TRUE(results[6].reorganized) << results[6].toString();
  EXPECT_EQ(results[6].forkHeight, 4094);
  ASSERT_EQ(results[6].orphaned.size(), 6u);
  EXPECT_EQ(results[6].orphaned.front(), all[4095]);
  EXPECT_EQ(chain->tipHeight(), 4101);

  // Counting restarts here, so the zero checked after the loop means that these reads by height
  // and by hash were answered without storage.
  this->backend.storage.resetCounts();
  for (std::int64_t height = 4090; height <= 4101; ++height) {
    // branch[0] stands at height 4095, directly on the fork.
    const bsv::BlockHeader expected = height <= 4094 ? all[static_cast<std::size_t>(height)]
                                                     : branch[static_cast<std::size_t>(height - 4095)];
    EXPECT_EQ(this->run(chain->getHeaderByHeight(height)), std::optional(expected)) << height;
    EXPECT_EQ(this->run(chain->getHeaderByHash(hashOf(expected))), std::optional(expected)) << height;
  }
  EXPECT_EQ(this->backend.storage.calls("getBlockHeaderByHeight") + this->backend.storage.calls("getBlockHeaderByHash"), 0);
  EXPECT_TRUE(chain->holdsSideHeader(hashOf(all[4100])));
  EXPECT_EQ(chain->cacheView().heights, 2016u);
  const auto stored = this->storedChain(4101);
  ASSERT_EQ(stored.size(), 4102u);
  EXPECT_EQ(stored[4094], hashOf(all[4094]));
  EXPECT_EQ(stored[4095], hashOf(branch[0]));
  EXPECT_EQ(stored[4101], hashOf(branch[6]));

  // The old branch grows by two and takes the tip back.
  const auto back = RegtestChain::fastHeaders(2, all[4100], 2);  // heights 4101, 4102
  const auto again = this->acceptAll(*chain, back);
  ASSERT_EQ(again.size(), 2u);
  // Both branches now have seven headers above 4094, so the active one stays until back[1] makes
  // it eight against seven.
  EXPECT_FALSE(again[0].reorganized);
  EXPECT_TRUE(again[1].reorganized) << again[1].toString();
  EXPECT_EQ(again[1].forkHeight, 4094);
  EXPECT_EQ(again[1].orphaned.size(), 7u);
  EXPECT_EQ(chain->tipHeight(), 4102);
  this->backend.storage.resetCounts();
  for (std::int64_t height = 4095; height <= 4100; ++height) {
    EXPECT_EQ(this->run(chain->getHeaderByHeight(height)), std::optional(all[static_cast<std::size_t>(height)])) << height;
  }
  EXPECT_EQ(this->run(chain->getHeaderByHeight(4102)), std::optional(back[1]));
  EXPECT_EQ(this->backend.storage.calls("getBlockHeaderByHeight"), 0);
  const auto view = chain->cacheView();
  EXPECT_EQ(view.highestHeight, std::optional<std::int64_t>(4102));
  EXPECT_EQ(view.heights, 2016u);
  const auto restored = this->storedChain(4102);
  ASSERT_EQ(restored.size(), 4103u);
  EXPECT_EQ(restored[4095], hashOf(all[4095]));
  EXPECT_EQ(restored[4101], hashOf(back[0]));
}

}  // namespace
}  // namespace qm::wallet::testing
