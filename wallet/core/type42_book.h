#pragma once

// `Type42Book`: the wallet state's records of its Type-42 (BRC-42) side, read
// from and written to the state's metadata:
//
//   "type42_destinations"  address paid         -> the destination's map form
//   "type42_anchors"       anchor public key    -> anchor context (hex)
//   "type42_payer_keys"    one integer: the next payer key index (one more
//                          than the highest used)
//   "address_type42"       address received on  -> the derivation's map form
//
// Readers skip entries that do not read; a record that holds no map reads as
// empty, and is started afresh when an event is applied. Everything here is
// static: the book has no state of its own. The keys behind these records
// are derived by WalletKeys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/value/freeze.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/type42_derivation.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class Type42Book {
 public:
  Type42Book() = delete;

  template <class T>
  using ByAddress = std::vector<std::pair<std::string, T>>;  // in the record's order

  // Address to destination, in the record's order.
  static ByAddress<Type42Destination> destinations(const FrozenMap& metadata);
  static bool hasDestination(const FrozenMap& metadata, std::string_view address);
  // Anchor public key to context hex; only entries whose key and value are text.
  static ByAddress<std::string> issuedAnchors(const FrozenMap& metadata);
  // The context hex an anchor public key was issued for, or none.
  static std::optional<std::string> issuedAnchorContext(const FrozenMap& metadata, std::string_view anchorPublicKey);
  // The payer count, 0 when absent.
  static std::int64_t payerKeysUsed(const FrozenMap& metadata);
  // Address to derivation of every recorded Type-42 address, in order.
  static ByAddress<Type42Derivation> addressDerivations(const FrozenMap& metadata);
  // The recorded derivation of one address, or none.
  static std::optional<Type42Derivation> addressDerivation(const FrozenMap& metadata, std::string_view address);
  // "Type-42 (<invoice number>)": the label of a recorded Type-42 address.
  static std::string label(const Type42Derivation& derivation);

  // The wallet's Type-42 destinations and recorded addresses that the raw
  // transaction pays (a recorded address replaces a destination of the same
  // address), in that order. Without any such record the answer is empty and
  // the transaction is not even parsed.
  static ByAddress<Type42Derivation> paidBy(const WalletState& state, std::string_view rawTxHex);

  // Event application; each sets the builder's version and last-modified time.
  static void applyDestinationDerived(WalletStateBuilder& builder, const Type42DestinationDerivedEvent& event);
  static void applyAnchorKeyIssued(WalletStateBuilder& builder, const AnchorKeyIssuedEvent& event);
  static void applyAddressRecorded(WalletStateBuilder& builder, const Type42AddressRecordedEvent& event);
};

}  // namespace qm::wallet
