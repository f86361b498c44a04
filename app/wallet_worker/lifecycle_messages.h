#pragma once

// The wallet worker's start-up, settings, status and wallet-lifecycle
// messages. Keys, defaults and which message answers which are in each
// table; the worker's and the facade's handling lives with them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wallet_worker/catalogue_message.h"
#include "wallet/chain/import_miss_cause.h"
#include "wallet/model/import_step.h"

namespace qm::app::worker {

// ---- start-up and settings ----

struct InitializeWalletKeys {
  std::string dbDirectory;
  std::string dbInstanceName;
  std::string networkType;
  bool enableP2P = true;
  std::int64_t startHeight = 0;
  std::optional<std::vector<std::string>> bitcoinNodeAddress{};
  bool testMode = false;
  std::optional<std::string> peerId{};
  std::optional<std::string> cdnBaseUrl{};
  std::optional<std::string> arcBaseUrl{};
  // The block explorer's host (scheme and host; its API below
  // "/v1/bsv/<network>"), which the facade takes from the build. A start on
  // a network with an explorer that names none is refused.
  std::optional<std::string> blockExplorerHost{};
  std::optional<std::string> nodeRpcUrl{};
  std::optional<std::string> nodeRpcUser{};
  // A secret: left out of the text form.
  std::optional<crypto::SecretBytes> nodeRpcPassword{};
  std::optional<Bytes> headerCheckpoint{};
  bool headerBackfillAllowed = true;
};
// The first message of a worker; answered by WalletInitializedEvent and the
// WalletStatusEvent sequence.
class InitializeWalletMessage final : public CatalogueMessage<InitializeWalletMessage, InitializeWalletKeys> {
 public:
  static constexpr std::string_view kType = "InitializeWallet";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("dbDirectory", &Keys::dbDirectory), key::text("dbInstanceName", &Keys::dbInstanceName),
                  key::text("networkType", &Keys::networkType), key::flagOr("enableP2P", &Keys::enableP2P, true),
                  key::intOr("startHeight", &Keys::startHeight, 0),
                  key::optTexts("bitcoinNodeAddress", &Keys::bitcoinNodeAddress),
                  key::flagOr("testMode", &Keys::testMode, false), key::optText("peerId", &Keys::peerId),
                  key::optText("cdnBaseUrl", &Keys::cdnBaseUrl), key::optText("arcBaseUrl", &Keys::arcBaseUrl),
                  key::optText("blockExplorerHost", &Keys::blockExplorerHost),
                  key::optText("nodeRpcUrl", &Keys::nodeRpcUrl), key::optText("nodeRpcUser", &Keys::nodeRpcUser),
                  key::optSecret("nodeRpcPassword", &Keys::nodeRpcPassword),
                  key::optBytes("headerCheckpoint", &Keys::headerCheckpoint),
                  key::flagOr("headerBackfillAllowed", &Keys::headerBackfillAllowed, true));
  }
};

struct UpdatePeerIdKeys {
  std::string peerId;
};
// The application's own peer id; no answer.
class UpdatePeerIdCommand final : public CatalogueMessage<UpdatePeerIdCommand, UpdatePeerIdKeys> {
 public:
  static constexpr std::string_view kType = "UpdatePeerId";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("peerId", &Keys::peerId)); }
};

struct SetActiveWalletKeys {
  std::string walletId;
};
// The wallet to use when a request names none; no answer.
class SetActiveWalletCommand final : public CatalogueMessage<SetActiveWalletCommand, SetActiveWalletKeys> {
 public:
  static constexpr std::string_view kType = "SetActiveWallet";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("walletId", &Keys::walletId)); }
};

// Stops the wallet library; made by the worker's entry from the raw stop map.
// Answered by WalletStatusEvent "shutdown" or WalletErrorEvent.
class ShutdownWalletCommand final : public CatalogueMessage<ShutdownWalletCommand, NoKeys> {
 public:
  static constexpr std::string_view kType = "ShutdownWallet";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(); }
};

// ---- status, initialisation and errors ----

struct WalletInitializedKeys {
  bool success = false;
  std::optional<std::string> error{};
};
class WalletInitializedEvent final : public CatalogueMessage<WalletInitializedEvent, WalletInitializedKeys> {
 public:
  static constexpr std::string_view kType = "WalletInitialized";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::flag("success", &Keys::success), key::optText("error", &Keys::error)); }
};

struct WalletStatusKeys {
  std::string status;
  std::string message;
  // With read_model_behind only: the type name of the journal event the
  // read model stopped at ("wallet.utxo.received").
  std::optional<std::string> eventType{};
};
// "status": bridge_ready, initializing, ready, p2p_connected,
// p2p_unavailable, fully_initialized, initialization_error, error, shutdown,
// isolate_exited; read_model_behind (the wallet's read model stopped at a
// journal event it could not apply; the message is the failure's text, and
// "eventType" names the event's kind) and read_model_resumed (it applies
// events again); network_retried (a RetryNetworkCommand ended);
// header_service_answered, header_service_answered_error (reached, but its
// answer was an error status or could not be read), header_service_slow
// (reached, but no answer within the check's time-out) and
// header_service_unanswered (not reached): the answer of each check of the
// header service, and of each download pass of it that failed (sent before
// that pass's fallbackToP2P); explorer_answered, explorer_answered_error,
// explorer_slow and explorer_unanswered, of the same four kinds: how the
// block explorer met the wallet's requests and the worker's own light
// checks of it, sent when the kind changes and again every 15 seconds
// while requests go on; see below. Two statuses never come
// from the worker: the user-interface side's wallet facade puts them on its
// own event stream so that every list reads again: wallet_deletion_recorded
// once a wallet's deletion is recorded (the message names the wallet), and
// wallet_deletions_read once the record of the deletions under way reads
// after it could not, or what of it does not read changes, and
// wallet_keys_checked once the wallets without a key on this device are
// found to be others than the lists knew.
inline constexpr std::string_view kHeaderServiceAnsweredStatus = "header_service_answered";
inline constexpr std::string_view kHeaderServiceAnsweredErrorStatus = "header_service_answered_error";
inline constexpr std::string_view kHeaderServiceSlowStatus = "header_service_slow";
inline constexpr std::string_view kHeaderServiceUnansweredStatus = "header_service_unanswered";
inline constexpr std::string_view kExplorerAnsweredStatus = "explorer_answered";
inline constexpr std::string_view kExplorerAnsweredErrorStatus = "explorer_answered_error";
inline constexpr std::string_view kExplorerSlowStatus = "explorer_slow";
inline constexpr std::string_view kExplorerUnansweredStatus = "explorer_unanswered";
inline constexpr std::string_view kWalletDeletionRecordedStatus = "wallet_deletion_recorded";
inline constexpr std::string_view kWalletDeletionsReadStatus = "wallet_deletions_read";
inline constexpr std::string_view kWalletKeysCheckedStatus = "wallet_keys_checked";
class WalletStatusEvent final : public CatalogueMessage<WalletStatusEvent, WalletStatusKeys> {
 public:
  static constexpr std::string_view kType = "WalletStatus";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("status", &Keys::status), key::text("message", &Keys::message),
                  key::optTextWhenSet("eventType", &Keys::eventType));
  }
};

// Whether `message` is a report of how the header service or the block
// explorer answered (the statuses above). The worker sends one at every
// check of the header service (every 20 seconds) and, while the explorer
// is asked (by the wallet or by a check every 20 seconds while the wallet
// asks nothing), every 15 seconds at most, each keeping the answer current on the main
// side; the worker logs the answer when it changes, so those who log each
// message they pass on log these at FINE.
inline bool isServiceAnswerReport(const WalletIsolateMessageBase& message) {
  const auto* status = dynamic_cast<const WalletStatusEvent*>(&message);
  if (status == nullptr) return false;
  for (std::string_view report :
       {kHeaderServiceAnsweredStatus, kHeaderServiceAnsweredErrorStatus, kHeaderServiceSlowStatus,
        kHeaderServiceUnansweredStatus, kExplorerAnsweredStatus, kExplorerAnsweredErrorStatus, kExplorerSlowStatus,
        kExplorerUnansweredStatus}) {
    if (status->status == report) return true;
  }
  return false;
}

struct WalletErrorKeys {
  std::string error;
  std::optional<std::string> stackTrace{};
  std::optional<std::string> walletId{};
  std::optional<ErrorCode> errorCode{};
};
// A failure with no answer message of its own.
class WalletErrorEvent final : public CatalogueMessage<WalletErrorEvent, WalletErrorKeys> {
 public:
  static constexpr std::string_view kType = "WalletError";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("error", &Keys::error), key::optText("stackTrace", &Keys::stackTrace),
                  key::optText("walletId", &Keys::walletId), key::errorCode("errorCode", &Keys::errorCode));
  }
};

// ---- wallet lifecycle ----

struct CreateWalletKeys {
  std::string walletId;
  std::string walletName;
  // Secrets: left out of the text form.
  std::optional<crypto::SecretBytes> mnemonic{};
  std::optional<crypto::SecretBytes> xpriv{};
  std::optional<crypto::SecretBytes> wif{};
  std::optional<ValueMap> walletMetadata{};
};
// Answered by WalletCreatedEvent or WalletErrorEvent with the same walletId.
class CreateWalletCommand final : public CatalogueMessage<CreateWalletCommand, CreateWalletKeys> {
 public:
  static constexpr std::string_view kType = "CreateWallet";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("walletName", &Keys::walletName),
                  key::optSecret("mnemonic", &Keys::mnemonic), key::optSecret("xpriv", &Keys::xpriv),
                  key::optSecret("wif", &Keys::wif), key::optMap("walletMetadata", &Keys::walletMetadata));
  }
};

struct WalletCreatedKeys {
  std::string walletId;
  std::string walletName;
  std::string rootAddress;
  bool success = true;
  std::optional<std::string> error{};
  // A failed creation left the wallet made (its keys stored, its creation
  // journaled; the read model has not shown it yet).
  bool walletKept = false;
  // Whether a failed creation left the wallet made could not be told: it
  // may have.
  bool walletUnknown = false;
};
// A creation that did not succeed (success false) made nothing, unless it
// says that the wallet was kept or may have been.
class WalletCreatedEvent final : public CatalogueMessage<WalletCreatedEvent, WalletCreatedKeys> {
 public:
  static constexpr std::string_view kType = "WalletCreated";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("walletName", &Keys::walletName),
                  key::text("rootAddress", &Keys::rootAddress), key::flagOr("success", &Keys::success, true),
                  key::optText("error", &Keys::error), key::flagOr("walletKept", &Keys::walletKept, false),
                  key::flagOr("walletUnknown", &Keys::walletUnknown, false));
  }
};

struct DeleteWalletKeys {
  std::string walletId;
  std::optional<std::string> reason{};
};
// Answered by WalletDeletedEvent with the same walletId.
class DeleteWalletCommand final : public CatalogueMessage<DeleteWalletCommand, DeleteWalletKeys> {
 public:
  static constexpr std::string_view kType = "DeleteWallet";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("walletId", &Keys::walletId), key::optText("reason", &Keys::reason)); }
};

struct WalletDeletedKeys {
  std::string walletId;
  // False when the worker could not see the wallet's row go (the row was
  // still there after the follow-up, or could not be looked up): the wallet
  // may still exist. A map without the key reads true.
  bool success = true;
  std::optional<std::string> error{};
};
class WalletDeletedEvent final : public CatalogueMessage<WalletDeletedEvent, WalletDeletedKeys> {
 public:
  static constexpr std::string_view kType = "WalletDeleted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::flagOr("success", &Keys::success, true),
                  key::optText("error", &Keys::error));
  }
};

struct RenameWalletKeys {
  std::string walletId;
  std::string name;
};
// Answered by WalletRenamedEvent whose requestId is this messageId.
class RenameWalletCommand final : public CatalogueMessage<RenameWalletCommand, RenameWalletKeys> {
 public:
  static constexpr std::string_view kType = "RenameWallet";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("walletId", &Keys::walletId), key::text("name", &Keys::name)); }
};

struct WalletRenamedKeys {
  std::string requestId;
  std::string walletId;
  std::string name;
  bool success = true;
  std::optional<std::string> error{};
};
class WalletRenamedEvent final : public CatalogueMessage<WalletRenamedEvent, WalletRenamedKeys> {
 public:
  static constexpr std::string_view kType = "WalletRenamed";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("walletId", &Keys::walletId),
                  key::text("name", &Keys::name), key::flagOr("success", &Keys::success, true),
                  key::optText("error", &Keys::error));
  }
};

struct GenerateAddressKeys {
  std::string walletId;
  std::optional<std::string> label{};
};
// Answered by AddressGeneratedEvent whose requestId is this messageId.
class GenerateAddressCommand final : public CatalogueMessage<GenerateAddressCommand, GenerateAddressKeys> {
 public:
  static constexpr std::string_view kType = "GenerateAddress";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("walletId", &Keys::walletId), key::optText("label", &Keys::label)); }
};

struct AddressGeneratedKeys {
  std::string requestId;
  std::string walletId;
  bool success = true;
  std::optional<std::string> address{};
  std::optional<std::string> error{};
  std::optional<ErrorCode> errorCode{};
};
class AddressGeneratedEvent final : public CatalogueMessage<AddressGeneratedEvent, AddressGeneratedKeys> {
 public:
  static constexpr std::string_view kType = "AddressGenerated";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("walletId", &Keys::walletId),
                  key::flagOr("success", &Keys::success, true), key::optText("address", &Keys::address),
                  key::optText("error", &Keys::error), key::errorCode("errorCode", &Keys::errorCode));
  }
};

struct ImportWalletKeys {
  std::optional<std::string> walletId{};
  std::string walletName;
  // Secrets: left out of the text form.
  std::optional<crypto::SecretBytes> xpriv{};
  std::optional<crypto::SecretBytes> wif{};
  std::int64_t gapLimit = 20;
  std::optional<std::string> networkType{};
  bool resume = false;
  std::optional<std::vector<std::string>> addresses{};
  std::vector<crypto::SecretBytes> lockKeyWifs{};
  // A new wallet only: made with its keys, no history looked up; its
  // completion says so (WalletImportCompletedKeys::historyDeferred).
  bool deferHistory = false;
};
// Reported by the import events below, all with the import's walletId.
class ImportWalletCommand final : public CatalogueMessage<ImportWalletCommand, ImportWalletKeys> {
 public:
  static constexpr std::string_view kType = "ImportWallet";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::optText("walletId", &Keys::walletId), key::text("walletName", &Keys::walletName),
                  key::optSecret("xpriv", &Keys::xpriv), key::optSecret("wif", &Keys::wif),
                  key::intOr("gapLimit", &Keys::gapLimit, 20), key::optText("networkType", &Keys::networkType),
                  key::flagOr("resume", &Keys::resume, false), key::optTexts("addresses", &Keys::addresses),
                  key::secretsOrEmpty("lockKeyWifs", &Keys::lockKeyWifs),
                  key::flagOr("deferHistory", &Keys::deferHistory, false));
  }
};

struct WalletImportProgressKeys {
  std::string walletId;
  std::string phase;
  std::optional<wallet::ImportStep> step{};
  std::string message;
  double progress = 0;
  std::int64_t addressesFound = 0;
  std::int64_t totalAddresses = 0;
  // How many addresses the import has looked up so far, with history or
  // without.
  std::int64_t addressesLookedUp = 0;
  std::int64_t transactionsProcessed = 0;
  std::int64_t totalTransactions = 0;
};
class WalletImportProgressEvent final : public CatalogueMessage<WalletImportProgressEvent, WalletImportProgressKeys> {
 public:
  static constexpr std::string_view kType = "WalletImportProgress";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("phase", &Keys::phase),
                  key::optEnum("step", &Keys::step), key::text("message", &Keys::message),
                  key::real("progress", &Keys::progress), key::integer("addressesFound", &Keys::addressesFound),
                  key::integer("totalAddresses", &Keys::totalAddresses),
                  key::intOr("addressesLookedUp", &Keys::addressesLookedUp, 0),
                  key::integer("transactionsProcessed", &Keys::transactionsProcessed),
                  key::integer("totalTransactions", &Keys::totalTransactions));
  }
};

struct WalletImportQueuedKeys {
  std::string walletId;
  // The wallet whose import runs ahead of it; none when not named.
  std::optional<std::string> behindWalletId{};
};
// The import waits its turn behind another wallet's import in the worker;
// its first WalletImportProgress says that it started.
class WalletImportQueuedEvent final : public CatalogueMessage<WalletImportQueuedEvent, WalletImportQueuedKeys> {
 public:
  static constexpr std::string_view kType = "WalletImportQueued";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::optText("behindWalletId", &Keys::behindWalletId));
  }
};

struct WalletImportUTXOConfirmedKeys {
  std::string walletId;
  std::string txid;
  std::int64_t vout = 0;
  bool success = false;
  std::optional<std::string> error{};
};
class WalletImportUTXOConfirmedEvent final
    : public CatalogueMessage<WalletImportUTXOConfirmedEvent, WalletImportUTXOConfirmedKeys> {
 public:
  static constexpr std::string_view kType = "WalletImportUTXOConfirmed";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::integer("vout", &Keys::vout), key::flag("success", &Keys::success),
                  key::optText("error", &Keys::error));
  }
};

struct WalletImportTransactionConfirmedKeys {
  std::string walletId;
  std::string txid;
  bool success = false;
  std::optional<std::string> error{};
};
class WalletImportTransactionConfirmedEvent final
    : public CatalogueMessage<WalletImportTransactionConfirmedEvent, WalletImportTransactionConfirmedKeys> {
 public:
  static constexpr std::string_view kType = "WalletImportTransactionConfirmed";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error));
  }
};

struct WalletImportCompletedKeys {
  std::string walletId;
  bool success = false;
  std::optional<std::string> error{};
  std::optional<ErrorCode> errorCode{};
  // The addresses with history (or a payment on its way), and every address
  // the import looked up (a single key's one, the scanned ones up to the
  // gap limit, the listed ones).
  std::int64_t addressCount = 0;
  std::int64_t addressesLookedUp = 0;
  std::int64_t transactionCount = 0;
  std::int64_t transactionsSkipped = 0;
  std::int64_t transactionsFailed = 0;
  // Why the failed transactions were not brought in: the explorer not
  // reached, or what it answered; none when none failed.
  std::optional<wallet::ImportMissCause> missCause{};
  // The wallet was made with its keys and its history not looked up yet
  // (the import deferred it); the counts are all 0.
  bool historyDeferred = false;
  // A failed import left the wallet made (with its keys, in the read model):
  // what failed is its history, which stays owed.
  bool walletKept = false;
  // Whether a failed import left the wallet made could not be read: it may
  // be, and what it owes is not ended for it.
  bool walletUnknown = false;
};
class WalletImportCompletedEvent final
    : public CatalogueMessage<WalletImportCompletedEvent, WalletImportCompletedKeys> {
 public:
  static constexpr std::string_view kType = "WalletImportCompleted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::flag("success", &Keys::success),
                  key::optText("error", &Keys::error), key::errorCode("errorCode", &Keys::errorCode),
                  key::integer("addressCount", &Keys::addressCount),
                  key::intOr("addressesLookedUp", &Keys::addressesLookedUp, 0),
                  key::integer("transactionCount", &Keys::transactionCount),
                  key::intOr("transactionsSkipped", &Keys::transactionsSkipped, 0),
                  key::intOr("transactionsFailed", &Keys::transactionsFailed, 0),
                  key::optEnum("missCause", &Keys::missCause),
                  key::flagOr("historyDeferred", &Keys::historyDeferred, false),
                  key::flagOr("walletKept", &Keys::walletKept, false),
                  key::flagOr("walletUnknown", &Keys::walletUnknown, false));
  }
};

}  // namespace qm::app::worker
