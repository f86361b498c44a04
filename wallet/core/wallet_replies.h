#pragma once

// The wallet aggregate's replies: what the sender of a wallet command is told.
//
// Each class is declared once, as a runtime::ReplyOf over ActorResponse (or
// FailureResponse) and a plain struct of its fields (`<Reply>ReplyFields`, built
// with designated initializers), and its declaration says everything a
// waiting sender relies on:
// - the correlation id: a class that names a rule below computes it from its
//   fields (so two replies about the same thing match whatever envelope they
//   came in); the others keep the envelope's random UUID v4;
// - the metadata (metadataMap, keys in the order listed): "given" maps are
//   made once at construction from the fields and the named extra values,
//   "computed" ones are rebuilt from the fields on every read;
// - the text form: the four classes that name one; the others the base's.
// Every reply carries `walletId`; all but WalletCommandFailed a `success`
// flag; `error` is the failure's text form (Bad state: ..., Invalid
// argument...) and is set only on failure. Lists are copies held by the
// reply, which is reached only as std::shared_ptr<const T>, so nobody can
// change them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/model/address_chain.h"
#include "wallet/model/brc100_request.h"
#include "wallet/model/type42_derivation.h"

namespace qm::wallet {

using runtime::ReplyOf;

// ", error: <error>" when there is one, else "": the optional part of the
// text forms below.
std::string errorPart(const std::optional<std::string>& error);

struct WalletCreatedReplyFields {
  std::string walletId = {};
  std::string rootAddress = {};  // empty on failure
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Correlation id "wallet-created-response-" + wallet id; metadata given, empty.
class WalletCreatedResponse final : public ReplyOf<WalletCreatedResponse, ActorResponse>, public WalletCreatedReplyFields {
 public:
  explicit WalletCreatedResponse(WalletCreatedReplyFields fields);
};

struct WalletDeletedReplyFields {
  std::string walletId = {};
  bool success = true;
};
// Metadata given: "walletId", "success".
class WalletDeletedResponse final : public ReplyOf<WalletDeletedResponse, ActorResponse>, public WalletDeletedReplyFields {
 public:
  explicit WalletDeletedResponse(WalletDeletedReplyFields fields);
};

struct AddressGeneratedReplyFields {
  std::string walletId = {};
  std::string address = {};
  std::int64_t derivationIndex = 0;
  AddressChain chain = AddressChain::receive;
  bool success = false;
  std::optional<std::string> error = std::nullopt;
  std::optional<std::string> publicKeyHex = std::nullopt;
};
// Metadata given: "walletId", "address", "derivationIndex", "success", then
// "publicKeyHex" only when set, then every entry of `extra` (the event's
// metadata, or on failure the command's, so a sender's "correlationId" comes
// back).
class AddressGeneratedResponse final : public ReplyOf<AddressGeneratedResponse, ActorResponse>,
                                       public AddressGeneratedReplyFields {
 public:
  explicit AddressGeneratedResponse(AddressGeneratedReplyFields fields, const ValueMap& extra = {});
};

struct TransactionRecordedReplyFields {
  std::string walletId = {};
  std::string txid = {};
  std::optional<BigInt> paymentAmount = std::nullopt;
  bool success = false;
};
// Correlation id "transaction-recorded-response-" + txid; metadata computed:
// "walletId", "txid".
class TransactionRecordedResponse final : public ReplyOf<TransactionRecordedResponse, ActorResponse>,
                                          public TransactionRecordedReplyFields {
 public:
  explicit TransactionRecordedResponse(TransactionRecordedReplyFields fields);
  ValueMap metadataMap() const override;
  bool computesMetadata() const override { return true; }
};

struct UTXOReservedReplyFields {
  std::string walletId = {};
  std::string utxoKey = {};
  std::string reservedByTxId = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Correlation id "utxo-reserved-response-" + UTXO key; metadata computed:
// "walletId", "utxoKey", "reservedByTxId". Text "UTXOReservedResponse(<wallet
// id>, <UTXO key>, success: <b>[, error: <error>])".
class UTXOReservedResponse final : public ReplyOf<UTXOReservedResponse, ActorResponse>, public UTXOReservedReplyFields {
 public:
  explicit UTXOReservedResponse(UTXOReservedReplyFields fields);
  ValueMap metadataMap() const override;
  bool computesMetadata() const override { return true; }
  std::string toString() const override;
};

struct UTXOReceivedReplyFields {
  std::string walletId = {};
  std::string txid = {};
  std::int64_t vout = 0;
  bool success = false;
};
// Correlation id "utxo-received-response-" + txid + ":" + vout; metadata
// computed: "walletId", "txid", "vout".
class UTXOReceivedResponse final : public ReplyOf<UTXOReceivedResponse, ActorResponse>, public UTXOReceivedReplyFields {
 public:
  explicit UTXOReceivedResponse(UTXOReceivedReplyFields fields);
  ValueMap metadataMap() const override;
  bool computesMetadata() const override { return true; }
};

struct UTXOsReleasedReplyFields {
  std::string walletId = {};
  std::vector<std::string> releasedUtxoKeys = {};
  bool success = true;
};
// Metadata given: "walletId", "reservationId" (the command's reserving txid),
// "success".
class UTXOsReleasedResponse final : public ReplyOf<UTXOsReleasedResponse, ActorResponse>, public UTXOsReleasedReplyFields {
 public:
  UTXOsReleasedResponse(UTXOsReleasedReplyFields fields, std::string reservationId);
};

struct TransactionAncestorsRecordedReplyFields {
  std::string walletId = {};
  std::string txid = {};
  bool success = true;
  bool journaled = false;  // the command produced an event
};
// Metadata given: "walletId", "txid", "success".
class TransactionAncestorsRecordedResponse final
    : public ReplyOf<TransactionAncestorsRecordedResponse, ActorResponse>,
      public TransactionAncestorsRecordedReplyFields {
 public:
  explicit TransactionAncestorsRecordedResponse(TransactionAncestorsRecordedReplyFields fields);
};

struct WatchAddressAddedReplyFields {
  std::string walletId = {};
  bool success = false;
  bool journaled = false;
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "address" (the command's; not kept as a field),
// "success".
class WatchAddressAddedResponse final : public ReplyOf<WatchAddressAddedResponse, ActorResponse>,
                                        public WatchAddressAddedReplyFields {
 public:
  WatchAddressAddedResponse(WatchAddressAddedReplyFields fields, std::string address);
};

struct DeferredSpendCancelledReplyFields {
  std::string walletId = {};
  std::string txid = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
  std::vector<std::string> releasedUtxoKeys = {};
};
// Metadata given: "walletId", "txid", "success". Text
// "DeferredSpendCancelledResponse(<wallet id>, <txid>, success: <b>[, error: <error>])".
class DeferredSpendCancelledResponse final : public ReplyOf<DeferredSpendCancelledResponse, ActorResponse>,
                                             public DeferredSpendCancelledReplyFields {
 public:
  explicit DeferredSpendCancelledResponse(DeferredSpendCancelledReplyFields fields);
  std::string toString() const override;
};

struct DeferredSpendReclaimedReplyFields {
  std::string walletId = {};
  std::string txid = {};
  std::string reclaimTxid = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
  std::vector<std::string> reclaimedUtxoKeys = {};
};
// Metadata given: "walletId", "txid", "reclaimTxid", "success". Text
// "DeferredSpendReclaimedResponse(<wallet id>, <txid> -> <reclaim txid>,
// success: <b>[, error: <error>])".
class DeferredSpendReclaimedResponse final : public ReplyOf<DeferredSpendReclaimedResponse, ActorResponse>,
                                             public DeferredSpendReclaimedReplyFields {
 public:
  explicit DeferredSpendReclaimedResponse(DeferredSpendReclaimedReplyFields fields);
  std::string toString() const override;
};

struct DeferredSpendCompletedReplyFields {
  std::string walletId = {};
  std::string txid = {};
  std::string completedTxid = {};
  bool success = true;
};
// Answers a DeferredSpendCompletedEvent, which no command writes any more.
// Metadata given: "walletId", "txid", "completedTxid", "success". Text
// "DeferredSpendCompletedResponse(<wallet id>, <txid> -> <completed txid>, success: <b>)".
class DeferredSpendCompletedResponse final : public ReplyOf<DeferredSpendCompletedResponse, ActorResponse>,
                                             public DeferredSpendCompletedReplyFields {
 public:
  explicit DeferredSpendCompletedResponse(DeferredSpendCompletedReplyFields fields);
  std::string toString() const override;
};

struct LockKeyAddedReplyFields {
  std::string walletId = {};
  std::optional<std::string> address = std::nullopt;
  bool success = false;
  bool journaled = false;
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "address" (null when none), "success".
class LockKeyAddedResponse final : public ReplyOf<LockKeyAddedResponse, ActorResponse>, public LockKeyAddedReplyFields {
 public:
  explicit LockKeyAddedResponse(LockKeyAddedReplyFields fields);
};

struct AnchorKeyReplyFields {
  std::string walletId = {};
  std::string publicKeyHex = {};
  std::optional<std::string> signatureDerHex = std::nullopt;
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "success".
class AnchorKeyResponse final : public ReplyOf<AnchorKeyResponse, ActorResponse>, public AnchorKeyReplyFields {
 public:
  explicit AnchorKeyResponse(AnchorKeyReplyFields fields);
};

struct Type42DestinationDerivedReplyFields {
  std::string walletId = {};
  std::optional<Type42Destination> destination = std::nullopt;
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "success".
class Type42DestinationDerivedResponse final : public ReplyOf<Type42DestinationDerivedResponse, ActorResponse>,
                                               public Type42DestinationDerivedReplyFields {
 public:
  explicit Type42DestinationDerivedResponse(Type42DestinationDerivedReplyFields fields);
};

struct Type42DestinationsRecordedReplyFields {
  std::string walletId = {};
  std::vector<std::string> addresses = {};
  std::int64_t skipped = 0;        // destinations recorded before
  std::int64_t payerKeysUsed = 0;  // the wallet's count after the command
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "success".
class Type42DestinationsRecordedResponse final : public ReplyOf<Type42DestinationsRecordedResponse, ActorResponse>,
                                                 public Type42DestinationsRecordedReplyFields {
 public:
  explicit Type42DestinationsRecordedResponse(Type42DestinationsRecordedReplyFields fields);
};

struct AddressesRecordedReplyFields {
  std::string walletId = {};
  std::vector<std::string> addresses = {};
  std::vector<std::string> journaled = {};  // the addresses that produced new events
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "success".
class Type42AddressesRecordedResponse final : public ReplyOf<Type42AddressesRecordedResponse, ActorResponse>,
                                              public AddressesRecordedReplyFields {
 public:
  explicit Type42AddressesRecordedResponse(AddressesRecordedReplyFields fields);
};
// Metadata given: "walletId", "success".
class DelegatedAddressesRecordedResponse final : public ReplyOf<DelegatedAddressesRecordedResponse, ActorResponse>,
                                                 public AddressesRecordedReplyFields {
 public:
  explicit DelegatedAddressesRecordedResponse(AddressesRecordedReplyFields fields);
};

struct Type42AddressesReplyFields {
  std::string walletId = {};
  std::map<std::string, Type42Derivation> derivations = {};  // address -> derivation
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "success".
class Type42AddressesResponse final : public ReplyOf<Type42AddressesResponse, ActorResponse>,
                                      public Type42AddressesReplyFields {
 public:
  explicit Type42AddressesResponse(Type42AddressesReplyFields fields);
};

struct Brc100KeyOperationReplyFields {
  std::string walletId = {};
  std::optional<Brc100KeyResult> result = std::nullopt;
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Metadata given: "walletId", "success".
class Brc100KeyOperationResponse final : public ReplyOf<Brc100KeyOperationResponse, ActorResponse>,
                                         public Brc100KeyOperationReplyFields {
 public:
  explicit Brc100KeyOperationResponse(Brc100KeyOperationReplyFields fields);
};

struct MultisigTransactionSignedReplyFields {
  std::string walletId = {};
  std::string txid = {};
  std::string originalTransactionId = {};
  std::string signatureHex = {};  // DER + sighash byte
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Correlation id "multisig-signed-response-" + original transaction id;
// metadata computed: "walletId", "txid", "originalTransactionId".
class MultisigTransactionSignedResponse final : public ReplyOf<MultisigTransactionSignedResponse, ActorResponse>,
                                                public MultisigTransactionSignedReplyFields {
 public:
  explicit MultisigTransactionSignedResponse(MultisigTransactionSignedReplyFields fields);
  ValueMap metadataMap() const override;
  bool computesMetadata() const override { return true; }
};

struct TransactionSignedReplyFields {
  std::string walletId = {};
  std::string txid = {};
  std::string signedTxHex = {};
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Correlation id "transaction-signed-response-" + txid; metadata given, empty.
class TransactionSignedResponse final : public ReplyOf<TransactionSignedResponse, ActorResponse>,
                                        public TransactionSignedReplyFields {
 public:
  explicit TransactionSignedResponse(TransactionSignedReplyFields fields);
};

struct InputSignedReplyFields {
  std::string walletId = {};
  std::string commandId = {};
  std::int64_t inputIndex = 0;
  std::string signatureHex = {};  // DER + sighash byte
  std::string publicKeyHex = {};  // the signing key
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};
// Correlation id "input-signed-" + command id; metadata computed: "walletId",
// "commandId", "inputIndex".
class InputSignedResponse final : public ReplyOf<InputSignedResponse, ActorResponse>, public InputSignedReplyFields {
 public:
  explicit InputSignedResponse(InputSignedReplyFields fields);
  ValueMap metadataMap() const override;
  bool computesMetadata() const override { return true; }
};

struct FundingTransactionBuiltReplyFields {
  std::string walletId = {};
  std::string correlationId = {};  // the channel request's, not the envelope's
  std::string channelId = {};
  std::string fundingTxHex = {};
  std::string fundingTxId = {};
  std::int64_t fundingOutputIndex = 0;  // of the two-of-two output
  bool success = false;
  std::optional<std::string> error = std::nullopt;
  std::int64_t totalInputSats = 0;
  // Accepted for the funding book's convenience and not kept.
  std::vector<std::string> spentUtxoKeys = {};
};
// The reply to BuildFundingTransactionCommand, on success and on failure.
// Correlation id "funding-tx-response-" + the field correlationId; metadata
// computed: "walletId", "correlationId", "channelId".
class FundingTransactionBuiltResponse final : public ReplyOf<FundingTransactionBuiltResponse, ActorResponse>,
                                              public FundingTransactionBuiltReplyFields {
 public:
  // The field; the envelope's id is LocalMessage::correlationId().
  using FundingTransactionBuiltReplyFields::correlationId;

  explicit FundingTransactionBuiltResponse(FundingTransactionBuiltReplyFields fields);
  ValueMap metadataMap() const override;
  bool computesMetadata() const override { return true; }
};

struct WalletCommandFailedReplyFields {
  std::string walletId = {};
  std::string request = {};  // the failed command's class name
  std::string error = {};
};
// The generic failure reply. Correlation id "wallet-command-failed-" + wallet
// id; metadata computed: "walletId", "request". Text
// "WalletCommandFailed(<request>, <wallet id>: <error>)".
class WalletCommandFailed final : public ReplyOf<WalletCommandFailed, FailureResponse>,
                                  public WalletCommandFailedReplyFields {
 public:
  explicit WalletCommandFailed(WalletCommandFailedReplyFields fields);
  ValueMap metadataMap() const override;
  bool computesMetadata() const override { return true; }
  std::string toString() const override;
};

}  // namespace qm::wallet
