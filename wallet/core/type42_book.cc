/*
 * Keeps the Type-42 records as maps inside the wallet metadata. Readers look a record up by name
 * and convert its entries, dropping those that do not convert. The apply functions go the other
 * way: they build a copy of the record with one entry set, put it back under the same name in the
 * builder's metadata and stamp the builder. paidBy joins the destination and address records and
 * matches them against a transaction's outputs.
 */
#include "wallet/core/type42_book.h"

#include <unordered_set>

#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/transaction.h"
#include "platform/value/hex.h"
#include "wallet/core/book_support.h"

namespace qm::wallet {

namespace {

// These names are the lookup keys of stored metadata. Changing one would make existing records
// read as empty.
constexpr const char* kDestinations = "type42_destinations";
constexpr const char* kAnchors = "type42_anchors";
constexpr const char* kPayerKeys = "type42_payer_keys";
constexpr const char* kAddresses = "address_type42";

// The result points into the value held by the metadata, so use it only while that map is alive.
// Null covers both an absent record and one of another type.
const ValueMap* recordsIn(const FrozenMap& metadata, const char* name) {
  const Value* value = metadata.find(name);
  return value != nullptr && value->isMap() ? &value->asMap() : nullptr;
}

// The record with one entry set; a record that holds no map starts afresh.
Value withEntry(const FrozenMap& metadata, const char* name, const std::string& key, Value value) {
  // The put that follows replaces the record as a whole, so the entries already there must be
  // copied first or they would be lost.
  const ValueMap* current = recordsIn(metadata, name);
  ValueMapBuilder builder = current != nullptr ? ValueMapBuilder(*current) : ValueMapBuilder();
  builder.set(key, std::move(value));
  return std::move(builder).buildValue();
}

}  // namespace

Type42Book::ByAddress<Type42Destination> Type42Book::destinations(const FrozenMap& metadata) {
  ByAddress<Type42Destination> out;
  if (const ValueMap* map = recordsIn(metadata, kDestinations)) {
    for (const auto& [address, value] : *map) {
      if (auto destination = Type42Destination::fromMap(value)) out.emplace_back(address, std::move(*destination));
    }
  }
  return out;
}

// Converts the entry rather than just looking for the key, so the answer agrees with
// destinations(), which leaves out entries that do not convert.
bool Type42Book::hasDestination(const FrozenMap& metadata, std::string_view address) {
  const ValueMap* map = recordsIn(metadata, kDestinations);
  if (map == nullptr) return false;
  const Value* value = map->find(address);
  return value != nullptr && Type42Destination::fromMap(*value).has_value();
}

Type42Book::ByAddress<std::string> Type42Book::issuedAnchors(const FrozenMap& metadata) {
  ByAddress<std::string> out;
  if (const ValueMap* map = recordsIn(metadata, kAnchors)) {
    for (const auto& [key, value] : *map) {
      if (value.isText()) out.emplace_back(key, value.asText());
    }
  }
  return out;
}

std::optional<std::string> Type42Book::issuedAnchorContext(const FrozenMap& metadata,
                                                           std::string_view anchorPublicKey) {
  const ValueMap* map = recordsIn(metadata, kAnchors);
  if (map == nullptr) return std::nullopt;
  const Value* value = map->find(anchorPublicKey);
  if (value == nullptr || !value->isText()) return std::nullopt;
  return value->asText();
}

// A value that is not an integer counts as 0, the same as an absent one.
std::int64_t Type42Book::payerKeysUsed(const FrozenMap& metadata) {
  const Value* value = metadata.find(kPayerKeys);
  return value != nullptr && value->isInt() ? value->asInt() : 0;
}

Type42Book::ByAddress<Type42Derivation> Type42Book::addressDerivations(const FrozenMap& metadata) {
  ByAddress<Type42Derivation> out;
  if (const ValueMap* map = recordsIn(metadata, kAddresses)) {
    for (const auto& [address, value] : *map) {
      if (auto derivation = Type42Derivation::fromMap(value)) out.emplace_back(address, std::move(*derivation));
    }
  }
  return out;
}

std::optional<Type42Derivation> Type42Book::addressDerivation(const FrozenMap& metadata, std::string_view address) {
  const ValueMap* map = recordsIn(metadata, kAddresses);
  if (map == nullptr) return std::nullopt;
  const Value* value = map->find(address);
  return value != nullptr ? Type42Derivation::fromMap(*value) : std::nullopt;
}

std::string Type42Book::label(const Type42Derivation& derivation) {
  return "Type-42 (" + derivation.invoiceNumber() + ")";
}

// Collects the candidates first, then keeps those whose locking script occurs among the outputs.
// With destinations A and B and recorded addresses B and C, the candidates are A, B, C, and B
// carries its recorded derivation.
Type42Book::ByAddress<Type42Derivation> Type42Book::paidBy(const WalletState& state, std::string_view rawTxHex) {
  ByAddress<Type42Derivation> known;
  for (auto& [address, destination] : destinations(state.bookMetadata())) {
    known.emplace_back(address, destination.derivation());
  }
  for (auto& [address, derivation] : addressDerivations(state.bookMetadata())) {
    bool replaced = false;
    // Replacing in place keeps the destination's position; appending instead would list the
    // address twice.
    for (auto& entry : known) {
      if (entry.first == address) {
        entry.second = derivation;
        replaced = true;
      }
    }
    if (!replaced) known.emplace_back(address, std::move(derivation));
  }
  if (known.empty()) return {};

  const bsv::Transaction tx = bsv::Transaction::parse(hexDecode(rawTxHex));
  // Outputs are matched by script bytes. Since the set is probed once per candidate, an address
  // paid by two outputs is still reported once.
  std::unordered_set<std::string> scripts;
  for (const auto& output : tx.outputs) scripts.insert(hexEncode(output.lockingScript.bytes()));
  ByAddress<Type42Derivation> paid;
  for (auto& [address, derivation] : known) {
    const auto parsed = bsv::Address::tryFromString(address);
    // An address that does not parse or is not P2PKH is passed over without an error.
    if (!parsed || parsed->kind != bsv::AddressKind::p2pkh) continue;
    if (scripts.contains(hexEncode(parsed->lockingScript().bytes()))) paid.emplace_back(address, derivation);
  }
  return paid;
}

void Type42Book::applyDestinationDerived(WalletStateBuilder& builder, const Type42DestinationDerivedEvent& event) {
  const Type42Destination& destination = event.destination;
  FrozenMap metadata = builder.metadata.put(
      kDestinations, withEntry(builder.metadata, kDestinations, destination.address(), destination.toMap()));
  // Reading the count from the builder's old metadata is fine, because the put above touched the
  // destinations record alone.
  std::int64_t count = payerKeysUsed(builder.metadata);
  // The count is raised but never lowered. With a count of 3, index 5 makes it 6 and index 1
  // leaves it at 3, so applying an older event cannot cause a used index to be handed out again. A
  // destination without an index leaves the count as it was.
  if (destination.payerKeyIndex() && *destination.payerKeyIndex() >= count) count = *destination.payerKeyIndex() + 1;
  builder.metadata = metadata.put(kPayerKeys, Value(count));
  stamp(builder, event);
}

void Type42Book::applyAnchorKeyIssued(WalletStateBuilder& builder, const AnchorKeyIssuedEvent& event) {
  builder.metadata = builder.metadata.put(
      kAnchors, withEntry(builder.metadata, kAnchors, event.anchorPublicKey, Value(event.anchorContext)));
  stamp(builder, event);
}

// Writes the address twice: into the address map with its label, and into the derivation record
// that addressDerivation() and paidBy() read. The two must stay in step.
void Type42Book::applyAddressRecorded(WalletStateBuilder& builder, const Type42AddressRecordedEvent& event) {
  builder.addresses = builder.addresses.put(event.address, label(event.derivation));
  builder.metadata = builder.metadata.put(
      kAddresses, withEntry(builder.metadata, kAddresses, event.address, event.derivation.toMap()));
  stamp(builder, event);
}

}  // namespace qm::wallet
