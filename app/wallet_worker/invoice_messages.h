#pragma once

// The wallet worker's invoice, payment and package messages. Invoice and
// payment amounts the wallet library keeps as big integers cross as decimal
// text of whole satoshis; packages as base64 ("beefBytesBase64") or hex
// ("beefHex"). Which message answers which, and by which key, is beside
// each class.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wallet_worker/catalogue_key_rules.h"
#include "app/wallet_worker/catalogue_message.h"

namespace qm::app::worker {

struct PayInvoiceCommandKeys {
  std::string walletId = {};
  std::string invoiceId = {};
  std::vector<std::string> addresses = {};
  BigInt amount = {};
  std::optional<std::string> changeAddress = {};
  std::optional<std::vector<ValueMap>> outputSpecs = {};
  std::optional<std::string> counterpartyMarker = {};
  std::optional<std::string> memo = {};
  std::optional<ValueMap> privacy = {};
};
// Pays an invoice's addresses, or an explicit list of outputs, from a wallet (the empty
// wallet id: the active or first wallet); answered by BEEFCreatedEvent, matched by "invoiceId" only.
class PayInvoiceCommand final : public CatalogueMessage<PayInvoiceCommand, PayInvoiceCommandKeys> {
 public:
  static constexpr std::string_view kType = "PayInvoice";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("invoiceId", &Keys::invoiceId),
                  key::texts("addresses", &Keys::addresses), key::wholeNumberText("amount", &Keys::amount),
                  key::optText("changeAddress", &Keys::changeAddress),
                  key::optMapsWhenSet("outputSpecs", &Keys::outputSpecs),
                  key::optText("counterpartyMarker", &Keys::counterpartyMarker),
                  key::optTextWhenSet("memo", &Keys::memo), key::optMapWhenSet("privacy", &Keys::privacy));
  }

  // A copy with "privacy" replaced and every other key and the messageId kept;
  // the copy's time is now.
  std::shared_ptr<const PayInvoiceCommand> withPrivacy(std::optional<ValueMap> privacy) const;
};

struct BEEFCreatedEventKeys {
  std::string invoiceId = {};
  std::string beefBytesBase64 = {};
  std::string txid = {};
  BigInt amountPaid = {};
  BigInt changeAmount = {};
  std::int64_t ancestorCount = 0;
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<ErrorCode> errorCode = {};
  std::optional<std::string> witnessTxid = {};
  std::optional<std::string> witnessBeefBytesBase64 = {};
};
// The built and signed payment, or its failure (empty package and txid, change "0");
// answers PayInvoiceCommand by "invoiceId".
class BEEFCreatedEvent final : public CatalogueMessage<BEEFCreatedEvent, BEEFCreatedEventKeys> {
 public:
  static constexpr std::string_view kType = "BEEFCreated";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("invoiceId", &Keys::invoiceId), key::text("beefBytesBase64", &Keys::beefBytesBase64),
                  key::text("txid", &Keys::txid), key::wholeNumberText("amountPaid", &Keys::amountPaid),
                  key::wholeNumberText("changeAmount", &Keys::changeAmount),
                  key::integer("ancestorCount", &Keys::ancestorCount), key::flag("success", &Keys::success),
                  key::optText("error", &Keys::error), key::errorCode("errorCode", &Keys::errorCode),
                  key::optTextWhenSet("witnessTxid", &Keys::witnessTxid),
                  key::optTextWhenSet("witnessBeefBytesBase64", &Keys::witnessBeefBytesBase64));
  }
};

struct CreateInvoiceCommandKeys {
  std::string walletId = "";
  BigInt amount = {};
  std::optional<std::string> description = {};
  std::optional<std::int64_t> expiresInSeconds = {};
  std::int64_t numberOfAddresses = 1;
};
// Asks for a new invoice; answered by InvoiceCreatedEvent carrying this command's
// messageId as its own.
class CreateInvoiceCommand final : public CatalogueMessage<CreateInvoiceCommand, CreateInvoiceCommandKeys> {
 public:
  static constexpr std::string_view kType = "CreateInvoice";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::textOr("walletId", &Keys::walletId, ""), key::wholeNumberText("amount", &Keys::amount),
                  key::optText("description", &Keys::description),
                  key::optInt("expiresInSeconds", &Keys::expiresInSeconds),
                  key::intOr("numberOfAddresses", &Keys::numberOfAddresses, 1));
  }
};

struct InvoiceCreatedEventKeys {
  std::string walletId = {};
  std::string invoiceId = {};
  std::vector<std::string> addresses = {};
  BigInt amount = {};
  std::string expiresAt = {};
  std::optional<std::string> description = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<ErrorCode> errorCode = {};
};
// The new invoice, or its failure; built with the answered command's messageId.
class InvoiceCreatedEvent final : public CatalogueMessage<InvoiceCreatedEvent, InvoiceCreatedEventKeys> {
 public:
  static constexpr std::string_view kType = "InvoiceCreated";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("invoiceId", &Keys::invoiceId),
                  key::texts("addresses", &Keys::addresses), key::wholeNumberText("amount", &Keys::amount),
                  key::text("expiresAt", &Keys::expiresAt), key::optText("description", &Keys::description),
                  key::flag("success", &Keys::success), key::optText("error", &Keys::error),
                  key::errorCode("errorCode", &Keys::errorCode));
  }
};

struct ValidateBEEFCommandKeys {
  std::string walletId = {};
  std::string beefBytesBase64 = {};
  std::optional<std::string> invoiceId = {};
  std::optional<std::string> fromCounterparty = {};
  std::vector<TextMap> type42Derivations = {};
  std::optional<std::string> memo = {};
};
// Hands a received package to the worker to validate, credit and broadcast; answered
// by BEEFValidationResultEvent (by "txid", else "walletId"), then PaymentAcceptedEvent.
class ValidateBEEFCommand final : public CatalogueMessage<ValidateBEEFCommand, ValidateBEEFCommandKeys> {
 public:
  static constexpr std::string_view kType = "ValidateBEEF";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(
        key::text("walletId", &Keys::walletId), key::text("beefBytesBase64", &Keys::beefBytesBase64),
        key::optText("invoiceId", &Keys::invoiceId), key::optText("fromCounterparty", &Keys::fromCounterparty),
        key::stringMaps("type42Derivations", &Keys::type42Derivations), key::optTextWhenSet("memo", &Keys::memo));
  }
};

struct BEEFValidationResultEventKeys {
  std::string invoiceId = {};
  std::optional<std::string> walletId = {};
  bool valid = false;
  std::optional<std::string> txid = {};
  std::optional<std::string> error = {};
  std::optional<ErrorCode> errorCode = {};
  bool broadcasted = false;
  std::optional<std::string> networkStatus = {};
  std::optional<std::string> broadcastError = {};
  bool awaitingHeader = false;
  std::optional<std::int64_t> creditedSats = {};
};
// The verdict on a received package; "awaitingHeader" marks a valid package whose
// proof waits for a header, not a failure.
class BEEFValidationResultEvent final
    : public CatalogueMessage<BEEFValidationResultEvent, BEEFValidationResultEventKeys> {
 public:
  static constexpr std::string_view kType = "BEEFValidationResult";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(
        key::text("invoiceId", &Keys::invoiceId), key::optText("walletId", &Keys::walletId),
        key::flag("valid", &Keys::valid), key::optText("txid", &Keys::txid), key::optText("error", &Keys::error),
        key::errorCode("errorCode", &Keys::errorCode), key::flagOr("broadcasted", &Keys::broadcasted, false),
        key::optText("networkStatus", &Keys::networkStatus), key::optText("broadcastError", &Keys::broadcastError),
        key::flagOr("awaitingHeader", &Keys::awaitingHeader, false),
        key::optIntWhenSet("creditedSats", &Keys::creditedSats));
  }

  // "creditedSats" from the wallet library's credited outputs (maps with
  // "txid" and "satoshis"): none for none or an empty list; otherwise the sum
  // of the integer "satoshis" of every entry whose "txid" is absent or equals
  // `txid` (every entry when `txid` is none); a "satoshis" of another kind adds
  // nothing.
  static std::optional<std::int64_t> creditedOf(const ValueList* credited, const std::optional<std::string>& txid);
};

struct PaymentAcceptedEventKeys {
  std::string walletId = {};
  std::optional<std::string> invoiceId = {};
  std::string txid = {};
  std::string networkStatus = {};
};
// The network accepted the broadcast of a payment this wallet received.
class PaymentAcceptedEvent final : public CatalogueMessage<PaymentAcceptedEvent, PaymentAcceptedEventKeys> {
 public:
  static constexpr std::string_view kType = "PaymentAccepted";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::optText("invoiceId", &Keys::invoiceId),
                  key::text("txid", &Keys::txid), key::text("networkStatus", &Keys::networkStatus));
  }
};

struct SettleBEEFCommandKeys {
  std::string walletId = {};
  std::string beefHex = {};
  std::string txid = {};
};
// Submits the transactions of a package for a wallet; answered by BEEFSettledEvent
// with the same "txid".
class SettleBEEFCommand final : public CatalogueMessage<SettleBEEFCommand, SettleBEEFCommandKeys> {
 public:
  static constexpr std::string_view kType = "SettleBEEF";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("beefHex", &Keys::beefHex),
                  key::text("txid", &Keys::txid));
  }
};

struct BEEFSettledEventKeys {
  std::string walletId = {};
  std::string txid = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::int64_t submittedCount = 0;
  std::int64_t skippedCount = 0;
  std::int64_t failedCount = 0;
  std::vector<std::string> failedTxids = {};
  std::vector<std::string> failureErrors = {};
};
// What became of each transaction of a settled package.
class BEEFSettledEvent final : public CatalogueMessage<BEEFSettledEvent, BEEFSettledEventKeys> {
 public:
  static constexpr std::string_view kType = "BEEFSettled";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(
        key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid), key::flag("success", &Keys::success),
        key::optText("error", &Keys::error), key::intOr("submittedCount", &Keys::submittedCount, 0),
        key::intOr("skippedCount", &Keys::skippedCount, 0), key::intOr("failedCount", &Keys::failedCount, 0),
        key::textsOrEmpty("failedTxids", &Keys::failedTxids), key::textsOrEmpty("failureErrors", &Keys::failureErrors));
  }
};

struct SendTransactionCommandKeys {
  std::string walletId = {};
  std::string recipientAddress = {};
  BigInt amountSatoshis = {};
  std::optional<std::string> memo = {};
};
// Sending to one address; the worker refuses it with a WalletErrorEvent and pays
// nothing.
class SendTransactionCommand final : public CatalogueMessage<SendTransactionCommand, SendTransactionCommandKeys> {
 public:
  static constexpr std::string_view kType = "SendTransaction";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("walletId", &Keys::walletId), key::text("recipientAddress", &Keys::recipientAddress),
                  key::wholeNumberText("amountSatoshis", &Keys::amountSatoshis), key::optText("memo", &Keys::memo));
  }
};

struct TransactionBeefQueryKeys {
  std::string walletId = {};
  std::string txid = {};
};
// Asks for one wallet transaction as a package; answered by TransactionBeefEvent
// whose "requestId" is this query's messageId.
class TransactionBeefQuery final : public CatalogueMessage<TransactionBeefQuery, TransactionBeefQueryKeys> {
 public:
  static constexpr std::string_view kType = "TransactionBeef";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() { return keysOf(key::text("walletId", &Keys::walletId), key::text("txid", &Keys::txid)); }
};

struct TransactionBeefEventKeys {
  std::string requestId = {};
  std::string txid = {};
  bool success = false;
  std::optional<std::string> beefHex = {};
  std::optional<std::string> error = {};
};
// A wallet transaction's package in hex (lower case), or why there is none.
class TransactionBeefEvent final : public CatalogueMessage<TransactionBeefEvent, TransactionBeefEventKeys> {
 public:
  static constexpr std::string_view kType = "TransactionBeefReady";
  using CatalogueMessage::CatalogueMessage;
  static auto keyTable() {
    return keysOf(key::text("requestId", &Keys::requestId), key::text("txid", &Keys::txid),
                  key::flag("success", &Keys::success), key::optText("beefHex", &Keys::beefHex),
                  key::optText("error", &Keys::error));
  }
};
}  // namespace qm::app::worker
