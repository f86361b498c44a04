// The payment coordinator's unlock of a time-locked (HODLocker) coin: the
// checks, the reservation, the one-input one-output spend back to the
// wallet, its signature and preimage, the script check, the record and the
// package. The coordinator that asked broadcasts the package.

#include <exception>
#include <utility>

#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/sighash.h"
#include "platform/bitcoin/transaction.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/actors/aggregate_signing_client.h"
#include "wallet/actors/payment_coordinator_actor.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/payment_channel_builder.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/model/hodlocker.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace payment_unlock_detail {

Logger& unlockLog() { return Logger::get("PaymentCoordinatorActor"); }

// The txid and output index of "<txid>:<vout>", split at the last ":";
// none when there is no ":" or the index is not a whole number.
std::optional<std::pair<std::string, std::int64_t>> splitCoinKey(const std::string& key) {
  // The split is at the last colon, so "ab:cd:7" gives "ab:cd" and 7. The txid part is passed on
  // unchecked.
  const std::size_t colon = key.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string index = key.substr(colon + 1);
  // Ten digits are enough for the largest 32-bit index, 4294967295, and few enough that std::stoll
  // below cannot overflow its 64-bit result.
  if (index.empty() || index.size() > 10) return std::nullopt;
  // Checking digit by digit also refuses a sign or leading space, which std::stoll would accept.
  for (char c : index) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::make_pair(key.substr(0, colon), std::stoll(index));
}

}  // namespace payment_unlock_detail

using namespace payment_unlock_detail;

// Runs in three stages. The checks answer the sender themselves and leave nothing to undo. Once
// the coin is reserved, unlockReserved does the work, and its false result and its exceptions all
// arrive at the cleanup at the bottom, which cancels, releases and only then reports. A return
// added after the reservation must go through that cleanup, or the coin stays held.
Future<void> PaymentCoordinatorActor::handleUnlockHodlocker(std::shared_ptr<const UnlockHodlockerMessage> request) {
  // Sender and request fields are taken before the first co_await, so the steps after a suspension
  // do not depend on what the context holds by then.
  const runtime::ActorRefPtr replyTo = context().sender();
  const std::string requestId = request->requestId;
  const std::string walletId = request->walletId;
  const std::string key = request->utxoKey;

  // Checks: nothing is reserved yet.
  std::optional<BitcoinUtxo> coin;
  // A malformed key leaves the coin empty and so gets the same answer as a coin the wallet does
  // not have.
  if (const auto parts = splitCoinKey(key)) {
    Future<std::optional<BitcoinUtxo>> reading = storage_->getUTXO(walletId, parts->first, parts->second);
    coin = co_await reading;
  }
  if (!coin || !HodlockerLock::isLockedCoin(*coin)) {
    sendError(requestId, key + " is not a locked coin of wallet " + walletId, std::nullopt, replyTo);
    co_return;
  }
  // The record says that the coin is locked, but the height comes from the script itself, so both
  // must agree before going on.
  const std::optional<HodlockerLock> lock = HodlockerLock::parseHex(coin->scriptPubKey);
  if (!lock) {
    sendError(requestId, key + " is recorded as locked but its script is not a HODLocker script", std::nullopt,
              replyTo);
    co_return;
  }
  // This gives an early answer with the coin's actual status. The awaits further down leave time
  // for the status to change, so the reservation can still fail and then reports the same
  // coinsInUse code.
  if (coin->status != UTXOStatus::available) {
    sendError(requestId, key + " cannot be unlocked: it is " + std::string(enumName(coin->status)),
              OlvaneErrorCode::coinsInUse, replyTo);
    co_return;
  }
  Future<std::int64_t> heightReading = storage_->getBestHeight();
  const std::int64_t bestHeight = co_await heightReading;
  // The lock height itself is enough: for a lock at 800, chain height 799 is refused and 800
  // passes. A transaction with lock time 800 can be mined from block 801 on, which is the next
  // block by then.
  if (bestHeight < lock->lockHeight()) {
    sendError(requestId,
              key + " is locked until block " + std::to_string(lock->lockHeight()) + "; the chain is at block " +
                  std::to_string(bestHeight),
              std::nullopt, replyTo);
    co_return;
  }

  // The rate is fetched before the reservation so that a failure needs no undoing. policyRate
  // receives the request id and the sender, and this handler sends no error of its own when there
  // is no rate.
  Future<std::optional<FeeRate>> asking = policyRate(requestId, replyTo);
  const std::optional<FeeRate> rate = co_await asking;
  if (!rate) co_return;

  // The time in milliseconds keeps a later attempt on the same coin from sharing this holder name,
  // as in "unlock-<txid>:0-1700000000000".
  const std::string reservation =
      "unlock-" + coin->txid + ":" + std::to_string(coin->vout) + "-" +
      std::to_string(runtime::actorNow().millisecondsSinceEpoch());
  Future<bool> reserving = reserveUTXOs(walletId, {*coin}, reservation);
  if (!co_await reserving) {
    sendError(requestId, key + " could not be reserved for its unlock", OlvaneErrorCode::coinsInUse, replyTo);
    co_return;
  }

  // The list of recorded txids starts empty and is read back after the build to learn which
  // records must be cancelled.
  inFlight_ = InFlightPayment{.invoiceId = requestId, .counterpartyMarker = std::nullopt, .memo = std::nullopt,
                              .recordedTxids = {}};
  // The coroutine's result is only a bool, so the reason for a failure travels in this note, which
  // both coroutines own.
  auto failure = std::make_shared<FailureNote>();
  std::optional<OlvaneErrorCode> code;
  bool handedOver = false;
  // C++ does not allow co_await inside a catch handler, so the handlers only note what went wrong
  // and the awaited cleanup follows after the try.
  try {
    Future<bool> unlocking = unlockReserved(failure, request, replyTo, *coin, *lock, *rate);
    handedOver = co_await unlocking;
  } catch (const AggregateSigningException& e) {
    // A refusal to sign is reported without a log entry or an error code. Other exceptions are
    // logged and keep the code that olvaneErrorCodeOf finds for them.
    failure->text = "The wallet did not sign the unlock of " + key + ": " + errorText(e);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const std::string text = errorText(error);
    unlockLog().warning("[unlock " + key + "] failed: " + text, text);
    failure->text = "Internal error: " + text;
    code = olvaneErrorCodeOf(error);
  }
  // The txids must be copied before the reset. The payment may already be gone, because
  // unlockReserved clears it when the script check fails; the list is then empty.
  const std::vector<std::string> recorded = inFlight_ ? inFlight_->recordedTxids : std::vector<std::string>{};
  inFlight_.reset();
  // After a handover neither the record nor the reservation is undone, so the coin stays held for
  // the unlock.
  if (handedOver) co_return;

  // Records are cancelled newest first, and all of them before the reservation is released.
  for (auto it = recorded.rbegin(); it != recorded.rend(); ++it) {
    tellManager(walletId, std::make_shared<CancelDeferredSpendCommand>(
                              walletId, CancelDeferredSpendFields{
                                            .txid = *it, .reason = "unlock of " + key + " failed before it was handed over"}));
  }
  releaseReservation(walletId, reservation);
  // The coin may be held under the reservation's name or under the txid of a record, so the wait
  // covers both. The error goes out after the wait, so that a caller who retries at once should
  // not run into this attempt's own hold.
  std::vector<std::string> holders{reservation};
  holders.insert(holders.end(), recorded.begin(), recorded.end());
  Future<void> releasing = awaitReleased(walletId, {*coin}, std::move(holders));
  co_await releasing;
  sendError(requestId, failure->text.value_or("The unlock of " + key + " was not built"), code, replyTo);
}

// Expects the coin to be reserved and inFlight_ to be set. True means that the unlock is recorded
// and its package was sent to the sender, if there is one; false means that failure->text holds
// the reason. Other exceptions are left to the caller. The parameters are taken by value because
// the coroutine outlives its suspension points.
Future<bool> PaymentCoordinatorActor::unlockReserved(std::shared_ptr<FailureNote> failure,
                                                     std::shared_ptr<const UnlockHodlockerMessage> request,
                                                     runtime::ActorRefPtr replyTo, BitcoinUtxo coin,
                                                     HodlockerLock lock, FeeRate rate) {
  const std::string requestId = request->requestId;
  const std::string walletId = request->walletId;
  const std::string key = request->utxoKey;

  // The ancestors are needed only for the package, but an incomplete chain is found here, before
  // an address is requested or anything is signed.
  Future<AncestorChainResult> collecting = ancestorService_.collectAncestorChainForUtxos({coin.txid});
  const AncestorChainResult chain = co_await collecting;
  if (!chain.success) {
    failure->text = "Incomplete transaction chain: " + chain.error.value_or("unknown error");
    co_return false;
  }

  Future<ChangeAddresses> addressing = changeAddressesFor(walletId, requestId, 1);
  const ChangeAddresses destinations = co_await addressing;
  if (destinations.error) {
    failure->text = "No address to unlock " + key + " to: " + *destinations.error;
    co_return false;
  }
  const std::string destination = destinations.addresses.front();

  AggregateSigningClient signing(context().system(), walletManager_, storage_, kSigningWait);
  // The script accepts only the key behind the coin's address, so a wallet without that key cannot
  // unlock it.
  Future<std::optional<KeyPath>> finding = signing.pathForAddress(walletId, coin.address);
  const std::optional<KeyPath> path = co_await finding;
  if (!path) {
    failure->text = "Wallet " + walletId + " holds no key for " + coin.address + ", the key " + key + " is locked to";
    co_return false;
  }

  const bsv::Script lockingScript = bsv::Script::fromHex(coin.scriptPubKey);
  // The fee comes from the predicted size, since the signature covers the output amount and so the
  // amount must be fixed before signing.
  const BigInt fee = rate.feeFor(HodlockerLock::unlockSize(static_cast<std::int64_t>(lockingScript.size())));
  // Equality is refused too, as it would leave an output of zero. With a fee of 90, a coin of 90
  // fails and a coin of 91 pays out 1.
  if (coin.satoshis <= fee) {
    failure->text = key + " holds " + coin.satoshis.toString() + " sats, not more than the " + fee.toString() +
                    " sats its unlock costs";
    co_return false;
  }
  const BigInt amount = coin.satoshis - fee;
  const std::uint64_t coinSats = static_cast<std::uint64_t>(coin.satoshis.toInt64());

  // The contract reads the lock time as the height it must have reached, and
  // a final sequence would switch the lock time off.
  bsv::Transaction tx;
  tx.version = 1;
  // This is the coin's lock height, not the current one: a lock at 800 spent at height 805 still
  // carries 800. The caller has checked that the chain has reached it.
  tx.lockTime = static_cast<std::uint32_t>(lock.lockHeight());
  bsv::TxInput input;
  input.prevout.txid = bsv::hashFromDisplayHex(coin.txid);
  input.prevout.index = static_cast<std::uint32_t>(coin.vout);
  input.sequence = 0xFFFFFFFEu;
  tx.inputs.push_back(std::move(input));
  tx.outputs.push_back(
      bsv::TxOutput{static_cast<std::uint64_t>(amount.toInt64()), p2pkhTo(destination, network_)});

  bsv::Bytes preimage;
  {
    bsv::SighashCache cache(tx);
    // The preimage commits to the version, the outpoint, the sequence, the output and the lock
    // time, so it is taken only once these are final. The signer gets the same transaction, value
    // and script; any difference would make the signature and the pushed preimage disagree.
    preimage = bsv::forkIdPreimage(cache, 0, lockingScript, coinSats, AggregateSigningClient::sigHashAllForkId);
  }
  Future<AggregateSigningClient::SignedInput> signingInput =
      signing.signInputWithKey(*path, coinSats, lockingScript, tx.toHex(), walletId);
  const AggregateSigningClient::SignedInput signedInput = co_await signingInput;
  const HodlUnlockBuilder unlocker(signedInput.signatureWithHashType, signedInput.publicKey.toHex(), preimage);
  // The unlocking script is not part of what was signed, so filling it in now leaves the signature
  // valid. It does change the txid, which is therefore read from the finished transaction below.
  tx.inputs[0].unlockingScript = unlocker.getScriptSig();
  const bsv::Transaction built = bsv::Transaction::fromHex(tx.toHex());

  // The interpreter runs the finished spend here, so an unlock that its script rejects is never
  // recorded or handed over.
  const bsv::ScriptError checked =
      bsv::verifySpend(built, 0, bsv::TxOutput{coinSats, lockingScript},
                       bsv::verify::kSighashForkId | bsv::verify::kUtxoAfterGenesis);
  if (checked != bsv::ScriptError::kOk) {
    // Nothing has been recorded yet, so the caller rightly finds no txids to cancel and only
    // releases the reservation.
    inFlight_.reset();
    failure->text = "The unlock of " + key + " does not satisfy its script: " + std::string(bsv::scriptErrorText(checked));
    co_return false;
  }

  const DateTime now = runtime::actorNow();
  BitcoinTransaction record;
  record.walletId = walletId;
  record.txid = built.txid();
  record.rawHex = built.toHex();
  record.status = TransactionStatus::signed_;
  record.totalInput = coin.satoshis;
  record.totalOutput = amount;
  record.fee = fee;
  record.receivingAddresses = {destination};
  record.sendingAddresses = {coin.address};
  // The money returns to the same wallet, so only the fee is lost: 100000 in and 99910 out is a
  // net amount of -90.
  record.netAmount = BigInt(0) - fee;
  record.createdAt = now;
  record.updatedAt = now;
  record.lockTime = lock.lockHeight();
  record.version = 1;
  const Value signer = Value::map(
      {{"signerType", "hodlocker-unlock"}, {"role", "primary"}, {"keyPath", keyPathText(*path)}});
  // Only a refusal is turned into a reason here. Other exceptions reach the caller, which cancels
  // whatever txids were noted by then.
  try {
    Future<void> recording = recordOutgoingTransaction(amount, true, "hodlocker-unlock", {destination}, signer, {key},
                                                       record, 1, walletId, std::nullopt);
    co_await recording;
  } catch (const payment_coordinator_detail::RecordingRefused& e) {
    failure->text = "The wallet refused to record unlock " + record.txid + ": " + e.reason();
    co_return false;
  }

  // Only completion is awaited; the headers themselves are not used here. An exception here or in
  // createBEEF comes after the recording, which is why the caller's cleanup has to cancel records
  // as well.
  Future<std::vector<bsv::BlockHeader>> headers = blockHeadersAt(chain.provenHeights);
  co_await headers;
  Bytes beef = createBEEF(chain, record);

  // Without a sender the package is dropped, yet the unlock still counts as handed over and its
  // record stays.
  if (replyTo) {
    replyTo->tell(std::make_shared<BEEFPaymentResponse>(
        BEEFPaymentResponseFields{.invoiceId = requestId,
                                  .beef = std::move(beef),
                                  .txid = record.txid,
                                  .amount = amount,
                                  .changeAmount = BigInt(0),
                                  .ancestorCount = static_cast<std::int64_t>(chain.transactions.size()),
                                  .success = true}));
  }
  unlockLog().info("[unlock " + key + "] unlocked " + amount.toString() + " sats in " + record.txid);
  co_return true;
}

}  // namespace qm::wallet
