#include "app/services/counterparty_names.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/models/db_service_test_support.h"
#include "app/services/contact_service.h"
#include "app/services/wallet_query_service.h"

namespace qm::app {
namespace {

using Kind = CounterpartyKind;

Contact namedContact(std::string peerId, std::string name, std::optional<std::string> displayName) {
  Contact c;
  c.peerId = std::move(peerId);
  c.name = std::move(name);
  c.displayName = std::move(displayName);
  return c;
}

// Contacts in a real identity database; wallet names from a script that
// counts its reads.
class CounterpartyNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.run(rig_.service.openIdentityDB(testing::kIdentityKey1));
    for (const Contact& c : {namedContact("12D3KooWAnnDisplay", "ann", "Ann B"),
                             namedContact("12D3KooWBobNoDisplay", "bob", std::nullopt),
                             namedContact("12D3KooWCyEmptyDisplay", "cy", ""),
                             namedContact("12D3KooWDeeBlank", "", std::nullopt)}) {
      rig_.run(contacts_->saveContact(c));
    }
  }

  CounterpartyNames names() {
    return CounterpartyNames(contacts_, [this](std::string walletId) -> Future<std::optional<std::string>> {
      ++walletReads_;
      if (walletId == "w-named") co_return std::string("Savings");
      if (walletId == "w-blank") co_return std::string();
      if (walletId == "w-closed") throw std::runtime_error("The wallet database is not open");
      co_return std::nullopt;
    });
  }

  testing::DbServiceRig rig_;
  std::shared_ptr<ContactService> contacts_ = std::make_shared<ContactService>(rig_.service);
  int walletReads_ = 0;
};

TEST_F(CounterpartyNamesTest, ResolvesEveryKindOfMarkerAndAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> address;
    std::optional<std::string> marker;
    Counterparty expected;
    const char* logForm;
  };
  const Case cases[] = {
      {"own wallet with a name", "1Addr", "self:w-named", {Kind::ownWallet, "Savings"}, "Counterparty.ownWallet(Savings)"},
      {"own wallet without a name", std::nullopt, "self:w-gone", {Kind::ownWallet, std::nullopt},
       "Counterparty.ownWallet(null)"},
      {"own wallet with an empty name", std::nullopt, "self:w-blank", {Kind::ownWallet, std::nullopt}, nullptr},
      {"own wallet, wallet database closed", std::nullopt, "self:w-closed", {Kind::ownWallet, std::nullopt}, nullptr},
      {"contact with a display name", "1Addr", "12D3KooWAnnDisplay", {Kind::contact, "Ann B"},
       "Counterparty.contact(Ann B)"},
      {"contact without a display name shows its name", std::nullopt, "12D3KooWBobNoDisplay", {Kind::contact, "bob"},
       nullptr},
      {"contact with an empty display name is a peer", std::nullopt, "12D3KooWCyEmptyDisplay",
       {Kind::peer, "isplay"}, "Counterparty.peer(isplay)"},
      {"contact with no name at all is a peer", std::nullopt, "12D3KooWDeeBlank", {Kind::peer, "eBlank"}, nullptr},
      {"stranger", std::nullopt, "12D3KooWStranger987654", {Kind::peer, "987654"}, nullptr},
      {"short peer id shown whole", std::nullopt, "abc123", {Kind::peer, "abc123"}, nullptr},
      {"shorter peer id shown whole", std::nullopt, "ab", {Kind::peer, "ab"}, nullptr},
      {"hodlocker address", "hodlocker:1LockAddr", std::nullopt, {Kind::address, "1LockAddr"},
       "Counterparty.address(1LockAddr)"},
      {"address with an empty marker", "1PlainAddr", "", {Kind::address, "1PlainAddr"}, nullptr},
      {"no marker and no address", std::nullopt, std::nullopt, Counterparty::unknown(), "Counterparty.unknown(null)"},
      {"no marker and an empty address", "", std::nullopt, Counterparty::unknown(), nullptr},
  };
  for (const Case& c : cases) {
    CounterpartyNames fresh = names();
    const Counterparty got = rig_.run(fresh.resolve(c.address, c.marker));
    EXPECT_EQ(got, c.expected) << c.name << ": " << got.toString();
    if (c.logForm) {
      EXPECT_EQ(got.toString(), c.logForm) << c.name;
    }
  }
}

TEST_F(CounterpartyNamesTest, AnswersAreKeptForTheLifeOfTheInstanceFailuresIncluded) {
  CounterpartyNames kept = names();
  EXPECT_EQ(rig_.run(kept.forOwnWallet("w-closed")), (Counterparty{Kind::ownWallet, std::nullopt}));
  EXPECT_EQ(rig_.run(kept.resolve(std::nullopt, std::string("self:w-closed"))),
            (Counterparty{Kind::ownWallet, std::nullopt}));
  EXPECT_EQ(walletReads_, 1) << "the marker and the wallet id share one entry";

  EXPECT_EQ(rig_.run(kept.forPeer("12D3KooWAnnDisplay")), (Counterparty{Kind::contact, "Ann B"}));
  rig_.run(contacts_->saveContact(namedContact("12D3KooWAnnDisplay", "ann", "Renamed")));
  EXPECT_EQ(rig_.run(kept.resolve(std::nullopt, std::string("12D3KooWAnnDisplay"))),
            (Counterparty{Kind::contact, "Ann B"}))
      << "a rename shows only in a new instance";
  EXPECT_EQ(rig_.run(names().forPeer("12D3KooWAnnDisplay")), (Counterparty{Kind::contact, "Renamed"}));

  // A contact lookup that fails (no identity database) gives the peer form,
  // which stays after the database opens again.
  rig_.run(rig_.service.closeAll());
  CounterpartyNames closed = names();
  EXPECT_EQ(rig_.run(closed.forPeer("12D3KooWBobNoDisplay")), Counterparty::peer("12D3KooWBobNoDisplay"));
  rig_.run(rig_.service.openIdentityDB(testing::kIdentityKey1));
  EXPECT_EQ(rig_.run(closed.forPeer("12D3KooWBobNoDisplay")), Counterparty::peer("12D3KooWBobNoDisplay"));
}

TEST_F(CounterpartyNamesTest, ATransactionResolvesByItsCounterpartyAddressAndMarker) {
  CounterpartyNames fresh = names();
  TransactionInfo tx;
  tx.primaryCounterparty = "hodlocker:1LockAddr";
  EXPECT_EQ(rig_.run(fresh.forTransaction(tx)), (Counterparty{Kind::address, "1LockAddr"}));
  tx.counterpartyMarker = "self:w-named";
  EXPECT_EQ(rig_.run(fresh.forTransaction(tx)), (Counterparty{Kind::ownWallet, "Savings"}));
}

TEST(CounterpartyValueTest, EqualityComparesKindAndTextAndTheShortPeerTextIsTheCatalogues) {
  struct Case {
    const char* name;
    Counterparty a;
    Counterparty b;
    bool equal;
  };
  const Case cases[] = {
      {"peers of one short text from different ids", Counterparty::peer("12D3KooWAaa123456"),
       Counterparty::peer("12D3KooWBbb123456"), true},
      {"contact and address of one text", {Kind::contact, "Ann"}, {Kind::address, "Ann"}, false},
      {"two unknowns", Counterparty::unknown(), Counterparty{}, true},
      {"own wallet with and without a name", {Kind::ownWallet, "Savings"}, {Kind::ownWallet, std::nullopt}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.name;

  const l10n::Catalogue english = l10n::lookupCatalogue(l10n::Locale::parse("en"));
  EXPECT_EQ(CounterpartyNames::shortPeer(english, "12D3KooWAbCdEf123456"), "peer …123456");
  EXPECT_EQ(CounterpartyNames::shortPeer(english, "abc"), "peer …abc");
}

}  // namespace
}  // namespace qm::app
