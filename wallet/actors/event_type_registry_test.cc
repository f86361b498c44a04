/*
 * Checks the journal's event registry against a table of names written out by hand. One test fills
 * a registry twice and then looks up every row of the table by its dotted name and, where there is
 * one, by its class name. The other takes one spent event, writes it as a row under each of its
 * two type texts, reads both rows back through the registry and compares them with the original.
 * Each test builds its own registry, so neither depends on the other having run.
 */
#include "wallet/actors/event_type_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "wallet/core/wallet_events.h"

namespace qm::wallet {
namespace {

// Every type of the journal: its dotted name and the class name that older
// journals wrote, or "" for the four key events that never had one.
struct RegisteredType {
  const char* name;
  const char* alias;
};
// A new event type needs its row added here by hand, because the test looks up just the rows of
// this table. Their order plays no part in the checks.
const RegisteredType kRegisteredTypes[] = {
    {"wallet.created", "WalletCreatedEvent"},
    {"wallet.configuration_updated", "WalletConfigurationUpdatedEvent"},
    {"wallet.deleted", "WalletDeletedEvent"},
    {"wallet.address.generated", "AddressGeneratedEvent"},
    {"wallet.address.label_updated", "AddressLabelUpdatedEvent"},
    {"wallet.address.discovered", "AddressDiscoveredEvent"},
    {"wallet.watch_address.added", "WatchAddressAddedEvent"},
    {"wallet.anchor_key.issued", ""},
    {"wallet.lock_key.added", ""},
    {"wallet.type42_address.recorded", ""},
    {"wallet.type42_destination.derived", ""},
    {"wallet.utxo.received", "UTXOReceivedEvent"},
    {"wallet.utxo.marked_available", "UTXOMarkedAvailableEvent"},
    {"wallet.utxo.spent", "UTXOSpentEvent"},
    {"wallet.utxo.confirmation_updated", "UTXOConfirmationUpdatedEvent"},
    {"wallet.utxo.reserved", "UTXOReservedEvent"},
    {"wallet.utxo.released", "UTXOReleasedEvent"},
    {"wallet.utxo.reservation_renewed", "UTXOReservationRenewedEvent"},
    {"wallet.utxo_reservation.placed", "UTXOReservationPlacedEvent"},
    {"wallet.utxo_reservation.released", "UTXOReservationReleasedEvent"},
    {"wallet.utxo_reservation.expired", "UTXOReservationExpiredEvent"},
    {"wallet.transaction.signed", "TransactionSignedEvent"},
    {"wallet.transaction.broadcast", "TransactionBroadcastEvent"},
    {"wallet.transaction.imported", "TransactionImportedEvent"},
    {"wallet.transaction.recorded", "TransactionRecordedEvent"},
    {"wallet.transaction.confirmed", "TransactionConfirmedEvent"},
    {"wallet.transaction.status_updated", "TransactionStatusUpdatedEvent"},
    {"wallet.transaction.confirmation_reverted", "TransactionConfirmationRevertedEvent"},
    {"wallet.utxo_split.initiated", "UTXOSplitInitiatedEvent"},
    {"wallet.utxo_split.completed", "UTXOSplitCompletedEvent"},
    {"wallet.utxo_split.all_completed", "AllUTXOsSplitCompletedEvent"},
    {"wallet.transaction.spend_deferred", "TransactionSpendDeferredEvent"},
    {"wallet.transaction.network_status_checked", "TransactionNetworkStatusCheckedEvent"},
    {"wallet.transaction.deferred_failed", "DeferredTransactionFailedEvent"},
    {"wallet.transaction.deferred_cancelled", "DeferredTransactionCancelledEvent"},
    {"wallet.transaction.deferred_reclaimed", "DeferredSpendReclaimedEvent"},
    {"wallet.transaction.deferred_completed", "DeferredSpendCompletedEvent"},
    {"wallet.transaction.voided", "TransactionVoidedEvent"},
    {"wallet.transaction.rejected_voided", "RejectedTransactionVoidedEvent"},
    {"wallet.transaction.ancestors_recorded", "TransactionAncestorsRecordedEvent"},
    {"invoice.created", "InvoiceCreatedEvent"},
    {"invoice.status_changed", "InvoiceStatusChangedEvent"},
    {"invoice.paid", "InvoicePaidEvent"},
    {"invoice.expired", "InvoiceExpiredEvent"},
    {"invoice.cancelled", "InvoiceCancelledEvent"},
    {"channel.requested", "ChannelRequestedEvent"},
    {"channel.accepted", "ChannelAcceptedEvent"},
    {"channel.rejected", "ChannelRejectedEvent"},
    {"channel.server_acceptance_recorded", "ServerAcceptanceRecordedEvent"},
    {"channel.refund.built", "RefundBuiltEvent"},
    {"channel.refund.countersigned", "RefundCountersignedEvent"},
    {"channel.funding.broadcast_started", "FundingBroadcastStartedEvent"},
    {"channel.funding.broadcast_failed", "FundingBroadcastFailedEvent"},
    {"channel.funding.wallet_recorded", "FundingRecordedInWalletEvent"},
    {"channel.funding.sent", "FundingSentEvent"},
    {"channel.funding.failed", "FundingFailedEvent"},
    {"channel.opened", "ChannelOpenedEvent"},
    {"channel.payment.recorded", "PaymentRecordedEvent"},
    {"channel.payment.acknowledged", "PaymentAcknowledgedEvent"},
    {"channel.payment.countersigned", "PaymentCountersignedEvent"},
    {"channel.return_leg.wallet_recorded", "ReturnLegRecordedInWalletEvent"},
    {"channel.closing", "ChannelClosingEvent"},
    {"channel.closed", "ChannelClosedEvent"},
    {"channel.refund.claimed", "RefundClaimedEvent"},
    {"channel.expired", "ChannelExpiredEvent"},
};

TEST(EventTypeRegistryTest, EveryNameAndAliasIsRegisteredAtVersionOneAndARepeatChangesNothing) {
  runtime::EventRegistry registry;
  registerEventTypes(registry);
  // The repeat comes before any check, so every lookup below runs against a registry that has been
  // filled twice.
  registerEventTypes(registry);

  std::size_t checked = 0;
  for (const auto& t : kRegisteredTypes) {
    // The checks in this loop are EXPECT and not ASSERT, so a bad row is reported by its streamed
    // name and the remaining rows are still checked.
    EXPECT_TRUE(registry.isRegistered(t.name)) << t.name;
    EXPECT_EQ(registry.schemaVersion(t.name), 1) << t.name;
    // A dotted name resolves to itself and a class name to its dotted one: wallet.utxo.spent and
    // UTXOSpentEvent both give wallet.utxo.spent.
    EXPECT_EQ(registry.resolve(t.name), t.name) << t.name;
    // Looks at the first character, so a row without a class name must hold an empty string and
    // not a null pointer.
    if (*t.alias != '\0') {
      EXPECT_EQ(registry.resolve(t.alias), t.name) << t.alias;
      EXPECT_TRUE(registry.isRegistered(t.alias)) << t.alias;
      // An alias is not a name of its own: it carries no schema version.
      EXPECT_EQ(registry.schemaVersion(t.alias), 0) << t.alias;
    }
    ++checked;
  }
  EXPECT_EQ(checked, std::size(kRegisteredTypes));
  // The four key events are found only under their dotted names.
  for (const char* className :
       {"AnchorKeyIssuedEvent", "LockKeyAddedEvent", "Type42AddressRecordedEvent", "Type42DestinationDerivedEvent"}) {
    // The loop above skips rows without a class name, so an alias added for one of these four
    // would be noticed only here.
    EXPECT_FALSE(registry.isRegistered(className)) << className;
  }
}

TEST(EventTypeRegistryTest, ARowTypedByClassNameReadsAsTheDottedType) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  runtime::EventRegistry registry;
  registerEventTypes(registry);

  const UTXOSpentEvent spent("w1", UTXOSpentFields{.txid = std::string(64, 'a'), .vout = 2, .spentInTxId = "b"});
  for (const char* type : {"wallet.utxo.spent", "UTXOSpentEvent"}) {
    ValueMapBuilder row;
    // Copies the event's own map and swaps only the type text, so the two rows differ in nothing
    // else and any difference after reading comes from the type lookup.
    for (const auto& [key, value] : spent.toMap()) row.set(key, key == "type" ? Value(type) : value);
    const runtime::EventPtr read = registry.fromMap(std::move(row).build());
    // A raw view into read, valid only for this pass of the loop. The assertion after it must be
    // fatal, since the lines below dereference the pointer.
    const auto* typed = dynamic_cast<const UTXOSpentEvent*>(read.get());
    ASSERT_NE(typed, nullptr) << type;
    // The event read from the class-name row reports the dotted name, not the text its row
    // carried.
    EXPECT_EQ(typed->typeName(), "wallet.utxo.spent") << type;
    // The casts narrow both sides to the fields struct, so only the spent fields are compared and
    // nothing else the event carries.
    EXPECT_EQ(static_cast<const UTXOSpentFields&>(*typed), static_cast<const UTXOSpentFields&>(spent)) << type;
  }

  ValueMapBuilder keyRow;
  // This class name has no alias, so reading a row typed by it must throw and not yield an event.
  keyRow.set("type", Value("AnchorKeyIssuedEvent"));
  EXPECT_THROW(registry.fromMap(std::move(keyRow).build()), ArgumentError);
}

}  // namespace
}  // namespace qm::wallet
