/*
 * Exercises the wallet model's small value types: chains read from indexes and stored rows, key
 * paths chosen from an address's fields, the text, equality and hashes of those paths, a pending
 * receive before and after it is resolved, and enum lookup by name. The first two tests walk
 * tables of named cases. The chain table runs each step through a helper that turns a throw into
 * text, so accepted and refused input are compared the same way. Nothing mutable is shared between
 * tests.
 */
#include "wallet/model/address_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>

#include "platform/log/errors.h"
#include "wallet/model/import_step.h"
#include "wallet/model/key_path.h"
#include "wallet/model/pending_receive.h"

namespace qm::wallet {
namespace {

// The step's result, or the text form of what it threw.
std::string outcome(const std::function<std::string()>& step) {
  // Only exceptions derived from std::exception become text; anything else would leave the helper
  // and end the table's remaining cases.
  try {
    return step();
  } catch (const std::exception& e) {
    return errorText(e);
  }
}

std::string chainText(AddressChain chain) { return enumText(chain); }

const char* const kRecordAnchor = "0294c479f762f6baa97fbcd4393564c1d7bd8336ebd15928135bbcf575cd1a71a1";
const char* const kRecordSender = "025ad43a22ac38d0bc1f8bacaabb323b5d634703b7a774c4268f6a09e4ddf79097";

// Returns a new object on each call, so comparing the results of two calls tests equality by
// value.
Type42Derivation derivation() { return Type42Derivation(kRecordAnchor, "2-3241645161d8-p s", kRecordSender); }

TEST(AddressChain, IndexesAndStoredForms) {
  // The prefix ends where the refused value is appended, so index 3 expects it followed by "3".
  // The row case with chain 5 uses it too, because integers in a row go through the index reader;
  // the misspelled name fails on "chain" and spells out its own message.
  const std::string refused =
      "Invalid argument (index): not an address chain (0 receive, 1 change, 2 delegated): ";
  struct Case {
    const char* name;
    std::function<std::string()> step;
    std::string expected;
  };
  const Case cases[] = {
      {"index 0", [] { return chainText(addressChainFromIndex(0)); }, "AddressChain.receive"},
      {"index 1", [] { return chainText(addressChainFromIndex(1)); }, "AddressChain.change"},
      {"index 2", [] { return chainText(addressChainFromIndex(2)); }, "AddressChain.delegated"},
      {"index 3", [] { return chainText(addressChainFromIndex(3)); }, refused + "3"},
      {"index -1", [] { return chainText(addressChainFromIndex(-1)); }, refused + "-1"},
      {"no chain, change", [] { return chainText(addressChainFromRecord(true, Value())); }, "AddressChain.change"},
      {"no chain, not change", [] { return chainText(addressChainFromRecord(false, Value())); },
       "AddressChain.receive"},
      {"no chain, no flag", [] { return chainText(addressChainFromRecord(std::nullopt, Value())); },
       "AddressChain.receive"},
      // A stored chain wins over the flag.
      {"chain index 2", [] { return chainText(addressChainFromRecord(true, Value(2))); }, "AddressChain.delegated"},
      {"chain index 5", [] { return chainText(addressChainFromRecord(false, Value(5))); }, refused + "5"},
      {"chain name", [] { return chainText(addressChainFromRecord(false, Value("delegated"))); },
       "AddressChain.delegated"},
      {"chain name, other case", [] { return chainText(addressChainFromRecord(false, Value("Change"))); },
       "Invalid argument (chain): not an address chain (0 receive, 1 change, 2 delegated): Change"},
  };
  // The case name is streamed because every failure reports this same line.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.step), c.expected) << c.name;
  EXPECT_EQ(addressChainNumber(AddressChain::delegated), 2);
}

TEST(AddressMetadata, KeyPathByPurposeDerivationAndChain) {
  // Leaves index, chain and purpose at their defaults, so both fallbacks apply and the path is
  // m/0/0.
  AddressMetadata hd{.address = "1Hd"};
  // Index and chain are set on purpose: if the watch test did not come first, this record would
  // yield m/1/4 instead of none.
  AddressMetadata watch{.address = "1Watch", .derivationIndex = 4, .chain = AddressChain::change, .purpose = "watch"};
  // A lock key is a lock key even with a derivation or index recorded.
  AddressMetadata lock{.address = "1Lock", .derivationIndex = 3, .type42Derivation = derivation(),
                       .purpose = "lock-key", .isWatched = false};
  // The derivation must win over index 9, which alone would give m/0/9.
  AddressMetadata type42{.address = "1T42", .derivationIndex = 9, .type42Derivation = derivation(),
                         .purpose = "type42"};
  AddressMetadata change{.address = "1Change", .derivationIndex = 7, .chain = AddressChain::change,
                         .purpose = "change"};
  struct Case {
    const char* name;
    AddressMetadata address;
    std::optional<KeyPath> expected;
  };
  const Case cases[] = {
      {"watch with an index", watch, std::nullopt},
      {"hd without index or chain", hd, KeyPath(HdKeyPath{0, AddressChain::receive})},
      {"lock key", lock, KeyPath(LockKeyPath{"1Lock"})},
      {"type-42", type42, KeyPath(Type42KeyPath{derivation()})},
      {"change at 7", change, KeyPath(HdKeyPath{7, AddressChain::change})},
  };
  // The results are optionals, so the watch case passes only when no path at all is returned.
  for (const Case& c : cases) EXPECT_EQ(c.address.keyPath(), c.expected) << c.name;
}

TEST(KeyPath, TextFormsEqualityAndHashes) {
  // HdKeyPath takes the index before the chain, while the text puts the chain first: {7, change}
  // reads m/1/7.
  EXPECT_EQ(keyPathText(HdKeyPath{7, AddressChain::change}), "m/1/7");
  EXPECT_EQ(keyPathText(HdKeyPath{0, AddressChain::delegated}), "m/2/0");
  EXPECT_EQ(keyPathText(LockKeyPath{"1LockAddr"}), "lock key 1LockAddr");
  EXPECT_EQ(keyPathText(Type42KeyPath{derivation()}), derivation().toString());
  // IssuedAddress takes the chain before the index, the reverse of HdKeyPath.
  EXPECT_EQ(IssuedAddress({"A", AddressChain::receive, 12}).toString(), "A (m/0/12)");

  // Equal only within a kind; the sets keep one of each distinct path.
  const KeyPath paths[] = {HdKeyPath{7, AddressChain::change}, HdKeyPath{7, AddressChain::receive},
                           HdKeyPath{8, AddressChain::change}, LockKeyPath{"A"}, LockKeyPath{"B"},
                           Type42KeyPath{derivation()},
                           Type42KeyPath{derivation().withAnchorContext("00ff")}};
  // Compares all 49 ordered pairs of the seven paths, so each equals itself and unequal pairs are
  // tried from both sides.
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    for (std::size_t j = 0; j < std::size(paths); ++j) {
      EXPECT_EQ(paths[i] == paths[j], i == j) << keyPathText(paths[i]) << " vs " << keyPathText(paths[j]);
    }
  }
  // Equal paths built separately must hash alike, or an unordered set could hold both.
  EXPECT_EQ(keyPathHash(KeyPath(Type42KeyPath{derivation()})), keyPathHash(KeyPath(Type42KeyPath{derivation()})));
  EXPECT_EQ(Type42KeyPath{derivation()}.hashCode(), derivation().hashCode());
  // The second entry repeats the first and is dropped; the third differs only in its chain and
  // stays, which leaves two.
  std::unordered_set<IssuedAddress> issued{{"A", AddressChain::receive, 1}, {"A", AddressChain::receive, 1},
                                           {"A", AddressChain::change, 1}};
  EXPECT_EQ(issued.size(), 2u);
}

TEST(PendingReceive, TextFormWaitingAndResolved) {
  const PendingReceive waiting{.walletId = "w1", .txid = "ab", .beefHex = "0100beef", .fromCounterparty = "bob",
                               .neededHeight = 812345};
  EXPECT_TRUE(waiting.isWaiting());
  EXPECT_EQ(waiting.toString(), "PendingReceive(w1, ab, needs height 812345, waiting)");

  // A fixed instant, so the result does not depend on the clock.
  const DateTime now = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, true);
  // Fields not named here carry over, which is why the text below still shows w1, ab and 812345.
  const PendingReceive resolved =
      waiting.copyWith({.updatedAt = now, .resolvedAt = now, .resolution = std::string("validated")});
  EXPECT_FALSE(resolved.isWaiting());
  EXPECT_EQ(resolved.toString(), "PendingReceive(w1, ab, needs height 812345, resolved: validated)");
  EXPECT_EQ(resolved.updatedAt, now);
  // None keeps: a later copy without a resolution leaves it.
  EXPECT_EQ(resolved.copyWith({.updatedAt = waiting.updatedAt}).resolution, "validated");
  // A copy with no changes equals its source.
  EXPECT_EQ(resolved.copyWith({}), resolved);
}

TEST(ImportStep, ByNameMatchesExactly) {
  // Lookup takes the bare name, while the text form below carries the type's prefix.
  EXPECT_EQ(enumByName<ImportStep>("done"), ImportStep::done);
  EXPECT_EQ(enumByName<ImportStep>("Done"), std::nullopt);
  EXPECT_EQ(enumByName<ImportStep>(std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(enumText(ImportStep::fetching), "ImportStep.fetching");
}

}  // namespace
}  // namespace qm::wallet
