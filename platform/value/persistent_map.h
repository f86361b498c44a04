#pragma once

// PersistentMap: an immutable hash map that keeps insertion order, used inside
// aggregate states. Every change (`put`, `putAll`, `without`) returns a new map
// that shares all untouched structure with the old one; the old one stays
// valid and unchanged.
//
// Layout. Entries live in a persistent vector of slots in insertion order (a
// 32-way tree: leaves of up to 32 slots, inner nodes of up to 32 children).
// Removing a key leaves a hole in its slot; when holes pass both 32 and the
// number of live entries the map is rebuilt without holes. An index over the
// keys is a hash array mapped trie of 30-bit hashes (5 bits per level, at most
// six levels of inner nodes); a trie leaf holds a key and its slot position,
// and keys with equal 30-bit hashes share a collision node.
//
// Costs: lookup, put and without are O(log32 n) (without is occasionally
// linear when it rebuilds); one put copies at most one array of up to 32
// elements per trie level and per vector level. length() is stored.
//
// Identity: put of a value identical to the stored one and without of an absent
// key return the receiver itself, so `identical()` tells callers that nothing
// changed. Maps define no value equality.
//
// The hash function is a template parameter so that tests can force equal
// hashes. Values are compared for "identical" with V::identical when V has it,
// otherwise with ==.

#include <algorithm>
#include <atomic>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/log/errors.h"

namespace qm {

namespace persistent_map_detail {

// Count of nodes (trie nodes, vector nodes, entries) allocated on this thread.
// Tests read it to check that a change copies only a path.
inline thread_local std::uint64_t nodeAllocations = 0;

inline constexpr std::uint32_t kBits = 5;
inline constexpr std::uint32_t kWidth = 32;
inline constexpr std::uint32_t kMask = 31;
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// An intrusive reference to a node that carries its own atomic count and a
// static `destroy`.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  // Takes over the reference a fresh node is born with.
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(const Ref& o) noexcept {
    Ref tmp(o);
    std::swap(p_, tmp.p_);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref tmp(std::move(o));
    std::swap(p_, tmp.p_);
    return *this;
  }
  ~Ref() {
    if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) T::destroy(p_);
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Allocates a node of type T followed by `n` elements of type E, all in one
// block. E's are default-constructed.
template <class T, class E, class... Args>
T* allocateWithTail(std::size_t n, Args&&... args) {
  static_assert(alignof(T) >= alignof(E) && sizeof(T) % alignof(E) == 0);
  void* mem = ::operator new(sizeof(T) + n * sizeof(E));
  T* node = new (mem) T(std::forward<Args>(args)...);
  E* tail = reinterpret_cast<E*>(reinterpret_cast<char*>(mem) + sizeof(T));
  for (std::size_t i = 0; i < n; ++i) new (tail + i) E();
  ++nodeAllocations;
  return node;
}

template <class T, class E>
E* tailOf(T* node) {
  return reinterpret_cast<E*>(reinterpret_cast<char*>(node) + sizeof(T));
}

template <class T, class E>
void freeWithTail(T* node, std::size_t n) {
  E* tail = tailOf<T, E>(node);
  for (std::size_t i = 0; i < n; ++i) tail[i].~E();
  node->~T();
  ::operator delete(static_cast<void*>(node));
}

// --- Entries -------------------------------------------------------------------

template <class K, class V>
struct Entry {
  mutable std::atomic<std::uint32_t> refs{1};
  K key;
  V value;

  template <class KK, class VV>
  Entry(KK&& k, VV&& v) : key(std::forward<KK>(k)), value(std::forward<VV>(v)) {}

  template <class KK, class VV>
  static Ref<Entry> make(KK&& k, VV&& v) {
    ++nodeAllocations;
    return Ref<Entry>::adopt(new Entry(std::forward<KK>(k), std::forward<VV>(v)));
  }
  static void destroy(Entry* e) { delete e; }
};

// --- Vector of slots ------------------------------------------------------------

// One node of the slot vector. A leaf's elements are entries (null = a hole),
// an inner node's elements are child nodes; both are pointer-sized references
// kept in the node's tail.
template <class K, class V>
struct alignas(8) VecNode {
  using EntryRef = Ref<Entry<K, V>>;
  using NodeRef = Ref<VecNode>;

  mutable std::atomic<std::uint32_t> refs{1};
  bool leaf;
  std::uint32_t count;

  VecNode(bool isLeaf, std::uint32_t n) : leaf(isLeaf), count(n) {}

  static_assert(sizeof(EntryRef) == sizeof(NodeRef));

  EntryRef* slots() { return tailOf<VecNode, EntryRef>(this); }
  NodeRef* children() { return tailOf<VecNode, NodeRef>(this); }
  const EntryRef& slot(std::size_t i) const { return const_cast<VecNode*>(this)->slots()[i]; }
  VecNode* child(std::size_t i) const { return const_cast<VecNode*>(this)->children()[i].get(); }

  static NodeRef make(bool isLeaf, std::uint32_t n) {
    // Both element types are a single pointer; constructing the tail as
    // EntryRef or NodeRef is the same null pointer, but keep the types honest.
    VecNode* node = isLeaf ? allocateWithTail<VecNode, EntryRef>(n, isLeaf, n)
                           : allocateWithTail<VecNode, NodeRef>(n, isLeaf, n);
    return NodeRef::adopt(node);
  }
  // A copy with `n` elements (n >= count); elements past count are null.
  NodeRef copy(std::uint32_t n) const {
    NodeRef out = make(leaf, n);
    if (leaf) {
      for (std::uint32_t i = 0; i < count; ++i) out->slots()[i] = slot(i);
    } else {
      for (std::uint32_t i = 0; i < count; ++i) out->children()[i] = const_cast<VecNode*>(this)->children()[i];
    }
    return out;
  }
  static void destroy(VecNode* node) {
    if (node->leaf) {
      freeWithTail<VecNode, EntryRef>(node, node->count);
    } else {
      freeWithTail<VecNode, NodeRef>(node, node->count);
    }
  }
};

// --- Trie -------------------------------------------------------------------------

enum class TrieKind : std::uint8_t { leaf, collision, node };

template <class K>
struct alignas(8) TrieNode {
  mutable std::atomic<std::uint32_t> refs{1};
  TrieKind kind;
  std::uint32_t hash = 0;  // leaf and collision: the 30-bit hash
  explicit TrieNode(TrieKind k, std::uint32_t h = 0) : kind(k), hash(h) {}
  static void destroy(TrieNode* n);
};

template <class K>
using TrieRef = Ref<TrieNode<K>>;

template <class K>
struct TrieLeaf : TrieNode<K> {
  std::size_t position;
  K key;
  template <class KK>
  TrieLeaf(KK&& k, std::uint32_t h, std::size_t pos)
      : TrieNode<K>(TrieKind::leaf, h), position(pos), key(std::forward<KK>(k)) {}
};

template <class K>
struct TrieCollision : TrieNode<K> {
  std::vector<TrieRef<K>> leaves;  // each a TrieLeaf
  TrieCollision(std::uint32_t h, std::vector<TrieRef<K>> ls)
      : TrieNode<K>(TrieKind::collision, h), leaves(std::move(ls)) {}
};

template <class K>
struct alignas(8) TrieInner : TrieNode<K> {
  std::uint32_t bitmap;
  std::uint32_t count;
  TrieInner(std::uint32_t bm, std::uint32_t n) : TrieNode<K>(TrieKind::node), bitmap(bm), count(n) {}
  TrieRef<K>* children() { return tailOf<TrieInner, TrieRef<K>>(this); }
  TrieNode<K>* child(std::size_t i) const { return const_cast<TrieInner*>(this)->children()[i].get(); }
};

template <class K>
void TrieNode<K>::destroy(TrieNode* n) {
  switch (n->kind) {
    case TrieKind::leaf: delete static_cast<TrieLeaf<K>*>(n); return;
    case TrieKind::collision: delete static_cast<TrieCollision<K>*>(n); return;
    case TrieKind::node: {
      auto* inner = static_cast<TrieInner<K>*>(n);
      freeWithTail<TrieInner<K>, TrieRef<K>>(inner, inner->count);
      return;
    }
  }
}

inline std::uint32_t bitCount(std::uint32_t x) { return static_cast<std::uint32_t>(std::popcount(x)); }

inline const char* trieKindName(TrieKind k) {
  switch (k) {
    case TrieKind::leaf: return "_Leaf";
    case TrieKind::collision: return "_Collision";
    case TrieKind::node: return "_Node";
  }
  return "unknown";
}

// Whether a new value is the one already stored, so that put can return the
// receiver.
template <class V>
bool sameValue(const V& a, const V& b) {
  if constexpr (requires { { a.identical(b) } -> std::convertible_to<bool>; }) {
    return a.identical(b);
  } else if constexpr (std::equality_comparable<V>) {
    return a == b;
  } else {
    return false;
  }
}

}  // namespace persistent_map_detail

// Friend hook through which tests inspect the internal layout.
template <class M>
struct PersistentMapTestAccess;

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class PersistentMap {
  using EntryT = persistent_map_detail::Entry<K, V>;
  using EntryRef = persistent_map_detail::Ref<EntryT>;
  using VecNode = persistent_map_detail::VecNode<K, V>;
  using VecRef = persistent_map_detail::Ref<VecNode>;
  using TrieNode = persistent_map_detail::TrieNode<K>;
  using TrieRef = persistent_map_detail::TrieRef<K>;
  using TrieLeaf = persistent_map_detail::TrieLeaf<K>;
  using TrieCollision = persistent_map_detail::TrieCollision<K>;
  using TrieInner = persistent_map_detail::TrieInner<K>;
  using TrieKind = persistent_map_detail::TrieKind;
  static constexpr std::uint32_t kBits = persistent_map_detail::kBits;
  static constexpr std::uint32_t kMask = persistent_map_detail::kMask;
  static constexpr std::size_t npos = persistent_map_detail::npos;

  // The slot vector: root, shift (bits consumed below the root) and the number
  // of slots ever appended, holes included. A null root is the empty vector.
  struct Vector {
    VecRef root;
    std::uint32_t shift = 0;
    std::size_t length = 0;
  };

 public:
  using key_type = K;
  using mapped_type = V;

  // The empty map.
  PersistentMap() = default;
  static PersistentMap empty() { return PersistentMap(); }

  // The map itself (same key and value types).
  static PersistentMap of(const PersistentMap& map) { return map; }
  // A map of the entries of any range of key/value pairs (a std::map, a
  // vector of pairs, ...), in the range's order; a later duplicate key
  // replaces the value and keeps the first position.
  template <class Range>
    requires(!std::is_same_v<std::remove_cvref_t<Range>, PersistentMap>)
  static PersistentMap of(const Range& entries) {
    return build(entries);
  }
  static PersistentMap of(std::initializer_list<std::pair<K, V>> entries) { return build(entries); }

  // --- Reading ---------------------------------------------------------------

  // The value stored under the key, or none.
  std::optional<V> operator[](const K& key) const {
    const V* v = find(key);
    return v ? std::optional<V>(*v) : std::nullopt;
  }
  // The value stored under the key without copying it, or nullptr. Valid as
  // long as this map (or any map sharing the entry) lives.
  const V* find(const K& key) const {
    std::size_t p = positionOf(key);
    return p == npos ? nullptr : &get(vec_, p)->value;
  }
  bool containsKey(const K& key) const { return positionOf(key) != npos; }

  std::size_t length() const { return length_; }
  bool isEmpty() const { return length_ == 0; }
  bool isNotEmpty() const { return length_ != 0; }

  // True when both are the same map: same trie, same vector, same length.
  bool identical(const PersistentMap& other) const {
    return root_.get() == other.root_.get() && vec_.root.get() == other.vec_.root.get() &&
           vec_.length == other.vec_.length && length_ == other.length_;
  }

  // --- Changing (new maps) -------------------------------------------------------

  // The map with the key set. A new key goes last; a present key keeps its
  // position and its stored key; a value identical to the stored one returns
  // the receiver.
  PersistentMap put(const K& key, V value) const {
    std::uint32_t h = hash(key);
    std::size_t p = find(root_.get(), key, h);
    if (p == npos) {
      TrieRef leaf = makeLeaf(key, h, vec_.length);
      PersistentMap out;
      out.root_ = insert(root_, 0, std::move(leaf));
      out.vec_ = append(vec_, EntryT::make(key, std::move(value)));
      out.length_ = length_ + 1;
      return out;
    }
    const EntryT* entry = get(vec_, p);
    if (persistent_map_detail::sameValue(entry->value, value)) return *this;
    PersistentMap out;
    out.root_ = root_;
    out.vec_ = set(vec_, p, EntryT::make(entry->key, std::move(value)));
    out.length_ = length_;
    return out;
  }

  // put, changing this map itself: the nodes on the key's path that this map
  // alone holds (every node from the root down with a single reference) are
  // changed where they are, the rest copied as put copies them. Every other
  // map keeps its entries, as with put; only this one changes. Meant for a
  // map that a run of changes rebuilds, such as a builder's field.
  void putInPlace(const K& key, V value) {
    std::uint32_t h = hash(key);
    std::size_t p = find(root_.get(), key, h);
    if (p != npos) {
      *this = put(key, std::move(value));
      return;
    }
    insertInPlace(root_, 0, makeLeaf(key, h, vec_.length));
    appendInPlace(vec_, EntryT::make(key, std::move(value)));
    ++length_;
  }

  // put of each live entry of `other`, in its order; the receiver when
  // nothing changed.
  PersistentMap putAll(const PersistentMap& other) const {
    PersistentMap out = *this;
    other.forEach([&out](const K& k, const V& v) { out = out.put(k, v); });
    return out;
  }

  // The map without the key; the receiver when the key is absent.
  PersistentMap without(const K& key) const {
    std::uint32_t h = hash(key);
    std::size_t p = find(root_.get(), key, h);
    if (p == npos) return *this;
    if (length_ == 1) return PersistentMap();
    PersistentMap out;
    out.vec_ = set(vec_, p, EntryRef());
    out.root_ = remove(root_, 0, key, h);
    out.length_ = length_ - 1;
    std::size_t holes = out.vec_.length - out.length_;
    if (holes > persistent_map_detail::kWidth && holes > out.length_) {
      Builder b;
      out.liveEntries([&b](const EntryT& e) { b.put(e.key, e.value); });
      return std::move(b).build();
    }
    return out;
  }

  // --- Iteration (insertion order, holes skipped) ---------------------------------

  // Calls action(key, value) for every live entry in insertion order.
  template <class F>
  void forEach(F&& action) const {
    liveEntries([&action](const EntryT& e) { action(std::as_const(e.key), std::as_const(e.value)); });
  }

  // A key/value pair of references into the map.
  using EntryView = std::pair<const K&, const V&>;

  // Iterates the live entries; `Proj` maps an entry to what is yielded.
  template <class Proj>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::remove_cvref_t<decltype(Proj{}(std::declval<const EntryT&>()))>;
    using reference = decltype(Proj{}(std::declval<const EntryT&>()));
    using pointer = void;

    Iterator() = default;
    reference operator*() const { return Proj{}(*leaf_->slot(i_ & kMask)); }
    Iterator& operator++() {
      ++i_;
      settle();
      return *this;
    }
    Iterator operator++(int) {
      Iterator t = *this;
      ++*this;
      return t;
    }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }

   private:
    friend class PersistentMap;
    // Holds the vector's nodes by plain pointer: valid while any map that
    // shares them lives (the map iterated, or the view it came from).
    Iterator(const Vector& vec, std::size_t i)
        : root_(vec.root.get()), shift_(vec.shift), length_(vec.length), i_(i) {
      settle();
    }
    void settle() {
      while (i_ < length_) {
        if (leaf_ == nullptr || (i_ & kMask) == 0) leaf_ = leafAt(root_, shift_, i_);
        if (leaf_->slot(i_ & kMask)) return;
        ++i_;
      }
    }
    const VecNode* root_ = nullptr;
    std::uint32_t shift_ = 0;
    std::size_t length_ = 0;
    std::size_t i_ = 0;
    const VecNode* leaf_ = nullptr;
  };

  struct ProjectEntry {
    EntryView operator()(const EntryT& e) const { return EntryView(e.key, e.value); }
  };
  struct ProjectKey {
    const K& operator()(const EntryT& e) const { return e.key; }
  };
  struct ProjectValue {
    const V& operator()(const EntryT& e) const { return e.value; }
  };

  // A lazy view over the live entries; it holds the map, so it stays valid on
  // its own. Its length is the map's length.
  template <class Proj>
  class View {
   public:
    explicit View(PersistentMap map) : map_(std::move(map)) {}
    Iterator<Proj> begin() const { return Iterator<Proj>(map_.vec_, 0); }
    Iterator<Proj> end() const { return Iterator<Proj>(map_.vec_, map_.vec_.length); }
    std::size_t length() const { return map_.length_; }
    bool isEmpty() const { return map_.length_ == 0; }
    bool isNotEmpty() const { return map_.length_ != 0; }

   private:
    PersistentMap map_;
  };

  View<ProjectKey> keys() const { return View<ProjectKey>(*this); }
  View<ProjectValue> values() const { return View<ProjectValue>(*this); }
  View<ProjectEntry> entries() const { return View<ProjectEntry>(*this); }

  // Range-for over the map yields entries: for (auto [k, v] : map).
  Iterator<ProjectEntry> begin() const { return Iterator<ProjectEntry>(vec_, 0); }
  Iterator<ProjectEntry> end() const { return Iterator<ProjectEntry>(vec_, vec_.length); }

 private:
  template <class M>
  friend struct PersistentMapTestAccess;

  // Builds a map without holes from entries given in order.
  class Builder {
   public:
    void put(const K& key, const V& value) {
      std::uint32_t h = hash(key);
      std::size_t p = find(root_.get(), key, h);
      if (p != npos) {
        leaves_[p / persistent_map_detail::kWidth][p % persistent_map_detail::kWidth] =
            EntryT::make(key, value);
        return;
      }
      if (count_ % persistent_map_detail::kWidth == 0) {
        leaves_.emplace_back();
        leaves_.back().reserve(persistent_map_detail::kWidth);
      }
      leaves_.back().push_back(EntryT::make(key, value));
      root_ = insert(root_, 0, makeLeaf(key, h, count_));
      ++count_;
    }
    PersistentMap build() && {
      PersistentMap out;
      if (count_ == 0) return out;
      std::vector<VecRef> row;
      row.reserve(leaves_.size());
      for (auto& slots : leaves_) {
        VecRef leaf = VecNode::make(true, static_cast<std::uint32_t>(slots.size()));
        for (std::size_t i = 0; i < slots.size(); ++i) leaf->slots()[i] = std::move(slots[i]);
        row.push_back(std::move(leaf));
      }
      out.vec_ = fromLeaves(std::move(row), count_);
      out.root_ = std::move(root_);
      out.length_ = count_;
      return out;
    }

   private:
    TrieRef root_;
    std::vector<std::vector<EntryRef>> leaves_;
    std::size_t count_ = 0;
  };

  static std::uint32_t hash(const K& key) {
    std::size_t h = Hash{}(key);
    return static_cast<std::uint32_t>((h ^ (h >> 15)) & 0x3FFFFFFF);
  }

  std::size_t positionOf(const K& key) const { return find(root_.get(), key, hash(key)); }

  // Calls f(entry) for the live entries in order, leaf by leaf, skipping holes.
  template <class F>
  void liveEntries(F&& f) const {
    const std::size_t n = vec_.length;
    for (std::size_t start = 0; start < n; start += persistent_map_detail::kWidth) {
      const VecNode* leaf = leafAt(vec_, start);
      for (std::uint32_t i = 0; i < leaf->count; ++i) {
        if (const EntryRef& e = leaf->slot(i)) f(*e);
      }
    }
  }

  // A map without holes of the given key/value pairs, in order.
  template <class Range>
  static PersistentMap build(const Range& entries) {
    Builder b;
    for (const auto& [k, v] : entries) b.put(k, v);
    return std::move(b).build();
  }

  static TrieRef makeLeaf(const K& key, std::uint32_t h, std::size_t pos) {
    ++persistent_map_detail::nodeAllocations;
    return TrieRef::adopt(new TrieLeaf(key, h, pos));
  }
  static TrieRef makeCollision(std::uint32_t h, std::vector<TrieRef> leaves) {
    ++persistent_map_detail::nodeAllocations;
    return TrieRef::adopt(new TrieCollision(h, std::move(leaves)));
  }
  static TrieInner* makeInner(std::uint32_t bitmap, std::uint32_t count) {
    return persistent_map_detail::allocateWithTail<TrieInner, TrieRef>(count, bitmap, count);
  }

  // --- Trie ----------------------------------------------------------------------

  static std::size_t find(const TrieNode* node, const K& key, std::uint32_t h) {
    std::uint32_t shift = 0;
    while (node != nullptr) {
      switch (node->kind) {
        case TrieKind::node: {
          auto* inner = static_cast<const TrieInner*>(node);
          std::uint32_t bit = 1u << ((h >> shift) & kMask);
          if ((inner->bitmap & bit) == 0) return npos;
          node = inner->child(persistent_map_detail::bitCount(inner->bitmap & (bit - 1)));
          shift += kBits;
          break;
        }
        case TrieKind::leaf: {
          auto* leaf = static_cast<const TrieLeaf*>(node);
          return leaf->hash == h && KeyEqual{}(leaf->key, key) ? leaf->position : npos;
        }
        case TrieKind::collision: {
          auto* c = static_cast<const TrieCollision*>(node);
          if (c->hash != h) return npos;
          for (const TrieRef& l : c->leaves) {
            auto* leaf = static_cast<const TrieLeaf*>(l.get());
            if (KeyEqual{}(leaf->key, key)) return leaf->position;
          }
          return npos;
        }
      }
    }
    return npos;
  }

  // Inserts a leaf whose key is absent.
  static TrieRef insert(const TrieRef& node, std::uint32_t shift, TrieRef leaf) {
    if (!node) return leaf;
    switch (node->kind) {
      case TrieKind::leaf: {
        if (node->hash != leaf->hash) return merge(node, std::move(leaf), shift);
        std::uint32_t h = leaf->hash;
        std::vector<TrieRef> leaves;
        leaves.reserve(2);
        leaves.push_back(node);
        leaves.push_back(std::move(leaf));
        return makeCollision(h, std::move(leaves));
      }
      case TrieKind::collision: {
        if (node->hash != leaf->hash) return merge(node, std::move(leaf), shift);
        std::vector<TrieRef> leaves = static_cast<const TrieCollision*>(node.get())->leaves;
        leaves.push_back(std::move(leaf));
        return makeCollision(node->hash, std::move(leaves));
      }
      case TrieKind::node: {
        auto* inner = static_cast<TrieInner*>(node.get());
        std::uint32_t bit = 1u << ((leaf->hash >> shift) & kMask);
        std::uint32_t pos = persistent_map_detail::bitCount(inner->bitmap & (bit - 1));
        if (inner->bitmap & bit) {
          TrieInner* out = makeInner(inner->bitmap, inner->count);
          for (std::uint32_t i = 0; i < inner->count; ++i) out->children()[i] = inner->children()[i];
          out->children()[pos] = insert(inner->children()[pos], shift + kBits, std::move(leaf));
          return TrieRef::adopt(out);
        }
        TrieInner* out = makeInner(inner->bitmap | bit, inner->count + 1);
        for (std::uint32_t i = 0; i < pos; ++i) out->children()[i] = inner->children()[i];
        out->children()[pos] = std::move(leaf);
        for (std::uint32_t i = pos; i < inner->count; ++i) out->children()[i + 1] = inner->children()[i];
        return TrieRef::adopt(out);
      }
    }
    throw StateError(std::string("Corrupt PersistentMap index node: ") +
                     persistent_map_detail::trieKindName(node->kind));
  }

  static bool alone(const TrieRef& node) {
    return node->refs.load(std::memory_order_acquire) == 1;
  }
  static bool alone(const VecRef& node) { return node->refs.load(std::memory_order_acquire) == 1; }

  // insert into the node held at `slot`, changing the inner nodes held by
  // this path alone where they are.
  static void insertInPlace(TrieRef& slot, std::uint32_t shift, TrieRef leaf) {
    if (slot && slot->kind == TrieKind::node && alone(slot)) {
      auto* inner = static_cast<TrieInner*>(slot.get());
      std::uint32_t bit = 1u << ((leaf->hash >> shift) & kMask);
      if (inner->bitmap & bit) {
        std::uint32_t pos = persistent_map_detail::bitCount(inner->bitmap & (bit - 1));
        insertInPlace(inner->children()[pos], shift + kBits, std::move(leaf));
        return;
      }
    }
    slot = insert(slot, shift, std::move(leaf));
  }

  // Joins an existing leaf or collision node with a new leaf of another hash.
  static TrieRef merge(const TrieRef& existing, TrieRef leaf, std::uint32_t shift) {
    std::uint32_t a = (existing->hash >> shift) & kMask;
    std::uint32_t b = (leaf->hash >> shift) & kMask;
    if (a == b) {
      TrieInner* out = makeInner(1u << a, 1);
      out->children()[0] = merge(existing, std::move(leaf), shift + kBits);
      return TrieRef::adopt(out);
    }
    TrieInner* out = makeInner((1u << a) | (1u << b), 2);
    if (a < b) {
      out->children()[0] = existing;
      out->children()[1] = std::move(leaf);
    } else {
      out->children()[0] = std::move(leaf);
      out->children()[1] = existing;
    }
    return TrieRef::adopt(out);
  }

  // The trie without the key; the node itself when nothing was removed.
  static TrieRef remove(const TrieRef& node, std::uint32_t shift, const K& key, std::uint32_t h) {
    switch (node->kind) {
      case TrieKind::leaf: {
        auto* leaf = static_cast<const TrieLeaf*>(node.get());
        if (leaf->hash == h && KeyEqual{}(leaf->key, key)) return TrieRef();
        return node;
      }
      case TrieKind::collision: {
        auto* c = static_cast<const TrieCollision*>(node.get());
        if (c->hash != h) return node;
        std::vector<TrieRef> kept;
        kept.reserve(c->leaves.size());
        for (const TrieRef& l : c->leaves) {
          if (!KeyEqual{}(static_cast<const TrieLeaf*>(l.get())->key, key)) kept.push_back(l);
        }
        if (kept.size() == c->leaves.size()) return node;
        if (kept.size() == 1) return kept.front();
        return makeCollision(h, std::move(kept));
      }
      case TrieKind::node: {
        auto* inner = static_cast<TrieInner*>(node.get());
        std::uint32_t bit = 1u << ((h >> shift) & kMask);
        if ((inner->bitmap & bit) == 0) return node;
        std::uint32_t pos = persistent_map_detail::bitCount(inner->bitmap & (bit - 1));
        const TrieRef& child = inner->children()[pos];
        TrieRef next = remove(child, shift + kBits, key, h);
        if (next.get() == child.get()) return node;
        if (!next) {
          if (inner->count == 1) return TrieRef();
          TrieInner* out = makeInner(inner->bitmap & ~bit, inner->count - 1);
          for (std::uint32_t i = 0, j = 0; i < inner->count; ++i) {
            if (i != pos) out->children()[j++] = inner->children()[i];
          }
          return TrieRef::adopt(out);
        }
        TrieInner* out = makeInner(inner->bitmap, inner->count);
        for (std::uint32_t i = 0; i < inner->count; ++i) out->children()[i] = inner->children()[i];
        out->children()[pos] = std::move(next);
        return TrieRef::adopt(out);
      }
    }
    return node;
  }

  // --- Vector ----------------------------------------------------------------------

  static const VecNode* leafAt(const VecNode* root, std::uint32_t shift, std::size_t i) {
    const VecNode* node = root;
    for (std::uint32_t s = shift; s > 0; s -= kBits) node = node->child((i >> s) & kMask);
    return node;
  }
  static const VecNode* leafAt(const Vector& v, std::size_t i) { return leafAt(v.root.get(), v.shift, i); }
  static const EntryT* get(const Vector& v, std::size_t i) {
    return leafAt(v, i)->slot(i & kMask).get();
  }

  static VecRef path(std::uint32_t level, EntryRef entry) {
    if (level == 0) {
      VecRef leaf = VecNode::make(true, 1);
      leaf->slots()[0] = std::move(entry);
      return leaf;
    }
    VecRef node = VecNode::make(false, 1);
    node->children()[0] = path(level - kBits, std::move(entry));
    return node;
  }

  static VecRef pushIn(const VecNode* node, std::uint32_t level, std::size_t i, EntryRef entry) {
    std::uint32_t x = static_cast<std::uint32_t>((i >> level) & kMask);
    VecRef out = node->copy(x == node->count ? node->count + 1 : node->count);
    if (level == 0) {
      out->slots()[x] = std::move(entry);
    } else if (x < node->count) {
      out->children()[x] = pushIn(node->child(x), level - kBits, i, std::move(entry));
    } else {
      out->children()[x] = path(level - kBits, std::move(entry));
    }
    return out;
  }

  static Vector append(const Vector& v, EntryRef entry) {
    Vector out;
    if (v.length == 0) {
      out.root = path(0, std::move(entry));
      out.shift = 0;
    } else if (v.length == (std::size_t{1} << (v.shift + kBits))) {
      VecRef root = VecNode::make(false, 2);
      root->children()[0] = v.root;
      root->children()[1] = path(v.shift, std::move(entry));
      out.root = std::move(root);
      out.shift = v.shift + kBits;
    } else {
      out.root = pushIn(v.root.get(), v.shift, v.length, std::move(entry));
      out.shift = v.shift;
    }
    out.length = v.length + 1;
    return out;
  }

  // append, changing the inner nodes held by this vector alone where they
  // are; the leaf that takes the entry grows by a copy.
  static void appendInPlace(Vector& v, EntryRef entry) {
    if (v.length == 0 || v.length == (std::size_t{1} << (v.shift + kBits))) {
      v = append(v, std::move(entry));
      return;
    }
    pushInPlace(v.root, v.shift, v.length, std::move(entry));
    ++v.length;
  }

  static void pushInPlace(VecRef& slot, std::uint32_t level, std::size_t i, EntryRef entry) {
    const std::uint32_t x = static_cast<std::uint32_t>((i >> level) & kMask);
    if (level > 0 && x < slot->count && alone(slot)) {
      pushInPlace(slot->children()[x], level - kBits, i, std::move(entry));
      return;
    }
    if (level == 0 && alone(slot)) {
      // The leaf's slots move to its larger copy: nobody else holds them.
      VecRef out = VecNode::make(true, slot->count + 1);
      for (std::uint32_t k = 0; k < slot->count; ++k) out->slots()[k] = std::move(slot->slots()[k]);
      out->slots()[x] = std::move(entry);
      slot = std::move(out);
      return;
    }
    slot = pushIn(slot.get(), level, i, std::move(entry));
  }

  static VecRef setIn(const VecNode* node, std::uint32_t level, std::size_t i, EntryRef entry) {
    std::uint32_t x = static_cast<std::uint32_t>((i >> level) & kMask);
    VecRef out = node->copy(node->count);
    if (level == 0) {
      out->slots()[x] = std::move(entry);
    } else {
      out->children()[x] = setIn(node->child(x), level - kBits, i, std::move(entry));
    }
    return out;
  }

  static Vector set(const Vector& v, std::size_t i, EntryRef entry) {
    Vector out;
    out.root = setIn(v.root.get(), v.shift, i, std::move(entry));
    out.shift = v.shift;
    out.length = v.length;
    return out;
  }

  static Vector fromLeaves(std::vector<VecRef> row, std::size_t count) {
    Vector out;
    if (row.empty()) return out;
    std::uint32_t level = 0;
    while (row.size() > 1) {
      std::vector<VecRef> next;
      next.reserve((row.size() + kMask) / persistent_map_detail::kWidth);
      for (std::size_t i = 0; i < row.size(); i += persistent_map_detail::kWidth) {
        std::size_t n = std::min<std::size_t>(persistent_map_detail::kWidth, row.size() - i);
        VecRef node = VecNode::make(false, static_cast<std::uint32_t>(n));
        for (std::size_t j = 0; j < n; ++j) node->children()[j] = std::move(row[i + j]);
        next.push_back(std::move(node));
      }
      row = std::move(next);
      level += kBits;
    }
    out.root = std::move(row.front());
    out.shift = level;
    out.length = count;
    return out;
  }

  TrieRef root_;
  Vector vec_;
  std::size_t length_ = 0;
};

}  // namespace qm
