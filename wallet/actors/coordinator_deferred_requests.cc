// The coordinator's four requests about a held (deferred) payment: reclaim
// (spend its held inputs back to a fresh address of the same wallet, signed
// through the wallet aggregate and journaled before it is broadcast),
// cancel (release its inputs while the network does not know it), check
// its status, and broadcast it. The network side is the ARC actor's; the
// coordinator reads its answer, waits until the read model shows what that
// answer journaled, and replies once.

#include <exception>
#include <set>
#include <utility>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "runtime/actor_message.h"
#include "runtime/actor_system.h"
#include "wallet/actors/aggregate_signing_client.h"
#include "wallet/actors/coordinator_wallet_ask.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/ancestor_chain_service.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/deferred_payment_network_result.h"
#include "wallet/core/deferred_network_status.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/beef.h"
#include "wallet/model/transaction_size.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_deferred_requests_detail {

// Limits for one answer, not for a whole request. A reclaim can use several in a row: the fee
// quote, the fresh address, the signing, the journaling and the broadcast.
constexpr Duration kArcWait = Duration::seconds(120);
constexpr Duration kWalletWait = Duration::seconds(30);
constexpr Duration kSigningWait = Duration::seconds(30);
// The script of the reclaim's one output: P2PKH.
constexpr std::int64_t kReclaimOutputScriptBytes = 25;

using NetworkResultPtr = std::shared_ptr<const DeferredPaymentNetworkResult>;

// Shared by the reclaim, cancel, status and broadcast requests, so an unknown payment is worded
// the same in each. Callers pair it with the noSuchPayment code.
std::string notDeferredText(const std::string& txid, const std::string& walletId) {
  return "Transaction " + txid + " is not a deferred payment of wallet " + walletId;
}

std::string stateName(DeferredPaymentState state) { return std::string(enumName(state)); }

// None when the answer shows the transaction on the network, else why not;
// `label` names the transaction.
std::optional<std::string> notHeldReason(const std::string& label, const DeferredPaymentNetworkResult& result) {
  const std::optional<std::string>& status = result.networkStatus;
  // Success on its own is not enough: ARC can answer properly and still report a status that does
  // not put the transaction on the network. Both conditions have to hold for the result to be
  // none.
  if (result.success && DeferredNetworkStatus::isOnNetwork(status)) return std::nullopt;
  if (!result.success) return result.error.value_or("The broadcast of " + label + " failed");
  // Checked before the general cases below, because here the cause can be told: the transaction
  // arrived but an input could not be connected.
  if (status && *status == "SEEN_IN_ORPHAN_MEMPOOL") {
    return "The network cannot connect " + label +
           ": ARC reports it in the orphan mempool, so one of its inputs is unknown or already spent";
  }
  // Not a failure but not a success either. The caller reports the transaction as not held, with a
  // text that leaves open that it may still arrive.
  if (DeferredNetworkStatus::isInFlight(status)) {
    return "ARC is still taking " + label + " to the network (" + status.value_or("") +
           " when its follow ran out); it is not known to be on the network yet";
  }
  // Catches every status not handled above. ARC's own error, if there is one, is appended after
  // the status.
  return "The network does not hold " + label + " (" + status.value_or("") + ")" +
         (result.error ? ": " + *result.error : std::string());
}

// The package of one transaction over its ancestors and their proofs,
// checked by reading it back.
struct BeefWithAncestry {
  // On success beef and beefHex hold the same package, as bytes and as hex, and error is empty. On
  // failure only error is set.
  bool success = false;
  std::optional<Bytes> beef;
  std::optional<std::string> beefHex;
  std::optional<std::string> error;
};
// Both building and reading back can throw, and both failures are turned into an error text, so
// callers test success and need no catch of their own.
BeefWithAncestry createBeefWithAncestry(const std::vector<BitcoinTransaction>& ancestors,
                                        const std::vector<MerkleProof>& proofs, const BitcoinTransaction& transaction) {
  Bytes bytes;
  try {
    bytes = AncestorChainService::buildBeef(ancestors, {transaction}, proofs).serialize();
  } catch (const std::exception& e) {
    return BeefWithAncestry{.success = false, .beef = std::nullopt, .beefHex = std::nullopt,
                            .error = "Failed to create BEEF: " + errorText(e)};
  }
  try {
    (void)BEEF::parse(bytes);
  } catch (const std::exception& e) {
    return BeefWithAncestry{.success = false, .beef = std::nullopt, .beefHex = std::nullopt,
                            .error = "Failed to create BEEF: Created BEEF is invalid: " + errorText(e)};
  }
  // The hex has to be made before the bytes are moved into the result.
  std::string hex = hexEncode(bytes);
  return BeefWithAncestry{.success = true, .beef = std::move(bytes), .beefHex = std::move(hex), .error = std::nullopt};
}

// These small readers are the conditions for awaitProjectionApplied. They take their arguments by
// value, because a coroutine keeps its parameters across suspension while the lambda or temporary
// that supplied them may be gone.
Future<bool> paymentRowExists(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string txid) {
  Future<std::optional<DeferredPayment>> reading = storage->getDeferredPayment(std::move(walletId), std::move(txid));
  const std::optional<DeferredPayment> row = co_await reading;
  co_return row.has_value();
}

Future<bool> paymentInState(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string txid,
                            DeferredPaymentState state, bool negate) {
  Future<std::optional<DeferredPayment>> reading = storage->getDeferredPayment(std::move(walletId), std::move(txid));
  const std::optional<DeferredPayment> row = co_await reading;
  // A missing row is false even with negate set. When waiting for a payment to leave outstanding,
  // a failed one gives true, an outstanding one false, and an unknown one false, so absence is not
  // taken for a change.
  if (!row) co_return false;
  co_return negate ? row->state != state : row->state == state;
}

Future<bool> paymentCheckedSince(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string txid,
                                 DateTime since) {
  Future<std::optional<DeferredPayment>> reading = storage->getDeferredPayment(std::move(walletId), std::move(txid));
  const std::optional<DeferredPayment> row = co_await reading;
  // A check stamped exactly at `since` counts. Earlier checks do not, so an old status cannot pass
  // for the answer being waited for.
  co_return row && row->lastCheckedAt && *row->lastCheckedAt >= since;
}

Future<bool> coinInStatus(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string txid,
                          std::int64_t vout, bool availableCounts) {
  Future<std::optional<BitcoinUtxo>> reading = storage->getUTXO(std::move(walletId), std::move(txid), vout);
  const std::optional<BitcoinUtxo> coin = co_await reading;
  if (!coin) co_return false;
  // Spent satisfies both uses. For an output that should become available, spent means it has
  // already gone past that state, and waiting for available alone might then run out for nothing.
  co_return coin->status == UTXOStatus::spent || (availableCounts && coin->status == UTXOStatus::available);
}

}  // namespace coordinator_deferred_requests_detail

namespace held = coordinator_deferred_requests_detail;

// ---- the shared steps ----

Future<std::optional<std::string>> WalletCoordinatorActor::awaitNetworkAnswerApplied(
    std::string walletId, std::string txid, std::string rawHex, std::shared_ptr<const DeferredPaymentNetworkResult> result,
    DateTime since) {
  // Without a successful answer that carries a status there is no journaled result to wait for, so
  // there is nothing to note.
  if (!result->success || !result->networkStatus) co_return std::nullopt;
  auto keepAlive = shared_from_this();
  const std::string status = *result->networkStatus;
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  std::vector<std::string> missing;
  // Waits for one effect and, if it does not show in time, records it in missing rather than
  // stopping, so the remaining effects are still looked at. The references it captures stay valid
  // because this coroutine awaits each call before it goes on.
  const auto wait = [&](std::string item, std::function<Future<bool>()> applied,
                        std::function<bool(const runtime::EventPtr&)> matches) -> Future<void> {
    Future<std::optional<std::string>> waiting =
        awaitProjectionApplied(config_.walletProjection, std::move(applied), std::move(matches));
    const std::optional<std::string> lag = co_await waiting;
    if (lag) missing.push_back(item + ": " + *lag);
  };
  {
    // This wait applies to every status. The stored row is compared with `since`, and the event's
    // checkedAt likewise, so callers must take `since` before they ask ARC.
    auto applied = [storage, walletId, txid, since] { return held::paymentCheckedSince(storage, walletId, txid, since); };
    auto matches = [walletId, txid, since](const runtime::EventPtr& event) {
      const auto* checked = dynamic_cast<const TransactionNetworkStatusCheckedEvent*>(event.get());
      return checked != nullptr && checked->walletId() == walletId && checked->txid == txid && checked->checkedAt >= since;
    };
    Future<void> waiting = wait("the " + status + " status of " + txid, std::move(applied), std::move(matches));
    co_await waiting;
  }
  // These two statuses also end the payment, so the wait goes on until its row has left
  // outstanding. Any other state satisfies the row check, while the event has to be the failure of
  // this very transaction.
  if (status == "REJECTED" || status == "INPUT_SPENT") {
    auto applied = [storage, walletId, txid] {
      return held::paymentInState(storage, walletId, txid, DeferredPaymentState::outstanding, true);
    };
    auto matches = [walletId, txid](const runtime::EventPtr& event) {
      const auto* failed = dynamic_cast<const DeferredTransactionFailedEvent*>(event.get());
      return failed != nullptr && failed->walletId() == walletId && failed->txid == txid;
    };
    Future<void> waiting = wait("the failure of " + txid, std::move(applied), std::move(matches));
    co_await waiting;
  }
  // On the network the transaction's inputs should turn spent and its outputs available. That
  // needs the raw transaction; a caller without it passes an empty string, and these waits are
  // skipped.
  if (DeferredNetworkStatus::isOnNetwork(status) && !rawHex.empty()) {
    const bsv::Transaction tx = bsv::Transaction::fromHex(rawHex);
    for (const bsv::TxInput& input : tx.inputs) {
      const std::string previous = input.prevout.txidHex();
      const auto vout = static_cast<std::int64_t>(input.prevout.index);
      Future<std::optional<BitcoinUtxo>> reading = storage->getUTXO(walletId, previous, vout);
      const std::optional<BitcoinUtxo> coin = co_await reading;
      // Inputs the read model does not know as coins of this wallet have no row that could change,
      // and waiting for them would only run into the limit.
      if (!coin) continue;
      auto applied = [storage, walletId, previous, vout] {
        return held::coinInStatus(storage, walletId, previous, vout, false);
      };
      auto matches = [walletId, previous, vout](const runtime::EventPtr& event) {
        const auto* spent = dynamic_cast<const UTXOSpentEvent*>(event.get());
        return spent != nullptr && spent->walletId() == walletId && spent->txid == previous && spent->vout == vout;
      };
      Future<void> waiting =
          wait("the spend of " + previous + ":" + std::to_string(vout), std::move(applied), std::move(matches));
      co_await waiting;
    }
    for (std::size_t i = 0; i < tx.outputs.size(); ++i) {
      const auto vout = static_cast<std::int64_t>(i);
      Future<std::optional<BitcoinUtxo>> reading = storage->getUTXO(walletId, txid, vout);
      const std::optional<BitcoinUtxo> coin = co_await reading;
      // Outputs that pay someone else have no coin row here either. For the wallet's own outputs,
      // spent is accepted as well as available.
      if (!coin) continue;
      auto applied = [storage, walletId, txid, vout] { return held::coinInStatus(storage, walletId, txid, vout, true); };
      auto matches = [walletId, txid, vout](const runtime::EventPtr& event) {
        const auto* available = dynamic_cast<const UTXOMarkedAvailableEvent*>(event.get());
        return available != nullptr && available->walletId() == walletId && available->txid == txid &&
               available->vout == vout;
      };
      Future<void> waiting =
          wait("output " + txid + ":" + std::to_string(vout) + " available", std::move(applied), std::move(matches));
      co_await waiting;
    }
  }
  if (missing.empty()) co_return std::nullopt;
  std::string items;
  // The missing items are joined by semicolons into one text. It is both logged and returned, and
  // callers treat it as a note beside the network's answer, not as a failure of the request.
  for (const std::string& item : missing) items += (items.empty() ? "" : "; ") + item;
  const std::string text =
      "The network answered " + status + " for " + txid + ", but the read model does not show it yet (" + items + ")";
  logger_.warning(text);
  co_return text;
}

// Returns either the package or the reason there is none, never both. It collects the ancestors of
// the inputs from storage, so its success depends on how complete the stored chain is; callers go
// on without ancestry when it fails.
Future<std::pair<std::optional<Bytes>, std::optional<std::string>>> WalletCoordinatorActor::rebuildDeferredBeef(
    BitcoinTransaction transaction) {
  using Outcome = std::pair<std::optional<Bytes>, std::optional<std::string>>;
  auto keepAlive = shared_from_this();
  std::optional<std::string> failure;
  try {
    const bsv::Transaction tx = bsv::Transaction::fromHex(transaction.rawHex);
    std::vector<std::string> parents;
    // Several inputs may spend outputs of the same parent. Inputs a:0, a:1 and b:0 give the
    // parents a and b, each once and in the order first met.
    std::set<std::string> seen;
    for (const bsv::TxInput& input : tx.inputs) {
      std::string parent = input.prevout.txidHex();
      if (seen.insert(parent).second) parents.push_back(std::move(parent));
    }
    const AncestorChainService service(config_.storage);
    Future<AncestorChainResult> collecting = service.collectAncestorChainForUtxos(std::move(parents));
    const AncestorChainResult chain = co_await collecting;
    // A gap in the ancestry is reported rather than packed.
    if (!chain.success) co_return Outcome{std::nullopt, "Incomplete transaction chain: " + chain.error.value_or("")};
    const held::BeefWithAncestry built = held::createBeefWithAncestry(chain.transactions, chain.merkleProofs, transaction);
    if (!built.success) co_return Outcome{std::nullopt, built.error};
    co_return Outcome{built.beef, std::nullopt};
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  co_return Outcome{std::nullopt, "BEEF could not be rebuilt: " + *failure};
}

// ---- reclaim ----

Future<void> WalletCoordinatorActor::handleReclaimDeferredPayment(
    std::shared_ptr<const ReclaimDeferredPaymentCommand> request) {
  auto keepAlive = shared_from_this();
  // Shared with reclaimHeldInputs, which fills it in place and returns early when it refuses.
  // Whatever way that ends, the one event at the bottom of this method is the reply.
  auto reply = std::make_shared<DeferredPaymentReclaimedEventFields>();
  reply->walletId = request->walletId;
  reply->txid = request->txid;
  std::optional<std::string> unexpected;
  try {
    Future<void> reclaiming = reclaimHeldInputs(request, reply);
    co_await reclaiming;
  } catch (const std::exception& e) {
    unexpected = errorText(e);
  }
  if (unexpected) {
    // After an exception the reply starts again from empty fields, so values filled in before the
    // throw do not stand beside an error that says the reclaim failed.
    DeferredPaymentReclaimedEventFields failed;
    failed.walletId = request->walletId;
    failed.txid = request->txid;
    failed.error = "The reclaim of deferred payment " + request->txid + " failed: " + *unexpected;
    *reply = std::move(failed);
  }
  emitEvent(std::make_shared<DeferredPaymentReclaimedEvent>(request->requestId, std::move(*reply)));
}

// Works in a fixed order: check the payment and its coins, get the rate, get an address, build and
// sign, journal, then broadcast. Each refusal before the journaling leaves the payment's record as
// it was, though a generated address remains. An exception that is not caught here is answered by
// handleReclaimDeferredPayment.
Future<void> WalletCoordinatorActor::reclaimHeldInputs(std::shared_ptr<const ReclaimDeferredPaymentCommand> request,
                                                       std::shared_ptr<DeferredPaymentReclaimedEventFields> reply) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  const std::string txid = request->txid;
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  // Sets only the outcome and the text; the error code is added separately where there is one. The
  // reference is to this coroutine's own parameter, which lives as long as the lambda.
  const auto refuse = [&reply](std::string error) {
    reply->success = false;
    reply->error = std::move(error);
  };

  Future<std::optional<DeferredPayment>> reading = storage->getDeferredPayment(walletId, txid);
  const std::optional<DeferredPayment> payment = co_await reading;
  if (!payment) {
    refuse(held::notDeferredText(txid, walletId));
    reply->errorCode = OlvaneErrorCode::noSuchPayment;
    co_return;
  }
  if (payment->state != DeferredPaymentState::outstanding) {
    refuse("Deferred payment " + txid + " is " + held::stateName(payment->state) +
           "; only an outstanding payment can be reclaimed");
    co_return;
  }
  if (payment->heldInputs.empty()) {
    refuse("Deferred payment " + txid + " holds no inputs; there is nothing to reclaim");
    co_return;
  }
  Future<std::vector<BitcoinUtxo>> listing = storage->getUTXOs(walletId);
  const std::vector<BitcoinUtxo> wallet = co_await listing;
  // Indexed by the coin's key, so that each held input can be looked up by its utxoKey.
  std::map<std::string, BitcoinUtxo> byKey;
  for (const BitcoinUtxo& coin : wallet) byKey.emplace(coin.key(), coin);
  std::vector<BitcoinUtxo> coins;
  BigInt total;
  for (const DeferredPaymentInput& input : payment->heldInputs) {
    auto found = byKey.find(input.utxoKey);
    // One spent or unknown input refuses the whole reclaim, since a transaction with a spent input
    // is invalid as a whole. The other inputs are not reclaimed on their own.
    if (found == byKey.end() || found->second.status == UTXOStatus::spent) {
      refuse("Input " + input.utxoKey + " of deferred payment " + txid + " is spent or unknown; it cannot be reclaimed");
      co_return;
    }
    coins.push_back(found->second);
    total += found->second.satoshis;
  }

  // The policy rate.
  std::optional<FeeRate> rate;
  std::string quoteError;
  try {
    Future<std::shared_ptr<const FeeRateQuote>> quoting =
        askPartner<FeeRateQuote>(config_.arcActor, "ARC actor", std::make_shared<GetFeeRateMessage>(), held::kArcWait);
    const std::shared_ptr<const FeeRateQuote> quote = co_await quoting;
    // A quote marked successful but without a rate counts as no quote. A thrown failure of the ask
    // ends up in the same quoteError, so the single check on rate below covers all three ways of
    // having none.
    if (quote->success && quote->rate) {
      rate = quote->rate;
    } else {
      quoteError = quote->error.value_or("no rate");
    }
  } catch (const std::exception& e) {
    quoteError = errorText(e);
  }
  if (!rate) {
    refuse("The policy fee for the reclaim of " + txid + " could not be quoted (" + quoteError +
           "); nothing was built or broadcast");
    co_return;
  }
  std::vector<std::string> lockingScripts;
  for (const BitcoinUtxo& coin : coins) lockingScripts.push_back(coin.scriptPubKey);
  // The size is worked out from the scripts of the coins to be spent and one 25-byte output,
  // because the fee must be known before the transaction exists: the fee decides the amount of
  // that output.
  const BigInt fee = rate->feeFor(TransactionSize::of(lockingScripts, {held::kReclaimOutputScriptBytes}));
  const BigInt reclaimed = total - fee;
  // Zero is refused too, as there would be nothing to pay out. A total of 5000 with a fee of 20
  // leaves 4980, while a total of 20 with the same fee leaves 0 and is refused.
  if (reclaimed <= BigInt(0)) {
    refuse("The " + total.toString() + " satoshi(s) deferred payment " + txid + " holds do not cover the " +
           fee.toString() + " satoshi policy fee of the reclaim");
    co_return;
  }

  // A fresh address of the same wallet.
  std::string address;
  std::string addressError;
  try {
    auto generate = std::make_shared<const wallet::GenerateAddressCommand>(
        walletId, GenerateAddressFields{.label = "reclaim of " + txid},
        GenerateAddressOptions{.commandId = "reclaim-address-" + txid + "-" +
                                            std::to_string(runtime::actorNow().microsecondsSinceEpoch())});
    Future<std::shared_ptr<const AddressGeneratedResponse>> asking = askWallet<AddressGeneratedResponse>(
        config_.walletManager, std::make_shared<WalletCommandMessage>(walletId, generate), held::kWalletWait);
    const std::shared_ptr<const AddressGeneratedResponse> generated = co_await asking;
    // An empty address is handled like a refusal, since it could not be turned into an output
    // script.
    if (generated->success && !generated->address.empty()) {
      address = generated->address;
    } else {
      addressError = generated->error.value_or("the wallet gave none");
    }
  } catch (const std::exception& e) {
    addressError = errorText(e);
  }
  if (address.empty()) {
    refuse("No address to reclaim " + txid + " to: " + addressError);
    co_return;
  }

  // Built unsigned, then signed by the wallet aggregate.
  bsv::Transaction unsignedTx;
  // A lock time of 0 and final sequence numbers leave the reclaim without any time lock, so it can
  // be mined at once.
  unsignedTx.version = 2;
  unsignedTx.lockTime = 0;
  // The inputs are added in the order of coins, and the same list goes to the signer, so the coin
  // at position i belongs to input i.
  for (const BitcoinUtxo& coin : coins) {
    bsv::TxInput input;
    // A txid is displayed with its bytes reversed against the order used inside a transaction,
    // hence the conversion.
    input.prevout.txid = bsv::hashFromDisplayHex(coin.txid);
    input.prevout.index = static_cast<std::uint32_t>(coin.vout);
    input.sequence = bsv::kFinalSequence;
    unsignedTx.inputs.push_back(std::move(input));
  }
  const std::optional<std::int64_t> amount = reclaimed.tryToInt64();
  // This is thrown and not refused, so it reaches the caller's catch and is answered as an
  // unexpected failure of the reclaim.
  if (!amount) throw StateError("the reclaimed amount " + reclaimed.toString() + " does not fit a transaction output");
  unsignedTx.outputs.push_back(
      bsv::TxOutput{static_cast<std::uint64_t>(*amount), bsv::Address::fromString(address).lockingScript()});
  std::string signedHex;
  std::optional<std::string> signingError;
  try {
    AggregateSigningClient signing(context().system(), config_.walletManager, storage, held::kSigningWait);
    // The unsigned transaction's txid only identifies it to the signing client. The coins go along
    // because signing needs the script and amount of each output being spent.
    Future<std::string> signingTx = signing.signTransaction(unsignedTx.txid(), unsignedTx.toHex(), coins, walletId);
    signedHex = co_await signingTx;
  } catch (const std::exception& e) {
    signingError = errorText(e);
  }
  if (signingError) {
    refuse("The reclaim of " + txid + " could not be signed: " + *signingError);
    co_return;
  }
  // The signatures are part of the inputs and so change the txid, which is why it is computed
  // again from the signed bytes. It is set in the reply before the journaling, so a refusal from
  // here on still names the transaction that was signed.
  const std::string reclaimTxid = bsv::Transaction::fromHex(signedHex).txid();
  reply->reclaimTxid = reclaimTxid;

  // Journaled as the reclaim of the payment; the barrier starts first.
  auto applied = [storage, walletId, reclaimTxid] { return held::paymentRowExists(storage, walletId, reclaimTxid); };
  auto matches = [walletId, txid](const runtime::EventPtr& event) {
    const auto* reclaimedEvent = dynamic_cast<const DeferredSpendReclaimedEvent*>(event.get());
    return reclaimedEvent != nullptr && reclaimedEvent->walletId() == walletId && reclaimedEvent->txid == txid;
  };
  // The barrier is started before the command is sent. Started afterwards, it could miss an event
  // that is projected before the wallet's answer arrives.
  Future<std::optional<std::string>> barrier =
      awaitProjectionApplied(config_.walletProjection, std::move(applied), std::move(matches));
  std::optional<std::string> journalRefusal;
  try {
    auto reclaim = std::make_shared<const ReclaimDeferredSpendCommand>(
        walletId, ReclaimDeferredSpendFields{.txid = txid,
                                             .reclaimTxid = reclaimTxid,
                                             .rawHex = signedHex,
                                             .recipientAddresses = {address},
                                             .reason = request->reason});
    Future<std::shared_ptr<const DeferredSpendReclaimedResponse>> asking =
        askWallet<DeferredSpendReclaimedResponse>(config_.walletManager,
                                                  std::make_shared<WalletCommandMessage>(walletId, reclaim),
                                                  held::kWalletWait);
    const std::shared_ptr<const DeferredSpendReclaimedResponse> answer = co_await asking;
    // A refusal and a missing answer both end in journalRefusal, and in both cases nothing is
    // broadcast. A transaction that spends the wallet's coins goes out only after the wallet has
    // confirmed that it recorded it.
    if (!answer->success) journalRefusal = answer->error.value_or("The wallet refused to reclaim " + txid);
  } catch (const std::exception& e) {
    journalRefusal = "The wallet did not answer the reclaim of " + txid + ": " + errorText(e);
  }
  if (journalRefusal) {
    refuse(*journalRefusal);
    co_return;
  }
  // A lag of the read model does not stop the broadcast, because the wallet has already confirmed
  // the journaling. It is kept as a note for the reply.
  const std::optional<std::string> journalNote = co_await barrier;

  // Broadcast with its ancestry when it can be collected.
  std::optional<std::string> beefHex;
  Future<std::optional<BitcoinTransaction>> readingRow = storage->getTransaction(reclaimTxid, walletId);
  const std::optional<BitcoinTransaction> row = co_await readingRow;
  // The stored row can be missing while the read model lags. The reclaim then goes out without
  // ancestors, which still works as a request because the signed hex is sent in any case.
  if (row && !row->rawHex.empty()) {
    Future<std::pair<std::optional<Bytes>, std::optional<std::string>>> rebuilding = rebuildDeferredBeef(*row);
    const std::pair<std::optional<Bytes>, std::optional<std::string>> rebuilt = co_await rebuilding;
    if (rebuilt.first) {
      beefHex = hexEncode(*rebuilt.first);
    } else {
      logger_.info("Broadcasting the reclaim " + reclaimTxid + " without ancestors: " + rebuilt.second.value_or(""));
    }
  }
  // Taken before the question to ARC, so the check that its answer journals cannot be older and is
  // recognised by the wait below.
  const DateTime since = runtime::actorNow();
  Future<std::shared_ptr<const DeferredPaymentNetworkResult>> broadcasting = askPartner<DeferredPaymentNetworkResult>(
      config_.arcActor, "ARC actor",
      std::make_shared<BroadcastDeferredPaymentMessage>(BroadcastDeferredPaymentFields{
          .walletId = walletId, .txid = reclaimTxid, .rawTxHex = signedHex, .beefHex = beefHex, .networkSource = "arc"}),
      held::kArcWait);
  const std::shared_ptr<const DeferredPaymentNetworkResult> result = co_await broadcasting;
  Future<std::optional<std::string>> noting = awaitNetworkAnswerApplied(walletId, reclaimTxid, signedHex, result, since);
  const std::optional<std::string> networkNote = co_await noting;

  const std::string label = "the reclaim " + reclaimTxid;
  // This alone decides success. The branches below only choose the text, so an error text beside
  // success is possible and means a note, such as a read model that has not caught up.
  const std::optional<std::string> notHeld = held::notHeldReason(label, *result);
  const std::string status = result->networkStatus.value_or("");
  reply->success = !notHeld;
  // The order goes from the most certain outcome to the mildest: rejected, contested, not held for
  // another reason, then the two notes about lag. The journal's note comes before the network's
  // because a row that is missing there explains later gaps as well.
  if (DeferredNetworkStatus::isDefinitiveFailure(result->networkStatus)) {
    reply->error = result->error.value_or("The network rejected the reclaim " + reclaimTxid + " (" + status +
                                          "); deferred payment " + txid +
                                          " stays outstanding, its inputs now held by the reclaim");
  } else if (DeferredNetworkStatus::isContested(result->networkStatus)) {
    reply->error = "The network reports " + status + " for the reclaim " + reclaimTxid +
                   ": another transaction spends the same inputs. Of two spends of one input the one that reached "
                   "the network first is mined; deferred payment " +
                   txid + " stays outstanding until that is settled";
  } else if (notHeld) {
    reply->error = notHeld;
  } else if (journalNote) {
    reply->error = "Reclaimed and journaled, but the read model has not applied it yet: " + *journalNote;
  } else {
    reply->error = networkNote;
  }
  // Amount, fee and status are reported whatever the network said, since the reclaim has been
  // signed and journaled by now.
  reply->reclaimedSatoshis = reclaimed;
  reply->fee = fee;
  reply->networkStatus = result->networkStatus;
  reply->competingTxids = result->competingTxids;
}

// ---- cancel ----

Future<void> WalletCoordinatorActor::handleCancelDeferredPayment(
    std::shared_ptr<const CancelDeferredPaymentCommand> request) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  const std::string txid = request->txid;
  DeferredPaymentCancelledEventFields reply{.walletId = walletId, .txid = txid};
  std::optional<std::string> unexpected;
  try {
    std::shared_ptr<ReadModelStorage> storage = config_.storage;
    Future<std::optional<DeferredPayment>> reading = storage->getDeferredPayment(walletId, txid);
    const std::optional<DeferredPayment> payment = co_await reading;
    if (!payment) {
      reply.error = held::notDeferredText(txid, walletId);
      reply.errorCode = OlvaneErrorCode::noSuchPayment;
    } else if (payment->state != DeferredPaymentState::outstanding) {
      reply.error = "Deferred payment " + txid + " is " + held::stateName(payment->state) +
                    "; only an outstanding payment can be cancelled";
    } else {
      Future<std::shared_ptr<const DeferredPaymentNetworkResult>> checking = askPartner<DeferredPaymentNetworkResult>(
          config_.arcActor, "ARC actor", std::make_shared<CheckDeferredPaymentStatusMessage>(walletId, txid, "arc"),
          held::kArcWait);
      const std::shared_ptr<const DeferredPaymentNetworkResult> result = co_await checking;
      reply.networkStatus = result->networkStatus;
      // When the check succeeds, the status alone decides and force is ignored. When the check
      // fails, force alone decides. So force can stand in for a missing answer but cannot override
      // an answer that forbids the cancel.
      const bool goesAhead =
          result->success ? DeferredNetworkStatus::allowsCancel(result->networkStatus) : request->force;
      if (!result->success && !request->force) {
        reply.error = "The network status of " + txid + " could not be checked (" + result->error.value_or("") +
                      "); not cancelled (set force to cancel anyway)";
      } else if (!goesAhead) {
        reply.error = "Deferred payment " + txid + " is known to the network (" + result->networkStatus.value_or("") +
                      " from " + result->source.value_or("") + "); it cannot be cancelled";
      } else {
        auto applied = [storage, walletId, txid] {
          return held::paymentInState(storage, walletId, txid, DeferredPaymentState::cancelled, false);
        };
        auto matches = [walletId, txid](const runtime::EventPtr& event) {
          const auto* cancelled = dynamic_cast<const DeferredTransactionCancelledEvent*>(event.get());
          return cancelled != nullptr && cancelled->walletId() == walletId && cancelled->txid == txid;
        };
        // As in the reclaim, the barrier runs before the command is sent, so a quick cancellation
        // event is not missed. If the wallet refuses, it is simply not awaited.
        Future<std::optional<std::string>> barrier =
            awaitProjectionApplied(config_.walletProjection, std::move(applied), std::move(matches));
        auto cancel = std::make_shared<const CancelDeferredSpendCommand>(
            walletId,
            CancelDeferredSpendFields{.txid = txid, .reason = request->reason, .networkStatus = result->networkStatus});
        Future<std::shared_ptr<const DeferredSpendCancelledResponse>> asking =
            askWallet<DeferredSpendCancelledResponse>(config_.walletManager,
                                                      std::make_shared<WalletCommandMessage>(walletId, cancel),
                                                      held::kWalletWait);
        const std::shared_ptr<const DeferredSpendCancelledResponse> answer = co_await asking;
        if (!answer->success) {
          reply.error = answer->error.value_or("The wallet refused to cancel " + txid);
        } else {
          const std::optional<std::string> lag = co_await barrier;
          // Success rests on the wallet's answer. A lagging read model adds a text to the error
          // field but does not turn the cancellation into a failure.
          reply.success = true;
          if (lag) reply.error = "Cancelled and journaled, but the read model has not applied it yet: " + *lag;
        }
      }
    }
  } catch (const std::exception& e) {
    unexpected = errorText(e);
  }
  if (unexpected) {
    // Only the outcome is reset. A network status read before the exception stays in the reply.
    reply.success = false;
    reply.errorCode = std::nullopt;
    reply.error = "Cancellation of deferred payment " + txid + " failed: " + *unexpected;
  }
  emitEvent(std::make_shared<DeferredPaymentCancelledEvent>(request->requestId, std::move(reply)));
}

// ---- check status ----

Future<void> WalletCoordinatorActor::handleCheckDeferredPaymentStatus(
    std::shared_ptr<const CheckDeferredPaymentStatusCommand> request) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  const std::string txid = request->txid;
  DeferredPaymentStatusEventFields reply{.walletId = walletId, .txid = txid};
  std::optional<std::string> unexpected;
  try {
    std::shared_ptr<ReadModelStorage> storage = config_.storage;
    Future<std::optional<DeferredPayment>> reading = storage->getDeferredPayment(walletId, txid);
    const std::optional<DeferredPayment> payment = co_await reading;
    if (!payment) {
      reply.error = held::notDeferredText(txid, walletId);
      // Of the outcomes in this method, this is the one that sets an error code.
      reply.errorCode = OlvaneErrorCode::noSuchPayment;
    } else if (payment->state == DeferredPaymentState::failed) {
      // Answered from the record: a failed payment stays failed.
      const std::string last = payment->lastNetworkStatus.value_or("");
      reply.success = true;
      // Narrows the recorded status to the two that mean failure. INPUT_SPENT is passed on as it
      // is, while a missing or any other last status is reported as REJECTED, so a failed payment
      // does not appear with a status that suggests it is still alive.
      reply.networkStatus = last == "REJECTED" || last == "INPUT_SPENT" ? last : std::string("REJECTED");
      // The check itself succeeded, so success is true and the error field carries the reason why
      // the payment failed. ARC is not asked in this branch.
      reply.error = payment->resolutionReason;
    } else {
      // Taken before ARC is asked; the wait below accepts only checks from this moment on.
      const DateTime since = runtime::actorNow();
      Future<std::shared_ptr<const DeferredPaymentNetworkResult>> checking = askPartner<DeferredPaymentNetworkResult>(
          config_.arcActor, "ARC actor", std::make_shared<CheckDeferredPaymentStatusMessage>(walletId, txid, "arc"),
          held::kArcWait);
      const std::shared_ptr<const DeferredPaymentNetworkResult> result = co_await checking;
      Future<std::optional<BitcoinTransaction>> readingRow = storage->getTransaction(txid, walletId);
      const std::optional<BitcoinTransaction> row = co_await readingRow;
      Future<std::optional<std::string>> noting =
          awaitNetworkAnswerApplied(walletId, txid, row ? row->rawHex : std::string(), result, since);
      const std::optional<std::string> note = co_await noting;
      // Means that the check went through, not that the network holds the transaction; that has to
      // be read from networkStatus and confirmed.
      reply.success = result->success;
      reply.networkStatus = result->networkStatus;
      reply.blockHeight = result->blockHeight;
      reply.proofStatus = result->proofStatus;
      reply.confirmed = result->confirmed;
      // ARC's own error is put before the note about the read model, which is shown only when ARC
      // reported none.
      reply.error = result->error ? result->error : note;
    }
  } catch (const std::exception& e) {
    unexpected = errorText(e);
  }
  if (unexpected) {
    // Replaced as a whole, so no part of a half-read answer is left beside the failure text. The
    // fresh fields keep only the wallet and the txid.
    reply = DeferredPaymentStatusEventFields{.walletId = walletId, .txid = txid};
    reply.error = "Status check of deferred payment " + txid + " failed: " + *unexpected;
  }
  emitEvent(std::make_shared<DeferredPaymentStatusEvent>(request->requestId, std::move(reply)));
}

// ---- broadcast ----

Future<void> WalletCoordinatorActor::handleBroadcastDeferredPayment(
    std::shared_ptr<const BroadcastDeferredPaymentCommand> request) {
  auto keepAlive = shared_from_this();
  const std::string walletId = request->walletId;
  const std::string txid = request->txid;
  DeferredPaymentBroadcastEventFields reply{.walletId = walletId, .txid = txid};
  std::optional<std::string> unexpected;
  try {
    std::shared_ptr<ReadModelStorage> storage = config_.storage;
    Future<std::optional<DeferredPayment>> reading = storage->getDeferredPayment(walletId, txid);
    const std::optional<DeferredPayment> payment = co_await reading;
    std::optional<BitcoinTransaction> row;
    // The transaction is looked up only for a known payment, so an unknown txid is answered as
    // such and not as a transaction that is not stored.
    if (payment) {
      Future<std::optional<BitcoinTransaction>> readingRow = storage->getTransaction(txid, walletId);
      row = co_await readingRow;
    }
    if (!payment) {
      reply.error = held::notDeferredText(txid, walletId);
      reply.errorCode = OlvaneErrorCode::noSuchPayment;
    } else if (!row || row->rawHex.empty()) {
      reply.error = "The signed transaction " + txid + " is not stored";
    } else {
      Future<std::pair<std::optional<Bytes>, std::optional<std::string>>> rebuilding = rebuildDeferredBeef(*row);
      const std::pair<std::optional<Bytes>, std::optional<std::string>> rebuilt = co_await rebuilding;
      const std::optional<Bytes>& beef = rebuilt.first;
      // A missing ancestry is logged and not refused. The raw transaction still goes to ARC, with
      // beefHex left empty.
      if (!beef) {
        logger_.info("Broadcasting deferred payment " + txid + " without ancestors: " + rebuilt.second.value_or(""));
      }
      // Taken after the package is rebuilt and before the broadcast, so it bounds the check that
      // this broadcast causes and nothing earlier.
      const DateTime since = runtime::actorNow();
      Future<std::shared_ptr<const DeferredPaymentNetworkResult>> broadcasting =
          askPartner<DeferredPaymentNetworkResult>(
              config_.arcActor, "ARC actor",
              std::make_shared<BroadcastDeferredPaymentMessage>(BroadcastDeferredPaymentFields{
                  .walletId = walletId,
                  .txid = txid,
                  .rawTxHex = row->rawHex,
                  .beefHex = beef ? std::optional<std::string>(hexEncode(*beef)) : std::nullopt,
                  .networkSource = "arc"}),
              held::kArcWait);
      const std::shared_ptr<const DeferredPaymentNetworkResult> result = co_await broadcasting;
      // Waits until the spent inputs and the new outputs show in the read model, so that whoever
      // reads the wallet after this reply sees the broadcast's effects, or is told in a note that
      // they are still missing.
      Future<std::optional<std::string>> noting = awaitNetworkAnswerApplied(walletId, txid, row->rawHex, result, since);
      const std::optional<std::string> note = co_await noting;
      const std::optional<std::string> notHeld = held::notHeldReason(txid, *result);
      const std::string status = result->networkStatus.value_or("");
      // As with the reclaim, success follows from the network holding the transaction, and the
      // branches below only word the outcome.
      reply.success = !notHeld;
      // A definitive failure and a double spend are worded first, as they say more than the
      // general text in notHeld. The note about a lagging read model is used only when the network
      // holds the transaction.
      if (DeferredNetworkStatus::isDefinitiveFailure(result->networkStatus)) {
        reply.error = result->error.value_or("The network rejected " + txid + " (" + status + ")");
      } else if (status == "DOUBLE_SPEND_ATTEMPTED") {
        reply.error = "ARC reports " + status + " for " + txid +
                      ": a competing transaction spends an input; the payment stays outstanding with its inputs held" +
                      (result->error ? " (" + *result->error + ")" : std::string());
      } else if (!notHeld) {
        reply.error = note;
      } else {
        reply.error = notHeld;
      }
      reply.networkStatus = result->networkStatus;
      reply.confirmed = result->confirmed;
      // Tells the caller whether a broadcast that did not get through will be tried again without
      // a new request.
      reply.willRetry = result->willRetry;
      reply.competingTxids = result->competingTxids;
    }
  } catch (const std::exception& e) {
    unexpected = errorText(e);
  }
  if (unexpected) {
    // An exception replaces the whole reply, so a network status or competing txids set before it
    // are not reported with the failure.
    reply = DeferredPaymentBroadcastEventFields{.walletId = walletId, .txid = txid};
    reply.error = "Broadcast of deferred payment " + txid + " failed: " + *unexpected;
  }
  emitEvent(std::make_shared<DeferredPaymentBroadcastEvent>(request->requestId, std::move(reply)));
}

}  // namespace qm::wallet::coordinator
