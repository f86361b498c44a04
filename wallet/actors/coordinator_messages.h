/*
 * Declares the coordinator's requests, replies and events so that the base classes do the shared
 * work and a concrete class adds little more than fields, a constructor and a text form. A request
 * fixes its id in the CoordinatorRequest constructor and names its answer through RequestFor; the
 * reply carries the same id, and answeredRequestId() exposes it so that the waiting ask can be
 * found. Whether that ask ends well or badly follows from requestFailure(), which ReplyRules works
 * out from the members it finds in the reply class. An ErrorEvent that carries the request's id
 * can end the same wait. The remaining events keep the empty defaults of CoordinatorEvent and
 * therefore end no wait.
 */
#pragma once

// The coordinator's vocabulary: everything that crosses between the wallet
// worker and the wallet library's coordinator actor.
//
// Requests (`CoordinatorRequest`) go to the coordinator through the facade
// (wallet_coordinator.h); each names the one reply class that answers it
// (`RequestFor<Reply>`). Replies and the events the library publishes on its
// own initiative (`CoordinatorEvent`) leave through the coordinator event
// stream, on which the facade also matches each reply to its waiting ask by
// request id. Nothing here is serialised: every class lives inside the
// wallet worker.
//
// Every class is declared the same way: a `<Class>Fields` struct holding its
// fields with their defaults (so a class is built as
// `RenameWalletCommand({.walletId = "w", .name = "n"})`), and the class
// itself, which adds the request id, the reply rules and a text form.
// Messages are immutable once shared (they travel as pointers to const).
//
// Request ids: a request either always makes its own ("request-" + a random
// UUID v4), takes one from its builder and makes one only when none is given,
// or requires one; each constructor says which.
//
// Replies: `failure()` is none on success, else the `error` field, else the
// class's default sentence (`kDefaultFailure`); `BEEFValidationResultEvent`
// succeeds when `valid` or `awaitingHeader`; `TransactionBroadcastEvent`
// builds its sentence from the txid; classes with `kNeverFails` are published
// only on success. `errorCode()` is the class's `errorCode` field, or none.
//
// Key material (the recovery phrase, WIF and extended private key of
// `CreateWalletCommand` and `ImportWalletCommand`) is held in
// `crypto::SecretBytes`, which wipes itself and has no text form: the text
// forms below write "<secret>" in its place.
//
// This family shares class names with the wallet aggregate's commands and
// events, hence its own namespace.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/secret.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/message_family.h"
#include "wallet/chain/import_miss_cause.h"
#include "wallet/core/olvane_error.h"
#include "wallet/model/brc100_request.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/model/import_step.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/payment_privacy.h"
#include "wallet/model/type42_derivation.h"

namespace qm::wallet::coordinator {

// The state of the wallet's header chain as header sync last reported it.
struct HeaderSyncStatus {
  // Both heights start at 0 and `synced` at false, so a status built before anything was reported
  // reads as not synced. `synced` is a field of its own and is not worked out from the heights:
  // with height 800 and networkHeight 800 it stays false until it is set.
  std::int64_t height = 0;         // the wallet's header-chain height
  std::int64_t networkHeight = 0;  // the best height peers report
  bool synced = false;
  std::int64_t peers = 0;

  // The defaulted comparison takes in a newly added field by itself, while hash() and toString()
  // name their fields. A field left out of hash() keeps the hash valid, since equal values still
  // hash alike, but statuses that differ only in that field would then collide.
  bool operator==(const HeaderSyncStatus&) const = default;
  // Combines the four fields in their order.
  std::size_t hash() const;
  // "HeaderSyncStatus(height: <height>/<networkHeight>, synced: <synced>, peers: <peers>)".
  std::string toString() const;
};

// A client channel of a wallet that never finished opening.
struct UnfinishedChannel {
  std::string channelId;
  std::string state;  // "negotiating", "opening" or "funding"
  // A BigInt here, whereas the channel requests and events below carry their funding amount as
  // std::int64_t. Code that moves an amount from one to the other has to convert it and mind the
  // 64-bit range.
  BigInt fundingAmountSats;
  // A plain number of Unix time, not a DateTime. The default 0 cannot be told apart from a lock
  // time that was set to 0.
  std::int64_t lockTimeUnix = 0;

  // Compares all the members. Only HeaderSyncStatus gets a std::hash in this header, so an
  // unordered container keyed by UnfinishedChannel would need a hasher of its own.
  bool operator==(const UnfinishedChannel&) const = default;
  // "UnfinishedChannel(<channelId>, <state>, <fundingAmountSats> sats, lock time <lockTimeUnix>)".
  std::string toString() const;
};

// The base of everything published on the coordinator event stream.
class CoordinatorEvent : public runtime::Message {
 public:
  // "<Class>(<field>: <value>, ...)"; key material never appears.
  virtual std::string toString() const = 0;
  // The id of the request the event answers or reports on (a reply's
  // requestId, an ErrorEvent's requestId); null for other events. Lets the
  // coordinator match waiters without a cast per event.
  virtual const std::optional<std::string>* answeredRequestId() const { return nullptr; }
  // Why the request the event answers failed: a reply's failure(), an
  // ErrorEvent's error; none otherwise.
  virtual std::optional<std::string> requestFailure() const { return std::nullopt; }
};
using CoordinatorEventPtr = std::shared_ptr<const CoordinatorEvent>;

// An event that answers exactly one request.
class CoordinatorReply : public CoordinatorEvent {
 public:
  // The id of the request answered; an answer without one answers nobody.
  std::optional<std::string> requestId;
  // None when the request succeeded, else why it failed.
  virtual std::optional<std::string> failure() const = 0;
  // The machine-readable reason of a failure, for classes that carry one.
  virtual std::optional<OlvaneErrorCode> errorCode() const { return std::nullopt; }

  // Final, so a concrete reply cannot detach itself from its requestId. Callers meet three cases:
  // a null pointer (the event is about no request), a pointer to an empty optional (an answer
  // without an id) and a pointer to a value. For replies the pointer is never null. It points into
  // the event, so it must not outlive it.
  const std::optional<std::string>* answeredRequestId() const final { return &requestId; }
  // Final as well, which leaves failure() as the one place where a reply's outcome is decided. A
  // waiter that knows just the CoordinatorEvent and code that holds the reply class therefore get
  // the same answer.
  std::optional<std::string> requestFailure() const final { return failure(); }
};

// The failure and error-code rules of a reply class D, read from D's fields.
template <class D>
class ReplyRules : public CoordinatorReply {
 public:
  // Asks in a fixed order whether the class can fail at all, whether it succeeded, whether it has
  // an error text and, if not, which default sentence applies. The `if constexpr` tests look for
  // members of D, so a class that lacks a needed member fails to compile. For
  // AddressGeneratedEvent, success false without an error gives "No address was generated";
  // success false with error "locked" gives "locked"; success true gives none.
  std::optional<std::string> failure() const override {
    // Holds because D derives from ReplyRules<D>; a class that named one of its siblings as D
    // would make this cast undefined behaviour. D is still incomplete when it names this template
    // as its base, so its members can be used inside method bodies such as this one but not in
    // declarations at class scope.
    const D& d = static_cast<const D&>(*this);
    // Tests that kNeverFails exists, not what its value is: a class that declared it false would
    // take this branch too. It has to come first, because the classes that declare it have no
    // `success` or `error` field and the code below would not compile for them.
    if constexpr (requires { D::kNeverFails; }) {
      (void)d;
      return std::nullopt;
    } else {
      bool ok;
      // A class's own succeeded() goes before a `success` field. BEEFValidationResultEvent depends
      // on this, since it has no `success` field and counts two of its flags as success.
      if constexpr (requires { d.succeeded(); }) {
        ok = d.succeeded();
      } else {
        ok = d.success;
      }
      // Success wins over a leftover text: `error` is not looked at once `ok` is true, so a reply
      // with success true and an error set reports no failure.
      if (ok) return std::nullopt;
      // An error that is set but empty still counts as set. The result is then an empty string,
      // not the default sentence and not none, so callers must test whether the optional holds a
      // value and not whether its text is empty.
      if (d.error) return *d.error;
      // The default is a method where the sentence depends on the reply's fields and a constant
      // elsewhere. If a class had both, the method would be used.
      if constexpr (requires { d.defaultFailure(); }) {
        return d.defaultFailure();
      } else {
        return std::string(D::kDefaultFailure);
      }
    }
  }
  std::optional<OlvaneErrorCode> errorCode() const override {
    // Looks at D::Fields and not at D, because D has a member named errorCode in any case: the
    // method inherited from CoordinatorReply. A test on D could not tell the classes that hold a
    // code from those that do not.
    if constexpr (requires(const typename D::Fields& f) { f.errorCode; }) {
      // Casts down to D and then to its Fields base, since ReplyRules and the Fields struct are
      // unrelated types that meet only in D. Going through Fields also makes the name mean the
      // field and not this method. The code is returned whatever `success` says, so failure() is
      // the one to ask first.
      return static_cast<const typename D::Fields&>(static_cast<const D&>(*this)).errorCode;
    } else {
      return std::nullopt;
    }
  }
};

// The base of every request.
class CoordinatorRequest : public runtime::Message {
 public:
  // Set at construction, never changed.
  const std::string requestId;

  // How long WalletCoordinator::ask waits when its caller gives no limit:
  // 60 seconds unless the class says otherwise.
  virtual Duration replyTimeout() const { return Duration::seconds(60); }
  // The name of the reply class.
  virtual std::string replyTypeName() const = 0;
  // "<Class>(requestId: <id>, <field>: <value>, ...)"; key material never
  // appears.
  virtual std::string toString() const = 0;

  // "request-" + a random UUID v4.
  static std::string newRequestId();

 protected:
  // A new id when none is given.
  explicit CoordinatorRequest(std::optional<std::string> requestId);
};
using CoordinatorRequestPtr = std::shared_ptr<const CoordinatorRequest>;

// A request answered by a reply of class R.
template <class R>
class RequestFor : public CoordinatorRequest {
 public:
  using Reply = R;
  // Comes from the type R and not from a string written by hand, so it follows whichever reply
  // class the request names in its RequestFor base.
  std::string replyTypeName() const override { return runtime::typeNameOf<R>(); }

 protected:
  // Passes the optional on unchanged, so the rule for making an id stays in CoordinatorRequest: a
  // concrete class hands over none to get a new id or a value to keep the caller's. Being
  // protected, it can be reached only from a concrete request class.
  explicit RequestFor(std::optional<std::string> requestId) : CoordinatorRequest(std::move(requestId)) {}
};

// The error WalletCoordinator::ask raises for a failed request: the request
// id, the error text and the event that reported it (none when the
// coordinator stopped). Text form "CoordinatorFailure(<requestId>: <error>)".
class CoordinatorFailure : public Error, public OlvaneCodedError {
 public:
  // The parameters share the names of the members they fill; inside the parentheses of an
  // initialiser the name means the parameter, so the strings and the pointer are moved out of the
  // arguments. The event may be left out, and code that reads it has to check for null first.
  CoordinatorFailure(std::string requestId, std::string error, CoordinatorEventPtr event = nullptr)
      : requestId(std::move(requestId)), error(std::move(error)), event(std::move(event)) {}
  std::string requestId;
  std::string error;
  // Holding the shared pointer keeps the reporting event alive as long as this error. A catcher
  // can therefore cast it to the reply class and read what the error text leaves out, such as
  // `walletKept` of a failed WalletCreatedEvent.
  CoordinatorEventPtr event;

  std::string toString() const override;
  // The failing reply's errorCode; none for an ErrorEvent or without event.
  std::optional<OlvaneErrorCode> olvaneCode() const override;
};

// Key material as a request carries it: the UTF-8 bytes of `text`, which is
// wiped after the copy.
crypto::SecretBytes secretText(std::string&& text);
// The text a SecretBytes holds, for the one place that hands it on.
std::string revealText(const crypto::SecretBytes& secret);

// ---- replies ----

class AddressGeneratedEvent;
class AnchorPublicKeyEvent;
class AnchorSignedEvent;
class BEEFSettledEvent;
class BEEFValidationResultEvent;
class BlockHeadersStoredEvent;
class Brc100KeyOperationEvent;
class ChannelAcceptedEvent;
class ChannelClosedEvent;
class ChannelExpiredEvent;
class ChannelOpenResentEvent;
class ChannelOpenedEvent;
class ChannelPaymentEvent;
class ChannelRefundClaimedEvent;
class ChannelRejectedEvent;
class CoinsLockedEvent;
class CoinsUnlockedEvent;
class DeferredPaymentBroadcastEvent;
class DeferredPaymentCancelledEvent;
class DeferredPaymentReclaimedEvent;
class DeferredPaymentStatusEvent;
class HeaderSyncStatusResponse;
class ImportCompleteEvent;
class InvoiceCreatedEvent;
class PaymentReadyEvent;
class TransactionBroadcastEvent;
class TransactionExportedEvent;
class TransactionImportedEvent;
class Type42AddressesRecordedEvent;
class Type42DestinationEvent;
class Type42DestinationsRecordedEvent;
class UnlockFeeQuotedEvent;
class UTXOSplitCompleteEvent;
class UTXOsReleasedEvent;
class WalletCreatedEvent;
class WalletDeletedEvent;
class WalletRenamedEvent;
class WatchAddressRegisteredEvent;

// The order of the fields is part of the interface, in this struct and in the others like it:
// designated initialisers must follow declaration order, so swapping two fields breaks the
// builders that set both. The struct must also stay an aggregate, which a constructor of its own
// would end.
struct AddressGeneratedEventFields {
  std::string walletId = {};
  // False by default, here and in the other replies that have this field, so a reply whose builder
  // forgets to set it counts as a failure and not as a success.
  bool success = false;
  std::optional<std::string> address = {};
  std::optional<std::string> error = {};
};
// Inherits along two lines: through MessageOf from ReplyRules, which supplies failure() and
// errorCode(), and from its Fields struct, so a holder reads `reply->address` directly. ReplyRules
// finds the fields by name in this combined class, which is why `success` and `error` have to keep
// their names.
class AddressGeneratedEvent final : public runtime::MessageOf<AddressGeneratedEvent, ReplyRules<AddressGeneratedEvent>>, public AddressGeneratedEventFields {
 public:
  using Fields = AddressGeneratedEventFields;
  // Replies take the id first and the fields second, the reverse of the requests. Both have
  // defaults, so a call without the id compiles; the reply then goes out on the event stream but
  // releases no waiting ask.
  explicit AddressGeneratedEvent(std::optional<std::string> requestId = std::nullopt, AddressGeneratedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "No address was generated";
  std::string toString() const override;
};

// Answers IssueAnchorKeyCommand. The key is optional so that a failed reply can leave it out.
// failure() goes by `success` and does not check that a key is present, so whoever builds the
// reply must set the two together.
struct AnchorPublicKeyEventFields {
  std::string walletId = {};
  std::optional<std::string> publicKey = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class AnchorPublicKeyEvent final : public runtime::MessageOf<AnchorPublicKeyEvent, ReplyRules<AnchorPublicKeyEvent>>, public AnchorPublicKeyEventFields {
 public:
  using Fields = AnchorPublicKeyEventFields;
  explicit AnchorPublicKeyEvent(std::optional<std::string> requestId = std::nullopt, AnchorPublicKeyEventFields fields = {});
  static constexpr const char* kDefaultFailure = "No anchor key was issued";
  std::string toString() const override;
};

// Answers SignWithAnchorKeyCommand. That request picks its key by anchorContext and does not name
// a public key, so `publicKey` here is new to the requester and travels beside the signature.
struct AnchorSignedEventFields {
  std::string walletId = {};
  std::optional<std::string> publicKey = {};
  std::optional<std::string> signatureDer = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class AnchorSignedEvent final : public runtime::MessageOf<AnchorSignedEvent, ReplyRules<AnchorSignedEvent>>, public AnchorSignedEventFields {
 public:
  using Fields = AnchorSignedEventFields;
  explicit AnchorSignedEvent(std::optional<std::string> requestId = std::nullopt, AnchorSignedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "Nothing was signed";
  std::string toString() const override;
};

struct BEEFSettledEventFields {
  std::string walletId = {};
  std::string txid = {};
  bool success = false;
  std::optional<std::string> error = {};
  // The counts and the two lists below add detail but have no say in failure(), which reads
  // `success` and `error`. A reply with success true and failedCount 1 counts as a success, so a
  // caller that cares about the failed ones has to look here.
  std::int64_t submittedCount = 0;
  std::int64_t skippedCount = 0;
  std::int64_t failedCount = 0;
  std::vector<std::string> failedTxids = {};
  // A list separate from failedTxids. Nothing in the struct ties the two lengths together, so code
  // that pairs entries by index should compare the sizes first.
  std::vector<std::string> failureErrors = {};
};
class BEEFSettledEvent final : public runtime::MessageOf<BEEFSettledEvent, ReplyRules<BEEFSettledEvent>>, public BEEFSettledEventFields {
 public:
  using Fields = BEEFSettledEventFields;
  explicit BEEFSettledEvent(std::optional<std::string> requestId = std::nullopt, BEEFSettledEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The BEEF was not settled";
  std::string toString() const override;
};

struct BEEFValidationResultEventFields {
  std::string walletId = {};
  std::optional<std::string> invoiceId = {};
  std::optional<std::string> txid = {};
  // Not the same as the absence of a failure. With `valid` false and `awaitingHeader` true,
  // succeeded() is true and failure() gives none, so a caller that needs a payment already
  // validated has to read this flag itself.
  bool valid = false;
  std::optional<std::string> error = {};
  bool broadcasted = false;
  std::optional<std::string> networkStatus = {};
  // Kept apart from `error`: a broadcast problem noted here does not reach failure(), which goes
  // by `valid`, `awaitingHeader` and `error`. A reply can therefore be a success and still carry a
  // text in this field.
  std::optional<std::string> broadcastError = {};
  bool awaitingHeader = false;
  // Optional as well as a list, so an unset value and an empty list are different answers. Code
  // that loops over the coins has to check that the list is there before it looks at the size.
  std::optional<std::vector<ValueMap>> spendableUTXOs = {};
};
class BEEFValidationResultEvent final : public runtime::MessageOf<BEEFValidationResultEvent, ReplyRules<BEEFValidationResultEvent>>, public BEEFValidationResultEventFields {
 public:
  using Fields = BEEFValidationResultEventFields;
  explicit BEEFValidationResultEvent(std::optional<std::string> requestId = std::nullopt, BEEFValidationResultEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The payment did not validate";
  // A payment whose block header has not arrived yet is not a failure.
  bool succeeded() const { return valid || awaitingHeader; }
  std::string toString() const override;
};

// Names no wallet, since headers belong to the chain and not to one wallet; the reply is tied to
// its StoreHeadersCommand by the request id alone. The heights default to 0, which is also the
// height of the first block, so read them only after failure() has given none.
struct BlockHeadersStoredEventFields {
  std::int64_t headersStored = 0;
  std::int64_t startHeight = 0;
  std::int64_t endHeight = 0;
  bool success = false;
  std::optional<std::string> error = {};
};
class BlockHeadersStoredEvent final : public runtime::MessageOf<BlockHeadersStoredEvent, ReplyRules<BlockHeadersStoredEvent>>, public BlockHeadersStoredEventFields {
 public:
  using Fields = BlockHeadersStoredEventFields;
  explicit BlockHeadersStoredEvent(std::optional<std::string> requestId = std::nullopt, BlockHeadersStoredEventFields fields = {});
  static constexpr const char* kDefaultFailure = "A header was rejected";
  std::string toString() const override;
};

// Answers Brc100KeyOperationCommand. `success` and `result` are set separately, and failure() does
// not look at `result`, so a holder should still check that the optional is filled before using
// it.
struct Brc100KeyOperationEventFields {
  std::string walletId = {};
  std::optional<Brc100KeyResult> result = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class Brc100KeyOperationEvent final : public runtime::MessageOf<Brc100KeyOperationEvent, ReplyRules<Brc100KeyOperationEvent>>, public Brc100KeyOperationEventFields {
 public:
  using Fields = Brc100KeyOperationEventFields;
  explicit Brc100KeyOperationEvent(std::optional<std::string> requestId = std::nullopt, Brc100KeyOperationEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The key operation failed";
  std::string toString() const override;
};

// Gives the wallet but not the channel. Code that has several accepts under way tells their
// answers apart by requestId, or remembers the channel from the AcceptChannelCommand it sent.
struct ChannelAcceptedEventFields {
  std::string walletId = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class ChannelAcceptedEvent final : public runtime::MessageOf<ChannelAcceptedEvent, ReplyRules<ChannelAcceptedEvent>>, public ChannelAcceptedEventFields {
 public:
  using Fields = ChannelAcceptedEventFields;
  explicit ChannelAcceptedEvent(std::optional<std::string> requestId = std::nullopt, ChannelAcceptedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The channel was not accepted";
  std::string toString() const override;
};

// Returns the wallet id, which CloseChannelCommand does not carry, so the requester can learn from
// the reply whose channel was closed.
struct ChannelClosedEventFields {
  std::string walletId = {};
  std::string channelId = {};
};
class ChannelClosedEvent final : public runtime::MessageOf<ChannelClosedEvent, ReplyRules<ChannelClosedEvent>>, public ChannelClosedEventFields {
 public:
  using Fields = ChannelClosedEventFields;
  explicit ChannelClosedEvent(std::optional<std::string> requestId = std::nullopt, ChannelClosedEventFields fields = {});
  // With no `success` or `error` field, this class cannot report a failed close. Among the types
  // declared here, an ErrorEvent with the request's id is the one that can; if neither arrives,
  // the ask runs to its time limit.
  static constexpr bool kNeverFails = true;
  std::string toString() const override;
};

// Answers ExpireChannelCommand. It concerns the recording of an expiry, as its default sentence
// says, so a failure here means that the record was not made, not that the channel is still live.
struct ChannelExpiredEventFields {
  std::string walletId = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class ChannelExpiredEvent final : public runtime::MessageOf<ChannelExpiredEvent, ReplyRules<ChannelExpiredEvent>>, public ChannelExpiredEventFields {
 public:
  using Fields = ChannelExpiredEventFields;
  explicit ChannelExpiredEvent(std::optional<std::string> requestId = std::nullopt, ChannelExpiredEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The expiry was not recorded";
  std::string toString() const override;
};

struct ChannelOpenResentEventFields {
  std::string walletId = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class ChannelOpenResentEvent final : public runtime::MessageOf<ChannelOpenResentEvent, ReplyRules<ChannelOpenResentEvent>>, public ChannelOpenResentEventFields {
 public:
  using Fields = ChannelOpenResentEventFields;
  explicit ChannelOpenResentEvent(std::optional<std::string> requestId = std::nullopt, ChannelOpenResentEventFields fields = {});
  static constexpr const char* kDefaultFailure = "channel_open was not re-sent";
  std::string toString() const override;
};

// Answers OpenChannelCommand, which knows neither a channel id nor a funding transaction: the
// requester gets both here for the first time, and needs the channel id for the later pay, close
// and refund requests.
struct ChannelOpenedEventFields {
  std::string walletId = {};
  std::string channelId = {};
  std::string fundingTxId = {};
  std::int64_t fundingAmountSats = 0;
};
class ChannelOpenedEvent final : public runtime::MessageOf<ChannelOpenedEvent, ReplyRules<ChannelOpenedEvent>>, public ChannelOpenedEventFields {
 public:
  using Fields = ChannelOpenedEventFields;
  explicit ChannelOpenedEvent(std::optional<std::string> requestId = std::nullopt, ChannelOpenedEventFields fields = {});
  // Stands in for `success` and `error`, so holding this event is itself the proof that the
  // channel opened. An opening that fails has to reach the waiting ask as an ErrorEvent.
  static constexpr bool kNeverFails = true;
  std::string toString() const override;
};

// Gives the balances of both sides beside the amount, so a listener can show the state after the
// payment without adding up the earlier ones. The amounts are 64-bit integers, as in
// ChannelPayCommand, not BigInt.
struct ChannelPaymentEventFields {
  std::string walletId = {};
  std::string channelId = {};
  std::int64_t amountSats = 0;
  std::int64_t sequenceNumber = 0;
  std::int64_t newClientBalanceSats = 0;
  std::int64_t newServerBalanceSats = 0;
};
class ChannelPaymentEvent final : public runtime::MessageOf<ChannelPaymentEvent, ReplyRules<ChannelPaymentEvent>>, public ChannelPaymentEventFields {
 public:
  using Fields = ChannelPaymentEventFields;
  explicit ChannelPaymentEvent(std::optional<std::string> requestId = std::nullopt, ChannelPaymentEventFields fields = {});
  // A payment that fails cannot be reported through this class. ChannelPaymentPendingEvent does
  // not help a waiter either: it carries no request id, so the ask goes on waiting for this reply
  // or for an ErrorEvent.
  static constexpr bool kNeverFails = true;
  std::string toString() const override;
};

// Answers ClaimChannelRefundCommand and adds the wallet id, which that request does not carry.
// `txid` is optional, so a failed claim can be reported without a transaction.
struct ChannelRefundClaimedEventFields {
  std::string walletId = {};
  std::optional<std::string> txid = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class ChannelRefundClaimedEvent final : public runtime::MessageOf<ChannelRefundClaimedEvent, ReplyRules<ChannelRefundClaimedEvent>>, public ChannelRefundClaimedEventFields {
 public:
  using Fields = ChannelRefundClaimedEventFields;
  explicit ChannelRefundClaimedEvent(std::optional<std::string> requestId = std::nullopt, ChannelRefundClaimedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The refund was not claimed";
  std::string toString() const override;
};

// Empty on purpose of form: the reply says all it has to say by its class and its requestId. The
// struct keeps the `Fields` alias and the constructor shaped like those of the other replies,
// which ReplyRules also uses when it looks for an error code.
struct ChannelRejectedEventFields {
};
class ChannelRejectedEvent final : public runtime::MessageOf<ChannelRejectedEvent, ReplyRules<ChannelRejectedEvent>>, public ChannelRejectedEventFields {
 public:
  using Fields = ChannelRejectedEventFields;
  explicit ChannelRejectedEvent(std::optional<std::string> requestId = std::nullopt, ChannelRejectedEventFields fields = {});
  // Lets failure() return none without looking for fields that this class does not have; without
  // it the reply would not compile, since the struct above is empty.
  static constexpr bool kNeverFails = true;
  std::string toString() const override;
};

struct CoinsLockedEventFields {
  std::string walletId = {};
  std::optional<std::string> txid = {};
  std::optional<std::string> ownerAddress = {};
  bool success = false;
  std::optional<std::string> error = {};
  // Adds a reason that code can branch on but changes nothing in failure(): with success false, a
  // code set and no `error`, the text is still "The coins were not locked".
  std::optional<OlvaneErrorCode> errorCode = {};
};
// Has a field and an inherited method both named errorCode, in two different bases, so the bare
// name would be ambiguous without the using-declaration below. With it, `reply.errorCode` is the
// field, while the method is reached through a CoordinatorReply reference or pointer. The other
// replies that hold an error code need the same line.
class CoinsLockedEvent final : public runtime::MessageOf<CoinsLockedEvent, ReplyRules<CoinsLockedEvent>>, public CoinsLockedEventFields {
 public:
  using Fields = CoinsLockedEventFields;
  using CoinsLockedEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit CoinsLockedEvent(std::optional<std::string> requestId = std::nullopt, CoinsLockedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The coins were not locked";
  std::string toString() const override;
};

struct CoinsUnlockedEventFields {
  std::string walletId = {};
  std::optional<std::string> txid = {};
  // Optional, so that a reply without an amount differs from one whose amount is zero. Check it
  // before doing arithmetic with it.
  std::optional<BigInt> amount = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<OlvaneErrorCode> errorCode = {};
};
class CoinsUnlockedEvent final : public runtime::MessageOf<CoinsUnlockedEvent, ReplyRules<CoinsUnlockedEvent>>, public CoinsUnlockedEventFields {
 public:
  using Fields = CoinsUnlockedEventFields;
  using CoinsUnlockedEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit CoinsUnlockedEvent(std::optional<std::string> requestId = std::nullopt, CoinsUnlockedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The coins were not unlocked";
  std::string toString() const override;
};

// Answers BroadcastDeferredPaymentCommand. The default sentence speaks of what the network holds,
// so `success` is about the payment being known there; `confirmed` is a further, separate
// statement.
struct DeferredPaymentBroadcastEventFields {
  std::string walletId = {};
  std::string txid = {};
  bool success = false;
  std::optional<std::string> networkStatus = {};
  bool confirmed = false;
  // Does not soften the outcome: with success false and willRetry true, failure() still gives a
  // text and the ask still fails. A caller that wants to treat a coming retry differently has to
  // read this flag from the event held by the CoordinatorFailure.
  bool willRetry = false;
  std::optional<std::string> error = {};
  std::optional<OlvaneErrorCode> errorCode = {};
  // Empty by default and not optional, so an empty list does not tell whether no competing
  // transaction exists or none was looked for.
  std::vector<std::string> competingTxids = {};
};
class DeferredPaymentBroadcastEvent final : public runtime::MessageOf<DeferredPaymentBroadcastEvent, ReplyRules<DeferredPaymentBroadcastEvent>>, public DeferredPaymentBroadcastEventFields {
 public:
  using Fields = DeferredPaymentBroadcastEventFields;
  using DeferredPaymentBroadcastEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit DeferredPaymentBroadcastEvent(std::optional<std::string> requestId = std::nullopt, DeferredPaymentBroadcastEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The network does not hold the payment";
  std::string toString() const override;
};

// Answers CancelDeferredPaymentCommand. The network status travels with the outcome, so a refused
// cancellation can be explained from the reply; it is optional because a cancellation can be
// forced without a status.
struct DeferredPaymentCancelledEventFields {
  std::string walletId = {};
  std::string txid = {};
  bool success = false;
  std::optional<std::string> networkStatus = {};
  std::optional<std::string> error = {};
  std::optional<OlvaneErrorCode> errorCode = {};
};
class DeferredPaymentCancelledEvent final : public runtime::MessageOf<DeferredPaymentCancelledEvent, ReplyRules<DeferredPaymentCancelledEvent>>, public DeferredPaymentCancelledEventFields {
 public:
  using Fields = DeferredPaymentCancelledEventFields;
  using DeferredPaymentCancelledEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit DeferredPaymentCancelledEvent(std::optional<std::string> requestId = std::nullopt, DeferredPaymentCancelledEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The payment was not cancelled";
  std::string toString() const override;
};

// Carries two transaction ids. `txid` is the field that also appears in
// ReclaimDeferredPaymentCommand, and `reclaimTxid` is a second one that may be missing, so code
// that shows or stores the result must not swap them.
struct DeferredPaymentReclaimedEventFields {
  std::string walletId = {};
  std::string txid = {};
  std::optional<std::string> reclaimTxid = {};
  bool success = false;
  // This amount and the fee below are separate optionals, and nothing here makes them appear
  // together. Check each of them on its own.
  std::optional<BigInt> reclaimedSatoshis = {};
  std::optional<BigInt> fee = {};
  std::optional<std::string> networkStatus = {};
  std::vector<std::string> competingTxids = {};
  std::optional<std::string> error = {};
  std::optional<OlvaneErrorCode> errorCode = {};
};
class DeferredPaymentReclaimedEvent final : public runtime::MessageOf<DeferredPaymentReclaimedEvent, ReplyRules<DeferredPaymentReclaimedEvent>>, public DeferredPaymentReclaimedEventFields {
 public:
  using Fields = DeferredPaymentReclaimedEventFields;
  using DeferredPaymentReclaimedEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit DeferredPaymentReclaimedEvent(std::optional<std::string> requestId = std::nullopt, DeferredPaymentReclaimedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The payment was not reclaimed";
  std::string toString() const override;
};

struct DeferredPaymentStatusEventFields {
  std::string walletId = {};
  std::string txid = {};
  // Speaks of the lookup and not of the payment: the default failure is "No source answered".
  // Success true with `confirmed` false is thus an ordinary answer, and must not be shown as an
  // error.
  bool success = false;
  std::optional<std::string> networkStatus = {};
  // None when no height is known, which keeps that case apart from a height of 0.
  // TransactionConfirmedEvent has a plain number instead, since it is published for a transaction
  // that is already confirmed.
  std::optional<std::int64_t> blockHeight = {};
  std::optional<std::string> proofStatus = {};
  bool confirmed = false;
  std::optional<std::string> error = {};
  std::optional<OlvaneErrorCode> errorCode = {};
};
class DeferredPaymentStatusEvent final : public runtime::MessageOf<DeferredPaymentStatusEvent, ReplyRules<DeferredPaymentStatusEvent>>, public DeferredPaymentStatusEventFields {
 public:
  using Fields = DeferredPaymentStatusEventFields;
  using DeferredPaymentStatusEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit DeferredPaymentStatusEvent(std::optional<std::string> requestId = std::nullopt, DeferredPaymentStatusEventFields fields = {});
  static constexpr const char* kDefaultFailure = "No source answered";
  std::string toString() const override;
};

// Wraps the same HeaderSyncStatus as HeaderSyncStatusEvent. The difference lies in the id: this
// reply answers a GetHeaderSyncStatusQuery, whereas the event has no request id and cannot release
// a waiting query.
struct HeaderSyncStatusResponseFields {
  HeaderSyncStatus status = {};
};
class HeaderSyncStatusResponse final : public runtime::MessageOf<HeaderSyncStatusResponse, ReplyRules<HeaderSyncStatusResponse>>, public HeaderSyncStatusResponseFields {
 public:
  using Fields = HeaderSyncStatusResponseFields;
  explicit HeaderSyncStatusResponse(std::optional<std::string> requestId = std::nullopt, HeaderSyncStatusResponseFields fields = {});
  // A status can be given at any time, since even the defaults (heights 0, not synced) form a
  // valid one. There is thus no failed form of this reply to describe.
  static constexpr bool kNeverFails = true;
  std::string toString() const override;
};

struct ImportCompleteEventFields {
  // This and the fields after it are filled for failed imports too: what was done before the
  // failure may still be reported. failure() reads `success` and `error` and ignores the counts.
  std::string walletId = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<OlvaneErrorCode> errorCode = {};
  // The addresses with history, and every address the import looked up.
  std::int64_t addressCount = 0;
  // Includes the addresses without history. An import that looked up 40 addresses and found
  // history on 3 of them reports addressCount 3 and addressesLookedUp 40.
  std::int64_t addressesLookedUp = 0;
  std::int64_t transactionCount = 0;
  std::int64_t transactionsSkipped = 0;
  // A count above 0 does not by itself make the import a failure. A caller that wants to tell the
  // user about an incomplete history has to read it, together with missCause, on successful
  // replies as well.
  std::int64_t transactionsFailed = 0;
  // Why the failed transactions were not brought in; none when none failed.
  std::optional<ImportMissCause> missCause = {};
  // The wallet was made and no history looked up (the import was asked to
  // defer it); the counts are all 0.
  bool historyDeferred = false;
  // A failed import left the wallet in the read model: its keys are kept,
  // and what failed is its history.
  bool walletKept = false;
  // Whether a failed import left the wallet in the read model could not be
  // read: it may have.
  bool walletUnknown = false;
};
// After a failure, read walletKept and walletUnknown before saying that there is no wallet: the
// first means that it exists without its full history, the second that its existence is open. With
// both false the reply claims neither. The error text alone does not make this distinction.
class ImportCompleteEvent final : public runtime::MessageOf<ImportCompleteEvent, ReplyRules<ImportCompleteEvent>>, public ImportCompleteEventFields {
 public:
  using Fields = ImportCompleteEventFields;
  using ImportCompleteEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit ImportCompleteEvent(std::optional<std::string> requestId = std::nullopt, ImportCompleteEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The import failed";
  std::string toString() const override;
};

// Answers CreateInvoiceCommand. Its invoiceId, addresses and amount have the same names and types
// as in PayInvoiceCommand, so a payer's request can be filled from them field by field.
struct InvoiceCreatedEventFields {
  std::string walletId = {};
  std::string invoiceId = {};
  std::vector<std::string> addresses = {};
  BigInt amount = {};
  std::optional<std::string> description = {};
  // A point in time, where the request gives a span in seconds. A holder can thus compare it with
  // the clock without knowing when the invoice was made, and has to allow for none.
  std::optional<DateTime> expiresAt = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class InvoiceCreatedEvent final : public runtime::MessageOf<InvoiceCreatedEvent, ReplyRules<InvoiceCreatedEvent>>, public InvoiceCreatedEventFields {
 public:
  using Fields = InvoiceCreatedEventFields;
  explicit InvoiceCreatedEvent(std::optional<std::string> requestId = std::nullopt, InvoiceCreatedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The invoice was not created";
  std::string toString() const override;
};

// Answers PayInvoiceCommand and reports that the payment was built, as its default sentence shows.
// It has no field about a broadcast; that is the subject of other replies, such as
// TransactionBroadcastEvent and BEEFSettledEvent.
struct PaymentReadyEventFields {
  std::string walletId = {};
  std::string invoiceId = {};
  // Raw bytes, empty by default. SettleBEEFCommand takes its BEEF as hex text, so the bytes have
  // to be converted before they go into that request.
  Bytes beef = {};
  std::string txid = {};
  BigInt amount = {};
  // Like the other amounts here it is not optional, so a failed reply carries the default value.
  // Check failure() before reading it as a real amount of change.
  BigInt changeAmount = {};
  std::int64_t ancestorCount = 0;
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<OlvaneErrorCode> errorCode = {};
};
class PaymentReadyEvent final : public runtime::MessageOf<PaymentReadyEvent, ReplyRules<PaymentReadyEvent>>, public PaymentReadyEventFields {
 public:
  using Fields = PaymentReadyEventFields;
  using PaymentReadyEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit PaymentReadyEvent(std::optional<std::string> requestId = std::nullopt, PaymentReadyEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The payment was not built";
  std::string toString() const override;
};

struct TransactionBroadcastEventFields {
  std::string walletId = {};
  std::string txid = {};
  bool success = false;
  std::optional<std::string> error = {};
};
// Declares defaultFailure() in place of kDefaultFailure, because a constant could not contain the
// txid. With txid "ab12" and no error, failure() gives "The broadcast of ab12 failed"; when an
// error is set, its text replaces the whole sentence and the txid is no longer in it.
class TransactionBroadcastEvent final : public runtime::MessageOf<TransactionBroadcastEvent, ReplyRules<TransactionBroadcastEvent>>, public TransactionBroadcastEventFields {
 public:
  using Fields = TransactionBroadcastEventFields;
  explicit TransactionBroadcastEvent(std::optional<std::string> requestId = std::nullopt, TransactionBroadcastEventFields fields = {});
  // "The broadcast of " + txid + " failed", also for an empty txid.
  std::string defaultFailure() const { return "The broadcast of " + txid + " failed"; }
  std::string toString() const override;
};

// Answers ExportTransactionQuery. `beef` and type42Derivations correspond to the fields of
// ImportTransactionCommand, so an export can feed an import, once the optional `beef` has been
// checked and unwrapped.
struct TransactionExportedEventFields {
  std::string walletId = {};
  std::string txid = {};
  bool success = false;
  std::optional<Bytes> beef = {};
  std::vector<Type42Derivation> type42Derivations = {};
  std::optional<std::string> error = {};
};
class TransactionExportedEvent final : public runtime::MessageOf<TransactionExportedEvent, ReplyRules<TransactionExportedEvent>>, public TransactionExportedEventFields {
 public:
  using Fields = TransactionExportedEventFields;
  explicit TransactionExportedEvent(std::optional<std::string> requestId = std::nullopt, TransactionExportedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The transaction was not exported";
  std::string toString() const override;
};

struct TransactionImportedEventFields {
  std::string walletId = {};
  std::string txid = {};
  bool success = false;
  std::int64_t utxosCreated = 0;
  // Text, unlike the BigInt amounts in the other replies, and empty by default. It has to be
  // parsed before any arithmetic, and the parser has to cope with the empty string of a reply that
  // never set it.
  std::string totalValueReceived = {};
  std::optional<std::string> error = {};
};
class TransactionImportedEvent final : public runtime::MessageOf<TransactionImportedEvent, ReplyRules<TransactionImportedEvent>>, public TransactionImportedEventFields {
 public:
  using Fields = TransactionImportedEventFields;
  explicit TransactionImportedEvent(std::optional<std::string> requestId = std::nullopt, TransactionImportedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The transaction was not imported";
  std::string toString() const override;
};

// Answers RecordType42AddressesCommand. The request lists derivations and the reply lists
// addresses; nothing here promises the same length or order, so do not pair the two lists by index
// on the strength of this struct.
struct Type42AddressesRecordedEventFields {
  std::string walletId = {};
  std::vector<std::string> addresses = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class Type42AddressesRecordedEvent final : public runtime::MessageOf<Type42AddressesRecordedEvent, ReplyRules<Type42AddressesRecordedEvent>>, public Type42AddressesRecordedEventFields {
 public:
  using Fields = Type42AddressesRecordedEventFields;
  explicit Type42AddressesRecordedEvent(std::optional<std::string> requestId = std::nullopt, Type42AddressesRecordedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The type-42 addresses were not recorded";
  std::string toString() const override;
};

struct Type42DestinationEventFields {
  std::string walletId = {};
  // None unless a destination was derived. As with the other optional results, failure() does not
  // look at it, so the builder has to keep it in step with `success`.
  std::optional<Type42Destination> destination = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class Type42DestinationEvent final : public runtime::MessageOf<Type42DestinationEvent, ReplyRules<Type42DestinationEvent>>, public Type42DestinationEventFields {
 public:
  using Fields = Type42DestinationEventFields;
  explicit Type42DestinationEvent(std::optional<std::string> requestId = std::nullopt, Type42DestinationEventFields fields = {});
  static constexpr const char* kDefaultFailure = "No destination was derived";
  std::string toString() const override;
};

// Goes further than Type42AddressesRecordedEvent by two counts. A nonzero `skipped` is not a
// failure: with success true, failure() gives none however many were passed over.
struct Type42DestinationsRecordedEventFields {
  std::string walletId = {};
  std::vector<std::string> addresses = {};
  std::int64_t skipped = 0;
  std::int64_t payerKeysUsed = 0;
  bool success = false;
  std::optional<std::string> error = {};
};
class Type42DestinationsRecordedEvent final : public runtime::MessageOf<Type42DestinationsRecordedEvent, ReplyRules<Type42DestinationsRecordedEvent>>, public Type42DestinationsRecordedEventFields {
 public:
  using Fields = Type42DestinationsRecordedEventFields;
  explicit Type42DestinationsRecordedEvent(std::optional<std::string> requestId = std::nullopt, Type42DestinationsRecordedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The type-42 destinations were not recorded";
  std::string toString() const override;
};

// Names no wallet, because the quote depends on a script length and not on a wallet's coins. The
// requestId is thus the one link between this answer and its QuoteUnlockFeeCommand.
struct UnlockFeeQuotedEventFields {
  // Optional so that "no quote" cannot be mistaken for a fee of zero.
  std::optional<BigInt> fee = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<OlvaneErrorCode> errorCode = {};
};
class UnlockFeeQuotedEvent final : public runtime::MessageOf<UnlockFeeQuotedEvent, ReplyRules<UnlockFeeQuotedEvent>>, public UnlockFeeQuotedEventFields {
 public:
  using Fields = UnlockFeeQuotedEventFields;
  using UnlockFeeQuotedEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit UnlockFeeQuotedEvent(std::optional<std::string> requestId = std::nullopt, UnlockFeeQuotedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The unlock fee could not be quoted";
  std::string toString() const override;
};

// Answers SplitUTXOsCommand and closes what UTXOSplitStartedEvent announced. One request can lead
// to several transactions, hence the counts and a total fee in place of a single txid.
struct UTXOSplitCompleteEventFields {
  std::string walletId = {};
  std::int64_t transactionCount = 0;
  std::int64_t newUtxoCount = 0;
  BigInt totalFeePaid = {};
  bool success = false;
  std::optional<std::string> error = {};
  std::optional<OlvaneErrorCode> errorCode = {};
};
class UTXOSplitCompleteEvent final : public runtime::MessageOf<UTXOSplitCompleteEvent, ReplyRules<UTXOSplitCompleteEvent>>, public UTXOSplitCompleteEventFields {
 public:
  using Fields = UTXOSplitCompleteEventFields;
  using UTXOSplitCompleteEventFields::errorCode;  // the field, not CoordinatorReply::errorCode()
  explicit UTXOSplitCompleteEvent(std::optional<std::string> requestId = std::nullopt, UTXOSplitCompleteEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The split failed";
  std::string toString() const override;
};

// Answers ReleaseUTXOsCommand but does not repeat the reservation id, so a requester that releases
// several at once has to tell the answers apart by requestId.
struct UTXOsReleasedEventFields {
  std::string walletId = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class UTXOsReleasedEvent final : public runtime::MessageOf<UTXOsReleasedEvent, ReplyRules<UTXOsReleasedEvent>>, public UTXOsReleasedEventFields {
 public:
  using Fields = UTXOsReleasedEventFields;
  explicit UTXOsReleasedEvent(std::optional<std::string> requestId = std::nullopt, UTXOsReleasedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The reservation was not released";
  std::string toString() const override;
};

// Answers CreateWalletCommand. A failure does not prove that no wallet was made, so before
// creating again under the same walletId, a caller should look at walletKept and walletUnknown,
// which travel in the event of the CoordinatorFailure.
struct WalletCreatedEventFields {
  std::string walletId = {};
  std::string rootAddress = {};
  bool success = false;
  std::optional<std::string> error = {};
  // A failed creation left the wallet made (its keys stored, its creation
  // journaled): what failed is the read model's showing of it.
  bool walletKept = false;
  // Whether a failed creation left the wallet made could not be told (the
  // wallet's manager did not answer): it may have.
  bool walletUnknown = false;
};
class WalletCreatedEvent final : public runtime::MessageOf<WalletCreatedEvent, ReplyRules<WalletCreatedEvent>>, public WalletCreatedEventFields {
 public:
  using Fields = WalletCreatedEventFields;
  explicit WalletCreatedEvent(std::optional<std::string> requestId = std::nullopt, WalletCreatedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The wallet was not created";
  std::string toString() const override;
};

// Answers DeleteWalletCommand. Without `success` the default text is "The wallet was not deleted",
// so an event built with nothing but a wallet id does not count as a deletion.
struct WalletDeletedEventFields {
  std::string walletId = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class WalletDeletedEvent final : public runtime::MessageOf<WalletDeletedEvent, ReplyRules<WalletDeletedEvent>>, public WalletDeletedEventFields {
 public:
  using Fields = WalletDeletedEventFields;
  explicit WalletDeletedEvent(std::optional<std::string> requestId = std::nullopt, WalletDeletedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The wallet was not deleted";
  std::string toString() const override;
};

// Does not carry the new name. A listener other than the requester learns from it that the name
// changed, and has to get the name elsewhere.
struct WalletRenamedEventFields {
  std::string walletId = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class WalletRenamedEvent final : public runtime::MessageOf<WalletRenamedEvent, ReplyRules<WalletRenamedEvent>>, public WalletRenamedEventFields {
 public:
  using Fields = WalletRenamedEventFields;
  explicit WalletRenamedEvent(std::optional<std::string> requestId = std::nullopt, WalletRenamedEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The wallet was not renamed";
  std::string toString() const override;
};

// Answers RegisterWatchAddressCommand and repeats the address, so a listener that registers
// several for one wallet can match them without keeping the request ids.
struct WatchAddressRegisteredEventFields {
  std::string walletId = {};
  std::string address = {};
  bool success = false;
  std::optional<std::string> error = {};
};
class WatchAddressRegisteredEvent final : public runtime::MessageOf<WatchAddressRegisteredEvent, ReplyRules<WatchAddressRegisteredEvent>>, public WatchAddressRegisteredEventFields {
 public:
  using Fields = WatchAddressRegisteredEventFields;
  explicit WatchAddressRegisteredEvent(std::optional<std::string> requestId = std::nullopt, WatchAddressRegisteredEventFields fields = {});
  static constexpr const char* kDefaultFailure = "The watch address was not registered";
  std::string toString() const override;
};

// ---- requests ----

struct AcceptChannelCommandFields {
  std::string channelId = {};
  std::string walletId = {};
  std::string clientPeerId = {};
  std::string clientPubKey = {};
  std::string clientAddress = {};
  // A 64-bit count of satoshis, like the funding amounts in the channel events, so it can be taken
  // from ChannelRequestReceivedEvent without conversion.
  std::int64_t fundingAmountSats = 0;
  std::int64_t lockTimeUnix = 0;
};
// Accepts what a ChannelRequestReceivedEvent offered: the channel, client, funding and lock-time
// fields have the same names and types there and can be copied over. The walletId is what the
// accepting side adds; the event's optional `context` has no counterpart here.
class AcceptChannelCommand final : public runtime::MessageOf<AcceptChannelCommand, RequestFor<ChannelAcceptedEvent>>, public AcceptChannelCommandFields {
 public:
  using Fields = AcceptChannelCommandFields;
  // Always a new "request-" id.
  explicit AcceptChannelCommand(AcceptChannelCommandFields fields = {});
  std::string toString() const override;
};

struct Brc100KeyOperationCommandFields {
  std::string walletId = {};
  Bytes anchorContext = {};
  // Unset by default, and the command can be built that way, so a receiver has to check it before
  // reading the operation it asks for.
  std::optional<Brc100KeyRequest> request = {};
};
// Both constructor arguments are required, unlike in most requests here: there is no default id
// and no default set of fields. Since replies are matched by id, the caller must not use an id
// again while an earlier request with it is still waiting.
class Brc100KeyOperationCommand final : public runtime::MessageOf<Brc100KeyOperationCommand, RequestFor<Brc100KeyOperationEvent>>, public Brc100KeyOperationCommandFields {
 public:
  using Fields = Brc100KeyOperationCommandFields;
  // The id is the caller's.
  Brc100KeyOperationCommand(std::string requestId, Brc100KeyOperationCommandFields fields);
  std::string toString() const override;
};

struct BroadcastDeferredPaymentCommandFields {
  std::string walletId = {};
  std::string txid = {};
  // The builder may choose which network source is used; `arc` applies when it names none. The
  // cancel, check and reclaim commands below have the same field with the same default, so
  // changing it in one place makes the four differ.
  DeferredPaymentNetworkSource source = DeferredPaymentNetworkSource::arc;
};
class BroadcastDeferredPaymentCommand final : public runtime::MessageOf<BroadcastDeferredPaymentCommand, RequestFor<DeferredPaymentBroadcastEvent>>, public BroadcastDeferredPaymentCommandFields {
 public:
  using Fields = BroadcastDeferredPaymentCommandFields;
  // A new "request-" id when none is given.
  explicit BroadcastDeferredPaymentCommand(BroadcastDeferredPaymentCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Carries an id and the transaction itself. The struct does not work out one from the other, so
// the builder has to see to it that `txid` belongs to `txHex`.
struct BroadcastTransactionCommandFields {
  std::string walletId = {};
  std::string txHex = {};
};
class BroadcastTransactionCommand final : public runtime::MessageOf<BroadcastTransactionCommand, RequestFor<TransactionBroadcastEvent>>, public BroadcastTransactionCommandFields {
 public:
  using Fields = BroadcastTransactionCommandFields;
  // A new "request-" id when none is given.
  explicit BroadcastTransactionCommand(BroadcastTransactionCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Withdraws a deferred payment, and unlike ReclaimDeferredPaymentCommand its reply has no field
// for a second transaction. The `reason` is free text and empty unless the builder gives one.
struct CancelDeferredPaymentCommandFields {
  std::string walletId = {};
  std::string txid = {};
  std::string reason = {};
  DeferredPaymentNetworkSource source = DeferredPaymentNetworkSource::arc;
  // Cancel even when the network status cannot be checked.
  bool force = false;
};
class CancelDeferredPaymentCommand final : public runtime::MessageOf<CancelDeferredPaymentCommand, RequestFor<DeferredPaymentCancelledEvent>>, public CancelDeferredPaymentCommandFields {
 public:
  using Fields = CancelDeferredPaymentCommandFields;
  // A new "request-" id when none is given.
  explicit CancelDeferredPaymentCommand(CancelDeferredPaymentCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Asks for one payment inside a channel. Both the channel and the wallet are named, so the builder
// must pair them correctly; the struct does not check that the channel belongs to the wallet.
struct ChannelPayCommandFields {
  std::string channelId = {};
  std::string walletId = {};
  std::int64_t amountSats = 0;
  std::string description = {};
};
// Takes no id from the caller, so building the same payment again makes a new request with a new
// id. Equal fields do not mark it as a repeat of the first one.
class ChannelPayCommand final : public runtime::MessageOf<ChannelPayCommand, RequestFor<ChannelPaymentEvent>>, public ChannelPayCommandFields {
 public:
  using Fields = ChannelPayCommandFields;
  // Always a new "request-" id.
  explicit ChannelPayCommand(ChannelPayCommandFields fields = {});
  std::string toString() const override;
};

// Has the same fields as BroadcastDeferredPaymentCommand, so the two differ by class alone. Take
// care when copying code between them: this one asks for the status, the other sends the payment.
struct CheckDeferredPaymentStatusCommandFields {
  std::string walletId = {};
  std::string txid = {};
  DeferredPaymentNetworkSource source = DeferredPaymentNetworkSource::arc;
};
class CheckDeferredPaymentStatusCommand final : public runtime::MessageOf<CheckDeferredPaymentStatusCommand, RequestFor<DeferredPaymentStatusEvent>>, public CheckDeferredPaymentStatusCommandFields {
 public:
  using Fields = CheckDeferredPaymentStatusCommandFields;
  // A new "request-" id when none is given.
  explicit CheckDeferredPaymentStatusCommand(CheckDeferredPaymentStatusCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Names the channel but no wallet; the wallet id comes back in ChannelRefundClaimedEvent. The
// refund transaction is given by the caller as hex text.
struct ClaimChannelRefundCommandFields {
  std::string channelId = {};
  std::string refundTxHex = {};
};
class ClaimChannelRefundCommand final : public runtime::MessageOf<ClaimChannelRefundCommand, RequestFor<ChannelRefundClaimedEvent>>, public ClaimChannelRefundCommandFields {
 public:
  using Fields = ClaimChannelRefundCommandFields;
  // A new "request-" id when none is given.
  explicit ClaimChannelRefundCommand(ClaimChannelRefundCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// As with a refund claim, the wallet is left out here and returned by the reply. Its
// ChannelClosedEvent has no failed form, so an ask for it fails through an ErrorEvent or by
// running out of time.
struct CloseChannelCommandFields {
  std::string channelId = {};
  std::string reason = {};
};
class CloseChannelCommand final : public runtime::MessageOf<CloseChannelCommand, RequestFor<ChannelClosedEvent>>, public CloseChannelCommandFields {
 public:
  using Fields = CloseChannelCommandFields;
  // A new "request-" id when none is given.
  explicit CloseChannelCommand(CloseChannelCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

struct CreateInvoiceCommandFields {
  std::string walletId = {};
  BigInt amount = {};
  std::optional<std::string> description = {};
  // A span and not a point in time: the default 3600 makes effectiveExpiresIn() one hour. The
  // number is signed and goes on as it stands, so 0 gives an empty span and -60 a negative one; a
  // caller that wants limits has to apply them before building the command.
  std::int64_t expiresInSeconds = 3600;
  // One address unless the builder asks for more. It is a plain signed number, and the struct
  // accepts 0 or less without complaint.
  std::int64_t numberOfAddresses = 1;
};
class CreateInvoiceCommand final : public runtime::MessageOf<CreateInvoiceCommand, RequestFor<InvoiceCreatedEvent>>, public CreateInvoiceCommandFields {
 public:
  using Fields = CreateInvoiceCommandFields;
  // A new "request-" id when none is given.
  explicit CreateInvoiceCommand(CreateInvoiceCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  // expiresInSeconds seconds, unbounded here.
  Duration effectiveExpiresIn() const { return Duration::seconds(expiresInSeconds); }
  std::string toString() const override;
};

// The three kinds of key material are separate optionals, and the type allows none, one or several
// to be set. Which of them counts is decided by the code that handles the command, not here.
struct CreateWalletCommandFields {
  std::string walletId = {};
  std::string walletName = {};
  // Held as SecretBytes and not as std::string, so that the bytes are wiped with the command and
  // cannot slip into its text form. A new field for key material has to use the same type, and
  // toString() has to write "<secret>" for it.
  std::optional<crypto::SecretBytes> mnemonic = {};
  std::optional<crypto::SecretBytes> wif = {};
  std::optional<crypto::SecretBytes> xpriv = {};
  // An ordinary ValueMap, without the wiping that SecretBytes gives. Key material belongs in the
  // fields above and not in this map.
  std::optional<ValueMap> walletMetadata = {};
};
// The constructor takes no id, so code that wants to recognise the reply on the event stream reads
// `requestId` from the finished object. Since that member is const, requests can be copied, with
// the id kept, but not assigned.
class CreateWalletCommand final : public runtime::MessageOf<CreateWalletCommand, RequestFor<WalletCreatedEvent>>, public CreateWalletCommandFields {
 public:
  using Fields = CreateWalletCommandFields;
  // Always a new "request-" id.
  explicit CreateWalletCommand(CreateWalletCommandFields fields = {});
  std::string toString() const override;
};

// Deletion is asked for by wallet id, with `reason` as free text beside it. Both are empty by
// default, so the builder has to name the wallet.
struct DeleteWalletCommandFields {
  std::string walletId = {};
  std::string reason = {};
};
class DeleteWalletCommand final : public runtime::MessageOf<DeleteWalletCommand, RequestFor<WalletDeletedEvent>>, public DeleteWalletCommandFields {
 public:
  using Fields = DeleteWalletCommandFields;
  // A new "request-" id when none is given.
  explicit DeleteWalletCommand(DeleteWalletCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

struct DeriveType42DestinationCommandFields {
  std::string walletId = {};
  std::string anchorPublicKey = {};
  // Optional bytes, so a context that was not given differs from one that is empty. The same holds
  // for payerAnchorContext below, and the two can be set independently.
  std::optional<Bytes> anchorContext = {};
  std::string invoiceNumber = {};
  std::optional<Bytes> payerAnchorContext = {};
};
// As in Brc100KeyOperationCommand and SignWithAnchorKeyCommand, the caller brings the id and there
// is no default for the fields, so it can log or store the id before the request exists.
class DeriveType42DestinationCommand final : public runtime::MessageOf<DeriveType42DestinationCommand, RequestFor<Type42DestinationEvent>>, public DeriveType42DestinationCommandFields {
 public:
  using Fields = DeriveType42DestinationCommandFields;
  // The id is the caller's.
  DeriveType42DestinationCommand(std::string requestId, DeriveType42DestinationCommandFields fields);
  std::string toString() const override;
};

// Reports an expiry that was observed elsewhere: it names who observed it and the transaction that
// settled or refunded the channel. One field holds either kind of transaction id, so the command
// alone does not say which of the two it was.
struct ExpireChannelCommandFields {
  std::string channelId = {};
  std::string observedBy = {};
  std::string settlementOrRefundTxId = {};
};
class ExpireChannelCommand final : public runtime::MessageOf<ExpireChannelCommand, RequestFor<ChannelExpiredEvent>>, public ExpireChannelCommandFields {
 public:
  using Fields = ExpireChannelCommandFields;
  // A new "request-" id when none is given.
  explicit ExpireChannelCommand(ExpireChannelCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

struct ExportTransactionQueryFields {
  std::string walletId = {};
  std::string txid = {};
  // On by default. A caller that is content with an export that lacks a proof has to say so by
  // setting it to false.
  bool requireProof = true;
};
class ExportTransactionQuery final : public runtime::MessageOf<ExportTransactionQuery, RequestFor<TransactionExportedEvent>>, public ExportTransactionQueryFields {
 public:
  using Fields = ExportTransactionQueryFields;
  // A new "request-" id when none is given.
  explicit ExportTransactionQuery(ExportTransactionQueryFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Asks for one address and gives it a label. The reply returns the address but not the label, so a
// caller that needs both keeps the label itself.
struct GenerateAddressCommandFields {
  std::string walletId = {};
  std::string label = {};
};
class GenerateAddressCommand final : public runtime::MessageOf<GenerateAddressCommand, RequestFor<AddressGeneratedEvent>>, public GenerateAddressCommandFields {
 public:
  using Fields = GenerateAddressCommandFields;
  // A new "request-" id when none is given.
  explicit GenerateAddressCommand(GenerateAddressCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Empty, but kept so that the query is built like the other requests. To give an id and nothing
// else, pass an empty set of fields first: GetHeaderSyncStatusQuery({}, id).
struct GetHeaderSyncStatusQueryFields {
};
class GetHeaderSyncStatusQuery final : public runtime::MessageOf<GetHeaderSyncStatusQuery, RequestFor<HeaderSyncStatusResponse>>, public GetHeaderSyncStatusQueryFields {
 public:
  using Fields = GetHeaderSyncStatusQueryFields;
  // A new "request-" id when none is given.
  explicit GetHeaderSyncStatusQuery(GetHeaderSyncStatusQueryFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

struct ImportTransactionCommandFields {
  std::string walletId = {};
  // Raw bytes here, while ValidateBEEFCommand holds its `beef` in a std::string and
  // SettleBEEFCommand calls its text `beefHex`. The compiler catches a mix-up of bytes and string
  // but not one between the two strings.
  Bytes beef = {};
  std::optional<std::string> fromCounterparty = {};
  std::optional<std::string> memo = {};
  // Empty by default, which is the ordinary case of a transaction that comes without derivations.
  // The element type is the one that TransactionExportedEvent gives out.
  std::vector<Type42Derivation> type42Derivations = {};
};
class ImportTransactionCommand final : public runtime::MessageOf<ImportTransactionCommand, RequestFor<TransactionImportedEvent>>, public ImportTransactionCommandFields {
 public:
  using Fields = ImportTransactionCommandFields;
  // Always a new "request-" id.
  explicit ImportTransactionCommand(ImportTransactionCommandFields fields = {});
  std::string toString() const override;
};

struct ImportWalletCommandFields {
  std::string walletId = {};
  std::optional<std::string> walletName = {};
  std::optional<crypto::SecretBytes> xpriv = {};
  std::optional<crypto::SecretBytes> wif = {};
  // In hierarchical wallets a gap limit is the number of unused addresses in a row after which the
  // search for history stops; 20 is the value that BIP-44 gives. A higher limit finds history
  // beyond longer gaps at the price of more lookups.
  std::int64_t gapLimit = 20;
  std::string networkType = {};
  bool resume = false;
  // None and an empty list are different values: the first leaves the addresses open, the second
  // gives a list with nothing in it. A builder that has no addresses to name should leave the
  // field unset.
  std::optional<std::vector<std::string>> addresses = {};
  // A list of secrets, so that several keys can be handed over at once. The entries are
  // SecretBytes like xpriv and wif, and the text form must not show any of them.
  std::vector<crypto::SecretBytes> lockKeyWifs = {};
  // A new wallet only: make it with its keys and look no history up.
  bool deferHistory = false;
};
// Keeps the 60-second default of replyTimeout(). An import can wait behind another wallet's import
// and then look up a long history, so a caller that expects this gives ask its own limit. The
// import announces itself meanwhile through ImportQueuedEvent and ImportProgressEvent, which carry
// the wallet id but no request id and do not end the wait.
class ImportWalletCommand final : public runtime::MessageOf<ImportWalletCommand, RequestFor<ImportCompleteEvent>>, public ImportWalletCommandFields {
 public:
  using Fields = ImportWalletCommandFields;
  // Always a new "request-" id.
  explicit ImportWalletCommand(ImportWalletCommandFields fields = {});
  std::string toString() const override;
};

// Asks for a public key by context. SignWithAnchorKeyCommand takes the same pair of fields plus a
// message, so the caller keeps the context if it wants to sign with that key later.
struct IssueAnchorKeyCommandFields {
  std::string walletId = {};
  Bytes anchorContext = {};
};
class IssueAnchorKeyCommand final : public runtime::MessageOf<IssueAnchorKeyCommand, RequestFor<AnchorPublicKeyEvent>>, public IssueAnchorKeyCommandFields {
 public:
  using Fields = IssueAnchorKeyCommandFields;
  // A new "request-" id when none is given.
  explicit IssueAnchorKeyCommand(IssueAnchorKeyCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Asks for coins to be locked up to a block height. Channels measure their locks in Unix time
// instead, so a value from one must not be put into the other.
struct LockCoinsCommandFields {
  std::string walletId = {};
  // A BigInt, unlike the 64-bit amounts of the channel commands.
  BigInt sats = {};
  std::int64_t lockHeight = 0;
};
class LockCoinsCommand final : public runtime::MessageOf<LockCoinsCommand, RequestFor<CoinsLockedEvent>>, public LockCoinsCommandFields {
 public:
  using Fields = LockCoinsCommandFields;
  // A new "request-" id when none is given.
  explicit LockCoinsCommand(LockCoinsCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Opens a channel from the client's side. It gives a duration in seconds, whereas the request that
// reaches a peer and the AcceptChannelCommand carry a lock time as Unix time, so the span has to
// be turned into a point in time on the way.
struct OpenChannelCommandFields {
  std::string walletId = {};
  std::string serverPeerId = {};
  std::int64_t fundingAmountSats = 0;
  std::int64_t durationSeconds = 0;
  // Optional text that a ChannelRequestReceivedEvent can carry as well. An unset context stays
  // distinct from an empty one.
  std::optional<std::string> context = {};
};
class OpenChannelCommand final : public runtime::MessageOf<OpenChannelCommand, RequestFor<ChannelOpenedEvent>>, public OpenChannelCommandFields {
 public:
  using Fields = OpenChannelCommandFields;
  // Always a new "request-" id.
  explicit OpenChannelCommand(OpenChannelCommandFields fields = {});
  std::string toString() const override;
};

// Repeats the addresses and the amount beside the invoice id, so the payer's side need not hold
// the invoice itself. The builder has to copy them faithfully, because nothing here compares them
// with the invoice.
struct PayInvoiceCommandFields {
  std::string walletId = {};
  std::string invoiceId = {};
  std::vector<std::string> addresses = {};
  BigInt amount = {};
  // Unset unless the builder describes outputs of its own. It stands beside `addresses` and does
  // not replace it in the type, so both can be filled; the elements are pointers and have to be
  // set before they are followed.
  std::optional<std::vector<OutputSpecPtr>> outputSpecs = {};
  std::optional<std::string> counterpartyMarker = {};
  std::optional<std::string> memo = {};
  // None means that the payer stated no preference, which a default value of PaymentPrivacy could
  // not express.
  std::optional<PaymentPrivacy> privacy = {};
};
class PayInvoiceCommand final : public runtime::MessageOf<PayInvoiceCommand, RequestFor<PaymentReadyEvent>>, public PayInvoiceCommandFields {
 public:
  using Fields = PayInvoiceCommandFields;
  // Always a new "request-" id.
  explicit PayInvoiceCommand(PayInvoiceCommandFields fields = {});
  std::string toString() const override;
};

// The length of the locking script is all that the quote takes in, so one can be had before any
// coin is locked and without naming a wallet.
struct QuoteUnlockFeeCommandFields {
  std::int64_t lockingScriptLength = 0;
};
class QuoteUnlockFeeCommand final : public runtime::MessageOf<QuoteUnlockFeeCommand, RequestFor<UnlockFeeQuotedEvent>>, public QuoteUnlockFeeCommandFields {
 public:
  using Fields = QuoteUnlockFeeCommandFields;
  // A new "request-" id when none is given.
  explicit QuoteUnlockFeeCommand(QuoteUnlockFeeCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  // Three minutes, three times the default, for an ask that gives no limit of its own. The
  // caller's limit, when there is one, goes before this value.
  Duration replyTimeout() const override { return Duration::seconds(180); }
  std::string toString() const override;
};

// Asks for the coins of a deferred payment back. The reply speaks of a reclaiming transaction with
// its own id and fee, so this costs something where a cancellation reports no fee.
struct ReclaimDeferredPaymentCommandFields {
  std::string walletId = {};
  std::string txid = {};
  DeferredPaymentNetworkSource source = DeferredPaymentNetworkSource::arc;
  std::string reason = {};
};
class ReclaimDeferredPaymentCommand final : public runtime::MessageOf<ReclaimDeferredPaymentCommand, RequestFor<DeferredPaymentReclaimedEvent>>, public ReclaimDeferredPaymentCommandFields {
 public:
  using Fields = ReclaimDeferredPaymentCommandFields;
  // A new "request-" id when none is given.
  explicit ReclaimDeferredPaymentCommand(ReclaimDeferredPaymentCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Has the same fields as RecordType42DestinationsCommand, but a different reply and a different id
// rule: this one makes its own id, the other accepts one. Choosing the wrong class compiles and
// shows up only in the type of the answer.
struct RecordType42AddressesCommandFields {
  std::string walletId = {};
  std::vector<Type42Derivation> derivations = {};
};
class RecordType42AddressesCommand final : public runtime::MessageOf<RecordType42AddressesCommand, RequestFor<Type42AddressesRecordedEvent>>, public RecordType42AddressesCommandFields {
 public:
  using Fields = RecordType42AddressesCommandFields;
  // Always a new "request-" id.
  explicit RecordType42AddressesCommand(RecordType42AddressesCommandFields fields = {});
  std::string toString() const override;
};

// The counterpart for destinations. Its reply also says how many entries were skipped, so a caller
// should not take success to mean that the whole list was recorded.
struct RecordType42DestinationsCommandFields {
  std::string walletId = {};
  std::vector<Type42Derivation> derivations = {};
};
class RecordType42DestinationsCommand final : public runtime::MessageOf<RecordType42DestinationsCommand, RequestFor<Type42DestinationsRecordedEvent>>, public RecordType42DestinationsCommandFields {
 public:
  using Fields = RecordType42DestinationsCommandFields;
  // A new "request-" id when none is given.
  explicit RecordType42DestinationsCommand(RecordType42DestinationsCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Describes an address to be watched by its text, its script type and a label. All four fields are
// plain strings, so swapping two of them compiles; naming them in the initialiser guards against
// that.
struct RegisterWatchAddressCommandFields {
  std::string walletId = {};
  std::string address = {};
  std::string scriptType = {};
  std::string label = {};
};
class RegisterWatchAddressCommand final : public runtime::MessageOf<RegisterWatchAddressCommand, RequestFor<WatchAddressRegisteredEvent>>, public RegisterWatchAddressCommandFields {
 public:
  using Fields = RegisterWatchAddressCommandFields;
  // Always a new "request-" id.
  explicit RegisterWatchAddressCommand(RegisterWatchAddressCommandFields fields = {});
  std::string toString() const override;
};

// Turns down what a ChannelRequestReceivedEvent offered. It needs neither a wallet nor the
// client's data, because a refusal ties no wallet to the channel.
struct RejectChannelCommandFields {
  std::string channelId = {};
  std::string reason = {};
};
class RejectChannelCommand final : public runtime::MessageOf<RejectChannelCommand, RequestFor<ChannelRejectedEvent>>, public RejectChannelCommandFields {
 public:
  using Fields = RejectChannelCommandFields;
  // A new "request-" id when none is given.
  explicit RejectChannelCommand(RejectChannelCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Frees the coins that a reservation holds. They are named together by the reservation id and not
// one by one, so a partial release cannot be asked for here.
struct ReleaseUTXOsCommandFields {
  std::string walletId = {};
  std::string reservationId = {};
};
class ReleaseUTXOsCommand final : public runtime::MessageOf<ReleaseUTXOsCommand, RequestFor<UTXOsReleasedEvent>>, public ReleaseUTXOsCommandFields {
 public:
  using Fields = ReleaseUTXOsCommandFields;
  // A new "request-" id when none is given.
  explicit ReleaseUTXOsCommand(ReleaseUTXOsCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Both fields are strings, which is why the builder form with field names is worth keeping:
// RenameWalletCommand({.walletId = "w", .name = "n"}) cannot swap them unnoticed.
struct RenameWalletCommandFields {
  std::string walletId = {};
  std::string name = {};
};
class RenameWalletCommand final : public runtime::MessageOf<RenameWalletCommand, RequestFor<WalletRenamedEvent>>, public RenameWalletCommandFields {
 public:
  using Fields = RenameWalletCommandFields;
  // A new "request-" id when none is given.
  explicit RenameWalletCommand(RenameWalletCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// The whole BEEF goes in as hex text, with the id of one transaction beside it. The reply counts
// submitted, skipped and failed transactions, so a single request can concern more than that one.
struct SettleBEEFCommandFields {
  std::string walletId = {};
  std::string beefHex = {};
  std::string txid = {};
};
class SettleBEEFCommand final : public runtime::MessageOf<SettleBEEFCommand, RequestFor<BEEFSettledEvent>>, public SettleBEEFCommandFields {
 public:
  using Fields = SettleBEEFCommandFields;
  // A new "request-" id when none is given.
  explicit SettleBEEFCommand(SettleBEEFCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// Asks for a signature with the key that belongs to anchorContext. The context and the message are
// both Bytes, so swapping them compiles; name the fields when building the command.
struct SignWithAnchorKeyCommandFields {
  std::string walletId = {};
  Bytes anchorContext = {};
  Bytes message = {};
};
class SignWithAnchorKeyCommand final : public runtime::MessageOf<SignWithAnchorKeyCommand, RequestFor<AnchorSignedEvent>>, public SignWithAnchorKeyCommandFields {
 public:
  using Fields = SignWithAnchorKeyCommandFields;
  // The id is the caller's.
  SignWithAnchorKeyCommand(std::string requestId, SignWithAnchorKeyCommandFields fields);
  std::string toString() const override;
};

// Describes a split in two ways that can be combined in the type: by counts, and by optional part
// sizes. The counts default to 0, so a builder that sets nothing but the wallet asks for no
// particular number.
struct SplitUTXOsCommandFields {
  std::string walletId = {};
  std::int64_t targetUtxoCount = 0;
  std::int64_t maxUtxosToSplit = 0;
  // None leaves the choice of coins open, whereas an empty list names no coin at all. A builder
  // that does not want to choose should leave it unset and not pass an empty vector.
  std::optional<std::vector<std::string>> utxoKeys = {};
  std::optional<BigInt> partSats = {};
  std::optional<BigInt> minPartSats = {};
};
class SplitUTXOsCommand final : public runtime::MessageOf<SplitUTXOsCommand, RequestFor<UTXOSplitCompleteEvent>>, public SplitUTXOsCommandFields {
 public:
  using Fields = SplitUTXOsCommandFields;
  // Always a new "request-" id.
  explicit SplitUTXOsCommand(SplitUTXOsCommandFields fields = {});
  // Fifteen minutes, the longest default among the requests here. UTXOSplitStartedEvent tells
  // earlier that the work began, but it carries no request id and does not end the wait.
  Duration replyTimeout() const override { return Duration::seconds(900); }
  std::string toString() const override;
};

// Hands over headers as loose maps and not as a typed struct, so the compiler checks neither their
// keys nor their values; a bad entry can show up only when the command is handled. The default
// failure of the reply is "A header was rejected".
struct StoreHeadersCommandFields {
  std::vector<ValueMap> headers = {};
  std::string source = {};
};
class StoreHeadersCommand final : public runtime::MessageOf<StoreHeadersCommand, RequestFor<BlockHeadersStoredEvent>>, public StoreHeadersCommandFields {
 public:
  using Fields = StoreHeadersCommandFields;
  // Always a new "request-" id.
  explicit StoreHeadersCommand(StoreHeadersCommandFields fields = {});
  std::string toString() const override;
};

// Names the coin by its key, with the wallet beside it. The reply returns a transaction id and an
// amount, since unlocking means spending the locked coin.
struct UnlockCoinsCommandFields {
  std::string walletId = {};
  std::string utxoKey = {};
};
class UnlockCoinsCommand final : public runtime::MessageOf<UnlockCoinsCommand, RequestFor<CoinsUnlockedEvent>>, public UnlockCoinsCommandFields {
 public:
  using Fields = UnlockCoinsCommandFields;
  // A new "request-" id when none is given.
  explicit UnlockCoinsCommand(UnlockCoinsCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  // Six minutes, twice what QuoteUnlockFeeCommand allows. It applies only when the caller of ask
  // gives no limit.
  Duration replyTimeout() const override { return Duration::seconds(360); }
  std::string toString() const override;
};

// Checks a received payment, with or without an invoice: `invoiceId` is optional here and in the
// reply. The answer can be a success while the payment still waits for a block header, so an ask
// that returns has not necessarily seen a validated payment.
struct ValidateBEEFCommandFields {
  std::string walletId = {};
  std::string beef = {};
  std::optional<std::string> invoiceId = {};
  std::optional<std::string> fromCounterparty = {};
  std::vector<Type42Derivation> type42Derivations = {};
  std::optional<std::string> memo = {};
};
class ValidateBEEFCommand final : public runtime::MessageOf<ValidateBEEFCommand, RequestFor<BEEFValidationResultEvent>>, public ValidateBEEFCommandFields {
 public:
  using Fields = ValidateBEEFCommandFields;
  // A new "request-" id when none is given.
  explicit ValidateBEEFCommand(ValidateBEEFCommandFields fields = {}, std::optional<std::string> requestId = std::nullopt);
  std::string toString() const override;
};

// ---- events that answer no request ----

struct ErrorEventFields {
  std::optional<std::string> walletId = {};
  std::string source = {};
  std::string error = {};
  // Optional, so an error can be reported where no trace was at hand. It is separate from `error`
  // and does not get into requestFailure().
  std::optional<std::string> stackTrace = {};
  // Kept in the Fields struct because the base of this class is CoordinatorEvent itself, which has
  // no id. The replies inherit theirs from CoordinatorReply and take it as a separate constructor
  // argument; here it is set with the other fields.
  std::optional<std::string> requestId = {};
};
// Published when a request that failed outside a typed reply, or a component that reports a failure.
class ErrorEvent final : public runtime::MessageOf<ErrorEvent, CoordinatorEvent>, public ErrorEventFields {
 public:
  using Fields = ErrorEventFields;
  explicit ErrorEvent(ErrorEventFields fields = {}) : ErrorEventFields(std::move(fields)) {}
  // Lets an ErrorEvent end a wait in the same way as a typed reply. For an error that belongs to
  // no request it returns a pointer to an empty optional and not null, so a caller has to check
  // both the pointer and the optional.
  const std::optional<std::string>* answeredRequestId() const override { return &requestId; }
  // Set even when the text is empty and even when the event names no request. It concerns a waiter
  // only after answeredRequestId() has matched that waiter's id.
  std::optional<std::string> requestFailure() const override { return error; }
  std::string toString() const override;
};

// Tells of a split under way by wallet id alone. A listener that wants the outcome waits for the
// UTXOSplitCompleteEvent of the same wallet.
struct UTXOSplitStartedEventFields {
  std::string walletId = {};
  std::int64_t utxoCount = 0;
  std::int64_t targetOutputsPerUtxo = 0;
};
// Published when a Benford split began.
class UTXOSplitStartedEvent final : public runtime::MessageOf<UTXOSplitStartedEvent, CoordinatorEvent>, public UTXOSplitStartedEventFields {
 public:
  using Fields = UTXOSplitStartedEventFields;
  explicit UTXOSplitStartedEvent(UTXOSplitStartedEventFields fields = {}) : UTXOSplitStartedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Carries the peer and nothing about the proof, so it can serve for counting or display but not
// for checking what was asked.
struct AncestorProofRequestReceivedEventFields {
  std::string peerId = {};
};
// Published when a peer's proof request was answered.
class AncestorProofRequestReceivedEvent final : public runtime::MessageOf<AncestorProofRequestReceivedEvent, CoordinatorEvent>, public AncestorProofRequestReceivedEventFields {
 public:
  using Fields = AncestorProofRequestReceivedEventFields;
  explicit AncestorProofRequestReceivedEvent(AncestorProofRequestReceivedEventFields fields = {}) : AncestorProofRequestReceivedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Since it is published for good and bad outcomes alike and has no field for the result, a
// listener must not take it as a sign that a proof was accepted.
struct AncestorProofResponseEventFields {
  std::string peerId = {};
};
// Published when a peer's proof response was handled, whatever its outcome.
class AncestorProofResponseEvent final : public runtime::MessageOf<AncestorProofResponseEvent, CoordinatorEvent>, public AncestorProofResponseEventFields {
 public:
  using Fields = AncestorProofResponseEventFields;
  explicit AncestorProofResponseEvent(AncestorProofResponseEventFields fields = {}) : AncestorProofResponseEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Leaves the sending to the application: the coordinator only publishes the message, and no field
// reports back whether it was delivered. The answer from the peer comes in as a separate
// P2PMessageReceived.
struct P2PMessageToSendEventFields {
  std::string peerId = {};
  std::string messageType = {};
  ValueMap payload = {};
};
// Published when a message for the application to carry to a peer.
class P2PMessageToSendEvent final : public runtime::MessageOf<P2PMessageToSendEvent, CoordinatorEvent>, public P2PMessageToSendEventFields {
 public:
  using Fields = P2PMessageToSendEventFields;
  explicit P2PMessageToSendEvent(P2PMessageToSendEventFields fields = {}) : P2PMessageToSendEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Puts all the channels found into one event, so a listener handles the list as a whole and does
// not wait for further events to complete it.
struct UnfinishedChannelsFoundEventFields {
  std::vector<UnfinishedChannel> channels = {};
};
// Published when client channels that never finished opening, found at start.
class UnfinishedChannelsFoundEvent final : public runtime::MessageOf<UnfinishedChannelsFoundEvent, CoordinatorEvent>, public UnfinishedChannelsFoundEventFields {
 public:
  using Fields = UnfinishedChannelsFoundEventFields;
  explicit UnfinishedChannelsFoundEvent(UnfinishedChannelsFoundEventFields fields = {}) : UnfinishedChannelsFoundEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// A sign that a payment is under way, not that it is done. It names the channel and neither the
// amount nor the request, so two payments on one channel cannot be told apart by it.
struct ChannelPaymentPendingEventFields {
  std::string channelId = {};
};
// Published when a channel payment waits for the peer's acknowledgement.
class ChannelPaymentPendingEvent final : public runtime::MessageOf<ChannelPaymentPendingEvent, CoordinatorEvent>, public ChannelPaymentPendingEventFields {
 public:
  using Fields = ChannelPaymentPendingEventFields;
  explicit ChannelPaymentPendingEvent(ChannelPaymentPendingEventFields fields = {}) : ChannelPaymentPendingEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// The other side of OpenChannelCommand, as seen by the peer that is asked. It leads to an
// AcceptChannelCommand or a RejectChannelCommand with the same channelId, and it has no wallet id
// because the receiver has yet to choose the wallet.
struct ChannelRequestReceivedEventFields {
  std::string channelId = {};
  std::string clientPeerId = {};
  std::string clientPubKey = {};
  std::string clientAddress = {};
  std::int64_t fundingAmountSats = 0;
  std::int64_t lockTimeUnix = 0;
  std::optional<std::string> context = {};
};
// Published when a peer asks to open a channel.
class ChannelRequestReceivedEvent final : public runtime::MessageOf<ChannelRequestReceivedEvent, CoordinatorEvent>, public ChannelRequestReceivedEventFields {
 public:
  using Fields = ChannelRequestReceivedEventFields;
  explicit ChannelRequestReceivedEvent(ChannelRequestReceivedEventFields fields = {}) : ChannelRequestReceivedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Carries the whole status although it is the flag that triggers it. The heights in it are those
// of that moment; a listener that needs current ones sends a GetHeaderSyncStatusQuery, because
// this event does not follow each change of height.
struct HeaderSyncStatusEventFields {
  HeaderSyncStatus status = {};
};
// Published when the header chain's synced flag flipped.
class HeaderSyncStatusEvent final : public runtime::MessageOf<HeaderSyncStatusEvent, CoordinatorEvent>, public HeaderSyncStatusEventFields {
 public:
  using Fields = HeaderSyncStatusEventFields;
  explicit HeaderSyncStatusEvent(HeaderSyncStatusEventFields fields = {}) : HeaderSyncStatusEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Despite its `error` field it makes no request fail: it inherits requestFailure() from
// CoordinatorEvent, which gives none. A listener has to read the field itself and allow for its
// being unset.
struct BroadcastFailureEventFields {
  std::string txid = {};
  std::optional<std::string> error = {};
};
// Published when a failed broadcast that belongs to no settlement.
class BroadcastFailureEvent final : public runtime::MessageOf<BroadcastFailureEvent, CoordinatorEvent>, public BroadcastFailureEventFields {
 public:
  using Fields = BroadcastFailureEventFields;
  explicit BroadcastFailureEvent(BroadcastFailureEventFields fields = {}) : BroadcastFailureEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// `valid` false is a result and not a failed request, and it is also the default, so a builder has
// to set it for a positive result.
struct SPVValidationResultEventFields {
  std::string txid = {};
  bool valid = false;
};
// Published when an SPV result.
class SPVValidationResultEvent final : public runtime::MessageOf<SPVValidationResultEvent, CoordinatorEvent>, public SPVValidationResultEventFields {
 public:
  using Fields = SPVValidationResultEventFields;
  explicit SPVValidationResultEvent(SPVValidationResultEventFields fields = {}) : SPVValidationResultEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Accepted by the processor is an earlier stage than confirmed in a block: the event has no block
// height, and confirmation is told separately by TransactionConfirmedEvent.
struct PaymentAcceptedEventFields {
  std::string walletId = {};
  std::string invoiceId = {};
  std::string txid = {};
  std::string networkStatus = {};
};
// Published when the transaction processor accepted a received payment.
class PaymentAcceptedEvent final : public runtime::MessageOf<PaymentAcceptedEvent, CoordinatorEvent>, public PaymentAcceptedEventFields {
 public:
  using Fields = PaymentAcceptedEventFields;
  explicit PaymentAcceptedEvent(PaymentAcceptedEventFields fields = {}) : PaymentAcceptedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Names the invoice but not the transaction that paid it. A listener that needs the txid finds it
// in the PaymentAcceptedEvent, which carries the same invoiceId.
struct InvoicePaidEventFields {
  std::string walletId = {};
  std::string invoiceId = {};
};
// Published when an invoice was paid.
class InvoicePaidEvent final : public runtime::MessageOf<InvoicePaidEvent, CoordinatorEvent>, public InvoicePaidEventFields {
 public:
  using Fields = InvoicePaidEventFields;
  explicit InvoicePaidEvent(InvoicePaidEventFields fields = {}) : InvoicePaidEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// The state it reports is not final: a TransactionConfirmationRevertedEvent with the same wallet
// and txid can take it back, so a listener that stores confirmations has to handle both.
struct TransactionConfirmedEventFields {
  std::string walletId = {};
  std::string txid = {};
  std::int64_t blockHeight = 0;
};
// Published when a transaction of a wallet was confirmed.
class TransactionConfirmedEvent final : public runtime::MessageOf<TransactionConfirmedEvent, CoordinatorEvent>, public TransactionConfirmedEventFields {
 public:
  using Fields = TransactionConfirmedEventFields;
  explicit TransactionConfirmedEvent(TransactionConfirmedEventFields fields = {}) : TransactionConfirmedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Gives the height and the hash of the block concerned. The height alone would be ambiguous, since
// after a reorganisation another block can stand at the same height.
struct TransactionConfirmationRevertedEventFields {
  std::string walletId = {};
  std::string txid = {};
  std::int64_t blockHeight = 0;
  std::string blockHash = {};
  std::string reason = {};
};
// Published when a confirmation was reverted.
class TransactionConfirmationRevertedEvent final : public runtime::MessageOf<TransactionConfirmationRevertedEvent, CoordinatorEvent>, public TransactionConfirmationRevertedEventFields {
 public:
  using Fields = TransactionConfirmationRevertedEventFields;
  explicit TransactionConfirmationRevertedEvent(TransactionConfirmationRevertedEventFields fields = {}) : TransactionConfirmationRevertedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// The six balances are independent values, and this struct neither computes nor checks one from
// the others. Show `totalBalance` as it is given and do not add up the parts, because how they
// overlap is not expressed here.
struct BalanceUpdatedEventFields {
  std::string walletId = {};
  BigInt confirmedBalance = {};
  BigInt unconfirmedBalance = {};
  BigInt totalBalance = {};
  BigInt pendingBalance = {};
  BigInt watchOnlyBalance = {};
  BigInt reservedBalance = {};
};
// Published when a wallet's balances changed.
class BalanceUpdatedEvent final : public runtime::MessageOf<BalanceUpdatedEvent, CoordinatorEvent>, public BalanceUpdatedEventFields {
 public:
  using Fields = BalanceUpdatedEventFields;
  explicit BalanceUpdatedEvent(BalanceUpdatedEventFields fields = {}) : BalanceUpdatedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

struct ImportTransactionConfirmedEventFields {
  std::string walletId = {};
  std::string txid = {};
  // True by default, the opposite of the replies: the event is published for a confirmation, so a
  // builder has to set it to false on purpose. It does not feed requestFailure(), which stays none
  // for this class.
  bool success = true;
};
// Published when a wallet import confirmed a transaction.
class ImportTransactionConfirmedEvent final : public runtime::MessageOf<ImportTransactionConfirmedEvent, CoordinatorEvent>, public ImportTransactionConfirmedEventFields {
 public:
  using Fields = ImportTransactionConfirmedEventFields;
  explicit ImportTransactionConfirmedEvent(ImportTransactionConfirmedEventFields fields = {}) : ImportTransactionConfirmedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

struct ImportUTXOConfirmedEventFields {
  std::string walletId = {};
  std::string txid = {};
  // The index of the output within its transaction. 0 is both the default and a real index, so a
  // forgotten value looks like the first output.
  std::int64_t vout = 0;
  // Defaults to true as in ImportTransactionConfirmedEvent, and likewise has no effect on a
  // waiting ask.
  bool success = true;
};
// Published when a wallet import confirmed a coin.
class ImportUTXOConfirmedEvent final : public runtime::MessageOf<ImportUTXOConfirmedEvent, CoordinatorEvent>, public ImportUTXOConfirmedEventFields {
 public:
  using Fields = ImportUTXOConfirmedEventFields;
  explicit ImportUTXOConfirmedEvent(ImportUTXOConfirmedEventFields fields = {}) : ImportUTXOConfirmedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// Names both wallets, so a listener can show which import holds up the other. It gives no position
// in a queue and no estimate of the time.
struct ImportQueuedEventFields {
  std::string walletId = {};
  // The wallet whose import runs ahead of it.
  std::string behindWalletId = {};
};
// Published when a wallet import waits its turn behind another wallet's
// import; its first ImportProgressEvent says that it started.
class ImportQueuedEvent final : public runtime::MessageOf<ImportQueuedEvent, CoordinatorEvent>, public ImportQueuedEventFields {
 public:
  using Fields = ImportQueuedEventFields;
  explicit ImportQueuedEvent(ImportQueuedEventFields fields = {}) : ImportQueuedEventFields(std::move(fields)) {}
  std::string toString() const override;
};

struct ImportProgressEventFields {
  std::string walletId = {};
  std::string phase = {};
  ImportStep step = ImportStep::opening;
  // Starts at 0.0 together with the step `opening`, so an event built with defaults describes an
  // import that has just begun. It is a value of its own and is not computed from the counts
  // below.
  double progress = 0.0;
  std::string message = {};
  std::int64_t addressesFound = 0;
  // The totals start at 0 and can still be 0 in an early event. A listener that works out a share,
  // such as transactionsProcessed / totalTransactions, has to handle a zero total first.
  std::int64_t totalAddresses = 0;
  // Counts the lookups, as in ImportCompleteEvent, and so differs from addressesFound: after 40
  // lookups with 3 hits the two would read 40 and 3.
  std::int64_t addressesLookedUp = 0;
  std::int64_t transactionsProcessed = 0;
  std::int64_t totalTransactions = 0;
};
// Published when a wallet import made progress.
class ImportProgressEvent final : public runtime::MessageOf<ImportProgressEvent, CoordinatorEvent>, public ImportProgressEventFields {
 public:
  using Fields = ImportProgressEventFields;
  explicit ImportProgressEvent(ImportProgressEventFields fields = {}) : ImportProgressEventFields(std::move(fields)) {}
  std::string toString() const override;
};

// ---- plain messages to the coordinator, answered by no reply class ----

struct P2PMessageReceivedFields {
  // The incoming counterpart of P2PMessageToSendEvent, with the same type and payload fields. The
  // peer's field has another name here, so code that turns a received message into an answer
  // copies senderPeerId into peerId.
  std::string senderPeerId = {};
  std::string messageType = {};
  ValueMap payload = {};
};
// A message a peer sent to the wallet library; `messageId` is "p2p-" + a new
// UUID v4.
class P2PMessageReceived final : public runtime::MessageOf<P2PMessageReceived>, public P2PMessageReceivedFields {
 public:
  using Fields = P2PMessageReceivedFields;
  // Takes no id, because messageId is not among the fields. It is const as well, so this
  // constructor has to set it during initialisation and nothing can change it later.
  explicit P2PMessageReceived(P2PMessageReceivedFields fields = {});
  // Differs between two messages built from equal fields, so it identifies the object received and
  // cannot be used to notice that a peer sent the same content twice.
  const std::string messageId;
  // The class is neither a CoordinatorEvent nor a CoordinatorRequest: it has no request id, no
  // reply class and no time limit, so it can be sent to the coordinator but not asked.
  std::string toString() const;
};

// Has the transaction processor check the transactions still pending in
// storage.
class CheckPendingTransactionsCommand final : public runtime::MessageOf<CheckPendingTransactionsCommand> {};

}  // namespace qm::wallet::coordinator

// Stands outside the namespace above because a specialisation of std::hash cannot be declared
// inside it. It has to be visible before the first unordered container keyed by HeaderSyncStatus,
// which including this header ensures.
template <>
struct std::hash<qm::wallet::coordinator::HeaderSyncStatus> {
  // Forwards to the struct's own method, so there is a single definition of the hash, next to the
  // equality it has to agree with.
  std::size_t operator()(const qm::wallet::coordinator::HeaderSyncStatus& s) const { return s.hash(); }
};
