// Adding a contact between two identities over the real services: Bob edits
// his profile on his identity page (the editor's picture from a file), which
// publishes it on the relay; Alice's add-contact page looks his peer id up
// there, finds his name and picture and saves him; her contact page's
// connection check reaches his peer-to-peer worker, his pre-key bundle is
// verified and the stream ping answers.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/contact_service.h"
#include "platform/p2p/host_test_support.h"
#include "relay/mailbox_address.h"
#include "relay/sf_message.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"

namespace qm::ui {
namespace add_contact_two_identity_test {

using testing::HarnessParty;
using testing::TwoIdentityHarness;

TEST(AddContactTwoIdentities, AliceAddsBobByPeerIdAndHerContactPageReachesHim) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;

  // Bob's profile edited and published from his page, with a picture.
  const db::Bytes avatar(3000, 0x5b);
  const std::vector<std::string> published =
      testing::publishProfile(h, bob, "Bob Baker", "Bread and payments", avatar);
  EXPECT_TRUE(published.empty()) << published.front();

  // Alice looks his peer id up and saves him.
  testing::ShownErrors aliceErrors;
  Lifetime addLife;
  std::unique_ptr<AddContactScreen> add = alice.on([&] {
    return std::make_unique<AddContactScreen>(testing::addContactPorts(*alice.services, aliceErrors), addLife.ref());
  });
  h.complete(alice, [&] { return add->initializeService(); });
  alice.on([&] {
    EXPECT_TRUE(add->serviceReady());
    add->setTab(AddContactScreen::kPeerIdTab);
    add->setPeerIdText(bob.peerId);
  });
  h.complete(alice, [&] { return add->lookupProfile(); });
  alice.on([&] {
    EXPECT_EQ(add->lookupView(), LookupView::found) << add->lookupError().value_or("");
    EXPECT_EQ(add->foundName(), "Bob Baker");
    ASSERT_TRUE(add->foundProfile().has_value());
    EXPECT_EQ(add->foundProfile()->bio, std::optional<std::string>("Bread and payments"));
    EXPECT_EQ(add->avatarBytes(), std::optional<db::Bytes>(avatar));
  });
  h.complete(alice, [&] { return add->saveContact(); });
  const std::optional<app::Contact> saved = h.complete(alice, [&] {
    return app::ContactService().getContactByPeerId(bob.peerId);
  });
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->name, "Bob Baker");
  EXPECT_EQ(saved->avatarData, std::optional<db::Bytes>(avatar));
  EXPECT_TRUE(aliceErrors.lines.empty()) << aliceErrors.lines.front();

  // Her contact page: the connection check reaches him, his keys verify,
  // the stream ping answers.
  Lifetime detailLife;
  std::unique_ptr<ContactDetailScreen> detail = alice.on([&] {
    return std::make_unique<ContactDetailScreen>(*saved, testing::contactDetailPorts(*alice.services, aliceErrors),
                                                 detailLife.ref());
  });
  h.complete(alice, [&] { return detail->open(); });
  alice.on([&] {
    EXPECT_TRUE(detail->reachable()) << detail->connectionStatusText();
    EXPECT_EQ(detail->linkCheck(), LinkCheck::online) << detail->connectionStatusText();
    EXPECT_EQ(detail->name(), "Bob Baker");
  });
  h.complete(alice, [&] { return detail->loadPreKeys(); });
  alice.on([&] {
    EXPECT_TRUE(detail->bundle().has_value()) << detail->preKeyError().value_or("");
    EXPECT_EQ(detail->preKeysBody(), PreKeysBody::bundle) << detail->preKeysMessage();
  });
  h.complete(alice, [&] { return detail->streamConnectionCheck(); });
  // Answered (over the in-memory network the round trip takes no virtual
  // time, which the pill shows as not tried: its rule counts from 1 ms).
  alice.on([&] { EXPECT_FALSE(detail->streamChecking()); });
  EXPECT_TRUE(aliceErrors.lines.empty()) << aliceErrors.lines.front();
  const std::string aliceLines = h.dump(alice);
  EXPECT_NE(aliceLines.find("Initiating Stream ping to peer: " + bob.peerId), std::string::npos);
  EXPECT_EQ(aliceLines.find("Stream connection check error"), std::string::npos) << aliceLines;

  alice.on([&] {
    detail.reset();
    add.reset();
  });
}

}  // namespace add_contact_two_identity_test
}  // namespace qm::ui

namespace qm::ui {
namespace add_contact_two_identity_test {

// A third peer's mailbox on the relay holds a copy of Bob's pre-key bundle
// (signed by Bob's identity key, not its own): Alice's contact page for
// that peer refuses it as not theirs, while Bob's own verifies.
TEST(AddContactTwoIdentities, ABundleSignedByAnotherIdentityIsNotTheirs) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  HarnessParty& alice = h.alice;
  HarnessParty& bob = h.bob;
  const std::string folder = "signal/v2/bundle/regtest";
  const p2p::PeerId third = p2p::seededKeyPair(0x77)->peerId();
  ASSERT_TRUE(h.until([&] {
    return h.serverThread().call([&] { return !h.relay->mailbox(p2p::PeerId::fromText(bob.peerId), folder).empty(); });
  }, Duration::seconds(30)));
  h.serverThread().call([&] {
    relay::SFMessage copy = h.relay->mailbox(p2p::PeerId::fromText(bob.peerId), folder).back().message;
    copy.messageId = "copied-bundle-1";
    copy.recipientPeerId = third;
    copy.senderPeerId = third;
    h.relay->store(copy);
    h.relay->setMailboxType(third, folder, relay::MailboxType::publicBox);
  });

  struct Case {
    const char* name;
    std::string peerId;
    bool verified;
  };
  const Case cases[] = {
      {"Bob's own bundle", bob.peerId, true},
      {"Bob's bundle in another peer's mailbox", third.toText(), false},
  };
  const l10n::AppLocalizations texts(testing::englishFormats().words());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::Contact contact;
    contact.name = "Someone";
    contact.peerId = c.peerId;
    testing::ShownErrors errors;
    Lifetime life;
    std::unique_ptr<ContactDetailScreen> page = alice.on([&] {
      return std::make_unique<ContactDetailScreen>(contact, testing::contactDetailPorts(*alice.services, errors),
                                                   life.ref());
    });
    h.complete(alice, [&] { return page->loadPreKeys(); });
    alice.on([&] {
      EXPECT_EQ(page->bundle().has_value(), c.verified) << page->preKeyError().value_or("");
      if (c.verified) {
        EXPECT_EQ(page->preKeysBody(), PreKeysBody::bundle);
      } else {
        EXPECT_EQ(page->preKeyError(), std::optional<std::string>(texts.contactPrekeysNotTheirs()));
        EXPECT_EQ(page->preKeysBody(), PreKeysBody::message);
      }
      page.reset();
    });
  }
}

}  // namespace add_contact_two_identity_test
}  // namespace qm::ui
