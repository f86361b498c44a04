// Three identities in one program's keychain over the real services:
// Alice's program imports two more (Carol and Dave) and switches through
// them, each switch restarting her peer-to-peer worker as the identity made
// active. Deleting Carol from this device (not active) asks the device
// first and removes only her keys and data here; destroying Dave, whose
// profile and directory listing Bob has seen, runs as Dave once more to
// withdraw what he published on the relay, then returns to Alice: Bob no
// longer finds Dave's listing or profile, and the relay holds no app record
// of his.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/identity_account_manager.h"
#include "app/services/peer_sessions/app_record.h"
#include "app/ui/people/model/identity_import_screen.h"
#include "app/ui/two_identity/two_identity_harness.h"
#include "app/ui/two_identity/two_identity_people.h"
#include "app/ui/two_identity/two_identity_removal.h"

namespace qm::ui {
namespace identity_removal_two_identity_test {

using testing::HarnessParty;
using testing::RemovalDialogs;
using testing::TwoIdentityHarness;
using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

constexpr const char* kCarolPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr const char* kDavePhrase = "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong";

std::vector<std::string> appRecordsOf(TwoIdentityHarness& h, const std::string& peerId) {
  return h.serverThread().call([&h, peerId] {
    std::vector<std::string> apps;
    for (const auto& stored : h.relay->mailbox(p2p::PeerId::fromText(peerId), "signal/v2/app/regtest")) {
      auto record = app::peer_sessions::AppRecord::decode(stored.message.payload);
      apps.push_back(record ? record->app : "?");
    }
    return apps;
  });
}

std::string keyOf(TwoIdentityHarness& h, HarnessParty& party, const char* phrase) {
  return h.complete(party, [phrase] {
    return app::IdentityAccountManager::derivePublicKey(crypto::SecretBytes(crypto::textBytes(phrase)));
  });
}

// The identities' keys, sorted.
std::vector<std::string> keysIn(HarnessParty& party) {
  return party.on([&party] {
    std::vector<std::string> keys;
    for (const auto& account : party.services->read<app::IdentityAccountManager>()->identities()) {
      keys.push_back(account->publicKey());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  });
}

std::string activeKeyOf(HarnessParty& party) {
  return party.on([&party] {
    auto current = party.services->read<app::IdentityAccountManager>()->currentIdentity();
    return current ? current->publicKey() : std::string();
  });
}

void importPhrase(TwoIdentityHarness& h, HarnessParty& party, const char* phrase) {
  testing::ShownErrors errors;
  std::vector<bool> closes;
  Lifetime life;
  std::unique_ptr<ImportIdentityMnemonicScreen> import = party.on([&] {
    return std::make_unique<ImportIdentityMnemonicScreen>(testing::importPagePorts(*party.services, errors, closes),
                                                          life.ref());
  });
  party.on([&] { import->setText(phrase); });
  h.complete(party, [&] { return import->startImport(); });
  EXPECT_EQ(closes, std::vector<bool>{true});
  EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
  party.on([&] { import.reset(); });
}

// Switches `party`'s program to the identity of `key` from that identity's
// page; the peer id its worker then runs as.
std::string switchFromPage(TwoIdentityHarness& h, HarnessParty& party, const std::string& key) {
  testing::ShownErrors errors;
  RemovalDialogs dialogs;
  Lifetime life;
  std::unique_ptr<IdentityDetailScreen> page = party.on([&] {
    return std::make_unique<IdentityDetailScreen>(key, testing::identityRemovalPorts(party, errors, dialogs),
                                                  life.ref());
  });
  h.complete(party, [&] { return page->open(); });
  EXPECT_FALSE(party.on([&] { return page->active(); }));
  const std::string expected = party.on([&] { return page->peerId(); });
  h.complete(party, [&] { return page->onIdentityMenu("set_active"); }, Duration::seconds(180));
  EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
  std::string running;
  party.on([&] {
    EXPECT_TRUE(page->active());
    EXPECT_TRUE(party.coordinator()->isStarted());
    running = party.coordinator()->peerId().value_or("");
    page.reset();
  });
  EXPECT_EQ(running, expected) << "the worker restarted as the identity switched to";
  const auto snacks = dialogs.takeSnacks();
  EXPECT_FALSE(snacks.empty());
  if (!snacks.empty()) {
    EXPECT_EQ(snacks.back().second, SnackTone::Success) << snacks.back().first;
  }
  return running;
}

// Bob's add-contact page looks `peerId` up: the name found, or none.
std::optional<std::string> bobLooksUp(TwoIdentityHarness& h, const std::string& peerId) {
  HarnessParty& bob = h.bob;
  testing::ShownErrors errors;
  Lifetime life;
  std::unique_ptr<AddContactScreen> add = bob.on([&] {
    return std::make_unique<AddContactScreen>(testing::addContactPorts(*bob.services, errors), life.ref());
  });
  h.complete(bob, [&] { return add->initializeService(); });
  bob.on([&] {
    add->setTab(AddContactScreen::kPeerIdTab);
    add->setPeerIdText(peerId);
  });
  h.complete(bob, [&] { return add->lookupProfile(); });
  return bob.on([&]() -> std::optional<std::string> {
    std::optional<std::string> name;
    if (add->lookupView() == LookupView::found) name = add->foundName();
    add.reset();
    return name;
  });
}

// Bob's directory search for `query`: whether `peerId` is among the results.
bool bobFindsInDirectory(TwoIdentityHarness& h, const std::string& query, const std::string& peerId) {
  HarnessParty& bob = h.bob;
  testing::ShownErrors errors;
  Lifetime life;
  std::unique_ptr<AddContactScreen> add = bob.on([&] {
    return std::make_unique<AddContactScreen>(testing::addContactPorts(*bob.services, errors), life.ref());
  });
  h.complete(bob, [&] { return add->initializeService(); });
  h.complete(bob, [&] { return add->searchDirectory(query); });
  return bob.on([&] {
    bool found = false;
    for (const auto* e : add->shownResults()) found = found || e->peerId == peerId;
    add.reset();
    return found;
  });
}

TEST(IdentityRemovalTwoIdentities, ThreeIdentitiesSwitchedThroughThenOneDeletedAndOneDestroyedWhileBobWatches) {
  TwoIdentityHarness h;
  ASSERT_TRUE(h.start());
  HarnessParty& alice = h.alice;
  const std::string aliceKey = alice.identityKey;
  const std::string alicePeer = alice.peerId;

  // Two more identities imported: three in the keychain, Alice still active.
  importPhrase(h, alice, kCarolPhrase);
  importPhrase(h, alice, kDavePhrase);
  const std::string carolKey = keyOf(h, alice, kCarolPhrase);
  const std::string daveKey = keyOf(h, alice, kDavePhrase);
  ASSERT_EQ(keysIn(alice).size(), 3u);
  EXPECT_EQ(activeKeyOf(alice), aliceKey);

  // Switching to each in turn restarts the worker as that identity, whose
  // app record then stands on the relay.
  const std::string carolPeer = switchFromPage(h, alice, carolKey);
  ASSERT_FALSE(carolPeer.empty());
  EXPECT_TRUE(h.until([&] { return appRecordsOf(h, carolPeer) == std::vector<std::string>{"quillmoor"}; },
                      Duration::seconds(60)));
  const std::string davePeer = switchFromPage(h, alice, daveKey);
  ASSERT_FALSE(davePeer.empty());
  EXPECT_NE(davePeer, carolPeer);
  EXPECT_TRUE(h.until([&] { return appRecordsOf(h, davePeer) == std::vector<std::string>{"quillmoor"}; },
                      Duration::seconds(60)));

  // As Dave: a published profile and a directory listing, which Bob sees.
  {
    const std::string path = alice.on([&] { return alice.rig->root.path() + "/dave.png"; });
    {
      std::ofstream out(path, std::ios::binary);
      const std::string bytes(1200, '\x3c');
      out << bytes;
    }
    testing::ShownErrors errors;
    Lifetime life;
    std::unique_ptr<IdentityDetailScreen> page = alice.on([&] {
      auto edit = [path](ProfileEditInput input) {
        return testing::editInDialog(std::move(input), "Dave Dune", "Digs ditches", path);
      };
      return std::make_unique<IdentityDetailScreen>(daveKey, testing::identityPagePorts(*alice.services, errors, edit),
                                                    life.ref());
    });
    h.complete(alice, [&] { return page->open(); });
    h.complete(alice, [&] { return page->openEditProfileDialog(); });
    h.complete(alice, [&] { return page->toggleDirectoryListing(true); });
    EXPECT_TRUE(alice.on([&] { return page->directoryListed(); }));
    EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
    alice.on([&] { page.reset(); });
  }
  ASSERT_TRUE(h.listInDht(davePeer));
  EXPECT_EQ(bobLooksUp(h, davePeer), std::optional<std::string>("Dave Dune"));
  EXPECT_TRUE(bobFindsInDirectory(h, "Dave", davePeer));

  // Back to Alice: her own peer id again.
  EXPECT_EQ(switchFromPage(h, alice, aliceKey), alicePeer);
  EXPECT_EQ(activeKeyOf(alice), aliceKey);

  // Deleting Carol from this device: the device refuses first, and nothing
  // is deleted; then it passes, her page closes and only she is gone.
  {
    testing::ShownErrors errors;
    RemovalDialogs dialogs;
    Lifetime life;
    std::unique_ptr<IdentityDetailScreen> page = alice.on([&] {
      return std::make_unique<IdentityDetailScreen>(carolKey, testing::identityRemovalPorts(alice, errors, dialogs),
                                                    life.ref());
    });
    h.complete(alice, [&] { return page->open(); });
    alice.on([&] { alice.authenticator->answer(Answer::refuses); });
    dialogs.answers = {RemovalAnswer::proceed};
    h.complete(alice, [&] { return page->deleteIdentity(); });
    EXPECT_EQ(keysIn(alice).size(), 3u) << "refused: nothing deleted";
    EXPECT_EQ(dialogs.closes, 0);
    alice.on([&] { alice.authenticator->answer(Answer::passes); });
    dialogs.answers = {RemovalAnswer::proceed};
    dialogs.takeSnacks();
    h.complete(alice, [&] { return page->deleteIdentity(); }, Duration::seconds(180));
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"delete", "delete"}));
    std::vector<std::string> kept{aliceKey, daveKey};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(keysIn(alice), kept);
    EXPECT_EQ(activeKeyOf(alice), aliceKey);
    EXPECT_EQ(dialogs.closes, 1) << "a page of an identity not active closes";
    EXPECT_EQ(dialogs.popsToFirst, 0);
    const auto snacks = dialogs.takeSnacks();
    ASSERT_EQ(snacks.size(), 1u);
    EXPECT_EQ(snacks[0].second, SnackTone::Success) << snacks[0].first;
    EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();
    alice.on([&] {
      EXPECT_EQ(alice.coordinator()->peerId(), std::optional<std::string>(alicePeer)) << "no switch for a local delete";
      page.reset();
    });
  }

  // Destroying Dave: the typed word exactly, else nothing runs.
  testing::ShownErrors errors;
  RemovalDialogs dialogs;
  Lifetime life;
  std::unique_ptr<IdentityDetailScreen> page = alice.on([&] {
    return std::make_unique<IdentityDetailScreen>(daveKey, testing::identityRemovalPorts(alice, errors, dialogs),
                                                  life.ref());
  });
  h.complete(alice, [&] { return page->open(); });
  const std::string word = DestroyConfirmation(*l10n::catalogueNamed("en")).word();
  ASSERT_FALSE(word.empty());
  struct Typed {
    std::string name;
    std::string text;
  };
  const Typed wrongWords[] = {{"lower case", "destroy"}, {"a space after", word + " "}, {"empty", ""}};
  for (const Typed& c : wrongWords) {
    dialogs.answers = {RemovalAnswer::proceed};
    dialogs.typed = c.text;
    dialogs.shown.clear();
    h.complete(alice, [&] { return page->nukeIdentity(); });
    EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"destroy", "typed"})) << c.name;
    EXPECT_EQ(keysIn(alice).size(), 2u) << c.name;
  }
  EXPECT_EQ(word, "DESTROY");

  dialogs.answers = {RemovalAnswer::proceed};
  dialogs.typed = word;
  dialogs.shown.clear();
  Future<void> destroying = alice.on([&] { return page->nukeIdentity(); });
  ASSERT_TRUE(h.until([&] { return alice.on([&] { return dialogs.progress && dialogs.progress->finished(); }); },
                      Duration::seconds(300)))
      << h.dump(alice);
  EXPECT_EQ(dialogs.shown, (std::vector<std::string>{"destroy", "typed", "progress"}));
  EXPECT_EQ(dialogs.counters,
            (std::vector<std::string>{"Step 1 of 6", "Step 2 of 6", "Step 3 of 6", "Step 4 of 6", "Step 5 of 6",
                                      "Step 6 of 6"}));
  alice.on([&] {
    const NukeProgress& p = *dialogs.progress;
    std::string problems;
    for (const std::string& line : p.problemLines()) problems += line + "\n";
    EXPECT_TRUE(p.succeeded()) << problems;
    EXPECT_EQ(p.remainText(), "1 identity remains");
    EXPECT_FALSE(p.raised());
  });
  // Done closes the dialog; the stack returns to its first page.
  alice.on([&] { dialogs.pressDone(); });
  ASSERT_TRUE(h.until([&] { return alice.on([&] { return destroying.isCompleted(); }); }));
  h.settle(Duration::seconds(1));
  EXPECT_EQ(dialogs.popsToFirst, 1);
  EXPECT_EQ(keysIn(alice), std::vector<std::string>{aliceKey});
  EXPECT_EQ(activeKeyOf(alice), aliceKey);
  alice.on([&] {
    EXPECT_TRUE(alice.coordinator()->isStarted());
    EXPECT_EQ(alice.coordinator()->peerId(), std::optional<std::string>(alicePeer)) << "back to Alice";
    page.reset();
  });
  EXPECT_TRUE(errors.lines.empty()) << errors.lines.front();

  // What Dave published is gone from the relay: Bob finds neither his
  // listing nor his profile, and no app record of his stands there.
  EXPECT_TRUE(appRecordsOf(h, davePeer).empty());
  EXPECT_FALSE(bobFindsInDirectory(h, "Dave", davePeer));
  EXPECT_EQ(bobLooksUp(h, davePeer), std::nullopt);
  // Carol was only deleted from this device: her app record stays.
  EXPECT_EQ(appRecordsOf(h, carolPeer), std::vector<std::string>{"quillmoor"});
}

}  // namespace identity_removal_two_identity_test
}  // namespace qm::ui
