#include "wallet/actors/benford_split_transaction.h"

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/script.h"
#include "platform/log/errors.h"
#include "wallet/model/benford.h"
#include "wallet/model/transaction_size.h"

namespace qm::wallet {

namespace benford_split_transaction_detail {

constexpr std::int64_t kPieceScriptLength = 25;

}  // namespace benford_split_transaction_detail

std::string splitLockingScript(const BitcoinUtxo& coin) {
  if (!coin.scriptPubKey.empty()) return coin.scriptPubKey;
  return bsv::Address::fromString(coin.address).lockingScript().toHex();
}

BigInt splitFee(const FeeRate& rate, const BitcoinUtxo& coin, std::int64_t pieces) {
  const std::vector<std::int64_t> outputs(static_cast<std::size_t>(std::max<std::int64_t>(pieces, 0)),
                                          benford_split_transaction_detail::kPieceScriptLength);
  return rate.feeFor(TransactionSize::of({splitLockingScript(coin)}, outputs));
}

SplitSizing sizeSplit(const FeeRate& rate, const std::optional<BigInt>& minimum, const BitcoinUtxo& coin,
                      std::int64_t pieces) {
  const std::string key = coin.key();
  if (minimum) {
    while (pieces > 1 && coin.satoshis - splitFee(rate, coin, pieces) < *minimum * pieces) --pieces;
    if (pieces < 2) {
      return {0, BigInt(),
              key + " holds " + coin.satoshis.toString() + " satoshis: too few for two pieces of at least " +
                  minimum->toString() + " and the fee. Nothing was reserved and the source is untouched."};
    }
  }
  const BigInt fee = splitFee(rate, coin, pieces);
  const BigInt needed = fee + pieces;
  if (coin.satoshis < needed) {
    return {0, BigInt(),
            key + " is too small to split into " + std::to_string(pieces) + " outputs: it holds " +
                coin.satoshis.toString() + " satoshis and " + needed.toString() + " are needed (" + fee.toString() +
                " of fee at ARC's policy rate of " + rate.toString() +
                ", and one satoshi per output). Nothing was reserved and the source is untouched."};
  }
  return {pieces, fee, std::nullopt};
}

std::vector<BigInt> splitAmounts(const BitcoinUtxo& coin, const BigInt& fee, std::int64_t pieces,
                                 const std::optional<BigInt>& minimum, crypto::SeededRandom* random) {
  return BenfordDistribution::distribute(coin.satoshis - fee, pieces, minimum, random);
}

UnsignedSplit buildUnsignedSplit(const BitcoinUtxo& coin, const std::vector<std::string>& addresses,
                                 const std::vector<BigInt>& amounts) {
  if (amounts.empty() || addresses.size() != amounts.size()) {
    throw ArgumentError::value(std::to_string(addresses.size()), "addresses",
                               "must name one address for each of the " + std::to_string(amounts.size()) +
                                   " amounts, and at least one");
  }
  bsv::Transaction tx;
  tx.version = 2;
  tx.lockTime = 0;
  bsv::TxInput input;
  input.prevout.txid = bsv::hashFromDisplayHex(coin.txid);
  input.prevout.index = static_cast<std::uint32_t>(coin.vout);
  tx.inputs.push_back(std::move(input));
  BigInt total;
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    // A piece above the coin would make the transaction spend more than it
    // has; the sum is checked below.
    if (amounts[i] < 1 || amounts[i] > coin.satoshis) {
      throw ArgumentError::value(amounts[i].toString(), "amounts", "each piece must be from 1 to the coin's amount");
    }
    total += amounts[i];
    tx.outputs.push_back({amounts[i].toUint64(), bsv::Address::fromString(addresses[i]).lockingScript()});
  }
  if (total > coin.satoshis) {
    throw ArgumentError::value(total.toString(), "amounts",
                               "the pieces sum to more than the coin's " + coin.satoshis.toString() + " satoshis");
  }
  UnsignedSplit split{tx, tx.txid(), tx.toHex(), coin.satoshis - total};
  return split;
}

}  // namespace qm::wallet
