#pragma once

// `UtxoMap`: a wallet state's coins by key ("<txid>:<vout>"), a persistent
// map in insertion order like the other maps of a state, held compactly: a
// wallet of a hundred thousand coins keeps them all in every state.
//
// A key of 64 lower-case hex digits, ':' and a decimal output index below
// 2^32 (written as std::to_string writes it) is held as its 36 bytes; any
// other key is held as its text. A coin is held as its fixed fields in
// place (txid as bytes when it is 64 lower-case hex digits, output index,
// amount, status, heights, times) and one shared record of its locking
// script and address, which the coins paying one address share; the fields
// most coins leave empty (reservation, spender, plugin metadata) and a txid,
// output index or amount outside the compact form live in a record of their
// own, present only when one of them is set. Every field reads back exactly
// as it was stored.
//
// Reading: `find` decodes the coin into its stored entry once and returns
// it for as long as the entry lives (any map sharing it); `forEach` hands
// each coin out decoded into one scratch value, valid during the call only.
// `forEachWhere` tests the compact fields first and decodes only the coins
// that pass.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/value/persistent_map.h"
#include "wallet/model/bitcoin_utxo.h"

namespace qm::wallet {

namespace utxo_map_detail {

// A coin key: the outpoint of the compact form, or the key's text.
struct CoinKey {
  std::array<std::uint8_t, 32> txid{};
  std::uint32_t vout = 0;
  std::shared_ptr<const std::string> text;  // set for a key outside the compact form

  static CoinKey of(std::string_view key);
  // The key's text, written into `out` (its capacity reused).
  void writeTo(std::string& out) const;
  std::string str() const;

  bool operator==(const CoinKey& o) const {
    if (text || o.text) return text && o.text && *text == *o.text;
    return vout == o.vout && txid == o.txid;
  }
};

struct CoinKeyHash {
  std::size_t operator()(const CoinKey& key) const;
};

// 64 lower-case hex digits as 32 bytes; false for any other text (upper
// case too: it would not read back as written).
bool txidBytes(std::string_view text, std::array<std::uint8_t, 32>& out);
// A hash of all 32 bytes and `salt`: real txids spread evenly in any of
// their bytes, made-up ones (tests, benchmarks) often differ in the last
// few only.
std::size_t txidHash(const std::array<std::uint8_t, 32>& bytes, std::uint64_t salt);

// The locking script and address of a coin, shared by the coins that have
// the same pair.
struct CoinTarget {
  std::string scriptPubKey;
  std::string address;
};

// The fields of a coin that most coins leave empty, and its identity and
// amount when they are outside the compact form.
struct CoinRare {
  bool wideIdentity = false;  // txid, vout and satoshis below hold the coin's
  std::string txid;
  std::int64_t vout = 0;
  BigInt satoshis;
  std::optional<std::string> reservedByTxId;
  std::optional<DateTime> reservationExpiresAt;
  std::optional<std::string> reservationReason;
  std::optional<std::string> spentInTxId;
  std::optional<Value> pluginMetadata;
};

// A coin decoded once and kept with its stored form; a copy of the stored
// form starts without it, a move takes it along.
class DecodedCoin {
 public:
  DecodedCoin() = default;
  DecodedCoin(const DecodedCoin&) noexcept {}
  DecodedCoin(DecodedCoin&& other) noexcept : coin_(other.take()) {}
  DecodedCoin& operator=(const DecodedCoin& other) noexcept {
    if (this != &other) drop(nullptr);
    return *this;
  }
  DecodedCoin& operator=(DecodedCoin&& other) noexcept {
    if (this != &other) drop(other.take());
    return *this;
  }
  ~DecodedCoin() { drop(nullptr); }

  const BitcoinUtxo* get() const { return coin_.load(std::memory_order_acquire); }
  // Keeps `made` unless another reader kept one first; the one kept.
  const BitcoinUtxo& keep(std::unique_ptr<BitcoinUtxo> made) const;

 private:
  const BitcoinUtxo* take() noexcept { return coin_.exchange(nullptr, std::memory_order_acq_rel); }
  void drop(const BitcoinUtxo* next) noexcept { delete coin_.exchange(next, std::memory_order_acq_rel); }

  mutable std::atomic<const BitcoinUtxo*> coin_{nullptr};
};

// One stored coin.
class StoredCoin {
 public:
  StoredCoin() = default;
  explicit StoredCoin(const BitcoinUtxo& coin);

  UTXOStatus status() const { return static_cast<UTXOStatus>(status_); }
  // Whether the coin's txid is exactly this text.
  bool hasTxid(std::string_view txid) const;
  // Whether the coin's txid, output index and amount are held as text and
  // BigInt (outside the compact form).
  bool isWide() const { return rare_ && rare_->wideIdentity; }
  // Whether the coin is in the compact form and its txid these bytes.
  bool hasTxidBytes(const std::array<std::uint8_t, 32>& txid) const { return !isWide() && txid == txid_; }

  // The coin decoded into `out`, whose strings keep their capacity.
  void decodeInto(BitcoinUtxo& out) const;
  BitcoinUtxo decode() const;
  // The coin decoded once and kept with this stored coin.
  const BitcoinUtxo& decoded() const;
  // The decoded coin when `decoded` has made it, else nullptr.
  const BitcoinUtxo* cached() const { return decoded_.get(); }

  // Every field equal (BitcoinUtxo::identical of the two coins).
  bool identical(const StoredCoin& other) const;

 private:
  enum Flag : std::uint8_t {
    kBlockHeight = 1,
    kConfirmations = 2,
    kDerivationIndex = 4,
    kPriority = 8,
    kCreatedUtc = 16,
    kUpdatedUtc = 32,
    kStatusBefore = 64,
  };

  std::array<std::uint8_t, 32> txid_{};
  std::uint32_t vout_ = 0;
  std::uint8_t status_ = 0;
  std::uint8_t statusBefore_ = 0;
  std::uint8_t flags_ = 0;
  std::int64_t satoshis_ = 0;
  std::int64_t blockHeight_ = 0;
  std::int64_t confirmations_ = 0;
  std::int64_t derivationIndex_ = 0;
  std::int64_t priority_ = 0;
  std::int64_t createdUs_ = 0;
  std::int64_t updatedUs_ = 0;
  std::shared_ptr<const CoinTarget> target_;
  std::shared_ptr<const CoinRare> rare_;
  DecodedCoin decoded_;
};

// A test for forEachWhere: the coins of one txid (its text parsed once).
class OfTxid {
 public:
  explicit OfTxid(std::string_view txid) : text_(txid), compact_(txidBytes(txid, bytes_)) {}
  bool operator()(const StoredCoin& coin) const {
    if (coin.isWide()) return coin.hasTxid(text_);
    return compact_ && coin.hasTxidBytes(bytes_);
  }

 private:
  std::string_view text_;
  std::array<std::uint8_t, 32> bytes_{};
  bool compact_;
};

}  // namespace utxo_map_detail

class UtxoMap {
  using CoinKey = utxo_map_detail::CoinKey;
  using StoredCoin = utxo_map_detail::StoredCoin;
  using Map = PersistentMap<CoinKey, StoredCoin, utxo_map_detail::CoinKeyHash>;

 public:
  UtxoMap() = default;
  static UtxoMap empty() { return UtxoMap(); }
  // The coins of key/coin pairs in order; a later duplicate key replaces the
  // coin and keeps the first position.
  static UtxoMap of(const std::vector<std::pair<std::string, BitcoinUtxo>>& coins);

  // The coin under the key, or nullptr; valid as long as this map (or any
  // map sharing the entry) lives.
  const BitcoinUtxo* find(std::string_view key) const;
  bool containsKey(std::string_view key) const { return map_.containsKey(CoinKey::of(key)); }
  std::size_t length() const { return map_.length(); }
  bool isEmpty() const { return map_.isEmpty(); }
  bool isNotEmpty() const { return map_.isNotEmpty(); }
  // The same map (see PersistentMap::identical).
  bool identical(const UtxoMap& other) const { return map_.identical(other.map_); }

  // As PersistentMap's: a new key goes last, a present key keeps its place,
  // a coin identical to the stored one returns the receiver.
  UtxoMap put(std::string_view key, const BitcoinUtxo& coin) const;
  void putInPlace(std::string_view key, const BitcoinUtxo& coin);
  UtxoMap without(std::string_view key) const;

  // action(key, coin) for every coin in order; both are valid during the
  // call only.
  template <class F>
  void forEach(F&& action) const {
    forEachWhere([](const StoredCoin&) { return true; }, std::forward<F>(action));
  }

  // forEach over the coins whose stored form passes `test` (a function of a
  // utxo_map_detail::StoredCoin: its status() and hasTxid()).
  template <class Test, class F>
  void forEachWhere(Test&& test, F&& action) const {
    std::string key;
    BitcoinUtxo scratch;
    map_.forEach([&](const CoinKey& k, const StoredCoin& c) {
      if (!test(c)) return;
      k.writeTo(key);
      if (const BitcoinUtxo* kept = c.cached()) {
        action(std::as_const(key), *kept);
        return;
      }
      c.decodeInto(scratch);
      action(std::as_const(key), std::as_const(scratch));
    });
  }

  // The keys of the coins of one transaction, in order.
  std::vector<std::string> keysOfTxid(std::string_view txid) const;

 private:
  Map map_;
};

}  // namespace qm::wallet
