#pragma once

// HODLocker: coins locked with the published HODLocker (sCrypt lock-up)
// contract until a block height, and spendable after it by the owner's key.
//
// Its locking script is
//   prefix (103 bytes, the contract's constants, ending in the push of 20)
//   <owner's HASH160> <lock height> tail (807 bytes)
// where the height is OP_1..OP_16 or a minimal push of 1 to 4 bytes holding a
// positive script number. The prefix is fixed here; the tail is data the
// wallet ships in resources/hodlocker/tail.hex, compiled in. The build checks
// its length and SHA-256 (wallet/model/hodlocker_tail_digest.h), so every
// build has the published tail.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/network.h"
#include "platform/bitcoin/script.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/hodlocker_tail_digest.h"

namespace qm::wallet {

class HodlockerLock;

// The contract's script form over one tail. `standard()` is the shipped one.
class HodlockerTemplate {
 public:
  static constexpr std::size_t kTailSize = kHodlockerTailSize;
  // SHA-256 of the published tail.
  static constexpr std::string_view kTailSha256 = kHodlockerTailSha256;
  // The 103-byte prefix in lower-case hex.
  static const std::string& prefixHex();

  // A template over any tail (the standard one, or another in tests).
  explicit HodlockerTemplate(bsv::Bytes tail);

  // The template of the shipped tail.
  static const HodlockerTemplate& standard();

  const bsv::Bytes& tail() const { return tail_; }
  const std::string& tailHex() const { return tailHex_; }

  // The locking script for the owner's key hash and a height of 1 to
  // 499999999 (ArgumentError on "lockHeight" otherwise: the contract reads
  // the spending transaction's lock time as a height below 500000000, so a
  // higher lock could never be unlocked).
  bsv::Script lockingScript(const bsv::Hash160& ownerPubkeyHash, std::int64_t lockHeight) const;
  // The lock of a script of exactly this form (hex in either case); none for
  // anything else.
  std::optional<HodlockerLock> parseHex(std::string_view hex) const;

 private:
  bsv::Bytes tail_;
  std::string tailHex_;
};

// One HODLocker lock: the owner's key hash and the height until which the
// coin is locked. Immutable; equal when both fields are.
class HodlockerLock {
 public:
  // `ownerPubkeyHash` as 40 hex digits (kept in lower case; ArgumentError on
  // "ownerPubkeyHash" otherwise).
  HodlockerLock(std::string_view ownerPubkeyHash, std::int64_t lockHeight);

  const std::string& ownerPubkeyHash() const { return ownerPubkeyHash_; }
  std::int64_t lockHeight() const { return lockHeight_; }

  // The lock of a script of the shipped contract; none for anything else.
  static std::optional<HodlockerLock> parseHex(std::string_view hex);
  static std::optional<HodlockerLock> parse(const bsv::Script& script);
  // True when the hex (either case) begins with the prefix; needs no tail.
  static bool looksLike(std::string_view hex);

  // The locking script of this lock with the shipped tail (ArgumentError
  // for a height the contract cannot unlock).
  bsv::Script lockingScript() const;

  // The P2PKH address of the owner's key hash.
  std::string ownerAddress(bsv::Network network) const;
  // The coin metadata of a HODLocker coin: "pluginId" and "scriptType"
  // "hodlocker", "lockHeight", "ownerAddress", in that order.
  Value metadata(bsv::Network network) const;

  // The byte size of the one-input, one-P2PKH-output transaction that
  // unlocks a coin whose locking script has `lockingScriptLength` bytes (the
  // unlocking script carries the signature-hash preimage, which holds the
  // locking script).
  static std::int64_t unlockSize(std::int64_t lockingScriptLength);
  // True when the coin's plugin metadata names the "hodlocker" plugin.
  static bool isLockedCoin(const BitcoinUtxo& coin);
  // The satoshis of the locked coins that are neither spent nor voided.
  static BigInt lockedSatoshis(const std::vector<BitcoinUtxo>& coins);

  bool operator==(const HodlockerLock&) const = default;
  // "HodlockerLock(<hash> until <height>)".
  std::string toString() const;

 private:
  std::string ownerPubkeyHash_;
  std::int64_t lockHeight_;
};

std::ostream& operator<<(std::ostream& os, const HodlockerLock& lock);

}  // namespace qm::wallet
