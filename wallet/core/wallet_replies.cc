/*
 * Turns plain field structs into wallet replies. Each constructor derives envelope options from
 * the struct, hands them to ReplyOf, then moves the struct into the reply's second base. Those
 * options carry either a fixed correlation id or a finished metadata map, never both; several
 * replies of the first kind rebuild their metadata from the fields in metadataMap. Every class
 * lists ReplyOf as its first base, and C++ initializes bases in that order, so the options are
 * read while the fields are still intact. Swapping the bases in a class declaration would build
 * ids and metadata from moved-from strings.
 */
#include "wallet/core/wallet_replies.h"

#include <utility>

namespace qm::wallet {

namespace {

// Spelled out by hand because std::to_string(true) would give "1", while the text forms print true
// or false.
std::string flag(bool value) { return value ? "true" : "false"; }

// Sets the id alone; the other options keep their defaults, so a reply built this way gets no
// metadata at construction.
ActorResponseOptions correlatedBy(std::string correlationId) {
  return ActorResponseOptions{.correlationId = std::move(correlationId)};
}

// Takes the builder by value and consumes it, so callers must move theirs in. The correlation id
// stays unset, which leaves the envelope's own id in force.
ActorResponseOptions given(ValueMapBuilder metadata) {
  return ActorResponseOptions{.metadata = std::move(metadata).build()};
}

// Starts every metadata map built in this file, which is what puts "walletId" first. Callers chain
// further keys in the order the header lists them.
ValueMapBuilder walletAnd(const std::string& walletId) {
  ValueMapBuilder b;
  b.set("walletId", Value(walletId));
  return b;
}

// The chained set calls work on the temporary from walletAnd, which lives until the end of the
// full expression, so moving the builder out of the chain into given is valid. The constructors
// and metadataMap methods below rely on the same lifetime.
ActorResponseOptions walletAndSuccess(const std::string& walletId, bool success) {
  return given(std::move(walletAnd(walletId).set("success", Value(success))));
}

}  // namespace

// Tests whether an error is present, not whether it has text: nullopt gives "", "no key" gives ",
// error: no key", and an empty string still gives ", error: ".
std::string errorPart(const std::optional<std::string>& error) { return error ? ", error: " + *error : ""; }

// The id depends on the wallet id alone, so success and failure replies for wallet w1 both carry
// "wallet-created-response-w1".
WalletCreatedResponse::WalletCreatedResponse(WalletCreatedReplyFields fields)
    : ReplyOf(correlatedBy("wallet-created-response-" + fields.walletId)), WalletCreatedReplyFields(std::move(fields)) {}

WalletDeletedResponse::WalletDeletedResponse(WalletDeletedReplyFields fields)
    : ReplyOf(walletAndSuccess(fields.walletId, fields.success)), WalletDeletedReplyFields(std::move(fields)) {}

namespace {

ActorResponseOptions addressGeneratedMetadata(const AddressGeneratedReplyFields& f, const ValueMap& extra) {
  ValueMapBuilder b = walletAnd(f.walletId);
  b.set("address", Value(f.address)).set("derivationIndex", Value(f.derivationIndex)).set("success", Value(f.success));
  // An absent key is left out entirely, so readers must test for the entry. LockKeyAddedResponse
  // does the opposite and always writes its optional address.
  if (f.publicKeyHex) b.set("publicKeyHex", Value(*f.publicKeyHex));
  // Runs last to keep the documented key order. An entry in extra that reuses a name from above,
  // such as "success", reaches set a second time, so the result then depends on how
  // ValueMapBuilder treats repeated keys.
  for (const auto& [key, value] : extra) b.set(key, value);
  return given(std::move(b));
}

}  // namespace

AddressGeneratedResponse::AddressGeneratedResponse(AddressGeneratedReplyFields fields, const ValueMap& extra)
    : ReplyOf(addressGeneratedMetadata(fields, extra)), AddressGeneratedReplyFields(std::move(fields)) {}

TransactionRecordedResponse::TransactionRecordedResponse(TransactionRecordedReplyFields fields)
    : ReplyOf(correlatedBy("transaction-recorded-response-" + fields.txid)),
      TransactionRecordedReplyFields(std::move(fields)) {}

ValueMap TransactionRecordedResponse::metadataMap() const {
  return std::move(walletAnd(walletId).set("txid", Value(txid))).build();
}

UTXOReservedResponse::UTXOReservedResponse(UTXOReservedReplyFields fields)
    : ReplyOf(correlatedBy("utxo-reserved-response-" + fields.utxoKey)), UTXOReservedReplyFields(std::move(fields)) {}

ValueMap UTXOReservedResponse::metadataMap() const {
  return std::move(walletAnd(walletId).set("utxoKey", Value(utxoKey)).set("reservedByTxId", Value(reservedByTxId)))
      .build();
}

std::string UTXOReservedResponse::toString() const {
  return "UTXOReservedResponse(" + walletId + ", " + utxoKey + ", success: " + flag(success) + errorPart(error) + ")";
}

// The output index is part of the id because one transaction can pay the wallet several times:
// outputs 0 and 1 of transaction ab give "utxo-received-response-ab:0" and
// "utxo-received-response-ab:1".
UTXOReceivedResponse::UTXOReceivedResponse(UTXOReceivedReplyFields fields)
    : ReplyOf(correlatedBy("utxo-received-response-" + fields.txid + ":" + std::to_string(fields.vout))),
      UTXOReceivedReplyFields(std::move(fields)) {}

ValueMap UTXOReceivedResponse::metadataMap() const {
  return std::move(walletAnd(walletId).set("txid", Value(txid)).set("vout", Value(vout))).build();
}

// The reservation id has no field, so after construction it can be read only from the metadata.
// The released keys are the reverse: a field, but not in the metadata.
UTXOsReleasedResponse::UTXOsReleasedResponse(UTXOsReleasedReplyFields fields, std::string reservationId)
    : ReplyOf(given(std::move(
          walletAnd(fields.walletId).set("reservationId", Value(std::move(reservationId))).set("success", Value(fields.success))))),
      UTXOsReleasedReplyFields(std::move(fields)) {}

TransactionAncestorsRecordedResponse::TransactionAncestorsRecordedResponse(TransactionAncestorsRecordedReplyFields fields)
    : ReplyOf(given(std::move(walletAnd(fields.walletId).set("txid", Value(fields.txid)).set("success", Value(fields.success))))),
      TransactionAncestorsRecordedReplyFields(std::move(fields)) {}

WatchAddressAddedResponse::WatchAddressAddedResponse(WatchAddressAddedReplyFields fields, std::string address)
    : ReplyOf(given(std::move(
          walletAnd(fields.walletId).set("address", Value(std::move(address))).set("success", Value(fields.success))))),
      WatchAddressAddedReplyFields(std::move(fields)) {}

DeferredSpendCancelledResponse::DeferredSpendCancelledResponse(DeferredSpendCancelledReplyFields fields)
    : ReplyOf(given(std::move(walletAnd(fields.walletId).set("txid", Value(fields.txid)).set("success", Value(fields.success))))),
      DeferredSpendCancelledReplyFields(std::move(fields)) {}

std::string DeferredSpendCancelledResponse::toString() const {
  return "DeferredSpendCancelledResponse(" + walletId + ", " + txid + ", success: " + flag(success) + errorPart(error) +
         ")";
}

DeferredSpendReclaimedResponse::DeferredSpendReclaimedResponse(DeferredSpendReclaimedReplyFields fields)
    : ReplyOf(given(std::move(walletAnd(fields.walletId)
                                  .set("txid", Value(fields.txid))
                                  .set("reclaimTxid", Value(fields.reclaimTxid))
                                  .set("success", Value(fields.success))))),
      DeferredSpendReclaimedReplyFields(std::move(fields)) {}

// Both ids are always printed, even when empty. With wallet w1, txid t1, no reclaim txid and error
// "no key", the text is "DeferredSpendReclaimedResponse(w1, t1 -> , success: false, error: no
// key)".
std::string DeferredSpendReclaimedResponse::toString() const {
  return "DeferredSpendReclaimedResponse(" + walletId + ", " + txid + " -> " + reclaimTxid + ", success: " +
         flag(success) + errorPart(error) + ")";
}

DeferredSpendCompletedResponse::DeferredSpendCompletedResponse(DeferredSpendCompletedReplyFields fields)
    : ReplyOf(given(std::move(walletAnd(fields.walletId)
                                  .set("txid", Value(fields.txid))
                                  .set("completedTxid", Value(fields.completedTxid))
                                  .set("success", Value(fields.success))))),
      DeferredSpendCompletedReplyFields(std::move(fields)) {}

// No error part here, because this reply's fields hold no error.
std::string DeferredSpendCompletedResponse::toString() const {
  return "DeferredSpendCompletedResponse(" + walletId + ", " + txid + " -> " + completedTxid + ", success: " +
         flag(success) + ")";
}

// Both arms of the conditional must be a Value, so a missing address becomes a default-constructed
// one and the "address" key is present either way.
LockKeyAddedResponse::LockKeyAddedResponse(LockKeyAddedReplyFields fields)
    : ReplyOf(given(std::move(walletAnd(fields.walletId)
                                  .set("address", fields.address ? Value(*fields.address) : Value())
                                  .set("success", Value(fields.success))))),
      LockKeyAddedReplyFields(std::move(fields)) {}

AnchorKeyResponse::AnchorKeyResponse(AnchorKeyReplyFields fields)
    : ReplyOf(walletAndSuccess(fields.walletId, fields.success)), AnchorKeyReplyFields(std::move(fields)) {}

Type42DestinationDerivedResponse::Type42DestinationDerivedResponse(Type42DestinationDerivedReplyFields fields)
    : ReplyOf(walletAndSuccess(fields.walletId, fields.success)),
      Type42DestinationDerivedReplyFields(std::move(fields)) {}

Type42DestinationsRecordedResponse::Type42DestinationsRecordedResponse(Type42DestinationsRecordedReplyFields fields)
    : ReplyOf(walletAndSuccess(fields.walletId, fields.success)),
      Type42DestinationsRecordedReplyFields(std::move(fields)) {}

Type42AddressesRecordedResponse::Type42AddressesRecordedResponse(AddressesRecordedReplyFields fields)
    : ReplyOf(walletAndSuccess(fields.walletId, fields.success)), AddressesRecordedReplyFields(std::move(fields)) {}

// Shares its field struct and metadata shape with Type42AddressesRecordedResponse; only the class
// tells the two replies apart.
DelegatedAddressesRecordedResponse::DelegatedAddressesRecordedResponse(AddressesRecordedReplyFields fields)
    : ReplyOf(walletAndSuccess(fields.walletId, fields.success)), AddressesRecordedReplyFields(std::move(fields)) {}

Type42AddressesResponse::Type42AddressesResponse(Type42AddressesReplyFields fields)
    : ReplyOf(walletAndSuccess(fields.walletId, fields.success)), Type42AddressesReplyFields(std::move(fields)) {}

Brc100KeyOperationResponse::Brc100KeyOperationResponse(Brc100KeyOperationReplyFields fields)
    : ReplyOf(walletAndSuccess(fields.walletId, fields.success)), Brc100KeyOperationReplyFields(std::move(fields)) {}

// Keyed by the original transaction id rather than txid, so replies whose txid differs still match
// when they concern the same original transaction.
MultisigTransactionSignedResponse::MultisigTransactionSignedResponse(MultisigTransactionSignedReplyFields fields)
    : ReplyOf(correlatedBy("multisig-signed-response-" + fields.originalTransactionId)),
      MultisigTransactionSignedReplyFields(std::move(fields)) {}

ValueMap MultisigTransactionSignedResponse::metadataMap() const {
  return std::move(walletAnd(walletId).set("txid", Value(txid)).set("originalTransactionId", Value(originalTransactionId)))
      .build();
}

// With an empty txid the id is just the prefix, so all such replies share it.
TransactionSignedResponse::TransactionSignedResponse(TransactionSignedReplyFields fields)
    : ReplyOf(correlatedBy("transaction-signed-response-" + fields.txid)),
      TransactionSignedReplyFields(std::move(fields)) {}

// The input index is not part of the id: replies for inputs 0 and 1 under one command id correlate
// alike, and "inputIndex" in the metadata separates them.
InputSignedResponse::InputSignedResponse(InputSignedReplyFields fields)
    : ReplyOf(correlatedBy("input-signed-" + fields.commandId)), InputSignedReplyFields(std::move(fields)) {}

ValueMap InputSignedResponse::metadataMap() const {
  return std::move(walletAnd(walletId).set("commandId", Value(commandId)).set("inputIndex", Value(inputIndex))).build();
}

FundingTransactionBuiltResponse::FundingTransactionBuiltResponse(FundingTransactionBuiltReplyFields fields)
    : ReplyOf(correlatedBy("funding-tx-response-" + fields.correlationId)),
      FundingTransactionBuiltReplyFields(std::move(fields)) {
  // Must run in the body, once the struct has been moved into the base. A reply built with three
  // spent keys therefore reports none.
  spentUtxoKeys.clear();
}

// Here correlationId is the request's field, not the envelope's method of that name; the
// using-declaration in the class settles which one the bare name means.
ValueMap FundingTransactionBuiltResponse::metadataMap() const {
  return std::move(walletAnd(walletId).set("correlationId", Value(correlationId)).set("channelId", Value(channelId)))
      .build();
}

// Two different commands failing for one wallet get the same id, so a reader needs "request" to
// tell them apart. The error text is in the field and in toString, but not in the metadata.
WalletCommandFailed::WalletCommandFailed(WalletCommandFailedReplyFields fields)
    : ReplyOf(correlatedBy("wallet-command-failed-" + fields.walletId)),
      WalletCommandFailedReplyFields(std::move(fields)) {}

ValueMap WalletCommandFailed::metadataMap() const {
  return std::move(walletAnd(walletId).set("request", Value(request))).build();
}

std::string WalletCommandFailed::toString() const {
  return "WalletCommandFailed(" + request + ", " + walletId + ": " + error + ")";
}

}  // namespace qm::wallet
