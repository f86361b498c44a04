#include "platform/value/persistent_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log/errors.h"

namespace qm {

// Reads the internal layout of a map.
template <class M>
struct PersistentMapTestAccess {
  static std::uint32_t shift(const M& m) { return m.vec_.shift; }
  static std::size_t slots(const M& m) { return m.vec_.length; }
  static std::optional<std::size_t> positionOf(const M& m, const typename M::key_type& key) {
    std::size_t p = m.positionOf(key);
    if (p == persistent_map_detail::npos) return std::nullopt;
    return p;
  }
  // The trie nodes met on the way to the key: "_Node/<children>", "_Leaf",
  // "_Collision/<leaves>".
  static std::vector<std::string> path(const M& m, const typename M::key_type& key) {
    using K = typename M::key_type;
    std::vector<std::string> out;
    std::uint32_t h = M::hash(key);
    std::uint32_t shift = 0;
    const persistent_map_detail::TrieNode<K>* node = m.root_.get();
    while (node != nullptr) {
      if (node->kind == persistent_map_detail::TrieKind::node) {
        auto* inner = static_cast<const persistent_map_detail::TrieInner<K>*>(node);
        out.push_back("_Node/" + std::to_string(inner->count));
        std::uint32_t bit = 1u << ((h >> shift) & 31);
        if ((inner->bitmap & bit) == 0) break;
        node = inner->child(static_cast<std::uint32_t>(std::popcount(inner->bitmap & (bit - 1))));
        shift += 5;
      } else if (node->kind == persistent_map_detail::TrieKind::collision) {
        auto* c = static_cast<const persistent_map_detail::TrieCollision<K>*>(node);
        out.push_back("_Collision/" + std::to_string(c->leaves.size()));
        break;
      } else {
        out.push_back("_Leaf");
        break;
      }
    }
    return out;
  }
};

namespace {

// A key whose 30-bit map hash is chosen by the test. `tag` is not part of the
// key's identity, so tests can see which of two equal key objects is stored.
struct ForcedKey {
  std::string name;
  std::uint32_t hash = 0;
  int tag = 0;
  bool operator==(const ForcedKey& o) const { return name == o.name; }
};

struct ForcedHash {
  // The map folds h ^ (h >> 15) into 30 bits; hand it the value that folds
  // back to the chosen hash.
  std::size_t operator()(const ForcedKey& k) const { return k.hash ^ (k.hash >> 15); }
};

using ForcedMap = PersistentMap<ForcedKey, int, ForcedHash>;
using ForcedAccess = PersistentMapTestAccess<ForcedMap>;
using IntMap = PersistentMap<int, int>;
using IntAccess = PersistentMapTestAccess<IntMap>;
using TextMap = PersistentMap<std::string, std::string>;

template <class M>
std::vector<typename M::key_type> keysOf(const M& m) {
  std::vector<typename M::key_type> out;
  for (const auto& k : m.keys()) out.push_back(k);
  return out;
}

IntMap rangeMap(int n) {
  IntMap m;
  for (int i = 0; i < n; ++i) m = m.put(i, i * 10);
  return m;
}

TEST(PersistentMapTest, EmptyMapHasNothingAndWithoutReturnsItself) {
  IntMap m = IntMap::empty();
  EXPECT_EQ(m.length(), 0u);
  EXPECT_TRUE(m.isEmpty());
  EXPECT_FALSE(m.isNotEmpty());
  EXPECT_FALSE(m[1].has_value());
  EXPECT_FALSE(m.containsKey(1));
  EXPECT_EQ(m.begin(), m.end());
  EXPECT_TRUE(m.keys().isEmpty());
  EXPECT_EQ(m.entries().length(), 0u);
  int calls = 0;
  m.forEach([&](int, int) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(m.without(1).identical(m));
}

TEST(PersistentMapTest, PutReadsBackInInsertionOrder) {
  TextMap m = TextMap::empty().put("b", "2").put("a", "1").put("c", "3");
  EXPECT_EQ(m.length(), 3u);
  EXPECT_EQ(m["a"], "1");
  EXPECT_EQ(*m.find("c"), "3");
  EXPECT_EQ(m.find("z"), nullptr);
  EXPECT_EQ(keysOf(m), (std::vector<std::string>{"b", "a", "c"}));
  std::vector<std::string> values(m.values().begin(), m.values().end());
  EXPECT_EQ(values, (std::vector<std::string>{"2", "1", "3"}));
  std::vector<std::string> pairs;
  for (auto [k, v] : m) pairs.push_back(k + "=" + v);
  EXPECT_EQ(pairs, (std::vector<std::string>{"b=2", "a=1", "c=3"}));
  EXPECT_EQ(m.keys().length(), 3u);
  // An iterator stays usable after the view it came from is gone.
  auto it = m.keys().begin();
  ++it;
  EXPECT_EQ(*it, "a");
}

TEST(PersistentMapTest, PutOfIdenticalValueReturnsTheSameMap) {
  IntMap m = rangeMap(40);
  IntMap same = m.put(7, 70);
  EXPECT_TRUE(same.identical(m));

  IntMap changed = m.put(7, 71);
  EXPECT_FALSE(changed.identical(m));
  EXPECT_EQ(changed[7], 71);
  EXPECT_EQ(m[7], 70);  // the old map is untouched
  EXPECT_EQ(keysOf(changed), keysOf(m));  // the key kept its place
  EXPECT_EQ(IntAccess::positionOf(changed, 7), 7u);
}

TEST(PersistentMapTest, RePutKeepsTheFirstKeyObject) {
  ForcedMap m = ForcedMap().put({"a", 1, 1}, 1).put({"b", 2, 1}, 2);
  ForcedMap m2 = m.put({"a", 1, 2}, 10);
  auto keys = keysOf(m2);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].name, "a");
  EXPECT_EQ(keys[0].tag, 1);
  EXPECT_EQ(*m2.find({"a", 1, 0}), 10);
}

TEST(PersistentMapTest, ReinsertionAfterRemovalGoesToTheEnd) {
  IntMap m = rangeMap(5).without(1).put(1, 11);
  EXPECT_EQ(keysOf(m), (std::vector<int>{0, 2, 3, 4, 1}));
  EXPECT_EQ(m[1], 11);
  EXPECT_EQ(IntAccess::positionOf(m, 1), 5u);
  EXPECT_EQ(m.length(), 5u);
}

TEST(PersistentMapTest, RemovingTheOnlyEntryGivesAnEmptyMap) {
  IntMap one = IntMap().put(1, 1);
  IntMap none = one.without(1);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(IntAccess::slots(none), 0u);
  EXPECT_EQ(one.length(), 1u);
  EXPECT_EQ(one[1], 1);
}

TEST(PersistentMapTest, EqualHashesShareACollisionNode) {
  ForcedMap m = ForcedMap().put({"x", 77}, 1).put({"y", 77}, 2).put({"other", 5}, 3);
  EXPECT_EQ(*m.find({"x", 77}), 1);
  EXPECT_EQ(*m.find({"y", 77}), 2);
  EXPECT_EQ(m.find({"z", 77}), nullptr);  // same hash, different key
  EXPECT_EQ(ForcedAccess::path(m, {"x", 77}), (std::vector<std::string>{"_Node/2", "_Collision/2"}));

  ForcedMap removed = m.without({"x", 77});
  EXPECT_EQ(removed.find({"x", 77}), nullptr);
  EXPECT_EQ(*removed.find({"y", 77}), 2);
  EXPECT_EQ(ForcedAccess::path(removed, {"y", 77}), (std::vector<std::string>{"_Node/2", "_Leaf"}));
  // Removing an absent key with the same hash changes nothing.
  EXPECT_TRUE(m.without({"z", 77}).identical(m));
}

TEST(PersistentMapTest, CollisionOfThreeKeepsTheOthersAfterARemoval) {
  ForcedMap m = ForcedMap().put({"a", 9}, 1).put({"b", 9}, 2).put({"c", 9}, 3);
  EXPECT_EQ(ForcedAccess::path(m, {"a", 9}), (std::vector<std::string>{"_Collision/3"}));
  ForcedMap removed = m.without({"b", 9});
  EXPECT_EQ(ForcedAccess::path(removed, {"a", 9}), (std::vector<std::string>{"_Collision/2"}));
  EXPECT_EQ(*removed.find({"a", 9}), 1);
  EXPECT_EQ(*removed.find({"c", 9}), 3);
  EXPECT_EQ(removed.find({"b", 9}), nullptr);
  // Re-adding goes to the collision and to the end of the order.
  ForcedMap back = removed.put({"b", 9}, 4);
  EXPECT_EQ(*back.find({"b", 9}), 4);
  EXPECT_EQ(keysOf(back).back().name, "b");
}

TEST(PersistentMapTest, HashesSharingLowBitsMakeAChainOfSingleChildNodes) {
  // Equal in the low 10 bits, parted at bits 10..14.
  std::uint32_t h1 = 3 | (1u << 10);
  std::uint32_t h2 = 3 | (2u << 10);
  ForcedMap m = ForcedMap().put({"p", h1}, 1).put({"q", h2}, 2);
  std::vector<std::string> chain{"_Node/1", "_Node/1", "_Node/2", "_Leaf"};
  EXPECT_EQ(ForcedAccess::path(m, {"p", h1}), chain);
  EXPECT_EQ(ForcedAccess::path(m, {"q", h2}), chain);

  // A removal leaves the chain in place (nodes are not collapsed).
  ForcedMap removed = m.without({"p", h1});
  EXPECT_EQ(ForcedAccess::path(removed, {"q", h2}),
            (std::vector<std::string>{"_Node/1", "_Node/1", "_Node/1", "_Leaf"}));
  EXPECT_EQ(*removed.find({"q", h2}), 2);

  // Hashes that agree in all but the top level part only at shift 25.
  std::uint32_t deep1 = 0x1234567 | (1u << 25);
  std::uint32_t deep2 = 0x1234567 | (2u << 25);
  ForcedMap deep = ForcedMap().put({"d1", deep1}, 1).put({"d2", deep2}, 2);
  EXPECT_EQ(ForcedAccess::path(deep, {"d1", deep1}).size(), 7u);
  EXPECT_EQ(*deep.find({"d2", deep2}), 2);
}

TEST(PersistentMapTest, HolesAreKeptUntilTheRebuild) {
  IntMap m = rangeMap(100);
  for (int i = 0; i < 50; ++i) m = m.without(i * 2);  // removes the even keys
  EXPECT_EQ(m.length(), 50u);
  EXPECT_EQ(IntAccess::slots(m), 100u);  // 50 holes against 50 live entries
  std::vector<int> before = keysOf(m);

  IntMap rebuilt = m.without(1);  // 51 holes against 49 live entries
  EXPECT_EQ(rebuilt.length(), 49u);
  EXPECT_EQ(IntAccess::slots(rebuilt), 49u);
  before.erase(before.begin());
  EXPECT_EQ(keysOf(rebuilt), before);
  EXPECT_EQ(IntAccess::positionOf(rebuilt, 3), 0u);
  EXPECT_EQ(IntAccess::positionOf(rebuilt, 99), 48u);
  for (int k : before) EXPECT_EQ(rebuilt[k], k * 10);
  // New entries go after the rebuilt ones.
  IntMap more = rebuilt.put(1000, 1);
  EXPECT_EQ(IntAccess::positionOf(more, 1000), 49u);
  EXPECT_EQ(keysOf(more).back(), 1000);
}

TEST(PersistentMapTest, FewHolesDoNotRebuild) {
  // 33 holes but more live entries: no rebuild.
  IntMap m = rangeMap(100);
  for (int i = 0; i < 33; ++i) m = m.without(i);
  EXPECT_EQ(IntAccess::slots(m), 100u);
  // A small map may hold more holes than entries while holes stay <= 32.
  IntMap s = rangeMap(40);
  for (int i = 0; i < 32; ++i) s = s.without(i);
  EXPECT_EQ(IntAccess::slots(s), 40u);
  EXPECT_EQ(keysOf(s), (std::vector<int>{32, 33, 34, 35, 36, 37, 38, 39}));
}

TEST(PersistentMapTest, VectorGrowsAcrossLevelBoundaries) {
  struct Step {
    int entries;
    std::uint32_t shift;
  };
  const Step steps[] = {{1, 0}, {32, 0}, {33, 5}, {1024, 5}, {1025, 10}, {32768, 10}, {32769, 15}};
  IntMap m;
  int n = 0;
  for (const Step& step : steps) {
    while (n < step.entries) {
      m = m.put(n, n + 1);
      ++n;
    }
    EXPECT_EQ(IntAccess::shift(m), step.shift) << step.entries << " entries";
    EXPECT_EQ(m.length(), static_cast<std::size_t>(step.entries));
  }
  for (int i = 0; i < n; ++i) ASSERT_EQ(m[i], i + 1) << i;
  int expected = 0;
  bool inOrder = true;
  m.forEach([&](int k, int v) { inOrder = inOrder && k == expected && v == expected + 1; ++expected; });
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(expected, n);
}

TEST(PersistentMapTest, OnePutIntoALargeMapCopiesOnlyAPath) {
  const int n = 100000;
  IntMap big = IntMap::of([&] {
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < n; ++i) v.emplace_back(i, i);
    return v;
  }());
  ASSERT_EQ(big.length(), static_cast<std::size_t>(n));
  // Trie: at most six inner nodes plus a leaf (or a merge of two leaves);
  // vector: one node per level (four for 100,000 slots); one entry.
  const std::uint64_t bound = 7 + 2 + 4 + 1;

  std::uint64_t before = persistent_map_detail::nodeAllocations;
  IntMap added = big.put(n, -1);
  std::uint64_t addCost = persistent_map_detail::nodeAllocations - before;
  EXPECT_LE(addCost, bound);
  EXPECT_GE(addCost, 3u);

  before = persistent_map_detail::nodeAllocations;
  IntMap replaced = big.put(500, -5);
  EXPECT_LE(persistent_map_detail::nodeAllocations - before, 5u);  // vector path + entry

  before = persistent_map_detail::nodeAllocations;
  IntMap removed = big.without(500);
  EXPECT_LE(persistent_map_detail::nodeAllocations - before, bound);

  EXPECT_EQ(big.length(), static_cast<std::size_t>(n));
  EXPECT_FALSE(big.containsKey(n));
  EXPECT_EQ(big[500], 500);
  EXPECT_EQ(added[n], -1);
  EXPECT_EQ(replaced[500], -5);
  EXPECT_FALSE(removed.containsKey(500));
  EXPECT_EQ(removed.length(), static_cast<std::size_t>(n - 1));
}

TEST(PersistentMapTest, OfBuildsInSourceOrderAndReturnsAPersistentMapItself) {
  IntMap m = rangeMap(3);
  EXPECT_TRUE(IntMap::of(m).identical(m));
  EXPECT_TRUE(IntMap::of(std::vector<std::pair<int, int>>{}).isEmpty());

  std::vector<std::pair<int, int>> source{{5, 1}, {3, 2}, {5, 3}, {9, 4}};
  IntMap built = IntMap::of(source);
  EXPECT_EQ(keysOf(built), (std::vector<int>{5, 3, 9}));
  EXPECT_EQ(built[5], 3);
  EXPECT_EQ(built.length(), 3u);
  EXPECT_EQ(IntAccess::slots(built), 3u);

  std::map<std::string, std::string> sorted{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(keysOf(TextMap::of(sorted)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(keysOf(IntMap::of({{2, 0}, {1, 0}})), (std::vector<int>{2, 1}));
}

TEST(PersistentMapTest, PutAllAddsInTheOtherMapsOrder) {
  IntMap a = IntMap().put(1, 1).put(2, 2);
  IntMap b = IntMap().put(3, 3).put(2, 20).put(4, 4);
  IntMap both = a.putAll(b);
  EXPECT_EQ(keysOf(both), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(both[2], 20);
  EXPECT_TRUE(a.putAll(IntMap()).identical(a));
  EXPECT_TRUE(both.putAll(b).identical(both));  // nothing changes
}

// Counts live instances, to show that maps release what they held.
struct Tracked {
  static inline int live = 0;
  int v;
  explicit Tracked(int x) : v(x) { ++live; }
  Tracked(const Tracked& o) : v(o.v) { ++live; }
  ~Tracked() { --live; }
  bool operator==(const Tracked& o) const { return v == o.v; }
};

struct NarrowHash {
  // Few distinct hashes: many collisions and shared prefixes.
  std::size_t operator()(int k) const { return static_cast<std::size_t>(k % 37) * 1057; }
};

template <class Hash>
void checkAgainstModel(unsigned seed) {
  using M = PersistentMap<int, Tracked, Hash>;
  std::mt19937 rng(seed);
  std::vector<std::pair<int, int>> model;  // insertion order
  std::vector<std::pair<M, std::vector<std::pair<int, int>>>> snapshots;
  M m;
  auto check = [](const M& map, const std::vector<std::pair<int, int>>& expected) {
    ASSERT_EQ(map.length(), expected.size());
    std::vector<std::pair<int, int>> seen;
    for (auto [k, v] : map) seen.emplace_back(k, v.v);
    ASSERT_EQ(seen, expected);
    for (auto [k, v] : expected) {
      const Tracked* t = map.find(k);
      ASSERT_NE(t, nullptr) << k;
      ASSERT_EQ(t->v, v);
    }
  };
  for (int step = 0; step < 3000; ++step) {
    int key = static_cast<int>(rng() % 400);
    auto it = std::find_if(model.begin(), model.end(), [&](auto& e) { return e.first == key; });
    if (rng() % 3 == 0) {
      M next = m.without(key);
      if (it == model.end()) {
        ASSERT_TRUE(next.identical(m));
      } else {
        model.erase(it);
      }
      m = next;
    } else {
      int value = static_cast<int>(rng() % 5);
      m = m.put(key, Tracked(value));
      if (it == model.end()) {
        model.emplace_back(key, value);
      } else {
        it->second = value;
      }
    }
    ASSERT_FALSE(m.containsKey(400));
    if (step % 97 == 0) {
      check(m, model);
      snapshots.emplace_back(m, model);
    }
  }
  check(m, model);
  for (const auto& [snap, expected] : snapshots) check(snap, expected);
}

TEST(PersistentMapTest, PutInPlaceChangesOnlyTheMapItWasCalledOn) {
  // Crossing the vector's level boundaries and sharing trie paths, with a
  // copy taken at several points: every copy keeps what it held, and the
  // map changed in place reads as the same puts made one map at a time.
  IntMap inPlace;
  IntMap byPut;
  std::vector<std::pair<IntMap, std::size_t>> copies;
  for (int i = 0; i < 40000; ++i) {
    if (i % 997 == 0) copies.emplace_back(inPlace, inPlace.length());
    inPlace.putInPlace(i, i * 3);
    byPut = byPut.put(i, i * 3);
  }
  inPlace.putInPlace(17, -1);  // a key already there keeps its place
  byPut = byPut.put(17, -1);
  EXPECT_EQ(keysOf(inPlace), keysOf(byPut));
  for (int i : {0, 17, 31, 32, 1023, 1024, 39999}) EXPECT_EQ(inPlace[i], byPut[i]) << i;
  for (const auto& [copy, length] : copies) {
    ASSERT_EQ(copy.length(), length);
    std::size_t seen = 0;
    copy.forEach([&](int k, int v) {
      EXPECT_EQ(k, static_cast<int>(seen));
      EXPECT_EQ(v, k * 3);
      ++seen;
    });
    EXPECT_EQ(seen, length);
    EXPECT_FALSE(copy.containsKey(static_cast<int>(length)));
  }
}

TEST(PersistentMapTest, PutInPlaceKeepsCollisionsAndSharedTrieNodesApart) {
  const ForcedKey a{"a", 5};
  const ForcedKey b{"b", 5};               // same hash: a collision node
  const ForcedKey c{"c", 5 | (1u << 5)};   // shares the low bits
  ForcedMap map;
  map.putInPlace(a, 1);
  const ForcedMap before = map;
  map.putInPlace(b, 2);
  map.putInPlace(c, 3);
  EXPECT_EQ(before.length(), 1U);
  EXPECT_FALSE(before.containsKey(b));
  EXPECT_EQ(map[a], 1);
  EXPECT_EQ(map[b], 2);
  EXPECT_EQ(map[c], 3);
  EXPECT_EQ(map.length(), 3U);
}

TEST(PersistentMapTest, MatchesAnOrderedModelUnderRandomChanges) {
  checkAgainstModel<std::hash<int>>(1);
  checkAgainstModel<NarrowHash>(2);
  EXPECT_EQ(Tracked::live, 0);
}

}  // namespace
}  // namespace qm
