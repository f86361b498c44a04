#pragma once

// The arithmetic and the unsigned transaction of a Benford split: one coin
// spent into n pay-to-public-key-hash pieces whose amounts follow Benford's
// first-digit law, with no change output, so the fee is the coin's amount
// less the pieces. These are the parts of a split that need no wallet: how
// many pieces a coin bears, what they cost, the amounts and the transaction
// to sign. The actor that reserves, signs, records and broadcasts uses them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitcoin/transaction.h"
#include "platform/crypto/random.h"
#include "platform/value/bigint.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/fee_rate.h"

namespace qm::wallet {

// The coin's locking-script hex, or the P2PKH script of its address when the
// coin carries none. FormatError when it carries neither a script nor an
// address, UnsupportedError for a P2SH address.
std::string splitLockingScript(const BitcoinUtxo& coin);

// The fee at `rate` of spending `coin` into `pieces` P2PKH outputs: for a
// P2PKH coin 8 + 1 + 1 + 148 + 34 * pieces bytes (up to 252 pieces), the fee
// rounded up. ArgumentError for a coin the wallet writes no unlocking script
// for.
BigInt splitFee(const FeeRate& rate, const BitcoinUtxo& coin, std::int64_t pieces);

// How many pieces a coin bears and what they cost, or why it bears none.
struct SplitSizing {
  std::int64_t pieces = 0;
  BigInt fee;
  // Set when the coin cannot be split: the sentence that says why, and that
  // nothing was reserved.
  std::optional<std::string> refusal;
};

// With a `minimum`, lowers `pieces` until the coin less the fee of that many
// pieces is at least `minimum` times the pieces, refusing below two pieces;
// then refuses a coin worth less than one satoshi per piece plus the fee.
// Looks at nothing but its arguments; reserves nothing.
SplitSizing sizeSplit(const FeeRate& rate, const std::optional<BigInt>& minimum, const BitcoinUtxo& coin,
                      std::int64_t pieces);

// `pieces` amounts in Benford first-digit proportions, each at least
// `minimum` (1 without one), summing exactly to the coin less `fee`. Draws
// from `random`, or from the secure random source when none is given (tests
// pass a seeded one). ArgumentError as BenfordDistribution::distribute.
std::vector<BigInt> splitAmounts(const BitcoinUtxo& coin, const BigInt& fee, std::int64_t pieces,
                                 const std::optional<BigInt>& minimum, crypto::SeededRandom* random = nullptr);

struct UnsignedSplit {
  bsv::Transaction transaction;
  std::string txid;
  std::string hex;
  // The coin's amount less the sum of the pieces.
  BigInt fee;
};

// The unsigned split: version 2, lock time 0, one input spending the coin's
// outpoint with the default (final) sequence and an empty unlocking script,
// then one P2PKH output paying amounts[i] to addresses[i], in order. Pieces
// of one satoshi are allowed. ArgumentError when the lists differ in length,
// are empty, or hold an amount below 1 or above the coin; FormatError for
// text that is no address, UnsupportedError for a P2SH address.
UnsignedSplit buildUnsignedSplit(const BitcoinUtxo& coin, const std::vector<std::string>& addresses,
                                 const std::vector<BigInt>& amounts);

}  // namespace qm::wallet
