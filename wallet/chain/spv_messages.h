#pragma once

// The SPV actor's messages and results.
//
// Requests: `ReceiveTransactionMessage` (check a received transaction for a
// wallet, maybe against an invoice), `ValidateBEEFMessage` (check a
// package's structure), `ValidateCounterpartyTransactionMessage` (check a
// channel's funding transaction, no wallet), and the one-shot set messages
// that wire the actor to the coordinator, the ARC actor and the header-sync
// actor after spawning.
//
// Results: `SPVValidationResult`, the outcome of one received-transaction
// check, whose correlation id is "spv-validation-" + its txid whatever
// requestId it carries; and `BEEFValidationResult`, the outcome of a
// structural check. Results are immutable; `answering` makes an addressed
// copy. Amounts are whole satoshis; txids are lower-case display-order hex.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/bigint.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "runtime/actor_ref.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/model/beef.h"

namespace qm::wallet {

using BeefPtr = std::shared_ptr<const BEEF>;

// An immutable text shared by its copies: the members of one block share one
// BUMP, and a package of thousands of them must not copy its hex thousands
// of times.
class SharedText {
 public:
  SharedText() : text_(std::make_shared<const std::string>()) {}
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}  // NOLINT: implicit
  SharedText(const char* text) : SharedText(std::string(text)) {}                               // NOLINT: implicit
  const std::string& str() const { return *text_; }
  operator const std::string&() const { return *text_; }  // NOLINT: implicit
  bool empty() const { return text_->empty(); }
  bool operator==(const SharedText& other) const { return *text_ == *other.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

// A package member proven against a stored header.
struct ProvenTransaction {
  std::string txid = {};
  SharedText bumpHex = {};
  std::int64_t blockHeight = 0;
  std::string blockHash = {};  // display hex of the stored header's hash

  // "ProvenTransaction(<txid> at <height>)".
  std::string toString() const;
  bool operator==(const ProvenTransaction&) const = default;
};

struct SPVValidationFields {
  std::optional<std::string> validationError = std::nullopt;
  // Maps "txid", "vout", "satoshis", "script", "scriptType", "address"
  // (plus "pluginMetadata", or "publicKeys" and "threshold").
  ValueList spendableUTXOs = {};
  // Maps "txid", "vout", "inputIndex".
  ValueList spentUTXOs = {};
  std::optional<std::string> targetWalletId = std::nullopt;
  std::optional<BigInt> transactionFee = std::nullopt;
  std::optional<Value> transactionData = std::nullopt;
  // Maps "vout", "satoshis", "script", "scriptType" (when named), "reason".
  ValueList unreadableOutputs = {};
  std::vector<ProvenTransaction> provenTransactions = {};
  std::optional<std::string> counterpartyMarker = std::nullopt;
  std::optional<std::string> memo = std::nullopt;
  std::optional<std::string> requestId = std::nullopt;
  std::optional<std::string> invoiceId = std::nullopt;
  std::optional<BigInt> invoicePaidAmount = std::nullopt;
  std::vector<std::string> invoicePaidAddresses = {};
  // Parked until block headers arrive; not a final failure.
  bool awaitingHeader = false;
  bool subjectCarriesProof = false;
  std::optional<std::string> beefHex = std::nullopt;
};

// What `SPVValidationResult::answering` puts into the addressed copy.
struct SPVAnswerAddressing {
  std::optional<std::string> invoiceId = std::nullopt;
  std::optional<std::string> memo = std::nullopt;
  bool awaitingHeader = false;
  std::optional<bool> subjectCarriesProof = std::nullopt;
  std::optional<std::string> beefHex = std::nullopt;
};

class SPVValidationResult;
using SPVValidationResultPtr = std::shared_ptr<const SPVValidationResult>;

class SPVValidationResult final : public runtime::ReplyOf<SPVValidationResult, ActorResponse>,
                                  public SPVValidationFields {
 public:
  // The lists of maps are checked to hold maps (TypeError otherwise) and
  // transactionData to be a map or none.
  SPVValidationResult(bool valid, std::string txid, SPVValidationFields fields = {});

  std::string txid;
  bool valid;

  using Addressing = SPVAnswerAddressing;
  // A copy addressed to a requester: counterpartyMarker the given text (none
  // when empty); requestId, invoiceId, subjectCarriesProof and beefHex the
  // given values where given; memo the given one where neither none nor
  // empty; awaitingHeader always the given flag; every other field copied.
  SPVValidationResultPtr answering(const std::string& counterparty, std::optional<std::string> requestId,
                                   Addressing named = {}) const;

  // "SPVValidationResult(<txid>, valid: <valid>[, error: <error>])".
  std::string toString() const override;
};

struct BEEFValidationFields {
  bool valid = false;
  std::optional<std::string> error = std::nullopt;
  std::string walletId = {};
  std::string validationId = {};
};
// Correlation id: the validation id.
class BEEFValidationResult final : public runtime::ReplyOf<BEEFValidationResult, ActorResponse>,
                                   public BEEFValidationFields {
 public:
  explicit BEEFValidationResult(BEEFValidationFields fields);
};

struct ReceiveTransactionFields {
  std::string txid = {};
  BeefPtr beef = nullptr;
  std::string fromCounterparty = {};
  std::optional<std::string> walletId = std::nullopt;
  std::optional<std::string> invoiceId = std::nullopt;
  std::optional<std::string> requestId = std::nullopt;
  std::optional<std::string> memo = std::nullopt;
};
class ReceiveTransactionMessage final : public runtime::MessageOf<ReceiveTransactionMessage>,
                                        public ReceiveTransactionFields {
 public:
  explicit ReceiveTransactionMessage(ReceiveTransactionFields fields) : ReceiveTransactionFields(std::move(fields)) {}
};

class ValidateBEEFMessage final : public runtime::MessageOf<ValidateBEEFMessage> {
 public:
  ValidateBEEFMessage(std::string beefHex, std::string walletId, std::string validationId)
      : beefHex(std::move(beefHex)), walletId(std::move(walletId)), validationId(std::move(validationId)) {}
  std::string beefHex;
  std::string walletId;
  std::string validationId;
};

class ValidateCounterpartyTransactionMessage final : public runtime::MessageOf<ValidateCounterpartyTransactionMessage> {
 public:
  ValidateCounterpartyTransactionMessage(std::string txid, BeefPtr beef, std::string counterpartyPeerId = "")
      : txid(std::move(txid)), beef(std::move(beef)), counterpartyPeerId(std::move(counterpartyPeerId)) {}
  std::string txid;
  BeefPtr beef;
  std::string counterpartyPeerId;  // "" when unknown
};

class SetCoordinatorForSPVMessage final : public runtime::MessageOf<SetCoordinatorForSPVMessage> {
 public:
  explicit SetCoordinatorForSPVMessage(runtime::ActorRefPtr coordinator) : coordinator(std::move(coordinator)) {}
  runtime::ActorRefPtr coordinator;
};

class SetArcActorForSPVMessage final : public runtime::MessageOf<SetArcActorForSPVMessage> {
 public:
  explicit SetArcActorForSPVMessage(runtime::ActorRefPtr arcActor) : arcActor(std::move(arcActor)) {}
  runtime::ActorRefPtr arcActor;
};

class SetHeaderSyncActorMessage final : public runtime::MessageOf<SetHeaderSyncActorMessage> {
 public:
  explicit SetHeaderSyncActorMessage(runtime::ActorRefPtr headerSyncActor)
      : headerSyncActor(std::move(headerSyncActor)) {}
  runtime::ActorRefPtr headerSyncActor;
};

// Told to the ARC actor: the confirmations of these txids were reverted (in
// the order reverted), so it forgets what it knew of them and asks the
// processor again. `at` is the loop's time at creation.
class TransactionConfirmationsRevertedMessage final
    : public runtime::MessageOf<TransactionConfirmationsRevertedMessage> {
 public:
  explicit TransactionConfirmationsRevertedMessage(std::vector<std::string> txids);
  std::vector<std::string> txids;
  DateTime at;
};

// Told to the ARC actor after headers were stored: re-check the proofs it
// waits for and scan soon.
class CheckStoragePendingUTXOsMessage final : public runtime::MessageOf<CheckStoragePendingUTXOsMessage> {};

}  // namespace qm::wallet
