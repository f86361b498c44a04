/*
 * Works out what a pay request amounts to, builds the one reply type and renders the messages as
 * text. Successful and failed replies go through the same constructor, which derives the
 * correlation id and metadata from the reply's fields, so both forms carry the same id prefix and
 * the same four keys.
 */
#include "wallet/actors/payment_coordinator_messages.h"

#include <utility>

namespace qm::wallet {

namespace payment_coordinator_messages_detail {

ActorResponseOptions beefResponseOptions(const BEEFPaymentResponseFields& f) {
  ValueMapBuilder metadata;
  metadata.set("invoiceId", Value(f.invoiceId));
  metadata.set("success", Value(f.success));
  metadata.set("txid", Value(f.txid));
  metadata.set("ancestorCount", Value(f.ancestorCount));
  return ActorResponseOptions{.correlationId = "beef-payment-response-" + f.invoiceId,
                              .metadata = std::move(metadata).build()};
}

}  // namespace payment_coordinator_messages_detail

BigInt PayInvoiceMessage::effectiveAmount() const {
  if (!usesOutputSpecs()) return amount;
  BigInt sum;
  for (const OutputSpecPtr& spec : *outputSpecs) {
    // A null entry adds nothing to the sum; a list holding nulls alone gives 0, not a fallback to
    // amount.
    if (spec) sum = sum + spec->amount();
  }
  return sum;
}

std::string PayInvoiceMessage::toString() const {
  return "PayInvoiceMessage(walletId: " + walletId + ", invoiceId: " + invoiceId +
         ", amount: " + effectiveAmount().toString() + ")";
}

std::string UnlockHodlockerMessage::toString() const {
  return "UnlockHodlockerMessage(walletId: " + walletId + ", utxoKey: " + utxoKey + ", requestId: " + requestId + ")";
}

// The ReplyOf base is initialised first and reads fields while they are still intact; the move
// into the second base must come after it, or the id and metadata would be built from emptied
// strings.
BEEFPaymentResponse::BEEFPaymentResponse(BEEFPaymentResponseFields fields)
    : ReplyOf(payment_coordinator_messages_detail::beefResponseOptions(fields)),
      BEEFPaymentResponseFields(std::move(fields)) {}

std::shared_ptr<const BEEFPaymentResponse> BEEFPaymentResponse::failure(std::string invoiceId, std::string error,
                                                                        std::optional<OlvaneErrorCode> code) {
  return std::make_shared<const BEEFPaymentResponse>(BEEFPaymentResponseFields{
      .invoiceId = std::move(invoiceId), .success = false, .error = std::move(error), .errorCode = code});
}

std::string BEEFPaymentResponse::toString() const {
  std::string text = "BEEFPaymentResponse(" + invoiceId + ", success: " + (success ? "true" : "false") +
                     ", txid: " + txid;
  if (!success && error) text += ", error: " + *error;
  return text + ")";
}

}  // namespace qm::wallet
