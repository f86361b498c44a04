/*
 * Builds the SPV actor's results and their addressed copies. A validation result freezes its lists
 * and maps as it is constructed, and an addressed copy goes through the same constructor, so it is
 * frozen as well and the original is left untouched.
 */
#include "wallet/chain/spv_messages.h"

#include <utility>

#include "platform/value/freeze.h"

namespace qm::wallet {

std::string ProvenTransaction::toString() const {
  return "ProvenTransaction(" + txid + " at " + std::to_string(blockHeight) + ")";
}

namespace {

SPVValidationFields frozen(SPVValidationFields f) {
  f.spendableUTXOs = frozenMapList(f.spendableUTXOs);
  f.spentUTXOs = frozenMapList(f.spentUTXOs);
  f.unreadableOutputs = frozenMapList(f.unreadableOutputs);
  f.transactionData = frozenPlainMapOrNull(f.transactionData);
  return f;
}

}  // namespace

// Bases are initialised before members, so the correlation id reads the `txid` parameter before it
// is moved into the field.
SPVValidationResult::SPVValidationResult(bool valid, std::string txid, SPVValidationFields fields)
    : ReplyOf(ActorResponseOptions{.correlationId = "spv-validation-" + txid}),
      SPVValidationFields(frozen(std::move(fields))),
      txid(std::move(txid)),
      valid(valid) {}

SPVValidationResultPtr SPVValidationResult::answering(const std::string& counterparty,
                                                      std::optional<std::string> requestId,
                                                      Addressing named) const {
  // Copies only the fields part of this result, which the lines below then change.
  SPVValidationFields f = *this;
  f.counterpartyMarker = counterparty.empty() ? std::nullopt : std::optional<std::string>(counterparty);
  if (requestId) f.requestId = std::move(requestId);
  if (named.invoiceId) f.invoiceId = std::move(named.invoiceId);
  if (named.subjectCarriesProof) f.subjectCarriesProof = *named.subjectCarriesProof;
  if (named.beefHex) f.beefHex = std::move(named.beefHex);
  if (named.memo && !named.memo->empty()) f.memo = std::move(named.memo);
  // Not optional like its neighbours: a caller that leaves it at the default clears the mark on
  // the copy.
  f.awaitingHeader = named.awaitingHeader;
  return std::make_shared<SPVValidationResult>(valid, txid, std::move(f));
}

std::string SPVValidationResult::toString() const {
  std::string text = "SPVValidationResult(" + txid + ", valid: " + (valid ? "true" : "false");
  if (validationError) text += ", error: " + *validationError;
  return text + ")";
}

// The id is copied for the first base before `fields` is moved into the second.
BEEFValidationResult::BEEFValidationResult(BEEFValidationFields fields)
    : ReplyOf(ActorResponseOptions{.correlationId = fields.validationId}), BEEFValidationFields(std::move(fields)) {}

TransactionConfirmationsRevertedMessage::TransactionConfirmationsRevertedMessage(std::vector<std::string> txids)
    : txids(std::move(txids)), at(runtime::actorNow()) {}

}  // namespace qm::wallet
