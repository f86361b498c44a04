#pragma once

// `ChannelFunding`: builds and signs the funding transaction of a two-party
// payment channel for the wallet aggregate. It takes the wallet's spendable
// coins that no deferred payment holds, largest first, until they cover the
// channel amount and the fee; locks the amount in the channel's 2-of-2
// output (PaymentChannelBuilder's script of the two sorted keys); returns
// the change to the given address in front of it, so the funding output is
// output 1 with change and output 0 without; signs every input through the
// transaction signer's unlock plans (one input signed once per key of its
// plan, in order) and checks each with the interpreter. It hands back the
// finished transaction in the reply and the reservations of the coins it
// spends (an hour, priority 10), which the aggregate journals. It does not
// broadcast.
//
// The fee always counts a change output with a 25-byte script, whether or
// not change is made. Every failure is thrown before anything is journaled.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/value/bigint.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/fee_rate.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class WalletKeys;
class WalletTransactionSigner;

class ChannelFunding {
 public:
  using StatePtr = std::shared_ptr<const WalletState>;

  static constexpr Duration kReservationTime = Duration::seconds(3600);
  static constexpr std::int64_t kReservationPriority = 10;

  struct Built {
    std::vector<std::shared_ptr<const UTXOReservedEvent>> reservations;
    std::shared_ptr<const FundingTransactionBuiltResponse> response;
  };

  ChannelFunding(std::shared_ptr<WalletKeys> keys, std::shared_ptr<WalletTransactionSigner> signer);

  // The signed funding transaction and the reservations of its coins (in
  // selection order, versions from the state's version + 1). StateErrors:
  // "Cannot build funding transaction for non-existent wallet", "Signing
  // (funding) not supported for watch-only wallets", the balance rules'
  // sentence when no coin can fund, OlvaneStateError insufficientFunds
  // "Insufficient funds: need <amount + fee>, have <total>", "Cannot fund a
  // channel with UTXO <txid>:<vout>: the wallet has no unlocking script for
  // its locking script (<hex>)", the signer's key checks, and "Input <i>
  // (<key>) does not verify: <failure>". ArgumentError for an amount below 1
  // satoshi; a key or address that does not parse fails with its parser's
  // error.
  Future<Built> build(StatePtr state, std::shared_ptr<const BuildFundingTransactionCommand> command);

  // The coins that may fund, largest first (coins of equal amount in the
  // order of the coin map): spendable and held by no deferred payment.
  // StateError with WalletBalances::noneSelectableReason when none is left.
  static std::vector<BitcoinUtxo> fundingCandidates(const WalletState& state);

 private:
  // The fee of a funding transaction spending `coins`: their inputs, the
  // multisig output of `multisigLength` bytes and a 25-byte change output.
  static BigInt fee(const std::vector<BitcoinUtxo>& coins, std::int64_t multisigLength, const FeeRate& rate);

  Future<Built> buildHolding(StatePtr state, std::shared_ptr<const BuildFundingTransactionCommand> command);

  std::shared_ptr<WalletKeys> keys_;
  std::shared_ptr<WalletTransactionSigner> signer_;
};

}  // namespace qm::wallet
