#pragma once

// `OutgoingTransactions`: the wallet aggregate's record of the transactions
// it built and signed (outgoing) and of those handed to it from outside
// (imported), in the state's metadata:
//   "outgoingTransactions"  txid -> {txid, recipientAddresses, paymentAmount,
//                           fee, spentUtxoKeys, recordedAt, status, and on
//                           confirmation blockHeight, blockHash, confirmedAt}
//   "importedTransactions"  txid -> {txid, blockHeight, importedAt,
//                           lastImportedAt, delivery, and on confirmation
//                           status, blockHash, confirmedAt}
//   "settledAncestors"      txid -> number of ancestors recorded
// (older states: a list of records in place of either map; see
// wallet_records.h). The imported collection is held apart from the
// metadata from its first change on (WalletStateFields::
// importedTransactions), so that an import copies a path of it.
//
// Recording an outgoing transaction never marks its inputs spent: it holds
// them as a deferred payment (deferred_payments.h) until the network has the
// transaction (applyDeferredSpend) or a proof confirms it (confirm).
//
// The book holds no data. Command operations return the events to journal,
// each with the creation time and the version state version + 1 + its
// position; refusals throw StateError before anything is journaled. Log lines
// go to the logger "BitcoinWalletAggregate".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/event.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class ApplyDeferredSpendCommand;
class BroadcastTransactionCommand;
class ConfirmTransactionCommand;
class RecordImportedTransactionCommand;
class RecordOutgoingTransactionCommand;
class RecordTransactionAncestorsCommand;
class RevertTransactionConfirmationCommand;
class TransactionAncestorsRecordedEvent;
class TransactionConfirmationRevertedEvent;
class TransactionConfirmedEvent;
class TransactionImportedEvent;
class TransactionRecordedEvent;
class UpdateTransactionStatusCommand;

class OutgoingTransactions {
 public:
  using Events = std::vector<runtime::EventPtr>;

  OutgoingTransactions() = delete;

  // A first recording: the signed event (pre-signed only), the record, the
  // hold of its inputs and a pending coin per own output not yet known. A
  // transaction recorded before: only a hold still owed (a missing one, or a
  // cancelled payment reactivated when its inputs are free). StateError for
  // a wallet not created, a cancelled payment whose input is spent or held
  // by another, and a failed payment.
  static Events recordOutgoing(const WalletState& state, const RecordOutgoingTransactionCommand& command,
                               std::optional<std::string> supersedesDeferred = std::nullopt);
  // One TransactionImportedEvent; nothing when the last delivery of the
  // txid had the same digest.
  static Events recordImported(const WalletState& state, const RecordImportedTransactionCommand& command);
  // The spends still owed by a transaction the network has, and the release
  // of its own outputs. StateError when the raw hex is of another
  // transaction; the parser's error when it does not parse.
  static Events applyDeferredSpend(const WalletState& state, const ApplyDeferredSpendCommand& command);
  // Spends of inputs still unspent, release of own outputs, and last the
  // TransactionConfirmedEvent; nothing for a confirmation limited to
  // recorded transactions that finds none or an already confirmed one.
  static Events confirm(const WalletState& state, const ConfirmTransactionCommand& command);
  static Events revertConfirmation(const WalletState& state, const RevertTransactionConfirmationCommand& command);
  static Events updateStatus(const WalletState& state, const UpdateTransactionStatusCommand& command);
  static Events broadcast(const WalletState& state, const BroadcastTransactionCommand& command);
  // Nothing for no ancestors, an unrecorded txid or one counted already.
  static Events recordAncestors(const WalletState& state, const RecordTransactionAncestorsCommand& command);

  // Whether an outgoing record of the txid exists.
  static bool isRecorded(const WalletState& state, std::string_view txid);
  static std::optional<Value> outgoingRecord(const WalletState& state, std::string_view txid);
  static std::optional<Value> importedRecord(const WalletState& state, std::string_view txid);
  // Whether the outgoing record of txid lists the coin key among its spends.
  static bool recordedTransactionSpends(const WalletState& state, std::string_view txid, std::string_view utxoKey);
  // The digest by which a repeated delivery is recognised: SHA-256 of the
  // compact JSON of the event's own map (in its key order), 64 lower-case
  // hex digits.
  static std::string deliveryDigest(const TransactionImportedEvent& event);

  static void applyRecorded(WalletStateBuilder& b, const TransactionRecordedEvent& e);
  static void applyImported(WalletStateBuilder& b, const TransactionImportedEvent& e);
  static void applyConfirmed(WalletStateBuilder& b, const TransactionConfirmedEvent& e);
  static void applyConfirmationReverted(WalletStateBuilder& b, const TransactionConfirmationRevertedEvent& e);
  static void applyAncestorsRecorded(WalletStateBuilder& b, const TransactionAncestorsRecordedEvent& e);
};

}  // namespace qm::wallet
