#pragma once

// A `BEEF` is a transaction package in the BRC-62 form (version 1): raw
// transactions in package order (parents before children) together with the
// BUMPs that prove the mined ones, so that a receiver holding block headers
// can check the newest transaction without asking a server.
//
// The lists are public, as the package's producers fill them; every lookup
// first checks that its tables still match them and rebuilds the tables when
// the number of transactions or of has-BUMP flags changed. A stored
// transaction is known by its buffer: `findTransactionByTxid` hands out a view
// of the stored bytes, and `calculateTxid` of that view answers from the
// cache without hashing. For a txid held twice the first position wins.
//
// The lookup tables are filled lazily, so a package is used from one thread at
// a time. Reading takes peer input: each count is bounded by the bytes that
// remain before anything is allocated, and every failure is a BEEFException.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/block_header.h"
#include "platform/log/errors.h"
#include "wallet/model/bump.h"

namespace qm::wallet {

// A package that cannot be read or wrapped. Text form
// "BEEFException: <message>".
class BEEFException : public NamedError {
 public:
  explicit BEEFException(std::string message) : NamedError("BEEFException", std::move(message)) {}
};

// A transaction found in a package.
struct BeefTransactionEntry {
  ByteView txData;       // the stored raw bytes (a view of the package's own buffer)
  std::size_t index = 0;  // position in the package
  bool hasMerkleProof = false;
  std::optional<std::uint64_t> bumpIndex;  // position in `bumps`, none when not proven
};

class BEEF {
 public:
  static constexpr std::uint32_t kVersion = 0x0100BEEF;

  // Always kVersion: the only version this package is written in.
  std::uint32_t version() const { return kVersion; }

  std::vector<BUMP> bumps;
  std::vector<Bytes> transactions;
  // One flag per transaction: proven by one of the BUMPs.
  std::vector<bool> hasBump;
  // One entry per proven transaction, in transaction order: a position in
  // `bumps`.
  std::vector<std::uint64_t> bumpIndexes;

  BEEF() = default;
  // The tables are not copied: a copy builds its own on first use.
  BEEF(const BEEF& other);
  BEEF& operator=(const BEEF& other);
  BEEF(BEEF&&) noexcept = default;
  BEEF& operator=(BEEF&&) noexcept = default;

  // Reads a whole package. A BEEFException for "Invalid BEEF format: data too
  // short", a version other than 0100beef, a BUMP index beyond the BUMPs or
  // trailing bytes; any other failure becomes "Malformed BEEF: <cause>".
  static BEEF parse(ByteView bytes);
  // A package holding exactly these lists; nothing is checked.
  static BEEF create(std::vector<BUMP> bumps, std::vector<Bytes> transactions, std::vector<bool> hasBump,
                     std::vector<std::uint64_t> bumpIndexes);

  // The binary form, every transaction written after the members whose
  // outputs it spends and otherwise in package order (the lists themselves
  // are left as they are). StateError "Missing BUMP index for tx <i>" when
  // `bumpIndexes` runs out, and for a has-BUMP list that does not match the
  // transactions.
  Bytes serialize() const;

  // The transaction whose txid (32 bytes, display order) is `txid`; none when
  // the package does not hold it. StateError for an inconsistent package.
  std::optional<BeefTransactionEntry> findTransactionByTxid(ByteView txid) const;
  // Every position holding the transaction whose txid (32 bytes, display
  // order) is `txid`, ascending; none when the package does not hold it.
  std::vector<std::size_t> positionsOfTxid(ByteView txid) const;
  // True when the package holds the transaction (display-order hex, either
  // case) and proves it; false otherwise, text that is not hex included.
  bool carriesProofOf(std::string_view txidHex) const;
  // The txid (display order) of raw transaction bytes: from the cache when
  // `raw` is one of the package's stored buffers, otherwise computed.
  Hash256 calculateTxid(ByteView raw) const;
  // The txid (display order) of the transaction at `position`, computed
  // once. std::out_of_range for a position beyond the transactions.
  const Hash256& txidOfMember(std::size_t position) const;
  // True when the proven flags match `bumpIndexes` one to one and every
  // index is below the number of BUMPs.
  bool validate() const;
  // Whether the transaction (32 bytes, display order) is proven and its BUMP
  // walks it to `header`'s merkle root. Does no input or output; the future
  // is complete on return.
  Future<bool> validateTransactionWithBlockHeader(ByteView txid, const bsv::BlockHeader& header) const;

 private:
  // Sorted vectors rather than hash maps: one allocation each, and no
  // bucket a crafted package could crowd.
  struct Tables {
    std::size_t transactionCount = SIZE_MAX;  // SIZE_MAX: never built
    std::size_t hasBumpCount = 0;
    // (buffer, position) by buffer address, the first position first.
    std::vector<std::pair<const std::uint8_t*, std::size_t>> positionByBuffer;
    std::vector<std::size_t> ordinals;  // proven transactions before each position
    std::vector<std::optional<Hash256>> txids;
    bool txidMapBuilt = false;
    // Positions by txid (display order), the first position first among
    // equal txids.
    std::vector<std::size_t> positionByTxid;
  };

  // The positions in the order to write them: each member after the
  // members it spends from, otherwise as held. Empty when the package order
  // already is one.
  std::vector<std::size_t> dependencyOrder() const;
  void ensureTables() const;
  const Hash256& txidAt(std::size_t position) const;
  std::optional<std::size_t> positionOf(ByteView txid) const;

  mutable Tables tables_;
};

}  // namespace qm::wallet
