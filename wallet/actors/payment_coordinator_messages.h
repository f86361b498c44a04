#pragma once

// The payment coordinator's messages: the request to pay an invoice, the
// request to unlock a time-locked coin, and the one reply both get.
//
// A `PayInvoiceMessage` names the paying wallet and what to pay: explicit
// output specifications when it has any, otherwise the P2PKH addresses and
// the amount split evenly over them. It is answered to its sender with
// exactly one `BEEFPaymentResponse`: on success the signed transaction with
// its ancestry as a BEEF package (the payer never broadcasts it; the payee
// does), on failure the error text and, where one applies, its code.
// Messages are immutable once built; they own copies of their lists.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/core/olvane_error.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/payment_privacy.h"

namespace qm::wallet {

struct PayInvoiceMessageFields {
  std::string walletId = {};
  // Names the payment in logs, replies and change labels.
  std::string invoiceId = {};
  // P2PKH payee addresses; used only when outputSpecs is absent or empty.
  std::vector<std::string> addresses = {};
  // Paid to addresses, split evenly; ignored when outputSpecs has any entry.
  BigInt amount = {};
  // Explicit outputs; when present and non-empty they replace addresses and
  // amount.
  std::optional<std::vector<OutputSpecPtr>> outputSpecs = std::nullopt;
  std::optional<std::string> counterpartyMarker = std::nullopt;
  std::optional<std::string> memo = std::nullopt;
  // Sending-privacy options that steer coin selection and change splitting.
  std::optional<PaymentPrivacy> privacy = std::nullopt;
};

class PayInvoiceMessage final : public runtime::MessageOf<PayInvoiceMessage>, public PayInvoiceMessageFields {
 public:
  explicit PayInvoiceMessage(PayInvoiceMessageFields fields = {}) : PayInvoiceMessageFields(std::move(fields)) {}

  // Whether non-empty output specifications replace the addresses.
  bool usesOutputSpecs() const { return outputSpecs.has_value() && !outputSpecs->empty(); }
  // The sum of the output specifications' amounts when there are any,
  // otherwise amount.
  BigInt effectiveAmount() const;
  // "PayInvoiceMessage(walletId: <id>, invoiceId: <id>, amount: <effective>)".
  std::string toString() const;
};

struct UnlockHodlockerMessageFields {
  std::string walletId = {};
  // "<txid>:<vout>" of the time-locked coin.
  std::string utxoKey = {};
  // Names the unlock in logs and is the reply's invoiceId.
  std::string requestId = {};
};

// Asks the payment coordinator to spend a time-locked coin back to the
// wallet; answered with a `BEEFPaymentResponse` whose invoiceId is the
// request id.
class UnlockHodlockerMessage final : public runtime::MessageOf<UnlockHodlockerMessage>,
                                     public UnlockHodlockerMessageFields {
 public:
  explicit UnlockHodlockerMessage(UnlockHodlockerMessageFields fields = {})
      : UnlockHodlockerMessageFields(std::move(fields)) {}
  std::string toString() const;
};

struct BEEFPaymentResponseFields {
  std::string invoiceId = {};
  Bytes beef = {};         // empty on failure
  std::string txid = {};   // empty on failure
  BigInt amount = {};      // the request's effective amount; 0 on failure
  // All outputs minus the payment outputs; 0 on failure and without change.
  BigInt changeAmount = {};
  std::int64_t ancestorCount = 0;
  bool success = false;
  std::optional<std::string> error = std::nullopt;
  std::optional<OlvaneErrorCode> errorCode = std::nullopt;
};

// Correlation id "beef-payment-response-" + the invoice id; metadata
// {"invoiceId", "success", "txid", "ancestorCount"} in that order.
class BEEFPaymentResponse final : public runtime::ReplyOf<BEEFPaymentResponse, ActorResponse>,
                                  public BEEFPaymentResponseFields {
 public:
  explicit BEEFPaymentResponse(BEEFPaymentResponseFields fields);

  // The failed form: empty package and txid, amounts 0.
  static std::shared_ptr<const BEEFPaymentResponse> failure(std::string invoiceId, std::string error,
                                                            std::optional<OlvaneErrorCode> code = std::nullopt);
  // "BEEFPaymentResponse(<invoiceId>, success: <bool>, txid: <txid>)" with
  // ", error: <error>" on failure; never the package bytes.
  std::string toString() const override;
};

}  // namespace qm::wallet
