#pragma once

// The row forms of a wallet backup that belong to the backup itself: four
// wallet-database collections (`WalletRows`), three identity-database
// collections (`PaymentRows`), and the keychain names of an imported phrase
// (`ImportedMnemonicKeys`). Every other collection travels in its record's
// own JSON or backup form.
//
// Writers give maps whose key order is the file's. Readers build new rows
// (row id left for the database to assign); a required key that is missing or
// of another kind fails with TypeError, a time that does not parse with
// FormatError. Times are ISO-8601 texts: the wallet rows' as the database
// holds them, the payment rows' always in UTC.

#include <optional>
#include <string>
#include <string_view>

#include "app/models/offline_payment_send.h"
#include "app/models/payment_anchor.h"
#include "app/models/viru_duz_send.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/storage/ancestor_transaction_entity.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/payment_channel_entity.h"
#include "wallet/storage/pending_receive_entity.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::app {

class WalletRows {
 public:
  // "txid", "rawHex", "createdAt".
  static Value ancestorToJson(const wallet::AncestorTransactionEntity& row);
  // "walletId", "txid", "beefHex", "fromCounterparty", "memo" (only with a
  // memo), "invoiceId", "waiting", "neededHeight", "createdAt", "updatedAt",
  // "resolvedAt", "resolution".
  static Value pendingReceiveToJson(const wallet::PendingReceiveEntity& row);
  // "walletId", "txid", "state", "createdAt", "updatedAt", "invoiceId",
  // "purpose", "recipientAddresses", "amount", "fee", "heldInputsJson",
  // "lastNetworkStatus", "lastNetworkStatusSource", "lastCheckedAt",
  // "resolvedAt", "resolutionReason", "inferred", "competingTxids".
  static Value deferredToJson(const wallet::DeferredPaymentEntity& row);
  // "channelId", "walletId": which wallet a channel belongs to; the
  // channel's state travels in its journal.
  static Value channelToJson(const wallet::PaymentChannelEntity& row);

  // All three keys required.
  static wallet::AncestorTransactionEntity ancestorFromJson(const Value& json);
  // "memo", "invoiceId", "resolvedAt" and "resolution" may be absent or
  // null; the rest are required.
  static wallet::PendingReceiveEntity pendingReceiveFromJson(const Value& json);
  // "invoiceId", "purpose", "lastNetworkStatus", "lastNetworkStatusSource",
  // "resolutionReason", "lastCheckedAt" and "resolvedAt" may be absent or
  // null; "inferred" reads false and "competingTxids" empty when absent.
  static wallet::DeferredPaymentEntity deferredFromJson(const Value& json);

 private:
  // An optional time: absent or null give none, a text is parsed.
  static std::optional<DateTime> date(const Value& json, std::string_view key);
};

class PaymentRows {
 public:
  static Value viruDuzSendToJson(const ViruDuzSend& row);
  // The offline send's own backup form, with its "reclaimUnsettled" mark,
  // so that a restored unsettled reclaim is still settled by its next check.
  static Value offlineSendToJson(const OfflinePaymentSend& row);
  static Value anchorToJson(const PaymentAnchor& row);

  // Every key not marked optional is required; "amountSats" a whole number;
  // "outputIndexed" reads false when absent.
  static ViruDuzSend viruDuzSendFromJson(const Value& json);
  static OfflinePaymentSend offlineSendFromJson(const Value& json);
  // The texts, "epoch" and "createdAt" required; "isCurrent" reads false
  // when absent, "retiredAt" none.
  static PaymentAnchor anchorFromJson(const Value& json);

 private:
  static std::optional<DateTime> date(const Value& json, std::string_view key);
};

// The keychain entries of a wallet imported from a phrase. They are on the
// one list of a wallet's entries (KeychainStorageImpl::walletKeyNames),
// which removes them with the rest.
class ImportedMnemonicKeys {
 public:
  static constexpr std::string_view kMnemonicPrefix = "quillmoor_import_mnemonic_";
  static constexpr std::string_view kPassphrasePrefix = "quillmoor_import_passphrase_";
  static constexpr std::string_view kPathPrefix = "quillmoor_import_path_";

  static std::string mnemonic(std::string_view walletId);
  static std::string passphrase(std::string_view walletId);
  static std::string path(std::string_view walletId);
};

}  // namespace qm::app
