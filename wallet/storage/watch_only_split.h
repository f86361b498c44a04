#pragma once

// The watch-only split: which of a wallet's coins it can spend with its own
// keys. A wallet built from an extended public key holds no private key at
// all; a watch address has no key; a bare-multisig coin may need more
// signatures than the wallet's keys give; a pay-to-public-key coin may lock
// to a key the wallet lacks. Balances count only the first group, and a
// payment that runs short can say why with the notes below.
//
// Every coin of the input lands in exactly one of the three lists, which keep
// the input order. Only the wallet's own rows decide: a key counts as held
// when its P2PKH address is one of the wallet's known addresses and not a
// watch address; no key material is read. Scripts that do not parse count
// as ordinary scripts (signable unless they pay a watch address).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/value/bigint.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

// The split as the balance computation uses it.
struct BalanceUtxos {
  // Coins the wallet unlocks with its own keys.
  std::vector<BitcoinUtxo> signable;
  // Watch-only funds: the wallet holds no key for them.
  std::vector<BitcoinUtxo> watchOnly;
  // Coins that need signatures the wallet does not hold.
  std::vector<BitcoinUtxo> needingOtherSignatures;

  // The satoshis of `watchOnly`; 0 when empty.
  BigInt watchOnlySatoshis() const;
};

// The same split as a payment uses it, with the texts that explain a
// shortfall.
struct SignableUtxos {
  std::vector<BitcoinUtxo> signable;
  std::vector<BitcoinUtxo> watchOnly;
  std::vector<BitcoinUtxo> needingOtherSignatures;

  // The satoshis of `watchOnly`; 0 when empty.
  BigInt watchOnlySatoshis() const;
  // "" without watch-only coins; otherwise " (<sum> satoshis in <count>
  // UTXO(s) are watch-only funds: the wallet holds no key for them)".
  std::string watchOnlyNote() const;
  // watchOnlyNote, followed (when some coins need other signatures) by
  // " (<sum> satoshis in <count> UTXO(s) need signatures the wallet does not
  // hold: it cannot spend them alone)".
  std::string excludedNote() const;
};

// Splits `coins` of the wallet. No coins: three empty lists, nothing read.
// An "xpub" wallet: every coin watch-only after one read of the wallet row.
// Otherwise reads the wallet row and its watch addresses, and asks
// `checkAddresses` once only when a bare-multisig or pay-to-public-key coin
// names candidate keys. A failing storage read fails the split. `storage`
// must outlive the returned future.
Future<BalanceUtxos> splitBalanceUtxos(ReadModelStorage& storage, std::string walletId,
                                       std::vector<BitcoinUtxo> coins);
// The same split over the wallet row the caller read already (as getWallet
// answers it): the row is not read again.
Future<BalanceUtxos> splitBalanceUtxos(ReadModelStorage& storage, std::string walletId,
                                       std::vector<BitcoinUtxo> coins, std::optional<Value> walletRow);

// Which of the three lists a coin belongs to.
enum class BalanceSide { signable, watchOnly, needingOtherSignatures };
// Whether a coin of this locking script (hex, any case) is split by its
// address alone: it is neither bare multisig nor pay-to-public-key, so it is
// watch-only exactly when its wallet is an "xpub" wallet or its address is a
// watch address, and signable otherwise.
bool sideFollowsAddress(std::string_view scriptHex);
// Whether the wallet row (as getWallet answers it) is an "xpub" wallet's.
bool isXpubWalletRow(const std::optional<Value>& walletRow);
// The same split (over the wallet row already read) as one side per coin,
// in the order given, without copying the coins: a caller that only adds
// them up keeps its own list. The coins must outlive the returned future.
Future<std::vector<BalanceSide>> balanceSidesOf(ReadModelStorage& storage, std::string walletId,
                                                std::vector<const BitcoinUtxo*> coins,
                                                std::optional<Value> walletRow);

// splitBalanceUtxos, answered as a SignableUtxos.
Future<SignableUtxos> splitWatchOnlyUtxos(ReadModelStorage& storage, std::string walletId,
                                          std::vector<BitcoinUtxo> coins);

}  // namespace qm::wallet
