#include "app/services/counterparty_names.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/models/db_service_test_support.h"
#include "app/services/contact_identity_keys.h"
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
      {"contact with an empty display name shows its name, as its screens do", std::nullopt,
       "12D3KooWCyEmptyDisplay", {Kind::contact, "cy"}, "Counterparty.contact(cy)"},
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

// A payer known only by its identity key: named as the contact that
// publishes the key, and as the key's short form when no contact does. The
// contacts' keys are asked all at once, a lookup that never answers costs
// 10 seconds on the loop's clock, and a contact that published none is
// asked again only after 10 minutes.
TEST_F(CounterpartyNamesTest, AnIdentityKeyIsNamedAsTheContactThatPublishesIt) {
  EventLoop& loop = rig_.loop();
  const std::string annsKey = "02" + std::string(64, 'a');
  const std::string bobsKey = "03" + std::string(64, 'b');
  const std::string strangersKey = "03" + std::string(58, 'c') + "c0ffee";
  // Ann publishes her key (in capitals); Bob publishes none until later;
  // Cy's lookup never answers; Dee publishes none.
  std::map<std::string, int> asked;
  std::optional<std::string> bobPublishes;
  Completer<std::optional<std::string>> never;
  auto keys = std::make_shared<ContactIdentityKeys>(
      [this] { return contacts_->getAllContacts(); },
      [&](std::string peerId) -> Future<std::optional<std::string>> {
        ++asked[peerId];
        if (peerId == "12D3KooWAnnDisplay") return makeReadyFuture(std::optional<std::string>("02" + std::string(64, 'A')));
        if (peerId == "12D3KooWBobNoDisplay") return makeReadyFuture(bobPublishes);
        if (peerId == "12D3KooWCyEmptyDisplay") return never.future();
        return makeReadyFuture(std::optional<std::string>());
      });
  auto withKeys = [&] { return CounterpartyNames(contacts_, nullptr, keys); };
  auto timed = [&](CounterpartyNames& names, const std::string& key, Duration& took) {
    const Duration start = loop.now();
    Counterparty got = rig_.run(names.resolve(std::nullopt, key));
    took = loop.now() - start;
    return got;
  };

  CounterpartyNames first = withKeys();
  Duration took;
  EXPECT_EQ(timed(first, annsKey, took), (Counterparty{Kind::contact, "Ann B"}));
  EXPECT_EQ(took, Duration()) << "Ann's answer ends the wait";
  EXPECT_EQ(timed(first, strangersKey, took), Counterparty::peer(strangersKey));
  EXPECT_EQ(Counterparty::peer(strangersKey).label, std::optional<std::string>("c0ffee"));
  EXPECT_EQ(took, ContactIdentityKeys::kLookupLimit) << "Cy's silent lookup, at most";
  EXPECT_EQ(asked, (std::map<std::string, int>{{"12D3KooWAnnDisplay", 1},
                                               {"12D3KooWBobNoDisplay", 1},
                                               {"12D3KooWCyEmptyDisplay", 1},
                                               {"12D3KooWDeeBlank", 1}}));
  // The key's text in a list of payments: as a transaction's marker.
  TransactionInfo paid;
  paid.counterpartyMarker = annsKey;
  EXPECT_EQ(rig_.run(withKeys().forTransaction(paid)), (Counterparty{Kind::contact, "Ann B"}));

  // Within 10 minutes nobody is asked again; then those without a key are,
  // and a key published meanwhile names its contact.
  bobPublishes = bobsKey;
  CounterpartyNames soon = withKeys();
  EXPECT_EQ(timed(soon, bobsKey, took), Counterparty::peer(bobsKey));
  EXPECT_EQ(took, Duration());
  loop.advance(ContactIdentityKeys::kNoKeyKept);
  CounterpartyNames later = withKeys();
  EXPECT_EQ(timed(later, bobsKey, took), (Counterparty{Kind::contact, "bob"}));
  EXPECT_EQ(asked["12D3KooWAnnDisplay"], 1) << "a key found is kept";
  EXPECT_EQ(asked["12D3KooWBobNoDisplay"], 2);
  EXPECT_EQ(asked["12D3KooWDeeBlank"], 2);

  // Answers count as they come: Bob's key names him at once although Ann,
  // stored before him, never answers.
  auto annSilent = std::make_shared<ContactIdentityKeys>(
      [this] { return contacts_->getAllContacts(); },
      [&](std::string peerId) -> Future<std::optional<std::string>> {
        if (peerId == "12D3KooWAnnDisplay") return never.future();
        if (peerId == "12D3KooWBobNoDisplay") return makeReadyFuture(std::optional<std::string>(bobsKey));
        return makeReadyFuture(std::optional<std::string>());
      });
  CounterpartyNames beforeAnn(contacts_, nullptr, annSilent);
  EXPECT_EQ(timed(beforeAnn, bobsKey, took), (Counterparty{Kind::contact, "bob"}));
  EXPECT_EQ(took, Duration());
  loop.advance(ContactIdentityKeys::kLookupLimit);

  // Without the contacts' keys a key is a peer, as before.
  EXPECT_EQ(rig_.run(names().resolve(std::nullopt, annsKey)), Counterparty::peer(annsKey));
  // A peer id is never taken for a key.
  EXPECT_FALSE(ContactIdentityKeys::looksLikeIdentityKey("12D3KooWAnnDisplay"));
  EXPECT_FALSE(ContactIdentityKeys::looksLikeIdentityKey("04" + std::string(64, 'a')));
  EXPECT_FALSE(ContactIdentityKeys::looksLikeIdentityKey("02" + std::string(63, 'a') + "g"));
  EXPECT_TRUE(ContactIdentityKeys::looksLikeIdentityKey("03" + std::string(64, 'F')));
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
