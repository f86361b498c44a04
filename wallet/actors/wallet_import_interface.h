#pragma once

// How the coordinator drives a wallet import: the three ways to start one
// (from an extended private key, from a WIF key, or resuming an import from
// the addresses it found before) and what the import reports while it runs,
// one notification class per kind of news, each naming the wallet it is
// about. The import publishes its notifications on one broadcast stream; the
// coordinator listens to those of the wallets it is importing and turns them
// into its own import events and the one `ImportCompleteEvent` of the
// request.
//
// Key material travels only in crypto::SecretBytes, which wipes itself and
// has no text form; a notification carries none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/secret.h"
#include "runtime/message_family.h"
#include "wallet/chain/import_miss_cause.h"
#include "wallet/core/olvane_error.h"
#include "wallet/model/import_step.h"

namespace qm::wallet {

// Starts an import from an extended private key, scanning each address
// chain until `addressGapLimit` unused addresses in a row.
struct XprivImport {
  std::string walletId = {};
  std::optional<std::string> walletName = std::nullopt;
  crypto::SecretBytes xpriv = {};
  std::string networkType = {};
  std::int64_t addressGapLimit = 20;
  std::vector<crypto::SecretBytes> lockKeyWifs = {};  // keys of time-locked coins to take along
  // Make the wallet with its key and lock keys, and look no history up: a
  // resumed import of it looks the history up later.
  bool deferHistory = false;
};

// Starts an import of the one address of a WIF key.
struct WifImport {
  std::string walletId = {};
  std::optional<std::string> walletName = std::nullopt;
  crypto::SecretBytes wif = {};
  std::string networkType = {};
  bool deferHistory = false;  // as XprivImport's
};

// Resumes an import of a wallet whose keys are already stored.
struct ResumedImport {
  std::string walletId = {};
  std::optional<std::string> walletName = std::nullopt;
  std::string networkType = {};
  std::int64_t addressGapLimit = 20;
  std::optional<std::vector<std::string>> addresses = std::nullopt;  // the addresses found before, if known
};

// The base of every import notification. Each one is stamped with the
// loop's local time when it is made; it is never stored or serialised.
class WalletImportNotification : public runtime::Message {
 public:
  WalletImportNotification() : timestamp_(runtime::actorNow()) {}
  // The wallet the notification is about.
  virtual const std::string& notifiedWalletId() const = 0;
  // The local time at which the notification was made.
  const DateTime& timestamp() const { return timestamp_; }
  // "<class>(walletId: <id>, timestamp: <ISO-8601 time>)"; no other field,
  // so no text form of a notification can carry more than it names.
  std::string toString() const;

 private:
  DateTime timestamp_;
};
using WalletImportNotificationPtr = std::shared_ptr<const WalletImportNotification>;

struct WalletImportQueuedEventFields {
  std::string walletId = {};
  // The wallet whose import runs now, ahead of this one.
  std::string behindWalletId = {};
};
// The import waits its turn behind the import that runs now; it starts (its
// first progress) once the imports ahead of it have ended.
class WalletImportQueuedEvent final : public runtime::MessageOf<WalletImportQueuedEvent, WalletImportNotification>,
                                      public WalletImportQueuedEventFields {
 public:
  explicit WalletImportQueuedEvent(WalletImportQueuedEventFields fields)
      : WalletImportQueuedEventFields(std::move(fields)) {}
  const std::string& notifiedWalletId() const override { return walletId; }
};

struct WalletImportStartedEventFields {
  std::string walletId = {};
};
// The wallet of the import exists (created, or opened for a resumed import).
class WalletImportStartedEvent final : public runtime::MessageOf<WalletImportStartedEvent, WalletImportNotification>,
                                       public WalletImportStartedEventFields {
 public:
  explicit WalletImportStartedEvent(WalletImportStartedEventFields fields)
      : WalletImportStartedEventFields(std::move(fields)) {}
  const std::string& notifiedWalletId() const override { return walletId; }
};

struct WalletImportProgressEventFields {
  std::string walletId = {};
  std::string phase = {};
  ImportStep step = ImportStep::opening;
  std::string message = {};
  double progress = 0.0;  // 0 to 1
  std::int64_t addressesFound = 0;
  std::int64_t totalAddresses = 0;
  // How many addresses the import has looked up so far, with history or
  // without.
  std::int64_t addressesLookedUp = 0;
  std::int64_t transactionsProcessed = 0;
  std::int64_t totalTransactions = 0;
};
class WalletImportProgressEvent final : public runtime::MessageOf<WalletImportProgressEvent, WalletImportNotification>,
                                        public WalletImportProgressEventFields {
 public:
  explicit WalletImportProgressEvent(WalletImportProgressEventFields fields)
      : WalletImportProgressEventFields(std::move(fields)) {}
  const std::string& notifiedWalletId() const override { return walletId; }
};

struct WalletImportTransactionConfirmedEventFields {
  std::string walletId = {};
  std::string txid = {};
  bool success = true;
};
class WalletImportTransactionConfirmedEvent final
    : public runtime::MessageOf<WalletImportTransactionConfirmedEvent, WalletImportNotification>,
      public WalletImportTransactionConfirmedEventFields {
 public:
  explicit WalletImportTransactionConfirmedEvent(WalletImportTransactionConfirmedEventFields fields)
      : WalletImportTransactionConfirmedEventFields(std::move(fields)) {}
  const std::string& notifiedWalletId() const override { return walletId; }
};

struct WalletImportUTXOConfirmedEventFields {
  std::string walletId = {};
  std::string txid = {};
  std::int64_t vout = 0;
  bool success = true;
};
class WalletImportUTXOConfirmedEvent final
    : public runtime::MessageOf<WalletImportUTXOConfirmedEvent, WalletImportNotification>,
      public WalletImportUTXOConfirmedEventFields {
 public:
  explicit WalletImportUTXOConfirmedEvent(WalletImportUTXOConfirmedEventFields fields)
      : WalletImportUTXOConfirmedEventFields(std::move(fields)) {}
  const std::string& notifiedWalletId() const override { return walletId; }
};

struct WalletImportFailedEventFields {
  std::string walletId = {};
  std::string error = {};
  std::optional<OlvaneErrorCode> errorCode = std::nullopt;
};
class WalletImportFailedEvent final : public runtime::MessageOf<WalletImportFailedEvent, WalletImportNotification>,
                                      public WalletImportFailedEventFields {
 public:
  explicit WalletImportFailedEvent(WalletImportFailedEventFields fields)
      : WalletImportFailedEventFields(std::move(fields)) {}
  const std::string& notifiedWalletId() const override { return walletId; }
};

struct WalletImportCompletedEventFields {
  std::string walletId = {};
  // The addresses with history (or a payment on its way), and every address
  // the import looked up (a single key's one, the scanned ones up to the
  // gap limit, the listed ones).
  std::int64_t addressCount = 0;
  std::int64_t addressesLookedUp = 0;
  std::int64_t transactionCount = 0;
  std::int64_t transactionsSkipped = 0;
  std::int64_t transactionsFailed = 0;
  // Why the failed ones were not brought in (the cause all of them share,
  // commonMissCause); none when none failed.
  std::optional<ImportMissCause> missCause = std::nullopt;
  // The BEEF package (hex) of each payment to the wallet that the import
  // found still unmined, in the order found.
  std::vector<std::string> unminedPaymentBeefs = {};
  // The import made the wallet and looked no history up (it was asked to
  // defer it): every count is 0, and the history is still to be imported.
  bool historyDeferred = false;
};
class WalletImportCompletedEvent final : public runtime::MessageOf<WalletImportCompletedEvent, WalletImportNotification>,
                                         public WalletImportCompletedEventFields {
 public:
  explicit WalletImportCompletedEvent(WalletImportCompletedEventFields fields)
      : WalletImportCompletedEventFields(std::move(fields)) {}
  const std::string& notifiedWalletId() const override { return walletId; }
};

}  // namespace qm::wallet
