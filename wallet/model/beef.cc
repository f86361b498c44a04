#include "wallet/model/beef.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <stdexcept>

#include "platform/bitcoin/merkle.h"
#include "platform/bitcoin/transaction.h"
#include "platform/value/hex.h"

namespace qm::wallet {
namespace {

// The version bytes 01 00 BE EF, as the little-endian number the writer puts
// down (g++ 12 at -O3 misreads a 4-byte array appended to a reserved buffer).
constexpr std::uint32_t kVersionLittleEndian = 0xEFBE0001;
// The least bytes a transaction entry takes: version, two empty counts and
// the lock time, then the has-BUMP byte.
constexpr std::size_t kMinEntrySize = 4 + 1 + 1 + 4 + 1;

std::string lowerHexNumber(std::uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", n);
  return text;
}

constexpr std::size_t kBeefMinInputSize = 32 + 4 + 1 + 4;
constexpr std::size_t kBeefMinOutputSize = 8 + 1;

// The wire length of the transaction at `offset` when it has the common
// shape (every count and script length in one byte) and fits in `bytes`;
// none otherwise, for the reader below to measure or refuse. Read straight
// from the bytes: through the reader, a call per field took longer than
// copying the transaction.
std::optional<std::size_t> commonTransactionLength(ByteView bytes, std::size_t offset) {
  const std::size_t size = bytes.size();
  std::size_t at = offset;
  auto count = [&](std::size_t minItemSize) -> std::optional<std::size_t> {
    if (at >= size || bytes[at] >= 0xFD) return std::nullopt;
    const std::size_t n = bytes[at++];
    if (n > (size - at) / minItemSize) return std::nullopt;
    return n;
  };
  if (size - at < 4) return std::nullopt;
  at += 4;
  const std::optional<std::size_t> inputs = count(kBeefMinInputSize);
  if (!inputs) return std::nullopt;
  for (std::size_t i = 0; i < *inputs; ++i) {
    if (size - at < 36) return std::nullopt;
    at += 36;
    const std::optional<std::size_t> script = count(1);
    if (!script || size - at - *script < 4) return std::nullopt;
    at += *script + 4;
  }
  const std::optional<std::size_t> outputs = count(kBeefMinOutputSize);
  if (!outputs) return std::nullopt;
  for (std::size_t i = 0; i < *outputs; ++i) {
    if (size - at < 8) return std::nullopt;
    at += 8;
    const std::optional<std::size_t> script = count(1);
    if (!script) return std::nullopt;
    at += *script;
  }
  if (size - at < 4) return std::nullopt;
  return at + 4 - offset;
}

// The wire length of the transaction at `offset`, read with the checks and
// failures of Transaction::parse but without building it: a package only
// keeps the bytes, and building 10,000 transactions to measure them took
// most of the time of reading it.
std::size_t transactionLength(ByteView bytes, std::size_t offset) {
  if (const std::optional<std::size_t> common = commonTransactionLength(bytes, offset)) return *common;
  bsv::ByteReader r(bytes, offset);
  (void)r.readU32();
  const std::size_t inputs = r.readCount(kBeefMinInputSize, "input count");
  for (std::size_t i = 0; i < inputs; ++i) {
    (void)r.readHash();
    (void)r.readU32();
    (void)r.readView(r.readCount(1, "unlocking script length"));
    (void)r.readU32();
  }
  const std::size_t outputs = r.readCount(kBeefMinOutputSize, "output count");
  for (std::size_t i = 0; i < outputs; ++i) {
    (void)r.readU64();
    (void)r.readView(r.readCount(1, "locking script length"));
  }
  (void)r.readU32();
  return r.position() - offset;
}

// The txids (display order) of the outputs the inputs of `raw` spend, in
// input order; none when `raw` cannot be read as far as its inputs.
std::optional<std::vector<Hash256>> spentTxidsOf(ByteView raw) {
  try {
    bsv::ByteReader r(raw);
    (void)r.readU32();
    std::vector<Hash256> spent(r.readCount(kBeefMinInputSize, "input count"));
    for (Hash256& txid : spent) {
      const Hash256 internal = r.readHash();
      std::reverse_copy(internal.begin(), internal.end(), txid.begin());
      (void)r.readU32();
      (void)r.readView(r.readCount(1, "unlocking script length"));
      (void)r.readU32();
    }
    return spent;
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

// From this many transactions the txid table is sorted through buckets:
// about one per transaction (a power of two, at most 65,536), so the table
// of bucket starts costs no more than the package does.
constexpr std::size_t kBucketedSortFrom = 4096;
constexpr unsigned kMostBucketBits = 16;

[[noreturn]] void inconsistent(const std::string& what) { throw StateError("Inconsistent BEEF: " + what); }

}  // namespace

BEEF::BEEF(const BEEF& other)
    : bumps(other.bumps), transactions(other.transactions), hasBump(other.hasBump), bumpIndexes(other.bumpIndexes) {}

BEEF& BEEF::operator=(const BEEF& other) {
  if (this != &other) {
    bumps = other.bumps;
    transactions = other.transactions;
    hasBump = other.hasBump;
    bumpIndexes = other.bumpIndexes;
    tables_ = Tables();
  }
  return *this;
}

BEEF BEEF::parse(ByteView bytes) {
  if (bytes.size() < 4) throw BEEFException("Invalid BEEF format: data too short");
  const std::uint32_t version = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  if (version != kVersion) {
    throw BEEFException("Invalid BEEF version: expected 100beef, got " + lowerHexNumber(version));
  }
  try {
    bsv::ByteReader r(bytes, 4);
    BEEF beef;
    const std::size_t bumpCount = r.readCount(kMinBumpSize, "BUMP count", false);
    beef.bumps.reserve(bumpCount);
    for (std::size_t i = 0; i < bumpCount; ++i) beef.bumps.push_back(BUMP::parse(r));
    const std::size_t txCount = r.readCount(kMinEntrySize, "transaction count", false);
    beef.transactions.reserve(txCount);
    beef.hasBump.reserve(txCount);
    for (std::size_t i = 0; i < txCount; ++i) {
      beef.transactions.push_back(r.readBytes(transactionLength(bytes, r.position())));
      const std::uint8_t hasBumpByte = r.readU8();
      // Only 0 and 1 are defined: any other value is a package no writer
      // meant, not one whose transaction is unproven.
      if (hasBumpByte > 1) {
        throw BEEFException("Invalid has-BUMP byte " + std::to_string(hasBumpByte) + " for tx " + std::to_string(i) +
                            ": must be 0 or 1");
      }
      const bool proven = hasBumpByte == 1;
      beef.hasBump.push_back(proven);
      if (!proven) continue;
      const std::uint64_t index = r.readVarInt(false);
      if (index >= bumpCount) {
        throw BEEFException("Invalid BUMP index " + std::to_string(index) + " for tx " + std::to_string(i) +
                            ": exceeds number of BUMPs");
      }
      beef.bumpIndexes.push_back(index);
    }
    if (!r.atEnd()) {
      throw BEEFException("Invalid BEEF: " + std::to_string(r.remaining()) +
                          " trailing byte(s) after the last transaction");
    }
    return beef;
  } catch (const BEEFException&) {
    throw;
  } catch (const std::exception& e) {
    throw BEEFException("Malformed BEEF: " + errorText(e));
  }
}

BEEF BEEF::create(std::vector<BUMP> bumps, std::vector<Bytes> transactions, std::vector<bool> hasBump,
                  std::vector<std::uint64_t> bumpIndexes) {
  BEEF beef;
  beef.bumps = std::move(bumps);
  beef.transactions = std::move(transactions);
  beef.hasBump = std::move(hasBump);
  beef.bumpIndexes = std::move(bumpIndexes);
  return beef;
}

Bytes BEEF::serialize() const {
  if (hasBump.size() < transactions.size()) {
    inconsistent(std::to_string(hasBump.size()) + " has-BUMP flags for " + std::to_string(transactions.size()) +
                 " transactions");
  }
  std::vector<Bytes> bumpBytes;
  bumpBytes.reserve(bumps.size());
  std::size_t size = 4 + 9 + 9;
  for (const BUMP& b : bumps) {
    bumpBytes.push_back(b.serialize());
    size += bumpBytes.back().size();
  }
  for (const Bytes& tx : transactions) size += tx.size() + 1 + 9;
  std::size_t proven = 0;
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    if (hasBump[i] && proven++ >= bumpIndexes.size()) {
      throw StateError("Missing BUMP index for tx " + std::to_string(i));
    }
  }
  const std::vector<std::size_t> order = dependencyOrder();
  bsv::ByteWriter w(size);
  w.writeU32(kVersionLittleEndian);
  w.writeVarInt(bumps.size());
  for (const Bytes& b : bumpBytes) w.writeBytes(b);
  w.writeVarInt(transactions.size());
  for (std::size_t k = 0; k < transactions.size(); ++k) {
    const std::size_t i = order.empty() ? k : order[k];
    w.writeBytes(transactions[i]);
    w.writeU8(hasBump[i] ? 1 : 0);
    if (hasBump[i]) w.writeVarInt(bumpIndexes[tables_.ordinals[i]]);
  }
  return w.take();
}

std::vector<std::size_t> BEEF::dependencyOrder() const {
  ensureTables();
  const std::size_t count = transactions.size();
  // (parent, child) for every input that spends a member, the parent at its
  // first position.
  std::vector<std::pair<std::size_t, std::size_t>> edges;
  bool inOrder = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<std::vector<Hash256>> spent = spentTxidsOf(transactions[i]);
    if (!spent) continue;  // no transaction: nothing to place it after
    for (const Hash256& txid : *spent) {
      const std::optional<std::size_t> parent = positionOf(txid);
      if (!parent || *parent == i) continue;
      if (*parent > i) inOrder = false;
      edges.emplace_back(*parent, i);
    }
  }
  if (inOrder) return {};
  // Kahn's order, always taking the lowest position whose parents are all
  // placed, so that a package already in order is written as held.
  std::sort(edges.begin(), edges.end());
  std::vector<std::size_t> waitingFor(count, 0);
  for (const auto& edge : edges) ++waitingFor[edge.second];
  std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
  for (std::size_t i = 0; i < count; ++i) {
    if (waitingFor[i] == 0) ready.push(i);
  }
  std::vector<std::size_t> order;
  order.reserve(count);
  while (!ready.empty()) {
    const std::size_t next = ready.top();
    ready.pop();
    order.push_back(next);
    auto edge = std::lower_bound(edges.begin(), edges.end(), std::pair<std::size_t, std::size_t>{next, 0});
    for (; edge != edges.end() && edge->first == next; ++edge) {
      if (--waitingFor[edge->second] == 0) ready.push(edge->second);
    }
  }
  // Each txid hashes the txids its inputs name, so members cannot spend
  // from each other in a circle; were they to, no order would put parents
  // first.
  if (order.size() != count) throw BEEFException("The BEEF's transactions cannot be ordered parents first");
  return order;
}

void BEEF::ensureTables() const {
  if (tables_.transactionCount == transactions.size() && tables_.hasBumpCount == hasBump.size()) return;
  Tables t;
  t.transactionCount = transactions.size();
  t.hasBumpCount = hasBump.size();
  t.positionByBuffer.reserve(transactions.size());
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    // An empty buffer has no identity of its own.
    if (!transactions[i].empty()) t.positionByBuffer.emplace_back(transactions[i].data(), i);
  }
  // Stable, so one buffer stored twice finds its first position. Buffers
  // read one after another mostly lie in address order already.
  auto byAddress = [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); };
  if (!std::is_sorted(t.positionByBuffer.begin(), t.positionByBuffer.end(), byAddress)) {
    std::stable_sort(t.positionByBuffer.begin(), t.positionByBuffer.end(), byAddress);
  }
  t.ordinals.resize(transactions.size());
  std::size_t proven = 0;
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    t.ordinals[i] = proven;
    if (i < hasBump.size() && hasBump[i]) ++proven;
  }
  t.txids.resize(transactions.size());
  tables_ = std::move(t);
}

const Hash256& BEEF::txidAt(std::size_t position) const {
  std::optional<Hash256>& cached = tables_.txids[position];
  if (!cached) cached = bsv::merkle::txidDisplayBytes(transactions[position]);
  return *cached;
}

const Hash256& BEEF::txidOfMember(std::size_t position) const {
  ensureTables();
  if (position >= transactions.size()) {
    throw std::out_of_range("transaction " + std::to_string(position) + " of " + std::to_string(transactions.size()));
  }
  return txidAt(position);
}

std::optional<std::size_t> BEEF::positionOf(ByteView txid) const {
  ensureTables();
  std::vector<std::size_t>& order = tables_.positionByTxid;
  if (!tables_.txidMapBuilt) {
    // The first eight bytes decide almost every comparison, so they are
    // sorted as one number beside the position; equal txids keep their
    // package order.
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed(transactions.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      const Hash256& txid = txidAt(i);
      std::uint64_t leading = 0;
      for (std::size_t b = 0; b < 8; ++b) leading = leading << 8 | txid[b];
      keyed[i] = {leading, i};
    }
    auto less = [&](const std::pair<std::uint64_t, std::size_t>& a, const std::pair<std::uint64_t, std::size_t>& b) {
      if (a.first != b.first) return a.first < b.first;
      const int c = std::memcmp(txidAt(a.second).data(), txidAt(b.second).data(), 32);
      return c != 0 ? c < 0 : a.second < b.second;
    };
    order.resize(keyed.size());
    if (keyed.size() < kBucketedSortFrom) {
      std::sort(keyed.begin(), keyed.end(), less);
      for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    } else {
      // A large package is first spread by the top bits of its txids
      // (hashes, so nearly one per bucket), then each bucket is sorted.
      const unsigned bits = std::min<unsigned>(kMostBucketBits, std::bit_width(keyed.size() - 1));
      const std::size_t buckets = std::size_t{1} << bits;
      const unsigned shift = 64 - bits;
      std::vector<std::size_t> start(buckets + 1, 0);
      for (const auto& k : keyed) ++start[(k.first >> shift) + 1];
      for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
      std::vector<std::pair<std::uint64_t, std::size_t>> spread(keyed.size());
      std::vector<std::size_t> fill(start.begin(), start.end() - 1);
      for (const auto& k : keyed) spread[fill[k.first >> shift]++] = k;
      for (std::size_t b = 0; b < buckets; ++b) {
        if (start[b + 1] - start[b] > 1) {
          std::sort(spread.begin() + static_cast<std::ptrdiff_t>(start[b]),
                    spread.begin() + static_cast<std::ptrdiff_t>(start[b + 1]), less);
        }
      }
      for (std::size_t i = 0; i < spread.size(); ++i) order[i] = spread[i].second;
    }
    tables_.txidMapBuilt = true;
  }
  if (txid.size() != 32) return std::nullopt;
  auto it = std::lower_bound(order.begin(), order.end(), txid, [&](std::size_t i, ByteView key) {
    const Hash256& held = txidAt(i);
    return std::lexicographical_compare(held.begin(), held.end(), key.begin(), key.end());
  });
  if (it == order.end() || !std::equal(txid.begin(), txid.end(), txidAt(*it).begin())) return std::nullopt;
  return *it;
}

std::vector<std::size_t> BEEF::positionsOfTxid(ByteView txid) const {
  std::vector<std::size_t> positions;
  const std::optional<std::size_t> first = positionOf(txid);
  if (!first) return positions;
  const std::vector<std::size_t>& order = tables_.positionByTxid;
  auto it = std::lower_bound(order.begin(), order.end(), *first, [&](std::size_t i, std::size_t f) {
    const int c = std::memcmp(txidAt(i).data(), txidAt(f).data(), 32);
    return c != 0 ? c < 0 : i < f;
  });
  for (; it != order.end() && txidAt(*it) == txidAt(*first); ++it) positions.push_back(*it);
  return positions;
}

std::optional<BeefTransactionEntry> BEEF::findTransactionByTxid(ByteView txid) const {
  const std::optional<std::size_t> position = positionOf(txid);
  if (!position) return std::nullopt;
  const std::size_t i = *position;
  if (i >= hasBump.size()) inconsistent("no has-BUMP flag for tx " + std::to_string(i));
  BeefTransactionEntry entry;
  entry.txData = transactions[i];
  entry.index = i;
  entry.hasMerkleProof = hasBump[i];
  if (entry.hasMerkleProof) {
    const std::size_t ordinal = tables_.ordinals[i];
    if (ordinal >= bumpIndexes.size()) inconsistent("no BUMP index for tx " + std::to_string(i));
    entry.bumpIndex = bumpIndexes[ordinal];
  }
  return entry;
}

bool BEEF::carriesProofOf(std::string_view txidHex) const {
  Bytes txid;
  try {
    txid = hexDecode(txidHex);
  } catch (const FormatError&) {
    return false;
  }
  const std::optional<BeefTransactionEntry> entry = findTransactionByTxid(txid);
  return entry && entry->hasMerkleProof;
}

Hash256 BEEF::calculateTxid(ByteView raw) const {
  ensureTables();
  if (!raw.empty()) {
    const auto& byBuffer = tables_.positionByBuffer;
    auto it = std::lower_bound(byBuffer.begin(), byBuffer.end(), raw.data(),
                               [](const auto& entry, const std::uint8_t* p) { return std::less<>()(entry.first, p); });
    if (it != byBuffer.end() && it->first == raw.data() && transactions[it->second].size() == raw.size()) {
      return txidAt(it->second);
    }
  }
  return bsv::merkle::txidDisplayBytes(raw);
}

bool BEEF::validate() const {
  const auto proven = static_cast<std::size_t>(std::count(hasBump.begin(), hasBump.end(), true));
  if (proven != bumpIndexes.size()) return false;
  return std::all_of(bumpIndexes.begin(), bumpIndexes.end(), [&](std::uint64_t i) { return i < bumps.size(); });
}

Future<bool> BEEF::validateTransactionWithBlockHeader(ByteView txid, const bsv::BlockHeader& header) const {
  try {
    const std::optional<BeefTransactionEntry> entry = findTransactionByTxid(txid);
    if (!entry || !entry->bumpIndex || *entry->bumpIndex >= bumps.size()) return makeReadyFuture(false);
    Hash256 internal;
    std::reverse_copy(txid.begin(), txid.end(), internal.begin());
    Hash256 root;
    try {
      root = bumps[*entry->bumpIndex].computeMerkleRoot(internal);
    } catch (const BUMPException&) {
      return makeReadyFuture(false);
    }
    return makeReadyFuture(root == header.merkleRoot.bytes());
  } catch (...) {
    return makeFailedFuture<bool>(std::current_exception());
  }
}

}  // namespace qm::wallet
