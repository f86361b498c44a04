/*
 * Tests the lifecycle rules together with the address book's derivation and watch rules and the
 * classes of network status texts. The fixture takes a creation command through its event into a
 * state, and the tests turn that state back into a builder to apply further events or pass it to
 * command methods. Events come either from the command methods or are built by hand, the latter to
 * reach the apply side without the command checks. Refusals are compared by their full text, so a
 * change of wording breaks these tests.
 */
#include "wallet/core/wallet_lifecycle.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/async/event_loop.h"
#include "wallet/core/address_book.h"
#include "wallet/core/deferred_network_status.h"
#include "wallet/core/wallet_metadata_keys.h"

namespace qm::wallet {
namespace {

using runtime::EventOptions;

// Entries go in as listed, which matters to the test that expects reserved keys to be named in the
// map's order.
Value mapOf(std::initializer_list<std::pair<const char*, Value>> entries) {
  ValueMapBuilder b;
  for (const auto& [key, value] : entries) b.set(key, value);
  return std::move(b).buildValue();
}

// Turns a thrown std::exception into its text so that refusals can sit in a table beside their
// expected wording. If the action returns normally, the fallback at the end is the result; a type
// not derived from std::exception passes through and fails the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "";
}

// Supplies a freshly built wallet state per call, so changes one test makes through a builder do
// not reach another.
class LifecycleTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();

  // A created wallet with root "1Root", version 1.
  WalletState created(std::optional<Value> metadata = std::nullopt) {
    // The empty state is at version 0: the creation event takes 0 + 1, which is the version 1 the
    // first test reads back.
    WalletStateBuilder b = WalletState::empty("w1").toBuilder();
    auto command = std::make_shared<CreateWalletCommand>("w1", CreateWalletFields{.walletName = "Main",
                                                                                  .walletMetadata = std::move(metadata)});
    // Called without the two require checks, so metadata given to this helper goes straight into
    // the event.
    auto event = WalletLifecycle::created(b.build(), *command,
                                          WalletRoot{.networkName = "mainnet", .rootAddress = "1Root"});
    // The cast is unchecked and relies on created() returning a WalletCreatedEvent behind the base
    // pointer.
    WalletLifecycle::applyWalletCreated(b, static_cast<const WalletCreatedEvent&>(*event));
    return b.build();
  }
  // Gives hand-made events a version. For the state from created(), at version 1, the next one is
  // at(2).
  static EventOptions at(int version) { return EventOptions{.version = version}; }
};

TEST_F(LifecycleTest, CreationKeepsHostKeysAndTheWalletsOwnNetworkAndRecordsTheRoot) {
  // The host asks for "testnet" while the fixture's root says "mainnet", so the expectations below
  // show which one is kept.
  const WalletState state = created(mapOf({{"network", Value("testnet")}, {"theme", Value("dark")}}));
  EXPECT_TRUE(state.isCreated());
  EXPECT_EQ(state.networkType(), "mainnet");
  EXPECT_EQ(state.metadata().find("network")->asText(), "mainnet");
  EXPECT_EQ(state.metadata().find("theme")->asText(), "dark");
  EXPECT_EQ(state.nextDerivationIndex(), 1);
  EXPECT_TRUE(state.addresses().containsKey("1Root"));
  // The root's index is read from the metadata, which shows that the derivation record survives
  // the metadata assignment in applyWalletCreated().
  EXPECT_EQ(AddressBook::addressIndices(state.metadata()).find("1Root")->asInt(), 0);
  EXPECT_EQ(AddressBook::chainOf(state, "1Root"), AddressChain::receive);
  EXPECT_EQ(state.version(), 1);
}

TEST_F(LifecycleTest, ReservedKeysAreRefusedInTheMapsOrder) {
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string error;
  };
  // Declared before the table because one action captures it by reference.
  const WalletState state = created();
  const Case cases[] = {
      {"creation naming two reserved keys",
       [] {
         // "mine" is not reserved and stands between two keys that are, so the expected text
         // proves both the filtering and the order: deferredHolds, then utxoCount.
         CreateWalletCommand c("w1", CreateWalletFields{.walletMetadata = mapOf({{"deferredHolds", Value(1)},
                                                                                   {"mine", Value(2)},
                                                                                   {"utxoCount", Value(3)}})});
         WalletLifecycle::requireHostCreationMetadata(c);
       },
       "Invalid argument(s): walletMetadata names wallet metadata keys reserved for the wallet: deferredHolds, "
       "utxoCount; use other keys"},
      {"creation naming network", [] {
         // "network" is accepted at creation and refused in an update, as the next row shows with
         // the same map.
         CreateWalletCommand c("w1", CreateWalletFields{.walletMetadata = mapOf({{"network", Value("main")}})});
         WalletLifecycle::requireHostCreationMetadata(c);
       },
       ""},
      {"update naming network",
       [&state] {
         UpdateWalletConfigurationCommand c("w1", UpdateWalletConfigurationFields{.newMetadata = mapOf({{"network", Value("main")}})});
         WalletLifecycle::updateConfiguration(state, c);
       },
       "Invalid argument(s): newMetadata names wallet metadata keys reserved for the wallet: network; use other keys"},
      {"update of a wallet never created",
       [] {
         // The state check comes first in updateConfiguration(), so a wallet never created is
         // refused whatever the command holds.
         WalletLifecycle::updateConfiguration(WalletState::empty("w1"),
                                              UpdateWalletConfigurationCommand("w1", UpdateWalletConfigurationFields{.newName = "x"}));
       },
       "Bad state: Cannot update configuration of non-existent wallet"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.action), c.error) << c.name;
  // Pins the size of the reserved set: adding or removing a key means changing this number as
  // well.
  EXPECT_EQ(WalletMetadataKeys::reserved().size(), 30u);
  // With true as the second argument "network" is not reported, and "x" is not reserved, so
  // nothing is left to name.
  EXPECT_EQ(WalletMetadataKeys::reservedIn(mapOf({{"network", Value(1)}, {"x", Value(2)}}), true).size(), 0u);
}

TEST_F(LifecycleTest, AReplayedUpdateKeepsReservedKeysOutAndMergesTheRest) {
  WalletStateBuilder b = created(mapOf({{"theme", Value("dark")}, {"lang", Value("en")}})).toBuilder();
  // Built by hand because updateConfiguration() would throw on "utxoCount"; this reaches the
  // filter on the apply side.
  WalletConfigurationUpdatedEvent event(
      "w1", WalletConfigurationUpdatedFields{.newName = "Renamed",
                                             .newMetadata = mapOf({{"utxoCount", Value(9)}, {"theme", Value("light")}})},
      at(2));
  WalletLifecycle::applyWalletConfigurationUpdated(b, event);
  EXPECT_EQ(b.name, "Renamed");
  EXPECT_EQ(b.metadata.find("utxoCount"), nullptr);
  // The event's value replaces "dark", while "lang", which the event does not name, stays as it
  // was: the update merges and does not replace the map.
  EXPECT_EQ(b.metadata.find("theme")->asText(), "light");
  EXPECT_EQ(b.metadata.find("lang")->asText(), "en");
  EXPECT_EQ(b.version, 2);
}

TEST_F(LifecycleTest, DeletingTwiceAndDeletingTheNeverCreatedAreRefused) {
  WalletStateBuilder b = created().toBuilder();
  // delete_() returns the event without applying it, so the builder is unchanged until
  // applyWalletDeleted() runs below.
  auto events = WalletLifecycle::delete_(b.build(), DeleteWalletCommand("w1"));
  ASSERT_EQ(events.size(), 1u);
  WalletLifecycle::applyWalletDeleted(b, static_cast<const WalletDeletedEvent&>(*events[0]));
  const WalletState deleted = b.build();
  // The same command that succeeded above now meets a state with the deletion applied, so the
  // refusal depends on the state and not on the command.
  EXPECT_EQ(failureOf([&] { WalletLifecycle::delete_(deleted, DeleteWalletCommand("w1")); }),
            "Bad state: Wallet w1 is already deleted");
  EXPECT_EQ(failureOf([] { WalletLifecycle::delete_(WalletState::empty("w1"), DeleteWalletCommand("w1")); }),
            "Bad state: Cannot delete wallet w1: wallet does not exist");
  EXPECT_EQ(deleted.name(), "Main");
}

// Shows how an address event moves the next receive index, starting from a chosen value. A
// discovered receive address at 7 moves it from 3 to 7 + 1 = 8. Discoveries on the change and
// delegated chains leave it at 3. A generated receive address at 2 sets it to 2 + 1 = 3 even
// though it stood at 10, so generation can lower it.
TEST_F(LifecycleTest, DerivationIndexesFollowTheAddressEvents) {
  struct Case {
    const char* name;
    std::int64_t nextBefore;
    std::function<void(WalletStateBuilder&)> apply;
    std::int64_t nextAfter;
  };
  const Case cases[] = {
      {"discovered receive 7 past 3", 3,
       [](WalletStateBuilder& b) {
         AddressBook::applyAddressDiscovered(b, AddressDiscoveredEvent("w1", {.address = "1D", .derivationIndex = 7}, at(2)));
       },
       8},
      {"discovered change 7", 3,
       [](WalletStateBuilder& b) {
         AddressBook::applyAddressDiscovered(
             b, AddressDiscoveredEvent("w1", {.address = "1D", .derivationIndex = 7, .chain = AddressChain::change}, at(2)));
       },
       3},
      {"discovered delegated 7", 3,
       [](WalletStateBuilder& b) {
         AddressBook::applyAddressDiscovered(
             b, AddressDiscoveredEvent("w1", {.address = "1D", .derivationIndex = 7, .chain = AddressChain::delegated}, at(2)));
       },
       3},
      {"generated receive 2 after 10", 10,
       [](WalletStateBuilder& b) {
         AddressBook::applyAddressGenerated(b, AddressGeneratedEvent("w1", {.address = "1G", .derivationIndex = 2}, at(2)));
       },
       3},
  };
  for (const auto& c : cases) {
    // A new builder per row keeps one row's index and version out of the next.
    WalletStateBuilder b = created().toBuilder();
    // Overrides the 1 that creation sets, so that a row can start ahead of or behind its event's
    // index.
    b.nextDerivationIndex = c.nextBefore;
    c.apply(b);
    EXPECT_EQ(b.nextDerivationIndex, c.nextAfter) << c.name;
    // The version advances even in the rows where the index does not move.
    EXPECT_EQ(b.version, 2) << c.name;
  }
  WalletStateBuilder discovered = created().toBuilder();
  AddressBook::applyAddressDiscovered(discovered, AddressDiscoveredEvent("w1", {.address = "1D", .derivationIndex = 7}, at(2)));
  // The stored label is made from the chain and the index. find() yields a pointer to an optional,
  // so the comparison also proves that the label is set.
  EXPECT_EQ(*discovered.addresses.find("1D"), std::optional<std::string>("Imported (receive #7)"));
}

TEST_F(LifecycleTest, TheNextChangeIndexFollowsTheHighestRecordedChangeAddress) {
  WalletStateBuilder b = created().toBuilder();
  // The root is on the receive chain and does not count here, so the first change index is 0.
  EXPECT_EQ(AddressBook::nextChangeIndex(b.build()), 0);
  AddressBook::recordAddressDerivation(b, "1C4", 4, AddressChain::change);
  // A higher index on the other chain: if it counted, the result would be 10 and not 4 + 1 = 5.
  AddressBook::recordAddressDerivation(b, "1R9", 9, AddressChain::receive);
  EXPECT_EQ(AddressBook::nextChangeIndex(b.build()), 5);
}

TEST_F(LifecycleTest, WatchingAnOwnOrWatchedAddressJournalsNothingAndLegacyDuplicatesOnce) {
  WalletStateBuilder b = created().toBuilder();
  // Put straight into the builder, without an event, so the version stays at 1.
  b.watchAddresses = b.watchAddresses.put("1W", "p2pkh");
  const WalletState state = b.build();
  struct Case {
    const char* name;
    std::string address;
    std::size_t events;
  };
  const Case cases[] = {{"own", "1Root", 0}, {"watched", "1W", 0}, {"new", "1New", 1}};
  // The rows can share one state because addWatchAddress() returns events and applies none of
  // them.
  for (const auto& c : cases) {
    auto events = AddressBook::addWatchAddress(state, AddWatchAddressCommand("w1", AddWatchAddressFields{.address = c.address}));
    EXPECT_EQ(events.size(), c.events) << c.name;
  }
  // Two spaces are refused as empty, so blank text does not pass for an address.
  EXPECT_EQ(failureOf([&] { AddressBook::addWatchAddress(state, AddWatchAddressCommand("w1", AddWatchAddressFields{.address = "  "})); }),
            "Invalid argument(s): A watch address must not be empty");

  // "1L1" is listed twice but journaled once, and "1W" is already watched, which leaves one event
  // for "1L1" and one for "1L2".
  auto events = AddressBook::reconcileWatchAddresses(
      state, ReconcileWatchAddressesCommand("w1", ReconcileWatchAddressesFields{.addresses = {
                                                      {.address = "1L1"}, {.address = ""}, {.address = "1L1"},
                                                      {.address = "1W"}, {.address = "1L2"}}}));
  ASSERT_EQ(events.size(), 2u);
  // Events from one command are numbered in sequence: with the state at version 1 they take 2 and
  // 3.
  EXPECT_EQ(events[0]->version(), state.version() + 1);
  EXPECT_EQ(events[1]->version(), state.version() + 2);
  EXPECT_TRUE(static_cast<const WatchAddressAddedEvent&>(*events[1]).reconciled);
  // A wallet never created gets an empty list here, not the StateError that delete_() and
  // updateConfiguration() throw.
  EXPECT_TRUE(AddressBook::reconcileWatchAddresses(
                  WalletState::empty("w1"),
                  ReconcileWatchAddressesCommand("w1", ReconcileWatchAddressesFields{.addresses = {{.address = "1X"}}}))
                  .empty());
}

// Each row gives a status and the answers of the five predicates in the order of the struct's
// flags. The classes are not all exclusive: DOUBLE_SPEND_ATTEMPTED is contested and also allows a
// cancel. REJECTED and INPUT_SPENT are definitive failures, yet allowsCancel() is false for them.
TEST(DeferredNetworkStatusTest, EachStatusTextFallsInItsClasses) {
  struct Case {
    std::optional<std::string_view> status;
    bool onNetwork, inFlight, failure, contested, cancel;
  };
  // The lower-case "mined" falls in no class although "MINED" is on the network, so matching is
  // case-sensitive. An absent status also answers false throughout.
  const Case cases[] = {
      {"SEEN_ON_NETWORK", true, false, false, false, false},
      {"SEEN_MULTIPLE_NODES", true, false, false, false, false},
      {"MINED", true, false, false, false, false},
      {"QUEUED", false, true, false, false, false},
      {"ACCEPTED_BY_NETWORK", false, true, false, false, false},
      {"PENDING_RETRY", false, true, false, false, false},
      {"REJECTED", false, false, true, false, false},
      {"INPUT_SPENT", false, false, true, false, false},
      {"DOUBLE_SPEND_ATTEMPTED", false, false, false, true, true},
      {"NOT_FOUND", false, false, false, false, true},
      {"mined", false, false, false, false, false},
      {std::nullopt, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Gives the row without a status a printable name for failure messages.
    const std::string name(c.status.value_or("<none>"));
    EXPECT_EQ(DeferredNetworkStatus::isOnNetwork(c.status), c.onNetwork) << name;
    EXPECT_EQ(DeferredNetworkStatus::isInFlight(c.status), c.inFlight) << name;
    EXPECT_EQ(DeferredNetworkStatus::isDefinitiveFailure(c.status), c.failure) << name;
    EXPECT_EQ(DeferredNetworkStatus::isContested(c.status), c.contested) << name;
    EXPECT_EQ(DeferredNetworkStatus::allowsCancel(c.status), c.cancel) << name;
  }
}

}  // namespace
}  // namespace qm::wallet
