/*
 * Declares the records from which a wallet's history is read, one final class per kind of event.
 * An event is put together from two halves: EventOf takes the wallet id and options, and the
 * inherited struct holds what is specific to that kind. Most classes describe their stored map
 * with a static table, while the type-42 pair writes and parses its map itself. Quoted type names
 * and map keys are the storage format, so changing one cuts off journals already written; a
 * member's C++ name is not stored. Constructors defined in a class body store the fields
 * untouched, and those defined elsewhere also freeze or fill in values.
 */
#pragma once

// The forty wallet events: everything that happens to a wallet, as the
// journal keeps it (see wallet_event.h for the base and the map form).
//
// Each event class is declared once with the runtime's message-family idiom:
// `final`, deriving from `runtime::EventOf<Class, "<type name>", WalletEvent>`
// and from a plain struct of its fields (`<Class>Fields`, which are the
// event's own public members), with one field table, `fields()`
// (wallet_event_fields.h), that both writes its map form and reads it back.
// A constructor takes the wallet id, the fields and the base's options (an
// explicit event id among them: some books give bare UUIDs); what it derives
// for a missing field it derives for a read one too, since readers end in
// the same constructor. Maps and lists are immutable `Value`s or copies, so
// events are shared freely.
//
// Ten of the classes are produced by no command any more; they are read so
// that older journals recover. registerWalletEventTypes registers all forty.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "runtime/event_registry.h"
#include "runtime/message_family.h"
#include "wallet/core/beef_ancestor.h"
#include "wallet/core/released_deferred_input.h"
#include "wallet/core/wallet_event.h"
#include "wallet/core/wallet_event_fields.h"
#include "wallet/model/address_chain.h"
#include "wallet/model/bitcoin_transaction.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/type42_derivation.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

using runtime::EventOf;

namespace event_fields {
// The change flags of the chain rule: "purpose" is "change"; "isChange" is
// the boolean true.
bool purposeIsChange(const Value& map);
// Both predicates take the whole map, not the value of one key, because the chain is inferred from
// a key other than "chain" itself.
bool isChangeFlag(const Value& map);
}  // namespace event_fields

// ---- life cycle ----

struct WalletCreatedFields {
  std::string walletName = {};
  std::string rootAddress = {};
  // This default serves events built in code. How a stored map without a usable "walletType" reads
  // is decided by WalletTypeRule in the table, so a change here does not reach the reader.
  WalletType walletType = WalletType::hd;
  // Unset and an empty map are two different states: freezing leaves an unset value unset, and the
  // comparison below keeps the two apart.
  std::optional<Value> walletMetadata = std::nullopt;
  // Compares only what this struct declares. The wallet id, event id and timestamp belong to the
  // base, so creations of two different wallets with the same name, root address, kind and
  // metadata have equal fields.
  bool operator==(const WalletCreatedFields&) const = default;
};
// The wallet came into being with its name, root address, kind and host metadata. TypeError when walletMetadata is not
// a map.
class WalletCreatedEvent final : public EventOf<WalletCreatedEvent, "wallet.created", WalletEvent>,
                                 public WalletCreatedFields {
 public:
  using Fields = WalletCreatedFields;
  // Does more than store: walletMetadata is frozen once the fields have been moved in. If that
  // throws, construction fails and no event exists, so a value that is not a map cannot reach a
  // journal through this class.
  WalletCreatedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {});
  // The helpers come in through the using directive, which ranks them behind the class's own
  // members in name lookup. A member named text, date, flag, integer or with would hide the helper
  // of that name and break the table.
  static auto fields() {
    using namespace event_fields;
    // Each row pairs a stored key with a pointer to its member. A member without a row still
    // compiles, but is neither written nor read, so a new field needs both the member and its row.
    return walletFields(text("walletName", &Fields::walletName),
                        text("rootAddress", &Fields::rootAddress),
                        with("walletType", &Fields::walletType, WalletTypeRule{}),
                        mapOrNull("walletMetadata", &Fields::walletMetadata));
  }
};

struct WalletConfigurationUpdatedFields {
  // An unset name is not an empty one: the first says that no new name was given, the second gives
  // the empty text as the name.
  std::optional<std::string> newName = std::nullopt;
  std::optional<Value> newMetadata = std::nullopt;
  bool operator==(const WalletConfigurationUpdatedFields&) const = default;
};
// A new name and/or new host metadata. TypeError when newMetadata is not a map.
class WalletConfigurationUpdatedEvent final
    : public EventOf<WalletConfigurationUpdatedEvent, "wallet.configuration_updated", WalletEvent>,
      public WalletConfigurationUpdatedFields {
 public:
  using Fields = WalletConfigurationUpdatedFields;
  // Freezes newMetadata in the same way as the creation event does its metadata; newName is stored
  // as given.
  WalletConfigurationUpdatedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {});
  // The return type is deduced from the body, so the body has to be visible wherever the table is
  // used.
  static auto fields() {
    using namespace event_fields;
    return walletFields(textOrNull("newName", &Fields::newName), mapOrNull("newMetadata", &Fields::newMetadata));
  }
};

struct WalletDeletedFields {
  std::optional<std::string> reason = std::nullopt;
  bool operator==(const WalletDeletedFields&) const = default;
};
// The wallet was deleted.
class WalletDeletedEvent final : public EventOf<WalletDeletedEvent, "wallet.deleted", WalletEvent>,
                                 public WalletDeletedFields {
 public:
  using Fields = WalletDeletedFields;
  // Both halves are taken by value and moved on: the options go to the base, then the fields to
  // the inherited struct. Inside the constructor the parameter named fields hides the static
  // function fields().
  WalletDeletedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // This optional text uses textWhenSet where newName above uses textOrNull. They are separate
    // rules for an unset value, so swapping one for the other can alter the stored map.
    return walletFields(textWhenSet("reason", &Fields::reason));
  }
};

// ---- addresses and keys ----

struct AddressGeneratedFields {
  std::string address = {};
  // Index 0 is a real position, the first of a chain, so the default cannot serve as a mark for
  // "no index given".
  std::int64_t derivationIndex = 0;
  std::optional<std::string> label = std::nullopt;
  // Free text except for one value: "change" steers the chain when chain itself is unset.
  std::optional<std::string> purpose = std::nullopt;
  std::optional<std::string> publicKeyHex = std::nullopt;
  // Optional only on the way in, since the constructor fills it. An event built from fields
  // without a chain therefore does not compare equal to those same fields.
  std::optional<AddressChain> chain = std::nullopt;
  std::optional<std::string> correlationId = std::nullopt;
  bool operator==(const AddressGeneratedFields&) const = default;
};
// The wallet handed out the next address of a chain. Without a chain the
// chain is change when the purpose is "change" and receive otherwise. A
// correlation id is journaled inside the metadata (set there by the
// constructor, read back from there when the map has no key of its own).
class AddressGeneratedEvent final : public EventOf<AddressGeneratedEvent, "wallet.address.generated", WalletEvent>,
                                    public AddressGeneratedFields {
 public:
  using Fields = AddressGeneratedFields;
  // An explicit chain outranks the purpose. Purpose "change" without a chain gives change, purpose
  // "change" with chain receive stays receive, and neither of them given ends as receive.
  AddressGeneratedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {});
  static auto fields() {
    using namespace event_fields;
    // The chain row receives purposeIsChange, so the rule can look at "purpose" beside "chain".
    // The correlationId row serves reading only: the id's stored home is the metadata, and a
    // second written copy could come to disagree with it.
    return walletFields(text("address", &Fields::address),
                        integer("derivationIndex", &Fields::derivationIndex),
                        textOrNull("label", &Fields::label),
                        textOrNull("purpose", &Fields::purpose),
                        textOrNull("publicKeyHex", &Fields::publicKeyHex),
                        with("chain", &Fields::chain, ChainRule{&purposeIsChange}),
                        textNeverWritten("correlationId", &Fields::correlationId));
  }
};

struct AddressLabelUpdatedFields {
  std::string address = {};
  // Either label may be unset, and the comparison keeps an unset label apart from an empty one.
  std::optional<std::string> newLabel = std::nullopt;
  std::optional<std::string> oldLabel = std::nullopt;
  bool operator==(const AddressLabelUpdatedFields&) const = default;
};
// An address's label changed (read from older journals only).
class AddressLabelUpdatedEvent final
    : public EventOf<AddressLabelUpdatedEvent, "wallet.address.label_updated", WalletEvent>,
      public AddressLabelUpdatedFields {
 public:
  using Fields = AddressLabelUpdatedFields;
  AddressLabelUpdatedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // Although no command produces this event now, these rows still decide how stored label
    // changes are read, so they cannot be dropped along with the producer.
    return walletFields(text("address", &Fields::address),
                        textOrNull("newLabel", &Fields::newLabel),
                        textOrNull("oldLabel", &Fields::oldLabel));
  }
};

struct AddressDiscoveredFields {
  std::string address = {};
  std::int64_t derivationIndex = 0;
  // Not optional here, unlike in AddressGeneratedFields, so the constructor derives nothing: a
  // caller who leaves the chain out gets receive, even for an address that belongs to the change
  // chain.
  AddressChain chain = AddressChain::receive;
  std::int64_t transactionCount = 0;
  bool operator==(const AddressDiscoveredFields&) const = default;
};
// A scan found a used address of the wallet, or a delegated index was
// recorded. "isChange" is written true exactly for the change chain.
class AddressDiscoveredEvent final : public EventOf<AddressDiscoveredEvent, "wallet.address.discovered", WalletEvent>,
                                     public AddressDiscoveredFields {
 public:
  using Fields = AddressDiscoveredFields;
  AddressDiscoveredEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // "isChange" is computed from chain and has no member of its own, so the two cannot disagree
    // in a written map: chain change gives true, receive gives false. On reading, isChangeFlag
    // lets the chain rule consult that same flag.
    return walletFields(
        text("address", &Fields::address),
        integer("derivationIndex", &Fields::derivationIndex),
        with("chain", &Fields::chain, ChainRule{&isChangeFlag}),
        computed<Fields>("isChange", [](const Fields& f) { return Value(f.chain == AddressChain::change); }),
        integer("transactionCount", &Fields::transactionCount));
  }
};

struct WatchAddressAddedFields {
  std::string address = {};
  // Held as text and not as an enum, so a spelling is kept as given and the comparison is exact,
  // including upper and lower case.
  std::string scriptType = {};
  std::optional<std::string> label = std::nullopt;
  // The empty value only lets the struct be built. The constructor does not replace it with the
  // event's time, so the caller has to supply it.
  DateTime registeredAt = {};
  bool reconciled = false;
  bool operator==(const WatchAddressAddedFields&) const = default;
};
// A watch-only address was added ("reconciled": carried over from the legacy
// watch list).
class WatchAddressAddedEvent final : public EventOf<WatchAddressAddedEvent, "wallet.watch_address.added", WalletEvent>,
                                     public WatchAddressAddedFields {
 public:
  using Fields = WatchAddressAddedFields;
  WatchAddressAddedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // registeredAt is stored beside the event's own timestamp and is not derived from it, so the
    // two may differ. It is read under DateRule::required, not under the strict rule that the coin
    // reservations use.
    return walletFields(text("address", &Fields::address),
                        text("scriptType", &Fields::scriptType),
                        textOrNull("label", &Fields::label),
                        date("registeredAt", &Fields::registeredAt, DateRule::required),
                        flag("reconciled", &Fields::reconciled));
  }
};

// Like the lock key and type-42 events, this one is registered without a class-name alias.
// Renaming the class leaves reading unaffected, whereas changing the quoted type name does not.
struct AnchorKeyIssuedFields {
  std::string anchorPublicKey = {};
  std::string anchorContext = {};
  bool operator==(const AnchorKeyIssuedFields&) const = default;
};
// An anchor public key was issued for a context.
class AnchorKeyIssuedEvent final : public EventOf<AnchorKeyIssuedEvent, "wallet.anchor_key.issued", WalletEvent>,
                                   public AnchorKeyIssuedFields {
 public:
  using Fields = AnchorKeyIssuedFields;
  AnchorKeyIssuedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("anchorPublicKey", &Fields::anchorPublicKey),
                        text("anchorContext", &Fields::anchorContext));
  }
};

// A member added here with a row in the table would have its value written to the journal, so key
// material has to stay out of this struct.
struct LockKeyAddedFields {
  std::string address = {};
  bool operator==(const LockKeyAddedFields&) const = default;
};
// A lock key was added: only its address is journaled, the key itself
// goes to the secure store.
class LockKeyAddedEvent final : public EventOf<LockKeyAddedEvent, "wallet.lock_key.added", WalletEvent>,
                                public LockKeyAddedFields {
 public:
  using Fields = LockKeyAddedFields;
  LockKeyAddedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("address", &Fields::address));
  }
};

struct Type42AddressRecordedFields {
  std::string address = {};
  // No initialiser is given here, so whether the field can be left out depends on
  // Type42Derivation. fromMap fills it only after checking that the stored map yielded a
  // derivation.
  Type42Derivation derivation;
  // The derivation takes part as well, so this needs Type42Derivation to be comparable; without
  // its own == the defaulted operator would be deleted.
  bool operator==(const Type42AddressRecordedFields&) const = default;
};
// An address the wallet holds by a BRC-42 derivation was recorded. Its map
// lays the derivation's map form flat after "address"; a stored map that
// does not hold a readable derivation fails with ArgumentError.
class Type42AddressRecordedEvent final
    : public EventOf<Type42AddressRecordedEvent, "wallet.type42_address.recorded", WalletEvent>,
      public Type42AddressRecordedFields {
 public:
  using Fields = Type42AddressRecordedFields;
  Type42AddressRecordedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  // Stands in for a fields() table, since the derivation contributes a whole set of keys and not
  // just one. For a derivation with two keys the map is set in the order address, first key,
  // second key, walletId. A key added by hand here needs its counterpart in fromMap.
  ValueMap eventData() const;
  // Declaring this function is what makes registration pick it over the generic reader. The wallet
  // id, options and address are read before the derivation, so when a map has several defects the
  // earliest in that order is the one reported.
  static std::shared_ptr<const Type42AddressRecordedEvent> fromMap(const ValueMap& map);
};

struct Type42DestinationDerivedFields {
  // Apart from the wallet id, the whole content of the event comes from this one value, so its own
  // map form decides the stored keys.
  Type42Destination destination;
  bool operator==(const Type42DestinationDerivedFields&) const = default;
};
// A BRC-42 destination was derived or recorded for a payer. Its map is the
// destination's map form laid flat; a stored map that does not read as a
// destination (exactly one of "payerKeyIndex" and "payerAnchorContext",
// fields of the right kinds) fails with ArgumentError.
class Type42DestinationDerivedEvent final
    : public EventOf<Type42DestinationDerivedEvent, "wallet.type42_destination.derived", WalletEvent>,
      public Type42DestinationDerivedFields {
 public:
  using Fields = Type42DestinationDerivedFields;
  Type42DestinationDerivedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  // Built from the destination's map form plus the wallet id. A key added to that form appears in
  // the journal without a change here, but it must not be named "walletId".
  ValueMap eventData() const;
  // The destination's own reader receives the complete stored map, with the wallet id and the
  // event's option keys in it, and has to pick out its part.
  static std::shared_ptr<const Type42DestinationDerivedEvent> fromMap(const ValueMap& map);
};

// ---- coins and reservations ----

struct UTXOReceivedFields {
  // txid and vout together identify a coin. One transaction can create several, and its outputs 0
  // and 1 share the txid and differ only in vout.
  std::string txid = {};
  // 0 is the first output of a transaction and a valid value, so a forgotten vout cannot be told
  // from an intended 0.
  std::int64_t vout = 0;
  // The whole bitcoin supply, 21,000,000 coins of 100,000,000 satoshis each, is
  // 2,100,000,000,000,000. That is far below the signed 64-bit limit of about
  // 9,200,000,000,000,000,000, so sums of amounts fit too.
  std::int64_t satoshis = 0;
  std::string scriptPubKey = {};
  std::string address = {};
  // Unset means that no height is recorded. It must not be replaced by 0, which is the height of
  // the first block.
  std::optional<std::int64_t> blockHeight = std::nullopt;
  std::optional<std::int64_t> confirmations = std::nullopt;
  // A producer whose coin can be spent at once has to say so here. A coin left at pending is made
  // spendable by a later UTXOMarkedAvailableEvent.
  UTXOStatus initialStatus = UTXOStatus::pending;
  std::optional<std::int64_t> derivationIndex = std::nullopt;
  std::optional<Value> pluginMetadata = std::nullopt;
  std::optional<std::string> counterpartyMarker = std::nullopt;
  std::optional<std::string> memo = std::nullopt;
  bool operator==(const UTXOReceivedFields&) const = default;
};
// A coin of the wallet came into being (with the status it starts in).
// TypeError when pluginMetadata is not a map.
class UTXOReceivedEvent final : public EventOf<UTXOReceivedEvent, "wallet.utxo.received", WalletEvent>,
                                public UTXOReceivedFields {
 public:
  using Fields = UTXOReceivedFields;
  // Only pluginMetadata is touched after the move. The amount, the output index and the status are
  // stored exactly as the caller gave them.
  UTXOReceivedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {});
  static auto fields() {
    using namespace event_fields;
    // pending appears twice: in the struct for events built in code, and here as the fallback
    // handed to the enum rule. Keep the two equal, or leaving the status out would mean one thing
    // when writing and another when reading.
    return walletFields(text("txid", &Fields::txid),
                        integer("vout", &Fields::vout),
                        integer("satoshis", &Fields::satoshis),
                        text("scriptPubKey", &Fields::scriptPubKey),
                        text("address", &Fields::address),
                        intOrNull("blockHeight", &Fields::blockHeight),
                        intOrNull("confirmations", &Fields::confirmations),
                        with("initialStatus", &Fields::initialStatus, EnumRule<UTXOStatus>{UTXOStatus::pending, true}),
                        intOrNull("derivationIndex", &Fields::derivationIndex),
                        mapOrNull("pluginMetadata", &Fields::pluginMetadata),
                        textWhenSet("counterpartyMarker", &Fields::counterpartyMarker),
                        textWhenSet("memo", &Fields::memo));
  }
};

struct UTXOMarkedAvailableFields {
  // Only the coin's identity is stored. Its amount, script and address are in the
  // UTXOReceivedEvent with the same txid and vout, so that event has to come first when a journal
  // is replayed.
  std::string txid = {};
  std::int64_t vout = 0;
  bool operator==(const UTXOMarkedAvailableFields&) const = default;
};
// A pending coin became spendable.
class UTXOMarkedAvailableEvent final
    : public EventOf<UTXOMarkedAvailableEvent, "wallet.utxo.marked_available", WalletEvent>,
      public UTXOMarkedAvailableFields {
 public:
  using Fields = UTXOMarkedAvailableFields;
  UTXOMarkedAvailableEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("txid", &Fields::txid), integer("vout", &Fields::vout));
  }
};

struct UTXOSpentFields {
  // The transaction that created the coin; the one that consumes it is spentInTxId. Both are plain
  // text, so exchanging them compiles without complaint.
  std::string txid = {};
  std::int64_t vout = 0;
  std::string spentInTxId = {};
  bool operator==(const UTXOSpentFields&) const = default;
};
// A coin was spent by a transaction.
class UTXOSpentEvent final : public EventOf<UTXOSpentEvent, "wallet.utxo.spent", WalletEvent>, public UTXOSpentFields {
 public:
  using Fields = UTXOSpentFields;
  UTXOSpentEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(
        text("txid", &Fields::txid), integer("vout", &Fields::vout), text("spentInTxId", &Fields::spentInTxId));
  }
};

struct UTXOConfirmationUpdatedFields {
  std::string txid = {};
  std::int64_t vout = 0;
  std::int64_t confirmations = 0;
  std::optional<std::int64_t> blockHeight = std::nullopt;
  bool operator==(const UTXOConfirmationUpdatedFields&) const = default;
};
// A coin's confirmations changed (read from older journals only).
class UTXOConfirmationUpdatedEvent final
    : public EventOf<UTXOConfirmationUpdatedEvent, "wallet.utxo.confirmation_updated", WalletEvent>,
      public UTXOConfirmationUpdatedFields {
 public:
  using Fields = UTXOConfirmationUpdatedFields;
  UTXOConfirmationUpdatedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // confirmations is a plain integer here although UTXOReceivedFields leaves it optional: the
    // count is what this event reports, so there is no unset state for it.
    return walletFields(text("txid", &Fields::txid),
                        integer("vout", &Fields::vout),
                        integer("confirmations", &Fields::confirmations),
                        intOrNull("blockHeight", &Fields::blockHeight));
  }
};

struct UTXOReservedFields {
  std::string txid = {};
  std::int64_t vout = 0;
  // May hold a reservation's id and not only a transaction's, whatever the name suggests, so it
  // cannot be looked up as a txid without a check.
  std::string reservedByTxId = {};
  std::optional<std::string> reservationReason = std::nullopt;
  // A point in time, not a duration: for a hold of ten minutes the producer has to add the ten
  // minutes to the current time itself.
  DateTime expiresAt = {};
  std::int64_t priority = 0;
  bool operator==(const UTXOReservedFields&) const = default;
};
// A coin was reserved for a transaction or reservation until a time.
class UTXOReservedEvent final : public EventOf<UTXOReservedEvent, "wallet.utxo.reserved", WalletEvent>,
                                public UTXOReservedFields {
 public:
  using Fields = UTXOReservedFields;
  UTXOReservedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // The 0 given to intOr repeats the member's default, so that a map without "priority" and
    // fields built without one agree. The expiry is read under DateRule::strict, whereas a
    // reservation of several coins uses DateRule::required.
    return walletFields(text("txid", &Fields::txid),
                        integer("vout", &Fields::vout),
                        text("reservedByTxId", &Fields::reservedByTxId),
                        textOrNull("reservationReason", &Fields::reservationReason),
                        date("expiresAt", &Fields::expiresAt, DateRule::strict),
                        intOr("priority", &Fields::priority, 0));
  }
};

struct UTXOReleasedFields {
  std::string txid = {};
  std::int64_t vout = 0;
  std::optional<std::string> releaseReason = std::nullopt;
  // Separates an expiry from a deliberate release, so that code need not interpret the free text
  // in releaseReason to tell them apart.
  bool wasExpired = false;
  // Must be set when the coin has to go back to something other than available. A coin reserved
  // while still pending, for instance, would otherwise become available through its release.
  std::optional<UTXOStatus> restoredStatus = std::nullopt;
  bool operator==(const UTXOReleasedFields&) const = default;
};
// A coin's reservation ended; without a restored status the coin returns to
// available.
class UTXOReleasedEvent final : public EventOf<UTXOReleasedEvent, "wallet.utxo.released", WalletEvent>,
                                public UTXOReleasedFields {
 public:
  using Fields = UTXOReleasedFields;
  UTXOReleasedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // restoredStatus uses the optional enum rule, which is given no fallback, because here the
    // absence itself carries a meaning.
    return walletFields(text("txid", &Fields::txid),
                        integer("vout", &Fields::vout),
                        textOrNull("releaseReason", &Fields::releaseReason),
                        flag("wasExpired", &Fields::wasExpired),
                        with("restoredStatus", &Fields::restoredStatus, OptEnumRule<UTXOStatus>{}));
  }
};

struct UTXOReservationRenewedFields {
  std::string txid = {};
  std::int64_t vout = 0;
  // The new time stands before the old one and both have the same type, so an initialiser that
  // lists them by position in time order compiles and swaps them. Naming the members in the
  // initialiser prevents that.
  DateTime newExpiresAt = {};
  DateTime oldExpiresAt = {};
  std::optional<std::string> renewalReason = std::nullopt;
  bool operator==(const UTXOReservationRenewedFields&) const = default;
};
// A reserved coin's expiry moved (read from older journals only).
class UTXOReservationRenewedEvent final
    : public EventOf<UTXOReservationRenewedEvent, "wallet.utxo.reservation_renewed", WalletEvent>,
      public UTXOReservationRenewedFields {
 public:
  using Fields = UTXOReservationRenewedFields;
  UTXOReservationRenewedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("txid", &Fields::txid),
                        integer("vout", &Fields::vout),
                        date("newExpiresAt", &Fields::newExpiresAt, DateRule::strict),
                        date("oldExpiresAt", &Fields::oldExpiresAt, DateRule::strict),
                        textOrNull("renewalReason", &Fields::renewalReason));
  }
};

struct UTXOReservationPlacedFields {
  // Held as generic values and not converted to a coin type. The comparison goes element by
  // element, so the same coins in another order make unequal fields.
  ValueList utxoIdentifiers = {};
  // One id covers the whole list, in contrast to UTXOReservedEvent, which describes a single coin.
  std::string reservationId = {};
  DateTime expiresAt = {};
  bool operator==(const UTXOReservationPlacedFields&) const = default;
};
// A reservation of several coins by its id (read from older journals only;
// the coin maps are kept as stored).
class UTXOReservationPlacedEvent final
    : public EventOf<UTXOReservationPlacedEvent, "wallet.utxo_reservation.placed", WalletEvent>,
      public UTXOReservationPlacedFields {
 public:
  using Fields = UTXOReservationPlacedFields;
  // Stores the list as it is given, whereas TransactionSpendDeferredEvent passes its own list of
  // maps through a freezing step.
  UTXOReservationPlacedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(with("utxoIdentifiers", &Fields::utxoIdentifiers, MapListRule{}),
                        text("reservationId", &Fields::reservationId),
                        date("expiresAt", &Fields::expiresAt, DateRule::required));
  }
};

struct UTXOReservationReleasedFields {
  std::string reservationId = {};
  // The coins are listed again beside the id, so a reader can see what was released without
  // looking up the placement.
  ValueList utxoIdentifiers = {};
  bool operator==(const UTXOReservationReleasedFields&) const = default;
};
// A reservation of several coins released (read from older journals only).
class UTXOReservationReleasedEvent final
    : public EventOf<UTXOReservationReleasedEvent, "wallet.utxo_reservation.released", WalletEvent>,
      public UTXOReservationReleasedFields {
 public:
  using Fields = UTXOReservationReleasedFields;
  UTXOReservationReleasedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("reservationId", &Fields::reservationId),
                        with("utxoIdentifiers", &Fields::utxoIdentifiers, MapListRule{}));
  }
};

struct UTXOReservationExpiredFields {
  // The same content as a release, so in a journal only the type name tells the two apart. For
  // single coins that distinction is the wasExpired flag of UTXOReleasedEvent.
  std::string reservationId = {};
  ValueList utxoIdentifiers = {};
  bool operator==(const UTXOReservationExpiredFields&) const = default;
};
// A reservation of several coins expired (read from older journals only).
class UTXOReservationExpiredEvent final
    : public EventOf<UTXOReservationExpiredEvent, "wallet.utxo_reservation.expired", WalletEvent>,
      public UTXOReservationExpiredFields {
 public:
  using Fields = UTXOReservationExpiredFields;
  UTXOReservationExpiredEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("reservationId", &Fields::reservationId),
                        with("utxoIdentifiers", &Fields::utxoIdentifiers, MapListRule{}));
  }
};

// ---- transactions ----

struct TransactionSignedFields {
  std::string txid = {};
  // Hex takes two characters per byte, so a transaction of 226 bytes fills 452 characters here.
  std::string signedRawHex = {};
  bool operator==(const TransactionSignedFields&) const = default;
};
// A transaction the wallet built was signed.
class TransactionSignedEvent final : public EventOf<TransactionSignedEvent, "wallet.transaction.signed", WalletEvent>,
                                     public TransactionSignedFields {
 public:
  using Fields = TransactionSignedFields;
  TransactionSignedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("txid", &Fields::txid), text("signedRawHex", &Fields::signedRawHex));
  }
};

struct TransactionBroadcastFields {
  std::string txid = {};
  // Unset means that no answer was recorded, which differs from an answer that was the empty text.
  std::optional<std::string> broadcastResponse = std::nullopt;
  bool operator==(const TransactionBroadcastFields&) const = default;
};
// A transaction was handed to the broadcaster.
class TransactionBroadcastEvent final
    : public EventOf<TransactionBroadcastEvent, "wallet.transaction.broadcast", WalletEvent>,
      public TransactionBroadcastFields {
 public:
  using Fields = TransactionBroadcastFields;
  TransactionBroadcastEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("txid", &Fields::txid), textWhenSet("broadcastResponse", &Fields::broadcastResponse));
  }
};

struct TransactionImportedFields {
  std::string txid = {};
  std::string rawHex = {};
  std::optional<std::int64_t> blockHeight = std::nullopt;
  // Not optional, unlike bumpHex in TransactionConfirmedFields, so an import without a proof is
  // marked by the empty text and has to be tested as such.
  std::string bumpProof = {};
  // Covers the outputs as a whole, while walletReceivedSats is the wallet's share. With one output
  // of 700 to the wallet and one of 300 to someone else, the two fields are 1,000 and 700.
  std::int64_t totalOutputSats = 0;
  std::int64_t numInputs = 0;
  std::int64_t numOutputs = 0;
  std::int64_t txVersion = 0;
  // Bitcoin's lock time is an unsigned 32-bit number that can reach 4,294,967,295, more than a
  // signed 32-bit member could hold.
  std::int64_t txLockTime = 0;
  std::vector<std::string> walletReceivingAddresses = {};
  std::int64_t walletReceivedSats = 0;
  std::int64_t totalInputSats = 0;
  std::vector<std::string> sendingAddresses = {};
  // There is no unset state here: an import without known ancestors has an empty list.
  std::vector<BeefAncestor> ancestors = {};
  std::optional<std::string> counterpartyMarker = std::nullopt;
  std::optional<std::string> memo = std::nullopt;
  bool operator==(const TransactionImportedFields&) const = default;
};
// A transaction found by an import or a scan, or delivered by a
// counterparty, was recorded with what it pays the wallet.
class TransactionImportedEvent final
    : public EventOf<TransactionImportedEvent, "wallet.transaction.imported", WalletEvent>,
      public TransactionImportedFields {
 public:
  using Fields = TransactionImportedFields;
  // Counts, sums and addresses are taken as given and not worked out from rawHex, so the producer
  // has to fill them all from the same transaction.
  TransactionImportedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // The ancestors row passes false and whenSet where TransactionAncestorsRecordedEvent passes
    // true and always. There the list is the content of the event, here an addition to it, so the
    // two rows are not interchangeable.
    return walletFields(text("txid", &Fields::txid),
                        text("rawHex", &Fields::rawHex),
                        intOrNull("blockHeight", &Fields::blockHeight),
                        text("bumpProof", &Fields::bumpProof),
                        integer("totalOutputSats", &Fields::totalOutputSats),
                        integer("numInputs", &Fields::numInputs),
                        integer("numOutputs", &Fields::numOutputs),
                        integer("txVersion", &Fields::txVersion),
                        integer("txLockTime", &Fields::txLockTime),
                        texts("walletReceivingAddresses", &Fields::walletReceivingAddresses),
                        integer("walletReceivedSats", &Fields::walletReceivedSats),
                        integer("totalInputSats", &Fields::totalInputSats),
                        texts("sendingAddresses", &Fields::sendingAddresses),
                        with("ancestors", &Fields::ancestors, AncestorsRule{false, Written::whenSet}),
                        textWhenSet("counterpartyMarker", &Fields::counterpartyMarker),
                        textWhenSet("memo", &Fields::memo));
  }
};

struct TransactionRecordedFields {
  std::string txid = {};
  std::string rawHex = {};
  std::int64_t totalInputSats = 0;
  std::int64_t totalOutputSats = 0;
  // The fee is what the inputs hold beyond the outputs: 10,000 satoshis in and 9,800 out leave
  // 200. It is stored beside both totals and not derived from them, so a producer has to keep the
  // three in step.
  std::int64_t fee = 0;
  std::int64_t numInputs = 0;
  std::int64_t numOutputs = 0;
  std::int64_t txVersion = 0;
  std::int64_t txLockTime = 0;
  std::vector<std::string> spentUtxoKeys = {};
  std::vector<std::string> recipientAddresses = {};
  // The totals above are integers, but the payment and change amounts are text. Equality therefore
  // goes by characters: "100" and "0100" are different values here.
  std::string paymentAmount = {};
  // A transaction need not leave change, so this may be unset. The amount is a separate optional
  // that the type does not tie to the address, so a producer has to set or omit both.
  std::optional<std::string> changeAddress = std::nullopt;
  std::optional<std::string> changeAmount = std::nullopt;
  std::optional<std::string> counterpartyMarker = std::nullopt;
  std::optional<std::string> memo = std::nullopt;
  bool operator==(const TransactionRecordedFields&) const = default;
};
// A transaction the wallet built and signed was recorded as outgoing.
class TransactionRecordedEvent final
    : public EventOf<TransactionRecordedEvent, "wallet.transaction.recorded", WalletEvent>,
      public TransactionRecordedFields {
 public:
  using Fields = TransactionRecordedFields;
  TransactionRecordedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // The compiler checks the member's type, not that it fits the key: "numInputs" paired with the
    // numOutputs member would compile, since both are integers, and the stored values would be
    // wrong.
    return walletFields(text("txid", &Fields::txid),
                        text("rawHex", &Fields::rawHex),
                        integer("totalInputSats", &Fields::totalInputSats),
                        integer("totalOutputSats", &Fields::totalOutputSats),
                        integer("fee", &Fields::fee),
                        integer("numInputs", &Fields::numInputs),
                        integer("numOutputs", &Fields::numOutputs),
                        integer("txVersion", &Fields::txVersion),
                        integer("txLockTime", &Fields::txLockTime),
                        texts("spentUtxoKeys", &Fields::spentUtxoKeys),
                        texts("recipientAddresses", &Fields::recipientAddresses),
                        text("paymentAmount", &Fields::paymentAmount),
                        textOrNull("changeAddress", &Fields::changeAddress),
                        textOrNull("changeAmount", &Fields::changeAmount),
                        textWhenSet("counterpartyMarker", &Fields::counterpartyMarker),
                        textWhenSet("memo", &Fields::memo));
  }
};

struct TransactionConfirmedFields {
  std::string txid = {};
  // Height, hash and proof are each optional, so a confirmed event does not guarantee any of them,
  // and a reader has to test the one it needs.
  std::optional<std::int64_t> blockHeight = std::nullopt;
  std::optional<std::string> blockHash = std::nullopt;
  std::optional<std::string> bumpHex = std::nullopt;
  bool operator==(const TransactionConfirmedFields&) const = default;
};
// A transaction was mined and its proof verified against the header chain.
class TransactionConfirmedEvent final
    : public EventOf<TransactionConfirmedEvent, "wallet.transaction.confirmed", WalletEvent>,
      public TransactionConfirmedFields {
 public:
  using Fields = TransactionConfirmedFields;
  TransactionConfirmedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("txid", &Fields::txid),
                        intOrNull("blockHeight", &Fields::blockHeight),
                        textOrNull("blockHash", &Fields::blockHash),
                        textWhenSet("bumpHex", &Fields::bumpHex));
  }
};

struct TransactionStatusUpdatedFields {
  std::string txid = {};
  // pending has two sources: it is the default, and it is what an unknown name becomes. A pending
  // status read from a journal may thus stand for a name this build does not know.
  TransactionStatus newStatus = TransactionStatus::pending;
  bool operator==(const TransactionStatusUpdatedFields&) const = default;
};
// A wallet transaction's status changed; an unknown stored name reads as
// pending.
class TransactionStatusUpdatedEvent final
    : public EventOf<TransactionStatusUpdatedEvent, "wallet.transaction.status_updated", WalletEvent>,
      public TransactionStatusUpdatedFields {
 public:
  using Fields = TransactionStatusUpdatedFields;
  TransactionStatusUpdatedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(
        text("txid", &Fields::txid),
        with("newStatus", &Fields::newStatus, EnumRule<TransactionStatus>{TransactionStatus::pending, false}));
  }
};

struct TransactionConfirmationRevertedFields {
  std::string txid = {};
  // After a reorganisation a transaction can be mined again in another block. Height and hash tell
  // which confirmation was undone; the txid alone could not.
  std::optional<std::int64_t> blockHeight = std::nullopt;
  std::optional<std::string> blockHash = std::nullopt;
  // Three states are possible: unset, an empty list and a list with entries. The optional around
  // the vector keeps the first two apart.
  std::optional<std::vector<std::string>> merkleProof = std::nullopt;
  // Plain text and not optional, so a missing reason is the empty text. WalletDeletedFields, by
  // contrast, leaves its reason unset.
  std::string reason = {};
  bool operator==(const TransactionConfirmationRevertedFields&) const = default;
};
// A reorganisation undid a confirmation.
class TransactionConfirmationRevertedEvent final
    : public EventOf<TransactionConfirmationRevertedEvent, "wallet.transaction.confirmation_reverted", WalletEvent>,
      public TransactionConfirmationRevertedFields {
 public:
  using Fields = TransactionConfirmationRevertedFields;
  TransactionConfirmationRevertedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("txid", &Fields::txid),
                        intOrNull("blockHeight", &Fields::blockHeight),
                        textOrNull("blockHash", &Fields::blockHash),
                        with("merkleProof", &Fields::merkleProof, OptTextListRule{}),
                        textOr("reason", &Fields::reason, ""));
  }
};

struct TransactionAncestorsRecordedFields {
  std::string txid = {};
  // Order is part of the value: the same ancestors in another sequence compare unequal, so code
  // that fills this list must not sort it on the way.
  std::vector<BeefAncestor> ancestors = {};
  bool operator==(const TransactionAncestorsRecordedFields&) const = default;
};
// The settled ancestors of a transaction were stored, in the order given.
class TransactionAncestorsRecordedEvent final
    : public EventOf<TransactionAncestorsRecordedEvent, "wallet.transaction.ancestors_recorded", WalletEvent>,
      public TransactionAncestorsRecordedFields {
 public:
  using Fields = TransactionAncestorsRecordedFields;
  // Names the date rule for this class's timestamp. Nine event classes set it to anyForm, the
  // type-42 readers pass dateOrText themselves, and the other tables declare nothing.
  static constexpr event_fields::DateRule kTimestampRule = event_fields::DateRule::anyForm;
  TransactionAncestorsRecordedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // Asks for the list to be written always, because it is what the event is about: an empty list
    // is then stated in the map and not left to be inferred.
    return walletFields(text("txid", &Fields::txid),
                        with("ancestors", &Fields::ancestors, AncestorsRule{true, Written::always}));
  }
};

// ---- coin splits (read from older journals only) ----

struct UTXOSplitInitiatedFields {
  std::vector<std::string> utxoKeysToSplit = {};
  std::int64_t targetUtxoCount = 0;
  // A big integer with a text rule of its own in the table, so the integer helper does not fit
  // this row. It holds whole numbers only; a rate such as 0.5 cannot be represented.
  BigInt feeRate = {};
  bool operator==(const UTXOSplitInitiatedFields&) const = default;
};
// A split of coins was started (read from older journals only).
class UTXOSplitInitiatedEvent final
    : public EventOf<UTXOSplitInitiatedEvent, "wallet.utxo_split.initiated", WalletEvent>,
      public UTXOSplitInitiatedFields {
 public:
  using Fields = UTXOSplitInitiatedFields;
  UTXOSplitInitiatedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(texts("utxoKeysToSplit", &Fields::utxoKeysToSplit),
                        integer("targetUtxoCount", &Fields::targetUtxoCount),
                        with("feeRate", &Fields::feeRate, WholeNumberTextRule{}));
  }
};

// Describes the split of a single coin. Its amounts are text while the number of outputs is an
// integer; the run as a whole is closed by AllUTXOsSplitCompletedEvent.
struct UTXOSplitCompletedFields {
  std::string originalUtxoKey = {};
  std::string originalAmount = {};
  std::string splitTxid = {};
  std::int64_t outputsCreated = 0;
  std::string feePaid = {};
  bool operator==(const UTXOSplitCompletedFields&) const = default;
};
// One coin was split.
class UTXOSplitCompletedEvent final
    : public EventOf<UTXOSplitCompletedEvent, "wallet.utxo_split.completed", WalletEvent>,
      public UTXOSplitCompletedFields {
 public:
  using Fields = UTXOSplitCompletedFields;
  UTXOSplitCompletedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("originalUtxoKey", &Fields::originalUtxoKey),
                        text("originalAmount", &Fields::originalAmount),
                        text("splitTxid", &Fields::splitTxid),
                        integer("outputsCreated", &Fields::outputsCreated),
                        text("feePaid", &Fields::feePaid));
  }
};

struct AllUTXOsSplitCompletedFields {
  // Totals for the run, stored as given and not added up from the single split events. Three coins
  // split into ten outputs each give 3 here and 30 in totalOutputsCreated.
  std::int64_t totalUtxosSplit = 0;
  std::int64_t totalOutputsCreated = 0;
  std::string totalFeesPaid = {};
  std::vector<std::string> transactionIds = {};
  bool operator==(const AllUTXOsSplitCompletedFields&) const = default;
};
// A split run ended.
class AllUTXOsSplitCompletedEvent final
    : public EventOf<AllUTXOsSplitCompletedEvent, "wallet.utxo_split.all_completed", WalletEvent>,
      public AllUTXOsSplitCompletedFields {
 public:
  using Fields = AllUTXOsSplitCompletedFields;
  AllUTXOsSplitCompletedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(integer("totalUtxosSplit", &Fields::totalUtxosSplit),
                        integer("totalOutputsCreated", &Fields::totalOutputsCreated),
                        text("totalFeesPaid", &Fields::totalFeesPaid),
                        texts("transactionIds", &Fields::transactionIds));
  }
};

// ---- deferred payments and voids ----

struct TransactionSpendDeferredFields {
  std::string txid = {};
  // heldUtxoKeys reads the entry "utxoKey" from each of these maps, so a producer has to supply
  // the coin's key under exactly that name.
  ValueList heldInputs = {};
  std::vector<std::string> recipientAddresses = {};
  // Starts as "0" and not as the empty text, so an amount left out still reads as a number. The
  // rule in the table repeats the literal and has to change together with it.
  std::string paymentAmount = "0";
  std::int64_t fee = 0;
  std::optional<std::string> invoiceId = std::nullopt;
  std::optional<std::string> purpose = std::nullopt;
  bool inferred = false;
  bool reactivated = false;
  std::optional<std::string> supersedes = std::nullopt;
  // Stays optional to the end: unlike recordedAt it is not filled in by the constructor, so an
  // unset deadline means that the hold has none.
  std::optional<DateTime> deadline = std::nullopt;
  // Unset only until the constructor has run. With an event timestamp of 12:00, leaving it out
  // gives 12:00, while a given 11:30 stays 11:30.
  std::optional<DateTime> recordedAt = std::nullopt;
  bool operator==(const TransactionSpendDeferredFields&) const = default;
};
// A payment was recorded as held and its inputs are held ("inferred": the
// hold was inferred from an older wallet state; "supersedes": the held
// payment it replaces). Without recordedAt the hold was recorded at the
// event's timestamp. The deadline is journaled in UTC. TypeError when a held
// input is not a map.
class TransactionSpendDeferredEvent final
    : public EventOf<TransactionSpendDeferredEvent, "wallet.transaction.spend_deferred", WalletEvent>,
      public TransactionSpendDeferredFields {
 public:
  using Fields = TransactionSpendDeferredFields;
  static constexpr event_fields::DateRule kTimestampRule = event_fields::DateRule::anyForm;
  // Stores the fields, freezes the held inputs and then resolves recordedAt. Because of that last
  // step the event's fields can differ from the ones passed in, which matters to code that
  // compares the two.
  TransactionSpendDeferredEvent(std::string walletId, Fields fields, runtime::EventOptions options = {});
  static auto fields() {
    using namespace event_fields;
    // TextListRule takes its settings by position, and they differ between tables: the second is
    // false here but true in the reclaim and completion events. The two date rows differ as well,
    // in their write rule and their last flag. A row copied from another class brings that class's
    // settings with it.
    return walletFields(
        text("txid", &Fields::txid),
        with("heldInputs", &Fields::heldInputs, LenientMapListRule{}),
        with("recipientAddresses", &Fields::recipientAddresses, TextListRule{true, false, false, Written::always}),
        with("paymentAmount", &Fields::paymentAmount, AnyTextRule{"0"}),
        with("fee", &Fields::fee, TruncatedIntRule{}),
        textOrNull("invoiceId", &Fields::invoiceId),
        textOrNull("purpose", &Fields::purpose),
        flag("inferred", &Fields::inferred),
        flagWhenTrue("reactivated", &Fields::reactivated),
        textWhenSet("supersedes", &Fields::supersedes),
        with("deadline", &Fields::deadline, OptDateRule{DateRule::anyForm, Written::whenSet, true}),
        with("recordedAt", &Fields::recordedAt, OptDateRule{DateRule::anyForm, Written::always, false}));
  }
  // The text form of each held input's "utxoKey", in order.
  std::vector<std::string> heldUtxoKeys() const;
};

struct TransactionNetworkStatusCheckedFields {
  std::string txid = {};
  // Kept as text and not as an enum, so a status that this build has no name for is still stored
  // as it was given.
  std::string networkStatus = {};
  // "arc" is repeated in the table: this one serves events built in code, the other a stored map
  // without a source. They have to stay equal.
  std::string source = "arc";
  // The time of the check, separate from the event's own timestamp. It has its own rule in the
  // table and is not covered by kTimestampRule.
  DateTime checkedAt = {};
  std::optional<std::int64_t> blockHeight = std::nullopt;
  // The trailing underscore is needed because explicit is a C++ keyword. The stored key is
  // "explicit" without it.
  bool explicit_ = false;
  std::vector<std::string> competingTxids = {};
  bool operator==(const TransactionNetworkStatusCheckedFields&) const = default;
};
// A network status was observed for a held payment, with its source and
// the reporter's "explicit" flag.
class TransactionNetworkStatusCheckedEvent final
    : public EventOf<TransactionNetworkStatusCheckedEvent, "wallet.transaction.network_status_checked", WalletEvent>,
      public TransactionNetworkStatusCheckedFields {
 public:
  using Fields = TransactionNetworkStatusCheckedFields;
  static constexpr event_fields::DateRule kTimestampRule = event_fields::DateRule::anyForm;
  TransactionNetworkStatusCheckedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(
        text("txid", &Fields::txid),
        text("networkStatus", &Fields::networkStatus),
        textOr("source", &Fields::source, "arc"),
        with("checkedAt", &Fields::checkedAt, EpochDefaultDateRule{}),
        intOrNull("blockHeight", &Fields::blockHeight),
        flag("explicit", &Fields::explicit_),
        with("competingTxids", &Fields::competingTxids, TextListRule{true, true, true, Written::whenSet}));
  }
};

struct DeferredTransactionFailedFields {
  std::string txid = {};
  // Always present here but optional in the cancellation event: a failure is recorded together
  // with a network status, while a cancellation may come without one.
  std::string networkStatus = {};
  std::optional<std::string> reason = std::nullopt;
  // The failure and the release of the inputs are one event, so a journal cannot stop between the
  // two and leave coins held by a payment that is over.
  std::vector<ReleasedDeferredInput> releasedInputs = {};
  bool operator==(const DeferredTransactionFailedFields&) const = default;
};
// A held payment failed for good and its inputs were released.
class DeferredTransactionFailedEvent final
    : public EventOf<DeferredTransactionFailedEvent, "wallet.transaction.deferred_failed", WalletEvent>,
      public DeferredTransactionFailedFields {
 public:
  using Fields = DeferredTransactionFailedFields;
  // Each class states this rule for itself; it does not come with the fields struct. A new event
  // that needs the same treatment of its timestamp has to declare the line again.
  static constexpr event_fields::DateRule kTimestampRule = event_fields::DateRule::anyForm;
  DeferredTransactionFailedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // The released inputs use the same rule as in the cancellation event, so a change to their
    // stored form affects both kinds of event.
    return walletFields(text("txid", &Fields::txid),
                        text("networkStatus", &Fields::networkStatus),
                        textOrNull("reason", &Fields::reason),
                        with("releasedInputs", &Fields::releasedInputs, ReleasedInputsRule{}));
  }
};

struct DeferredTransactionCancelledFields {
  std::string txid = {};
  // The reason stands before the network status here and after it in the failure event. Both
  // accept text, so an initialiser by position copied from there compiles with the two exchanged.
  std::optional<std::string> reason = std::nullopt;
  std::optional<std::string> networkStatus = std::nullopt;
  std::vector<ReleasedDeferredInput> releasedInputs = {};
  bool operator==(const DeferredTransactionCancelledFields&) const = default;
};
// A held payment was cancelled and its inputs released.
class DeferredTransactionCancelledEvent final
    : public EventOf<DeferredTransactionCancelledEvent, "wallet.transaction.deferred_cancelled", WalletEvent>,
      public DeferredTransactionCancelledFields {
 public:
  using Fields = DeferredTransactionCancelledFields;
  static constexpr event_fields::DateRule kTimestampRule = event_fields::DateRule::anyForm;
  DeferredTransactionCancelledEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("txid", &Fields::txid),
                        textOrNull("reason", &Fields::reason),
                        textOrNull("networkStatus", &Fields::networkStatus),
                        with("releasedInputs", &Fields::releasedInputs, ReleasedInputsRule{}));
  }
};

struct DeferredSpendReclaimedFields {
  // The held payment that is given up, while reclaimTxid is the wallet's own transaction spending
  // its inputs. A coin can be spent only once, so when the reclaim confirms, the held payment no
  // longer can.
  std::string txid = {};
  std::string reclaimTxid = {};
  std::vector<std::string> reclaimedUtxoKeys = {};
  std::optional<std::string> reason = std::nullopt;
  bool operator==(const DeferredSpendReclaimedFields&) const = default;
};
// The wallet spent a held payment's inputs back to itself.
class DeferredSpendReclaimedEvent final
    : public EventOf<DeferredSpendReclaimedEvent, "wallet.transaction.deferred_reclaimed", WalletEvent>,
      public DeferredSpendReclaimedFields {
 public:
  using Fields = DeferredSpendReclaimedFields;
  static constexpr event_fields::DateRule kTimestampRule = event_fields::DateRule::anyForm;
  DeferredSpendReclaimedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    // The keys are a list of plain texts, in contrast to the failure and cancellation events,
    // which describe each freed input with a ReleasedDeferredInput.
    return walletFields(
        text("txid", &Fields::txid),
        text("reclaimTxid", &Fields::reclaimTxid),
        with("reclaimedUtxoKeys", &Fields::reclaimedUtxoKeys, TextListRule{true, true, false, Written::always}),
        textOrNull("reason", &Fields::reason));
  }
};

struct DeferredSpendCompletedFields {
  // Names the held payment, and completedTxid the counterparty's transaction that used its inputs.
  // Code that follows the coins onward needs the second id.
  std::string txid = {};
  std::string completedTxid = {};
  std::vector<std::string> completedUtxoKeys = {};
  bool operator==(const DeferredSpendCompletedFields&) const = default;
};
// A counterparty's transaction took over a held payment's inputs (read
// from older journals only).
class DeferredSpendCompletedEvent final
    : public EventOf<DeferredSpendCompletedEvent, "wallet.transaction.deferred_completed", WalletEvent>,
      public DeferredSpendCompletedFields {
 public:
  using Fields = DeferredSpendCompletedFields;
  static constexpr event_fields::DateRule kTimestampRule = event_fields::DateRule::anyForm;
  DeferredSpendCompletedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(
        text("txid", &Fields::txid),
        text("completedTxid", &Fields::completedTxid),
        with("completedUtxoKeys", &Fields::completedUtxoKeys, TextListRule{true, true, false, Written::always}));
  }
};

struct TransactionVoidedFields {
  // When a first and a second transaction spend the same coin and the second confirms, this is the
  // first, spentInput names the coin and spentBy is the second.
  std::string txid = {};
  // Together with spentBy this is the evidence for the void. reason() quotes both as they stand,
  // so leaving one empty leaves a gap in its sentence.
  std::string spentInput = {};
  std::string spentBy = {};
  bool operator==(const TransactionVoidedFields&) const = default;
};
// A transaction that never settled was voided: a confirmed transaction
// spends one of its inputs.
class TransactionVoidedEvent final : public EventOf<TransactionVoidedEvent, "wallet.transaction.voided", WalletEvent>,
                                     public TransactionVoidedFields {
 public:
  using Fields = TransactionVoidedFields;
  static constexpr event_fields::DateRule kTimestampRule = event_fields::DateRule::anyForm;
  TransactionVoidedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(
        text("txid", &Fields::txid), text("spentInput", &Fields::spentInput), text("spentBy", &Fields::spentBy));
  }
  // "Input <spentInput> is already spent by <spentBy>, a confirmed transaction".
  std::string reason() const;
};

struct RejectedTransactionVoidedFields {
  std::string txid = {};
  // The same word is the table's fallback, so fields built without a status and a map stored
  // without one both make reason() return "ARC reported it REJECTED".
  std::string networkStatus = "REJECTED";
  bool operator==(const RejectedTransactionVoidedFields&) const = default;
};
// A transaction the transaction processor rejected was voided.
class RejectedTransactionVoidedEvent final
    : public EventOf<RejectedTransactionVoidedEvent, "wallet.transaction.rejected_voided", WalletEvent>,
      public RejectedTransactionVoidedFields {
 public:
  using Fields = RejectedTransactionVoidedFields;
  static constexpr event_fields::DateRule kTimestampRule = event_fields::DateRule::anyForm;
  // A status given by the caller is kept even when it is another word than the default, and
  // reason() then quotes that word unchanged.
  RejectedTransactionVoidedEvent(std::string walletId, Fields fields, runtime::EventOptions options = {})
      : EventOf(std::move(walletId), std::move(options)), Fields(std::move(fields)) {}
  static auto fields() {
    using namespace event_fields;
    return walletFields(text("txid", &Fields::txid), textOr("networkStatus", &Fields::networkStatus, "REJECTED"));
  }
  // "ARC reported it <networkStatus>".
  std::string reason() const;
};

// Registers the forty event types, each under its type name with its
// reader, and the thirty-six that older journals stored under their class
// name under that alias too (the four key events have none).
void registerWalletEventTypes(runtime::EventRegistry& registry);

}  // namespace qm::wallet
