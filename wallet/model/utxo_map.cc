/*
 * Keeps a wallet's coins in a map of compact entries and turns them back into BitcoinUtxo objects
 * on demand. A text key becomes a CoinKey and a coin a StoredCoin on the way in; find returns the
 * full coin, decoded at the first read and kept with the entry. Script and address texts are
 * shared through one process-wide pool behind a mutex. An identity that does not fit the compact
 * form is kept as text in the key and in a separate CoinRare in the coin, so that converting back
 * can still yield it.
 */
#include "wallet/model/utxo_map.h"

#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace qm::wallet {

namespace utxo_map_detail {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: it would not read back as written
}

void appendHex(std::string& out, const std::array<std::uint8_t, 32>& bytes) {
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

// A decimal output index as std::to_string writes one below 2^32.
bool voutOf(std::string_view text, std::uint32_t& out) {
  // A leading zero is refused because the number alone is stored: "07" would come back as "7". At
  // most ten digits are let through, so the largest sum is 9999999999, which fits 64 bits and is
  // then held against the 32-bit limit.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

// The shared targets: one per distinct script and address among the coins
// alive. The pool holds them weakly; a target leaves it when its last coin
// goes. States of several wallets may live on several threads.
struct TargetEntry : CoinTarget {
  // The pool holds raw pointers; locking this tells whether a coin still owns the entry or its
  // deleter is already under way.
  std::weak_ptr<const TargetEntry> self;
};

struct TargetHash {
  using is_transparent = void;
  // Entries hash by their texts, not by their place in memory, so a lookup with a plain CoinTarget
  // finds the entry that has the same texts.
  std::size_t operator()(const TargetEntry* t) const { return (*this)(*t); }
  std::size_t operator()(const CoinTarget& t) const {
    return std::hash<std::string>{}(t.scriptPubKey) * 31 + std::hash<std::string>{}(t.address);
  }
};

struct TargetEqual {
  using is_transparent = void;
  static bool same(const CoinTarget& a, const CoinTarget& b) {
    return a.scriptPubKey == b.scriptPubKey && a.address == b.address;
  }
  bool operator()(const TargetEntry* a, const TargetEntry* b) const { return same(*a, *b); }
  bool operator()(const CoinTarget& a, const TargetEntry* b) const { return same(a, *b); }
  bool operator()(const TargetEntry* a, const CoinTarget& b) const { return same(*a, b); }
};

struct TargetPool {
  std::mutex mutex;
  std::unordered_set<const TargetEntry*, TargetHash, TargetEqual> entries;
};

TargetPool& targetPool() {
  static TargetPool* pool = new TargetPool();  // never destroyed: coins of static states outlive statics
  return *pool;
}

std::shared_ptr<const CoinTarget> targetOf(const std::string& scriptPubKey, const std::string& address) {
  TargetPool& pool = targetPool();
  const CoinTarget wanted{scriptPubKey, address};
  std::lock_guard lock(pool.mutex);
  auto found = pool.entries.find(wanted);
  if (found != pool.entries.end()) {
    if (auto alive = (*found)->self.lock()) return alive;
    pool.entries.erase(found);  // its last coin is going; its deleter finds it gone
  }
  auto* entry = new TargetEntry{CoinTarget{scriptPubKey, address}, {}};
  std::shared_ptr<const TargetEntry> shared(entry, [](const TargetEntry* dying) {
    TargetPool& p = targetPool();
    {
      std::lock_guard dyingLock(p.mutex);
      auto at = p.entries.find(dying);
      // The lookup goes by content, so it may find a newer entry that targetOf has put in place of
      // this one; only the pointer comparison keeps that one in the pool.
      if (at != p.entries.end() && *at == dying) p.entries.erase(at);
    }
    // Comes after the erase: the lookup reads the texts of the dying entry, and no thread may find
    // a freed pointer in the pool.
    delete dying;
  });
  entry->self = shared;
  pool.entries.insert(entry);
  return shared;
}

const std::string kEmpty;

}  // namespace

// When a later digit is bad, the bytes before it have already been written to out, so a caller
// must not use out after a failure.
bool txidBytes(std::string_view text, std::array<std::uint8_t, 32>& out) {
  if (text.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return true;
}

// A key of 64 lower-case hex digits, a colon and an index such as "7" becomes 32 bytes and a
// number, with text left null. Any other key, one ending in ":07" for example, is kept word for
// word in text, so writeTo gives back the exact key in both cases.
CoinKey CoinKey::of(std::string_view key) {
  CoinKey k;
  const std::size_t colon = key.find(':');
  if (colon == 64 && txidBytes(key.substr(0, 64), k.txid) && voutOf(key.substr(65), k.vout)) return k;
  // txidBytes may have filled the bytes before the index failed; cleared, they are the same for
  // each text key.
  k.txid = {};
  k.vout = 0;
  k.text = std::make_shared<const std::string>(key);
  return k;
}

void CoinKey::writeTo(std::string& out) const {
  out.clear();
  if (text) {
    out.append(*text);
    return;
  }
  appendHex(out, txid);
  out.push_back(':');
  // Ten places hold the largest index, 4294967295. Digits come out lowest first, 305 as 5, 0, 3,
  // and are then appended from the back; the do loop writes one digit for index 0.
  char digits[10];
  std::size_t n = 0;
  std::uint32_t v = vout;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(digits[--n]);
}

std::string CoinKey::str() const {
  std::string out;
  writeTo(out);
  return out;
}

std::size_t txidHash(const std::array<std::uint8_t, 32>& bytes, std::uint64_t salt) {
  std::uint64_t h = salt * 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < 32; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
  }
  return static_cast<std::size_t>(h);
}

std::size_t CoinKeyHash::operator()(const CoinKey& key) const {
  if (key.text) return std::hash<std::string>{}(*key.text);
  // One more than the index, so that output 0 does not start from a hash state of 0; at 4294967295
  // the unsigned sum wraps to 0, which still gives a valid hash.
  return txidHash(key.txid, key.vout + 1);
}

// --- Stored coin ---------------------------------------------------------------

StoredCoin::StoredCoin(const BitcoinUtxo& coin) {
  const std::optional<std::int64_t> sats = coin.satoshis.tryToInt64();
  const bool compactIdentity = txidBytes(coin.txid, txid_) && coin.vout >= 0 &&
                               coin.vout <= std::numeric_limits<std::uint32_t>::max() && sats.has_value();
  if (compactIdentity) {
    vout_ = static_cast<std::uint32_t>(coin.vout);
    satoshis_ = *sats;
  } else {
    // The txid may have parsed while the index or the amount did not fit. identical compares these
    // bytes, so they go back to zero and the rare part carries the identity.
    txid_ = {};
  }
  status_ = static_cast<std::uint8_t>(coin.status);
  if (coin.statusBeforeReservation) {
    flags_ |= kStatusBefore;
    statusBefore_ = static_cast<std::uint8_t>(*coin.statusBeforeReservation);
  }
  const auto keep = [this](const std::optional<std::int64_t>& value, std::int64_t& field, Flag flag) {
    if (!value) return;
    // The flag keeps a present 0 apart from no value, so a blockHeight of 0 survives the round
    // trip.
    flags_ |= flag;
    field = *value;
  };
  keep(coin.blockHeight, blockHeight_, kBlockHeight);
  keep(coin.confirmations, confirmations_, kConfirmations);
  keep(coin.derivationIndex, derivationIndex_, kDerivationIndex);
  keep(coin.reservationPriority, priority_, kPriority);
  createdUs_ = coin.createdAt.microsecondsSinceEpoch();
  updatedUs_ = coin.updatedAt.microsecondsSinceEpoch();
  if (coin.createdAt.isUtc()) flags_ |= kCreatedUtc;
  if (coin.updatedAt.isUtc()) flags_ |= kUpdatedUtc;
  if (!coin.scriptPubKey.empty() || !coin.address.empty()) target_ = targetOf(coin.scriptPubKey, coin.address);
  if (!compactIdentity || coin.reservedByTxId || coin.reservationExpiresAt || coin.reservationReason ||
      coin.spentInTxId || coin.pluginMetadata) {
    auto rare = std::make_shared<CoinRare>();
    if (!compactIdentity) {
      rare->wideIdentity = true;
      rare->txid = coin.txid;
      rare->vout = coin.vout;
      rare->satoshis = coin.satoshis;
    }
    rare->reservedByTxId = coin.reservedByTxId;
    rare->reservationExpiresAt = coin.reservationExpiresAt;
    rare->reservationReason = coin.reservationReason;
    rare->spentInTxId = coin.spentInTxId;
    rare->pluginMetadata = coin.pluginMetadata;
    rare_ = std::move(rare);
  }
}

const BitcoinUtxo& DecodedCoin::keep(std::unique_ptr<BitcoinUtxo> made) const {
  const BitcoinUtxo* expected = nullptr;
  // The first reader to swap its pointer in hands over ownership through release. For a later one
  // the exchange fails, expected receives the winner's pointer, and its own copy is freed on
  // return.
  if (coin_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *expected;  // another reader decoded it first
}

bool StoredCoin::hasTxid(std::string_view txid) const {
  // A wide coin is compared by text, a compact one by bytes, so a txid with upper-case digits
  // never matches a compact coin.
  if (rare_ && rare_->wideIdentity) return rare_->txid == txid;
  std::array<std::uint8_t, 32> bytes{};
  return txidBytes(txid, bytes) && bytes == txid_;
}

void StoredCoin::decodeInto(BitcoinUtxo& u) const {
  const bool wide = rare_ && rare_->wideIdentity;
  if (wide) {
    u.txid = rare_->txid;
    u.vout = rare_->vout;
    u.satoshis = rare_->satoshis;
  } else {
    u.txid.clear();
    appendHex(u.txid, txid_);
    u.vout = vout_;
    u.satoshis = BigInt(satoshis_);
  }
  u.scriptPubKey = target_ ? target_->scriptPubKey : kEmpty;
  u.address = target_ ? target_->address : kEmpty;
  u.status = static_cast<UTXOStatus>(status_);
  const auto field = [this](std::int64_t value, Flag flag) {
    return (flags_ & flag) != 0 ? std::optional<std::int64_t>(value) : std::nullopt;
  };
  u.blockHeight = field(blockHeight_, kBlockHeight);
  u.confirmations = field(confirmations_, kConfirmations);
  u.derivationIndex = field(derivationIndex_, kDerivationIndex);
  u.reservationPriority = field(priority_, kPriority);
  u.createdAt = DateTime::fromMicrosecondsSinceEpoch(createdUs_, (flags_ & kCreatedUtc) != 0);
  u.updatedAt = DateTime::fromMicrosecondsSinceEpoch(updatedUs_, (flags_ & kUpdatedUtc) != 0);
  u.statusBeforeReservation =
      (flags_ & kStatusBefore) != 0 ? std::optional<UTXOStatus>(static_cast<UTXOStatus>(statusBefore_)) : std::nullopt;
  if (rare_) {
    u.reservedByTxId = rare_->reservedByTxId;
    u.reservationExpiresAt = rare_->reservationExpiresAt;
    u.reservationReason = rare_->reservationReason;
    u.spentInTxId = rare_->spentInTxId;
    u.pluginMetadata = rare_->pluginMetadata;
  } else {
    u.reservedByTxId.reset();
    u.reservationExpiresAt.reset();
    u.reservationReason.reset();
    u.spentInTxId.reset();
    u.pluginMetadata.reset();
  }
}

BitcoinUtxo StoredCoin::decode() const {
  BitcoinUtxo u;
  decodeInto(u);
  return u;
}

const BitcoinUtxo& StoredCoin::decoded() const {
  // Two readers may both decode, but keep lets one result stand, so the references they get are to
  // the same object.
  if (const BitcoinUtxo* kept = decoded_.get()) return *kept;
  return decoded_.keep(std::make_unique<BitcoinUtxo>(decode()));
}

// BitcoinUtxo::identical over the stored forms.
bool StoredCoin::identical(const StoredCoin& o) const {
  // The fields a coin leaves unset are zero in every stored coin, so the
  // fixed fields compare as they are.
  if (txid_ != o.txid_ || vout_ != o.vout_ || status_ != o.status_ || statusBefore_ != o.statusBefore_ ||
      flags_ != o.flags_ || satoshis_ != o.satoshis_ || blockHeight_ != o.blockHeight_ ||
      confirmations_ != o.confirmations_ || derivationIndex_ != o.derivationIndex_ || priority_ != o.priority_ ||
      createdUs_ != o.createdUs_ || updatedUs_ != o.updatedUs_) {
    return false;
  }
  // Equal pointers, two nulls included, settle this without reading the texts; a null beside a set
  // target makes the coins differ.
  if (target_ != o.target_ &&
      (!target_ || !o.target_ || target_->scriptPubKey != o.target_->scriptPubKey ||
       target_->address != o.target_->address)) {
    return false;
  }
  if (rare_ == o.rare_) return true;
  if (!rare_ || !o.rare_) return false;
  const CoinRare& a = *rare_;
  const CoinRare& b = *o.rare_;
  // The UTC mark of the expiry is compared on its own, as flags_ already does for the created and
  // updated times.
  const bool sameExpiry = a.reservationExpiresAt.has_value() == b.reservationExpiresAt.has_value() &&
                          (!a.reservationExpiresAt || (*a.reservationExpiresAt == *b.reservationExpiresAt &&
                                                       a.reservationExpiresAt->isUtc() == b.reservationExpiresAt->isUtc()));
  return a.wideIdentity == b.wideIdentity && a.txid == b.txid && a.vout == b.vout && a.satoshis == b.satoshis &&
         a.reservedByTxId == b.reservedByTxId && sameExpiry && a.reservationReason == b.reservationReason &&
         a.spentInTxId == b.spentInTxId && a.pluginMetadata == b.pluginMetadata;
}

}  // namespace utxo_map_detail

// --- Map -------------------------------------------------------------------------

UtxoMap UtxoMap::of(const std::vector<std::pair<std::string, BitcoinUtxo>>& coins) {
  std::vector<std::pair<CoinKey, StoredCoin>> stored;
  stored.reserve(coins.size());
  for (const auto& [key, coin] : coins) stored.emplace_back(CoinKey::of(key), StoredCoin(coin));
  UtxoMap out;
  out.map_ = Map::of(stored);
  return out;
}

// Gives null for an unknown key. Otherwise the pointer leads to the decoded copy held by the
// stored coin and is valid only as long as that coin.
const BitcoinUtxo* UtxoMap::find(std::string_view key) const {
  const StoredCoin* coin = map_.find(CoinKey::of(key));
  return coin == nullptr ? nullptr : &coin->decoded();
}

UtxoMap UtxoMap::put(std::string_view key, const BitcoinUtxo& coin) const {
  UtxoMap out;
  out.map_ = map_.put(CoinKey::of(key), StoredCoin(coin));
  return out;
}

void UtxoMap::putInPlace(std::string_view key, const BitcoinUtxo& coin) {
  map_.putInPlace(CoinKey::of(key), StoredCoin(coin));
}

UtxoMap UtxoMap::without(std::string_view key) const {
  UtxoMap out;
  out.map_ = map_.without(CoinKey::of(key));
  return out;
}

std::vector<std::string> UtxoMap::keysOfTxid(std::string_view txid) const {
  std::vector<std::string> keys;
  const utxo_map_detail::OfTxid ofTxid(txid);
  map_.forEach([&](const CoinKey& k, const StoredCoin& c) {
    // Asks the coin and not its key, and visits each entry, so the cost grows with the whole map.
    if (ofTxid(c)) keys.push_back(k.str());
  });
  return keys;
}

}  // namespace qm::wallet
