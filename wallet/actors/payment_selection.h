#pragma once

// Choosing the coins of an invoice payment. A selection is the pair (fee,
// coins): the estimated fee of the transaction that spends exactly those
// coins, and the coins in the order they were chosen, given as their
// positions in the candidate list so that choosing among a large wallet
// copies no coin; no selection is std::nullopt.
//
// Every strategy answers the first prefix of its own ordering of the
// candidates that covers the payment: the sum of the prefix's values is at
// least the amount plus the fee estimate of that very prefix (`feeFor` with
// the strategy's number of change outputs). The strategies keep the size of
// the prefix as a running total instead of measuring each prefix again, so
// each is linear after its sort; the answer is the same as measuring every
// prefix from scratch.
//
// The privacy strategies draw from a `crypto::SeededRandom` made by
// `seededRandom` from the invoice id, so paying the same invoice again
// spreads over the same coins in the same way.
//
// The size estimate throws ArgumentError (TransactionSize) for a coin the
// wallet writes no unlocking script for; the strategies measure only the
// coins they look at and let the error through. Smallest single coin does
// not look at a coin worth less than the amount while the fee rate is not
// negative: such a coin cannot cover alone whatever its size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/value/bigint.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/fee_rate.h"
#include "wallet/model/payment_privacy.h"

namespace qm::wallet {

struct PaymentSelection {
  BigInt fee;
  // The chosen coins' positions in the candidate list, in the order chosen.
  std::vector<std::size_t> indexes;

  bool operator==(const PaymentSelection&) const = default;

  // Copies of the chosen coins of `candidates`, in the order chosen.
  std::vector<BitcoinUtxo> coinsOf(const std::vector<BitcoinUtxo>& candidates) const;
};

// The locking-script length of a P2PKH output, counted for every change output.
inline constexpr std::int64_t kChangeOutputScriptLength = 25;

// The fee at `rate` of a transaction spending `coins` (one input each) and
// paying outputs of `outputScriptLengths` followed by `changeOutputs` P2PKH
// outputs. With the default one change output is counted whether or not
// change will be paid. ArgumentError for a coin the wallet cannot unlock.
BigInt feeFor(const FeeRate& rate, const std::vector<BitcoinUtxo>& coins,
              const std::vector<std::int64_t>& outputScriptLengths, std::int64_t changeOutputs = 1);

// Largest first: the candidates by value, largest first (equal values by key
// ascending); the first covering prefix, with `changeOutputs` change outputs
// in its fee. None when all candidates together do not cover.
std::optional<PaymentSelection> selectUTXOs(const std::vector<BitcoinUtxo>& candidates, const BigInt& amount,
                                            const std::vector<std::int64_t>& outputScriptLengths,
                                            const FeeRate& rate, std::int64_t changeOutputs = 1);

// Smallest single coin: the candidates by value, smallest first, equal values
// by key text ascending (so output 10 of a transaction comes before its
// output 9); the first coin that covers alone with `changeParts` change
// outputs, as a one-coin selection. None when no coin does. A coin worth less
// than the amount is passed over unmeasured while the rate is not negative.
std::optional<PaymentSelection> selectSmallestCovering(const std::vector<BitcoinUtxo>& candidates,
                                                       const BigInt& amount,
                                                       const std::vector<std::int64_t>& outputScriptLengths,
                                                       const FeeRate& rate, std::int64_t changeParts);

// Largest smaller coins: only candidates worth less than `amount`, by value,
// largest first, equal values by key ascending, the first `maxInputs` of
// them; the first covering prefix with `changeParts` change outputs. None
// otherwise.
std::optional<PaymentSelection> selectLargestSmaller(const std::vector<BitcoinUtxo>& candidates,
                                                     const BigInt& amount,
                                                     const std::vector<std::int64_t>& outputScriptLengths,
                                                     const FeeRate& rate, std::int64_t changeParts,
                                                     std::int64_t maxInputs);

// Spread: only candidates worth less than `amount`, by key ascending, grouped
// by txid in order of first appearance; the groups shuffled with `random`,
// then the coins of each group shuffled, group by group in the shuffled
// order; laid out as every coin of the groups of several coins, then the
// coins of the one-coin groups. The first covering prefix with `changeParts`
// change outputs; none once `maxInputs` coins are chosen without covering, or
// when the coins run out. The shuffles always draw for every coin below the
// amount, so what `random` gives afterwards does not depend on where the
// selection stopped.
std::optional<PaymentSelection> selectSpread(const std::vector<BitcoinUtxo>& candidates, const BigInt& amount,
                                             const std::vector<std::int64_t>& outputScriptLengths,
                                             const FeeRate& rate, std::int64_t changeParts, std::int64_t maxInputs,
                                             crypto::SeededRandom& random);

// The payment's selection. With `privacy` and `random`, `changeParts` is
// `maxChangeParts`: when `spreadInputs` is set, spread, then largest smaller,
// then smallest single coin (each with `changeParts` change outputs and
// `maxInputs`); otherwise, or when those find none, largest first with
// `changeParts` change outputs; when that finds none and `changeParts` is
// below 2, none; otherwise largest first with one change output. Without
// privacy or without a random source: largest first with one change output.
std::optional<PaymentSelection> selectFor(const std::vector<BitcoinUtxo>& candidates, const BigInt& amount,
                                          const std::vector<std::int64_t>& outputScriptLengths, const FeeRate& rate,
                                          const std::optional<PaymentPrivacy>& privacy,
                                          crypto::SeededRandom* random);

// The payment's random source: a generator seeded with the first four bytes,
// big-endian, of SHA-256 of "vaduzored/payment-privacy/" and the invoice id
// (UTF-8). The same invoice id always gives the same draws.
crypto::SeededRandom seededRandom(std::string_view invoiceId);

// The usual in-place shuffle: for each position from the last down to the
// second, swap it with a position drawn uniformly from those not after it.
template <typename T>
void shuffle(std::span<T> items, crypto::SeededRandom& random) {
  for (std::size_t i = items.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(random.nextInt(static_cast<std::int64_t>(i)));
    using std::swap;
    swap(items[i - 1], items[j]);
  }
}
template <typename T>
void shuffle(std::vector<T>& items, crypto::SeededRandom& random) {
  shuffle(std::span<T>(items), random);
}

}  // namespace qm::wallet
