/*
 * Turns one funding command into a signed transaction, a reply and one reservation event per spent
 * coin, leaving the wallet state it is given unchanged. Control enters at build, which runs the
 * coroutine buildHolding under the wallet's HD root: validate, select coins, add outputs, add
 * inputs with their unlockers, sign, verify, then describe the result. The selected coins, the
 * outputs they spend and the transaction's inputs keep one order, and the later steps pair them by
 * index.
 */
#include "wallet/core/channel_funding.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/bitcoin/builder.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/sighash.h"
#include "platform/log/errors.h"
#include "runtime/actor_message.h"
#include "wallet/core/address_book.h"
#include "wallet/core/book_support.h"
#include "wallet/core/deferred_payments.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/payment_channel_builder.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_transaction_signer.h"
#include "wallet/model/transaction_size.h"
#include "wallet/model/wallet_balances.h"

namespace qm::wallet {

namespace {

// The 0x01 bit is ALL and the 0x40 bit the fork id. ALL commits each signature to every input and
// output, so both sets must be complete before signing starts.
constexpr std::uint32_t kSighashAllForkId = 0x41;

// The coin's locking script; the P2PKH script of its address when it has
// none.
std::string keyOf(const BitcoinUtxo& coin) { return coin.txid + ":" + std::to_string(coin.vout); }

}  // namespace

ChannelFunding::ChannelFunding(std::shared_ptr<WalletKeys> keys, std::shared_ptr<WalletTransactionSigner> signer)
    : keys_(std::move(keys)), signer_(std::move(signer)) {}

std::vector<BitcoinUtxo> ChannelFunding::fundingCandidates(const WalletState& state) {
  std::vector<BitcoinUtxo> candidates;
  state.utxos().forEach([&](const std::string& key, const BitcoinUtxo& coin) {
    // A deferred payment's hold is kept in the wallet state and looked up by the coin's map key;
    // the coin's own status does not show it, hence the second test.
    if (WalletBalances::isSpendable(state, coin) && !DeferredPayments::holderOf(state, key)) {
      candidates.push_back(coin);
    }
  });
  if (candidates.empty()) throw StateError(WalletBalances::noneSelectableReason(state));
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const BitcoinUtxo& a, const BitcoinUtxo& b) { return a.satoshis > b.satoshis; });
  return candidates;
}

// Sizes the inputs from the coins' locking scripts. A script of a kind the size estimate does not
// know throws here, which stops the build during selection, before anything is signed. With the
// 71-byte multisig output, one P2PKH coin makes 272 bytes and two make 420.
BigInt ChannelFunding::fee(const std::vector<BitcoinUtxo>& coins, std::int64_t multisigLength, const FeeRate& rate) {
  std::vector<std::string> scripts;
  scripts.reserve(coins.size());
  for (const BitcoinUtxo& coin : coins) scripts.push_back(lockingScriptOf(coin).toHex());
  return rate.feeFor(TransactionSize::of(scripts, {multisigLength, 25}));
}

// The lambda is not a coroutine itself: it copies state and command into buildHolding's
// parameters, so they live as long as that coroutine. The captured this is a raw pointer, so this
// object must outlive the returned future.
Future<ChannelFunding::Built> ChannelFunding::build(StatePtr state,
                                                   std::shared_ptr<const BuildFundingTransactionCommand> command) {
  // One derivation of the HD root serves every input.
  std::function<Future<Built>()> body = [this, state, command] { return buildHolding(state, command); };
  return keys_->withHdRoot<Built>(command->walletId(), std::move(body));
}

Future<ChannelFunding::Built> ChannelFunding::buildHolding(
    StatePtr state, std::shared_ptr<const BuildFundingTransactionCommand> command) {
  if (!state->isCreated()) throw StateError("Cannot build funding transaction for non-existent wallet");
  if (state->walletType() == WalletType::xpub) {
    throw StateError("Signing (funding) not supported for watch-only wallets");
  }
  if (command->fundingAmountSats < 1) {
    throw ArgumentError::value(std::to_string(command->fundingAmountSats), "fundingAmountSats",
                               "a channel is funded with at least 1 satoshi");
  }
  const std::string walletId = command->walletId();
  const bsv::PublicKey client = bsv::PublicKey::fromHex(command->clientPubKey);
  const bsv::PublicKey server = bsv::PublicKey::fromHex(command->serverPubKey);
  const bsv::Address change = bsv::Address::fromString(command->changeAddress);

  const std::vector<BitcoinUtxo> candidates = fundingCandidates(*state);
  const bsv::Script multisig = PaymentChannelBuilder::buildMultisigRedeemScript(client, server);
  const auto length = static_cast<std::int64_t>(multisig.size());
  const BigInt amount = command->fundingAmountSats;

  std::vector<BitcoinUtxo> selection;
  BigInt total;
  for (const BitcoinUtxo& coin : candidates) {
    selection.push_back(coin);
    total += coin.satoshis;
    // Each added coin also lengthens the transaction, so the target is recomputed every round. For
    // 6,000 satoshis at 1 per byte, a 5,000 coin falls short of 6,000 + 272; a further 3,000 makes
    // 8,000, which covers 6,000 + 420, and the loop stops.
    if (total >= amount + fee(selection, length, command->feeRate)) break;
  }
  const BigInt feeAmount = fee(selection, length, command->feeRate);
  // The loop also ends when the candidates run out, so the total may still be short here. Past
  // this check the change is zero or more, which its unsigned conversion below relies on.
  if (total < amount + feeAmount) {
    throw OlvaneStateError("Insufficient funds: need " + (amount + feeAmount).toString() + ", have " +
                               total.toString(),
                           OlvaneErrorCode::insufficientFunds);
  }
  const BigInt changeAmount = total - amount - feeAmount;

  // Change first: the funding output is output 1 with change, 0 without.
  // The builder adds no fee of its own: what the outputs leave is the fee.
  bsv::TransactionBuilder builder;
  builder.setFeeRate(0, 1);
  if (changeAmount > 0) builder.addOutput(bsv::TxOutput{changeAmount.toUint64(), change.lockingScript()});
  builder.addOutput(bsv::TxOutput{amount.toUint64(), multisig});

  std::vector<bsv::TxOutput> spent;
  for (const BitcoinUtxo& coin : selection) {
    const std::optional<std::uint64_t> satoshis = coin.satoshis.tryToUint64();
    // The index is narrowed to 32 bits further down, where a negative or larger one would wrap
    // round and name a different output.
    if (!satoshis || coin.vout < 0 || coin.vout > std::numeric_limits<std::uint32_t>::max()) {
      throw StateError("UTXO " + keyOf(coin) + " cannot be spent: its amount or output index is out of range");
    }
    const bsv::Script script = lockingScriptOf(coin);
    std::optional<KeyPath> keyPath;
    // A coin without a derivation index reaches the signer with an empty key path. Otherwise the
    // chain comes from the coin's address, because the index alone does not say which chain it
    // counts on.
    if (coin.derivationIndex) {
      keyPath = HdKeyPath{.index = *coin.derivationIndex, .chain = AddressBook::chainOf(*state, coin.address)};
    }
    Future<std::optional<WalletTransactionSigner::UnlockPlan>> planning =
        signer_->unlockFor(state, walletId, coin, keyPath);
    std::optional<WalletTransactionSigner::UnlockPlan> plan = co_await planning;
    if (!plan) {
      throw StateError("Cannot fund a channel with UTXO " + keyOf(coin) +
                       ": the wallet has no unlocking script for its locking script (" + script.toHex() + ")");
    }
    spent.push_back(bsv::TxOutput{*satoshis, script});
    builder.addInput(bsv::TransactionBuilder::Input{
        .prevout = bsv::OutPoint{.txid = bsv::hashFromDisplayHex(coin.txid), .index = static_cast<std::uint32_t>(coin.vout)},
        .spent = spent.back(),
        .sequence = bsv::kFinalSequence,
        .unlocker = std::move(plan->unlocker),
        .keys = std::move(plan->signingKeys),
        .hashType = kSighashAllForkId});
  }

  const bsv::Transaction tx = builder.buildAndSign();
  {
    // Checking each input against the output it spends turns a bad signature into an error before
    // any reservation exists.
    bsv::SighashCache cache(tx);
    for (std::size_t i = 0; i < spent.size(); ++i) {
      const bsv::ScriptError result = bsv::verifySpend(cache, i, spent[i]);
      if (result != bsv::ScriptError::kOk) {
        throw StateError("Input " + std::to_string(i) + " (" + keyOf(selection[i]) +
                         ") does not verify: " + std::string(bsv::scriptErrorText(result)));
      }
    }
  }
  // The id covers the unlocking scripts too, so it is taken from the signed transaction;
  // reservations and reply both carry it.
  const std::string txid = tx.txid();
  const std::string multisigHex = multisig.toHex();
  std::optional<std::int64_t> outputIndex;
  for (std::size_t i = 0; i < tx.outputs.size() && !outputIndex; ++i) {
    if (tx.outputs[i].lockingScript.toHex() == multisigHex) outputIndex = static_cast<std::int64_t>(i);
  }
  if (!outputIndex) throw StateError("Could not find multisig output in funding transaction");

  const DateTime now = runtime::actorNow();
  Built built;
  std::vector<std::string> spentKeys;
  for (std::size_t i = 0; i < selection.size(); ++i) {
    const BitcoinUtxo& coin = selection[i];
    spentKeys.push_back(keyOf(coin));
    // Versions run on from the state's own: at version 5, two coins give events 6 and 7. They line
    // up only if journaled in this order directly after that state.
    built.reservations.push_back(std::make_shared<UTXOReservedEvent>(
        walletId,
        UTXOReservedFields{.txid = coin.txid, .vout = coin.vout, .reservedByTxId = txid,
                           .reservationReason = "Payment channel funding: " + command->channelId,
                           .expiresAt = now + kReservationTime, .priority = kReservationPriority},
        runtime::EventOptions{.timestamp = now, .version = static_cast<int>(state->version() + 1 +
                                                                            static_cast<std::int64_t>(i))}));
  }
  built.response = std::make_shared<FundingTransactionBuiltResponse>(
      FundingTransactionBuiltReplyFields{.walletId = walletId,
                                         .correlationId = command->correlationId,
                                         .channelId = command->channelId,
                                         .fundingTxHex = tx.toHex(),
                                         .fundingTxId = txid,
                                         .fundingOutputIndex = *outputIndex,
                                         .success = true,
                                         .totalInputSats = total.toInt64(),
                                         .spentUtxoKeys = std::move(spentKeys)});
  co_return built;
}

}  // namespace qm::wallet
