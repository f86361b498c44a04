// The steps every ending of a channel shares: choosing this side's return
// leg among the transactions the channel holds signed, recording it in the
// channel's wallet as an unproven incoming transaction with its coins, and
// journaling in the channel that the wallet holds it. The wallet records
// by txid only once, and the channel journals the fact only once, so an
// ending that is repeated after a failure records nothing twice.

#include <exception>
#include <utility>

#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/core/beef_ancestor.h"
#include "wallet/core/channel_commands.h"
#include "wallet/core/channel_replies.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/model/beef.h"

namespace qm::wallet {

namespace payment_channel_return_leg_detail {

// Whether the transaction spends the outpoint with an unlocking script: an
// unsigned copy cannot be put on the network, so it is no return leg.
bool returnLegSignedSpendOf(const bsv::Transaction& tx, const std::string& fundingTxId, std::int64_t index) {
  // The txid, the index and a non-empty unlocking script must all hold for the same input. One
  // such input is enough, whatever else the transaction spends.
  for (const auto& input : tx.inputs) {
    if (input.prevout.txidHex() == fundingTxId && static_cast<std::int64_t>(input.prevout.index) == index &&
        !input.unlockingScript.empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace payment_channel_return_leg_detail

// Walks the candidates in order and returns the first that parses, spends the funding output with
// a script and matches the preferred txid if one is given. Gives nothing when the role is neither
// client nor server, or when the address or the funding txid is missing.
std::optional<PaymentChannelManagerActor::ReturnLeg> PaymentChannelManagerActor::returnLeg(
    const FullChannelStateResponse& state, bool allowRefund, const std::optional<std::string>& preferTxId) const {
  // The nested choice yields a temporary, whose life the const reference extends to the end of the
  // method. A role other than the two known ones gives an empty optional and so leads to the early
  // return.
  const std::optional<std::string>& address =
      state.role == "client" ? state.clientAddressB58
                             : (state.role == "server" ? state.serverAddressB58 : std::optional<std::string>());
  if (!address || address->empty() || !state.fundingTxId || state.fundingTxId->empty()) return std::nullopt;
  // The latest payment comes before the refund, so the refund is reached only when the payment is
  // missing, unreadable, unsigned or not the preferred one, and only if the caller allows it.
  std::vector<std::optional<std::string>> candidates{state.latestPaymentTxHex};
  if (allowRefund) candidates.push_back(state.signedRefundTxHex);
  const std::int64_t index = state.fundingOutputIndex.value_or(0);
  // An empty preferred txid counts as no preference. Otherwise it would match no candidate and the
  // result would always be empty.
  const bool prefer = preferTxId && !preferTxId->empty();
  for (const auto& candidate : candidates) {
    if (!candidate || candidate->empty()) continue;
    auto tx = std::make_shared<bsv::Transaction>();
    try {
      *tx = bsv::Transaction::fromHex(*candidate);
    } catch (...) {
      // A candidate that cannot be parsed is logged and skipped, so a damaged payment does not
      // stop the refund behind it from being found.
      const std::string text = errorText(std::current_exception());
      logger_.warning("Channel " + state.channelId + ": a candidate settlement transaction does not parse: " + text,
                      text);
      continue;
    }
    if (!payment_channel_return_leg_detail::returnLegSignedSpendOf(*tx, *state.fundingTxId, index)) continue;
    // A preference is strict: if the named transaction is not among the usable candidates, the
    // method returns nothing and does not fall back to another one.
    if (prefer && tx->txid() != *preferTxId) continue;
    // The fields of a braced initializer are evaluated in order, so the hex is taken from the
    // transaction before the pointer is moved into the last field. Keep tx last.
    return ReturnLeg{.txHex = tx->toHex(), .address = *address, .tx = std::move(tx)};
  }
  return std::nullopt;
}

// Packs the funding and its spend together so that a receiver can check the spend against its
// parent. Missing funding hex gives an empty result, while hex that does not parse throws to the
// caller.
std::optional<std::string> PaymentChannelManagerActor::fundingSpendBeef(const FullChannelStateResponse& state,
                                                                        const std::string& spendingTxHex) {
  if (!state.fundingTxHex || state.fundingTxHex->empty()) return std::nullopt;
  const bsv::Transaction funding = bsv::Transaction::fromHex(*state.fundingTxHex);
  const bsv::Transaction spending = bsv::Transaction::fromHex(spendingTxHex);
  // The parent goes before its child, as the BEEF format requires. There are no merkle proofs, so
  // the list of bumps is empty and both flags are false.
  const BEEF beef = BEEF::create({}, {funding.serialize(), spending.serialize()}, {false, false}, {});
  return bsv::toHex(beef.serialize());
}

// Sorts the outputs into this side's and the rest, sends the wallet one import command and one
// coin command per own output, then waits until the import shows in the projection. The arguments
// are taken by value because they must outlive the suspensions. Returns the txid in every case
// that does not throw.
Future<std::string> PaymentChannelManagerActor::recordReturnLegInWallet(std::string channelId, StatePtr state,
                                                                        ReturnLeg leg) {
  // Holds the actor alive while the coroutine is suspended, since the code after each co_await
  // still uses its members.
  auto keepAlive = shared_from_this();
  const std::string walletId = state->walletId;
  const std::string txid = leg.tx->txid();
  Future<bool> looking = walletHoldsTransaction(walletId, txid);
  // A wallet that already has this txid gets no commands, so an ending that is repeated passes
  // straight through with the same result.
  if (co_await looking) co_return txid;

  std::vector<std::size_t> ours;
  std::int64_t received = 0;
  std::int64_t totalOut = 0;
  for (std::size_t i = 0; i < leg.tx->outputs.size(); ++i) {
    const bsv::TxOutput& output = leg.tx->outputs[i];
    // The total counts every output, the received sum only those to this side. With outputs of
    // 7000 to us, 5000 to the peer and 6000 to us, the total is 18000, received is 13000 and ours
    // holds indexes 0 and 2.
    totalOut += static_cast<std::int64_t>(output.satoshis);
    std::optional<bsv::Address> paid;
    try {
      // An output whose script does not stand for an address leaves paid empty, even if the call
      // throws. It then counts in the total but never as ours.
      paid = bsv::addressOfScript(output.lockingScript, deps_.addressNetwork);
    } catch (...) {
    }
    if (paid && paid->toString() == leg.address) {
      ours.push_back(i);
      received += static_cast<std::int64_t>(output.satoshis);
    }
  }
  const std::optional<std::string> marker = counterpartyMarkerFor(*state);
  std::vector<BeefAncestor> ancestors;
  // The funding transaction is attached as an ancestor only when both its txid and its hex are
  // known. Its bump is left empty because no proof is at hand.
  if (state->fundingTxId && !state->fundingTxId->empty() && state->fundingTxHex && !state->fundingTxHex->empty()) {
    ancestors.push_back(BeefAncestor{.txid = *state->fundingTxId, .rawHex = *state->fundingTxHex, .bumpHex = ""});
  }
  std::vector<std::string> receiving;
  // A settlement that pays this side nothing is still recorded, with an empty address list and 0
  // received, so the wallet knows how the channel ended.
  if (!ours.empty()) receiving.push_back(leg.address);

  // The wait is set up before the command is sent. The other way round, the event could be applied
  // before anyone was listening and the wait would miss it. Wallet and txid are both compared,
  // since other imports may pass at the same time.
  AppliedWait wait = awaitApplied(deps_.walletProjection, [walletId, txid](const runtime::EventPtr& event) {
    const auto* imported = dynamic_cast<const TransactionImportedEvent*>(event.get());
    return imported != nullptr && imported->walletId() == walletId && imported->txid == txid;
  });
  // No block height and an empty proof mark the transaction as unproven. The input total is the
  // channel's funding amount, and the sender is written as "channel:" plus the channel id in place
  // of an address.
  auto record = std::make_shared<RecordImportedTransactionCommand>(
      walletId, RecordImportedTransactionFields{.txid = txid,
                                                .rawHex = leg.txHex,
                                                .blockHeight = std::nullopt,
                                                .bumpProof = "",
                                                .totalOutputSats = totalOut,
                                                .numInputs = static_cast<std::int64_t>(leg.tx->inputs.size()),
                                                .numOutputs = static_cast<std::int64_t>(leg.tx->outputs.size()),
                                                .txVersion = static_cast<std::int64_t>(leg.tx->version),
                                                .txLockTime = static_cast<std::int64_t>(leg.tx->lockTime),
                                                .walletReceivingAddresses = receiving,
                                                .walletReceivedSats = received,
                                                .totalInputSats = state->fundingAmountSats.toInt64(),
                                                .sendingAddresses = {"channel:" + channelId},
                                                .ancestors = std::move(ancestors),
                                                .counterpartyMarker = marker});
  if (deps_.walletManager) deps_.walletManager->tell(std::make_shared<WalletCommandMessage>(walletId, std::move(record)));
  // Each coin keeps the output's real index, because txid and index together identify it when it
  // is spent. It starts as pending and carries the channel's derivation index, which tells the
  // wallet which key unlocks it.
  for (const std::size_t i : ours) {
    const bsv::TxOutput& output = leg.tx->outputs[i];
    auto coin = std::make_shared<ReceiveUTXOCommand>(
        walletId, ReceiveUTXOFields{.txid = txid,
                                    .vout = static_cast<std::int64_t>(i),
                                    .satoshis = BigInt(static_cast<std::int64_t>(output.satoshis)),
                                    .scriptPubKey = output.lockingScript.toHex(),
                                    .address = leg.address,
                                    .initialStatus = UTXOStatus::pending,
                                    .derivationIndex = state->derivationIndex,
                                    .counterpartyMarker = marker});
    if (deps_.walletManager) deps_.walletManager->tell(std::make_shared<WalletCommandMessage>(walletId, std::move(coin)));
  }
  const std::optional<std::string> lag = co_await wait.outcome;
  // A reported lag does not prove that the import failed, so the wallet is asked once more. Only
  // if it still lacks the transaction does the method throw, which keeps the caller from treating
  // the settlement as recorded.
  if (lag) {
    Future<bool> again = walletHoldsTransaction(walletId, txid);
    if (!(co_await again)) {
      throw StateError("Recording the settlement " + txid + " of channel " + channelId + " in wallet " + walletId +
                       " failed: " + *lag);
    }
  }
  logger_.info("Channel " + channelId + ": settlement " + txid + " recorded in wallet " + walletId + " (" +
               std::to_string(received) + " sats to " + leg.address + ", unproven)");
  co_return txid;
}

// Tells the channel that its wallet holds the transaction. A failure is logged and not passed on,
// because the wallet's record already stands and a missing journal entry should not turn the
// ending into an error.
Future<void> PaymentChannelManagerActor::journalReturnLegRecorded(std::string channelId,
                                                                  runtime::ActorRefPtr aggregate, std::string txid) {
  auto keepAlive = shared_from_this();
  std::exception_ptr failure;
  try {
    auto command = std::make_shared<RecordReturnLegInWalletCommand>(channelId, RecordReturnLegInWalletFields{.txId = txid});
    Future<std::vector<runtime::EventPtr>> asking = askAggregate(channelId, std::move(aggregate), std::move(command));
    co_await asking;
  } catch (...) {
    // The exception is kept and dealt with after the block, so the success path leaves early and
    // the warning is written in one place.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string text = errorText(failure);
  logger_.warning("Channel " + channelId + ": the wallet holds " + txid +
                      " but the channel could not journal that it does: " + text,
                  text);
}

}  // namespace qm::wallet
