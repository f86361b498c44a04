#pragma once

// `PaymentCoordinatorActor` ("payment-coordinator"): pays invoices. A
// `PayInvoiceMessage` becomes a signed transaction, recorded in the wallet as
// a held (deferred) spend, and handed back to the sender as a BEEF package
// in one `BEEFPaymentResponse`. The payer never broadcasts the payment: the
// payee does, and the held spend is settled or cancelled elsewhere.
//
// The road of one payment: read the wallet's payment coins and keep those
// the wallet can sign alone; ask the ARC actor for its policy fee rate; make
// the outputs; select coins (payment_selection.h); reserve them in the
// wallet under "payment-<invoiceId>-<ms>"; collect their ancestors with
// merkle proofs; choose change and its addresses; build (payment_outputs.h);
// have the wallet sign; record the transaction and wait until the read
// model shows it; package it as BEEF; reply.
//
// Every failure ends with exactly one failed reply (none when the request
// had no sender). A failure after the reservation first undoes what the
// payment did, in this order: cancel each recorded deferred spend, last
// recorded first; release the reservation; wait, bounded, until the read
// model shows each chosen coin released; then reply.
//
// The handler is awaited, so one payment runs at a time. Every wait is
// bounded: fee rate 30 s, reservation replies 10 s in all, each change
// address 10 s, each signing request 20 s, each read-model wait 30 s (its
// ask 32 s). The short-lived receiver actors of the reservation and of the
// record are stopped before the step that spawned them returns.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/bitcoin/network.h"
#include "platform/crypto/random.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "runtime/actor.h"
#include "runtime/actor_ref.h"
#include "wallet/actors/payment_coordinator_messages.h"
#include "wallet/actors/payment_outputs.h"
#include "platform/bitcoin/block_header.h"
#include "wallet/chain/ancestor_chain_service.h"
#include "wallet/core/wallet_command.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/fee_rate.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/key_path.h"
#include "wallet/model/script_plugin.h"
#include "platform/crypto/ec_keys.h"
#include "platform/log/errors.h"

namespace qm::wallet {

class ReadModelStorage;
class AggregateSigningClient;

namespace payment_coordinator_detail {
// The wallet refused to record a transaction; carries the refusal text.
class RecordingRefused : public NamedError {
 public:
  explicit RecordingRefused(std::string reason) : NamedError("RecordingRefused", reason), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};
}  // namespace payment_coordinator_detail

class PaymentCoordinatorActor final : public runtime::Actor {
 public:
  static constexpr const char* kActorName = "payment-coordinator";
  // How long the reservation replies, and each change address, may take.
  static constexpr Duration kReplyWait = Duration::seconds(10);
  static constexpr Duration kFeeRateWait = Duration::seconds(30);
  static constexpr Duration kSigningWait = Duration::seconds(20);

  PaymentCoordinatorActor(runtime::ActorRefPtr arcActor, bsv::Network network,
                          std::shared_ptr<ReadModelStorage> storage, runtime::ActorRefPtr walletManager,
                          runtime::ActorRefPtr walletProjection);
  ~PaymentCoordinatorActor() override;

  Future<void> onMessage(runtime::MessagePtr message) override;

 private:
  // The payment being paid; owned by the actor while it runs.
  struct InFlightPayment {
    std::string invoiceId;
    std::optional<std::string> counterpartyMarker;
    std::optional<std::string> memo;
    // The outgoing transactions recorded for this payment so far.
    std::vector<std::string> recordedTxids;
  };
  // The change addresses of a payment, or the first failure's text.
  struct ChangeAddresses {
    std::vector<std::string> addresses;
    std::optional<std::string> error;
  };
  // Remembers the last failure text of a payment after its reservation.
  struct FailureNote {
    std::optional<std::string> text;
  };

  Future<void> handlePayInvoice(std::shared_ptr<const PayInvoiceMessage> request);
  // Unlocks one time-locked coin (payment_unlock.cc).
  Future<void> handleUnlockHodlocker(std::shared_ptr<const UnlockHodlockerMessage> request);
  // The steps after the coin's reservation: true once the package was
  // replied; false after a failure was noted in `failure`.
  Future<bool> unlockReserved(std::shared_ptr<FailureNote> failure, std::shared_ptr<const UnlockHodlockerMessage> request,
                              runtime::ActorRefPtr replyTo, BitcoinUtxo coin, HodlockerLock lock, FeeRate rate);

  // True once the reply with the package has been sent; false after a
  // failure was noted in `failure`.
  Future<bool> payWithReservedUtxos(std::shared_ptr<FailureNote> failure, BigInt selectionFee,
                                    std::shared_ptr<const PayInvoiceMessage> request, runtime::ActorRefPtr replyTo,
                                    std::vector<PaymentOutput> outputs, FeeRate rate,
                                    std::shared_ptr<crypto::SeededRandom> random, std::vector<BitcoinUtxo> coins,
                                    DateTime startedAt);

  // ---- script plugins (payment_plugins.cc) ----

  // The one error a plugin call ends in. Its message is also its text form:
  // "Plugin "<id>" failed while <doing>: <error>".
  class PluginCallFailure : public Error {
   public:
    PluginCallFailure(std::string pluginId, std::string doing, std::string error);
    std::string toString() const override { return message_; }
    const std::string& pluginId() const { return pluginId_; }

   private:
    std::string pluginId_;
    std::string doing_;
    std::string error_;
    std::string message_;
  };
  // The plugin's own build of a payment: the record (already signed), its
  // output count, the key path of the first selected coin, the coins the
  // plugin was given to fund it, and the txids of the transactions
  // provisioning made for it (none without provisioning).
  struct PluginBuild {
    BitcoinTransaction record;
    std::int64_t outputCount = 0;
    std::optional<KeyPath> firstPath;
    std::vector<BitcoinUtxo> fundingCoins;
    std::optional<std::vector<std::string>> ancestors;
  };

  // Runs `call`; a PluginCallFailure passes through, any other error is
  // logged and becomes a PluginCallFailure of `doing`.
  template <class F>
  static auto guardPlugin(const std::string& pluginId, const std::string& doing, F&& call) -> decltype(call()) {
    std::exception_ptr failure;
    try {
      return call();
    } catch (const PluginCallFailure&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    const std::string text = errorText(failure);
    warnPluginThrew(pluginId, doing, text);
    throw PluginCallFailure(pluginId, doing, text);
  }
  // guardPlugin of an asynchronous call, doing "building the transaction".
  template <class T>
  static Future<T> guardPluginAsync(std::string pluginId, std::function<Future<T>()> call) {
    std::exception_ptr failure;
    try {
      Future<T> running = call();
      co_return co_await running;
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      std::rethrow_exception(failure);
    } catch (const PluginCallFailure&) {
      throw;
    } catch (...) {
    }
    const std::string text = errorText(failure);
    warnPluginThrew(pluginId, "building the transaction", text);
    throw PluginCallFailure(pluginId, "building the transaction", text);
  }
  static void warnPluginThrew(const std::string& pluginId, const std::string& doing, const std::string& error);
  static bool supportsAction(const ScriptPlugin& plugin, const std::string& pluginId, const std::string& action);

  // Whether a plugin output of the payment names a registered plugin and an
  // "action" it lists among its supported actions.
  static bool isPluginTransaction(const PayInvoiceMessage& message);
  // The first plugin output's plugin's answer; false without one.
  static bool pluginSpendsAnyOutput(const PayInvoiceMessage& message);
  // How many funding coins the first plugin output's action needs; none
  // without a registered plugin or a text action.
  static std::optional<std::int64_t> pluginFundingCount(const PayInvoiceMessage& message);
  // StateError "UTXO <txid>:<vout> is locked by a script the wallet writes
  // no unlocking script for".
  static PluginFundingInput fundingInput(const BitcoinUtxo& coin, const crypto::PublicKey& publicKey);
  static std::vector<PluginFundingInput> fundingInputs(const std::vector<BitcoinUtxo>& coins,
                                                       const std::vector<crypto::PublicKey>& keys);
  // 01 00 BE EF, no BUMPs, the count, each ancestor then the transaction,
  // each followed by 00.
  static Bytes createPluginBEEF(const std::vector<Bytes>& ancestors, const Bytes& transaction);
  Future<PluginBuild> buildPluginTransaction(std::string walletId, std::shared_ptr<const PayInvoiceMessage> request,
                                             std::vector<BitcoinUtxo> coins, FeeRate rate,
                                             std::shared_ptr<AggregateSigningClient> signing);
  Future<bool> payPluginWithReservedUtxos(std::shared_ptr<FailureNote> failure,
                                          std::shared_ptr<const PayInvoiceMessage> request,
                                          runtime::ActorRefPtr replyTo, FeeRate rate, std::vector<BitcoinUtxo> coins,
                                          DateTime startedAt);

  // The policy rate, or none after the failure was replied to `replyTo`.
  Future<std::optional<FeeRate>> policyRate(std::string invoiceId, runtime::ActorRefPtr replyTo);
  // OlvaneStateError (feeRateUnavailable) "ARC's policy fee rate could not
  // be read (<reason>)".
  Future<FeeRate> askPolicyRate();

  // True when every coin was reserved under `reservationId`; otherwise the
  // whole id has been released before it answers false. Never throws for a
  // refused or unanswered reservation. `withRecord`, for a payment that the
  // wallet records before anything of it leaves the process: the grant goes
  // in the journal with the record (runtime::markJournaledWithNextAppend),
  // and a power cut loses both or neither.
  Future<bool> reserveUTXOs(std::string walletId, std::vector<BitcoinUtxo> coins, std::string reservationId,
                            bool withRecord = false);
  void releaseReservation(const std::string& walletId, const std::string& reservationId);

  // The same `withRecord` for the change addresses made anew.
  Future<ChangeAddresses> changeAddressesFor(std::string walletId, std::string invoiceId, std::int64_t count,
                                             bool withRecord = false);
  Future<ChangeAddresses> freshChangeAddress(std::string walletId, std::string label, bool withRecord);

  // Completes when the read model shows the record. Throws RecordingRefused
  // when the wallet refuses it; StateError when the read model cannot apply
  // it or the version and lock time are unknown.
  Future<void> recordOutgoingTransaction(BigInt paymentAmount, bool preSigned, std::string purpose,
                                         std::vector<std::string> recipients, std::optional<Value> signerMetadata,
                                         std::vector<std::string> spentKeys, BitcoinTransaction transaction,
                                         std::int64_t outputCount, std::string walletId,
                                         std::optional<std::string> changeAddress);

  // The BEEF of the payment over its ancestors; StateError "Created BEEF is
  // invalid: <error>" when the bytes do not parse back.
  static Bytes createBEEF(const AncestorChainResult& chain, const BitcoinTransaction& transaction);
  Future<std::vector<bsv::BlockHeader>> blockHeadersAt(std::vector<std::int64_t> heights);

  // Waits, coin by coin and bounded by the projection barrier, until the
  // read model shows each coin no longer held under any of `holders`.
  // Never fails.
  Future<void> awaitReleased(std::string walletId, std::vector<BitcoinUtxo> coins, std::vector<std::string> holders);

  // A plugin-call failure's own message, else "Internal error: <error>".
  static std::string failureText(const std::exception_ptr& error);
  void sendError(const std::string& invoiceId, std::string error, std::optional<OlvaneErrorCode> code,
                 const runtime::ActorRefPtr& sender);
  void tellManager(const std::string& walletId, std::shared_ptr<const WalletCommand> command,
                   runtime::ActorRefPtr sender = nullptr);

  // ---- plugin provisioning (payment_plugin_provisioning.cc) ----

  // Funding coins made for a plugin: the txids recorded (the split, then
  // each earmark), and output 1 of each earmark as a coin.
  struct Provisioned {
    std::vector<std::string> ancestorTxids;
    std::vector<BitcoinUtxo> earmarks;
  };
  // Turns `coin` into `count` funding coins of its own address: one split
  // of equal outputs, then per output an earmark transaction paying 546
  // satoshis and the rest back. Records each, parents first, and returns
  // once the read model shows them. StateError when the coin's source
  // transaction is unknown or the coin is too small.
  Future<Provisioned> autoProvisionForPlugin(crypto::PublicKey publicKey, FeeRate rate,
                                             std::shared_ptr<AggregateSigningClient> signing, KeyPath keyPath,
                                             BitcoinUtxo coin, std::string walletId, std::int64_t count);
  // The raw bytes of the listed transactions from the read model, in list
  // order, `ownTxid` skipped; StateError for one the read model lacks.
  Future<std::vector<Bytes>> orderedAncestorBytes(std::vector<std::string> txids, std::string ownTxid);

  runtime::ActorRefPtr arcActor_;
  bsv::Network network_;
  std::shared_ptr<ReadModelStorage> storage_;
  runtime::ActorRefPtr walletManager_;
  runtime::ActorRefPtr walletProjection_;
  AncestorChainService ancestorService_;
  std::optional<InFlightPayment> inFlight_;
};

}  // namespace qm::wallet
