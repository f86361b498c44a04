#pragma once

// `DeferredPayments`: the wallet aggregate's book of held payments. Every
// transaction the wallet records as sent is held, not spent: its input coins
// are reserved for it (reason "deferred-spend", priority 2^30, no expiry)
// until the network has it, a proof confirms it, it fails, or the wallet
// cancels or reclaims it. The book keeps, in the state's metadata:
//   "deferredSpends"      txid -> deferred record (its state, held keys,
//                         purpose, network status, resolution, reclaim links)
//   "deferredHolds"       coin key -> txid of the payment holding it
//   "voidedTransactions"  txid -> why its outputs were voided
//
// A payment is "outstanding" until it is seen, mined, failed, cancelled,
// reclaimed or (in older journals) completed; only an outstanding payment
// holds inputs that may be released, cancelled or reclaimed. A reclaim is
// itself a held payment ("reclaimOf" names the payment, whose "reclaimTxid"
// names the reclaim); the two race on the network and the first seen wins.
//
// Payments journaled before holds existed are inferred from the state
// (legacy deferred spends) and turned into explicit holds by reconciliation.
//
// The book holds no data: command operations take the state and return the
// events to journal (an empty list journals nothing; refusals throw before
// anything is journaled); application operations change the builder. Every
// event of one call carries one creation time and the versions state version
// + 1 + its position, unless a first version is given. Log lines go to the
// logger "BitcoinWalletAggregate".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "wallet/core/released_deferred_input.h"
#include "wallet/model/legacy_deferred_spend.h"
#include "wallet/model/wallet_balances.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class CancelDeferredSpendCommand;
class DeferredSpendCompletedEvent;
class DeferredSpendReclaimedEvent;
class DeferredTransactionCancelledEvent;
class DeferredTransactionFailedEvent;
class ReclaimDeferredSpendCommand;
class ReconcileDeferredSpendsCommand;
class RecordOutgoingTransactionCommand;
class RecordTransactionNetworkStatusCommand;
class RejectedTransactionVoidedEvent;
class TransactionNetworkStatusCheckedEvent;
class TransactionSpendDeferredEvent;
class TransactionVoidedEvent;
class VoidRejectedTransactionCommand;
class VoidUnsettledTransactionCommand;

class DeferredPayments {
 public:
  using Events = std::vector<runtime::EventPtr>;
  using HoldEvents = std::vector<std::shared_ptr<const TransactionSpendDeferredEvent>>;

  // The reservation of a held coin.
  static constexpr const char* kHoldReason = WalletBalances::kDeferredSpendReason;
  static constexpr std::int64_t kHoldPriority = std::int64_t{1} << 30;

  DeferredPayments() = delete;

  // ---- reading ----

  // The deferred record of a txid, or none.
  static std::optional<Value> record(const WalletState& state, std::string_view txid);
  // The txid of the payment whose explicit hold names the coin, or none.
  static std::optional<std::string> explicitHolder(const WalletState& state, std::string_view utxoKey);
  // The explicit holder, else the first legacy deferred spend claiming the
  // coin, else none.
  static std::optional<std::string> holderOf(const WalletState& state, std::string_view utxoKey);
  // The state's legacy deferred spends (computed once per state object).
  static const std::vector<LegacyDeferredSpend>& legacySpends(const WalletState& state);

  // ---- commands ----

  // The hold of a recorded transaction: its spent coins that exist, are not
  // spent and are held by nobody (or by the transaction itself or by
  // `supersedes`), once each in first-occurrence order; a coin another
  // payment holds is left to it with a WARNING.
  static std::shared_ptr<const TransactionSpendDeferredEvent> holdEvent(
      const WalletState& state, const RecordOutgoingTransactionCommand& command, std::int64_t version,
      DateTime now, bool reactivated = false, std::optional<std::string> supersedes = std::nullopt);
  // One inferred hold per legacy deferred spend, in their order, with the
  // versions firstVersion, firstVersion + 1, ...; purpose "legacy".
  static HoldEvents inferredHoldEvents(const WalletState& state, const std::string& walletId,
                                       std::int64_t firstVersion);
  // A network status report: inferred holds first when the payment has none
  // yet, the checked event unless it repeats what is known, and the failure
  // of an outstanding payment on "REJECTED" or "INPUT_SPENT". Nothing for a
  // txid that is no deferred payment. StateError for a wallet not created.
  static Events recordNetworkStatus(const WalletState& state, const RecordTransactionNetworkStatusCommand& command);
  // The inferred holds, with an INFO line; nothing for a wallet not created.
  static Events reconcile(const WalletState& state, const ReconcileDeferredSpendsCommand& command);
  // Inferred holds first when the payment has none yet, then its
  // cancellation releasing its inputs. Refusals: see the texts in the .cc
  // (an unknown payment is an OlvaneStateError with code noSuchPayment).
  static Events cancel(const WalletState& state, const CancelDeferredSpendCommand& command);
  // The reclaim recorded as an outgoing transaction superseding the payment,
  // then DeferredSpendReclaimedEvent. StateError or ArgumentError when the
  // payment cannot be reclaimed or the transaction is not exactly its
  // inputs paid back with a fee.
  static Events reclaim(const WalletState& state, const ReclaimDeferredSpendCommand& command);
  // RejectedTransactionVoidedEvent for a transaction handed to the wallet
  // that still has pending coins; nothing for held or recorded ones.
  static Events voidRejected(const WalletState& state, const VoidRejectedTransactionCommand& command);
  // TransactionVoidedEvent; StateError for a held payment or a transaction
  // the wallet built; nothing once voided with no pending coin left.
  static Events voidUnsettled(const WalletState& state, const VoidUnsettledTransactionCommand& command);

  // The inputs a payment gives back: `heldKeys`, or without them every key
  // the holds map gives the txid, leaving out coins that are absent or
  // spent; each with the status it returns to.
  static std::vector<ReleasedDeferredInput> releasableInputs(const WalletState& state, std::string_view txid,
                                                             const std::optional<std::vector<std::string>>& heldKeys);

  // ---- application ----

  static void applySpendDeferred(WalletStateBuilder& b, const TransactionSpendDeferredEvent& e);
  static void applyNetworkStatusChecked(WalletStateBuilder& b, const TransactionNetworkStatusCheckedEvent& e);
  static void applyFailed(WalletStateBuilder& b, const DeferredTransactionFailedEvent& e);
  static void applyCancelled(WalletStateBuilder& b, const DeferredTransactionCancelledEvent& e);
  static void applyReclaimed(WalletStateBuilder& b, const DeferredSpendReclaimedEvent& e);
  static void applyCompleted(WalletStateBuilder& b, const DeferredSpendCompletedEvent& e);
  static void applyRejectedVoided(WalletStateBuilder& b, const RejectedTransactionVoidedEvent& e);
  static void applyVoided(WalletStateBuilder& b, const TransactionVoidedEvent& e);
  // The payment is mined; a reclaim mined resolves its payment as reclaimed.
  static void applyConfirmed(WalletStateBuilder& b, const std::string& txid, const DateTime& time);
  // A mined payment is seen again.
  static void applyConfirmationReverted(WalletStateBuilder& b, const std::string& txid);
  // After a coin was marked spent: its hold is dropped, the spender is seen,
  // and a reclaim that held the coin for another spender has lost its race.
  static void applyInputSpent(WalletStateBuilder& b, const std::string& utxoKey, const std::string& spendingTxid,
                              const DateTime& time);
  // After every applied event: the next state keeps the previous state's
  // "no legacy deferred spends", except after the events that can make one.
  static void stateApplied(const WalletState& previous, const WalletState& next, const runtime::Event& event);

 private:
  static void applyResolution(WalletStateBuilder& b, const std::string& txid, const char* newState,
                              const std::optional<std::string>& reason,
                              const std::vector<ReleasedDeferredInput>& released, const DateTime& time);
  static void markSeen(WalletStateBuilder& b, const std::string& txid, const DateTime& time);
  static void resolveReclaimed(WalletStateBuilder& b, const std::string& payment, const std::string& reclaim,
                               const DateTime& time);
  static void failLostReclaim(WalletStateBuilder& b, const std::string& holder, const std::string& utxoKey,
                              const std::string& spender, const DateTime& time);
  static void returnReclaimedHolds(WalletStateBuilder& b, const std::string& payment, const std::string& reclaim,
                                   const DateTime& time);
  static void voidOwnOutputs(WalletStateBuilder& b, const std::string& txid, const DateTime& time);
  static void unvoidOwnOutputs(WalletStateBuilder& b, const std::string& txid, const DateTime& time);
};

}  // namespace qm::wallet
