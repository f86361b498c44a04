/*
 * Runs `ContactDetailScreen` through its public commands against a hand-built set of dependencies
 * and checks the resulting state, page texts, log lines, snack bars and stored contacts. A typical
 * test stores a contact, sets the fixture's switches, opens the screen until its starting work has
 * ended, then runs further commands to completion on the loop. The fakes read those switches when
 * they are called, so changing a field between two commands changes the next answer without
 * building a new screen. What the screen sends out is collected in plain vectors that the
 * assertions read afterwards. The clock stands still at one instant, which makes profile ages and
 * sync times exact.
 */
#include "app/ui/people/model/contact_detail_screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/models/contacts_storage.h"
#include "app/services/peer_sessions/peer_session_exception.h"
#include "app/services/profile_documents_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "relay/double_ratchet/keys.h"

namespace qm::ui {
namespace contact_detail_screen_test {

using app::Contact;
using app::peer_sessions::PeerSessionException;
using app::peer_sessions::PeerSessionFailure;

// Pins the language, because the tests compare page texts with English literals.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

inline crypto::Bytes bytesOf(const std::string& text) { return crypto::Bytes(text.begin(), text.end()); }

// The real databases, profile sync and contact store over the fake relay
// document store; the peer-to-peer side, the clipboard, the snack bars and
// the dialogs are recording fakes.
class ContactDetailTest : public app::testing::ProfileRig {
 protected:
  // `now` must be set before a test derives ages from it or opens a screen, since the profile sync
  // time is compared with it for equality.
  ContactDetailTest() {
    storage = std::make_shared<app::ContactsStorage>([this] { return rig.service.identityDb(); });
    store->own = "own-peer";
    now = DateTime::parse("2026-03-01T12:00:00Z");
  }

  // The closures capture the fixture by pointer, so a screen built from these dependencies must
  // not outlive the test body. `report` stays empty, which is how a page is told that reporting is
  // not offered.
  ContactDetailScreen::Deps deps() {
    ContactDetailScreen::Deps d;
    d.contactStore = [this]() -> Future<std::shared_ptr<app::ContactsStorage>> {
      // The failure arrives through the future and not as a throw from the call, so it takes the
      // path of a database that could not be opened.
      if (!storeOpens) return makeFailedFuture<std::shared_ptr<app::ContactsStorage>>(
                             std::make_exception_ptr(StateError("identity database closed")));
      return makeReadyFuture(storage);
    };
    d.profileSync = sync;
    d.p2pStarted = [this] { return p2pStarted; };
    // Both questions share one switch, so these tests cover "started and knows its id" and
    // "stopped", but not the state between them.
    d.p2pKnowsOwnPeerId = [this] { return p2pStarted; };
    d.pingPeer = [this](std::string peerId) {
      pinged.push_back(peerId);
      return makeReadyFuture(pingAnswer);
    };
    d.streamPingPeer = [this](std::string) {
      if (streamThrows) return makeFailedFuture<StreamPingAnswer>(std::make_exception_ptr(StateError("no stream")));
      return makeReadyFuture(streamAnswer);
    };
    d.verifiedBundle = [this](std::string) -> Future<double_ratchet::PreKeyBundle> {
      if (bundleFailure) {
        return makeFailedFuture<double_ratchet::PreKeyBundle>(
            std::make_exception_ptr(PeerSessionException(*bundleFailure, "test")));
      }
      return makeReadyFuture(bundle());
    };
    d.fetchPaymentKey = [this](std::string) { return makeReadyFuture(paymentKey); };
    d.forgetCachedAvatar = [this](const std::string& peerId) { forgotten.push_back(peerId); };
    d.isOnline = [](const std::string&) { return false; };
    d.isBlocked = [this](const std::string&) { return blocked; };
    d.blockLabel = [this](const std::string& peerId, const std::string& name) {
      // Records the name the screen passed as well as the peer, so a test can tell whether the
      // display name or the contact's own name was used.
      blockLabelsAsked.push_back(peerId + "|" + name);
      return (blocked ? "Unblock " : "Block ") + name;
    };
    d.toggleBlock = [](const std::string&, const std::string&) {};
    d.confirmDelete = [this](DeleteContactDialog dialog) {
      dialogs.push_back(dialog);
      return makeReadyFuture(deleteAnswer);
    };
    d.copyToClipboard = [this](const std::string& text) { clipboard.push_back(text); };
    d.close = [this](bool result) { closedWith = result; };
    d.snacks = queue->handle();
    d.showError = [this](const SnackHandle&, const std::exception_ptr& error, const std::string& lead) {
      // Lead and error text are joined into one string; tests that care about the lead alone match
      // it as a prefix with `rfind(lead, 0) == 0`.
      errorSnacks.push_back(lead + " / " + qm::errorText(error));
    };
    d.formats = [] { return english(); };
    d.now = [this] { return now; };
    return d;
  }

  // The fixed seed gives the same identity key on each call. The number 41 is what the page later
  // shows as "#41".
  double_ratchet::PreKeyBundle bundle() const {
    const auto identity = double_ratchet::IdentityKeyPair::fromSeed(crypto::Bytes(32, 9));
    return double_ratchet::PreKeyBundle::of(identity.identityKey(),
                                            double_ratchet::SignedPreKey::generate(identity, 41, now));
  }

  // A stored contact of the peer, as the contact list hands it over.
  Contact storedContact() {
    Contact c;
    c.name = "Ada";
    c.peerId = peer.id;
    // Waits for the insert so that the returned contact carries its row id. Fields a test sets on
    // the result afterwards exist in that copy and not in the store, until the screen saves them.
    c.id = run(storage->addContact(c));
    return c;
  }

  std::unique_ptr<ContactDetailScreen> opened(Contact contact) {
    auto screen = std::make_unique<ContactDetailScreen>(std::move(contact), deps(), life.ref());
    // Runs until all the work that opening starts has ended, so callers may assert on the profile,
    // the reachability check and the payment key right away.
    run(screen->open());
    return screen;
  }

  // The hashes in the document are computed from the same bytes that are published as blobs, so a
  // download matches its announced hash. Passing false for a URL flag changes the document alone;
  // the blob is still published.
  void publish(std::optional<std::string> displayName, bool avatarUrl = true, bool bannerUrl = true) {
    const std::string avatarHash = app::ProfileSyncService::computeHash(bytesOf("AVATAR"));
    const std::string bannerHash = app::ProfileSyncService::computeHash(bytesOf("BANNER"));
    store->publishProfile(peer.id,
                          app::testing::profileDocument(peer.key, std::move(displayName), avatarHash, bannerHash,
                                                        avatarUrl, bannerUrl),
                          "\"p1\"");
    store->publish(peer.id, "avatar", bytesOf("AVATAR"), "\"a1\"");
    store->publish(peer.id, "banner", bytesOf("BANNER"), "\"b1\"");
  }

  app::testing::ProfilePeer peer = app::testing::profilePeer(3);
  std::shared_ptr<app::ContactsStorage> storage;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  // Stays alive for the whole test; the test of a closed page uses a lifetime of its own, so
  // ending it touches nothing else.
  Lifetime life;
  app::ConsoleCapture console;
  DateTime now;
  bool storeOpens = true;
  bool p2pStarted = true;
  bool blocked = false;
  PeerPingAnswer pingAnswer{true, std::nullopt, 23, {"/ip4/127.0.0.1/tcp/4001"}};
  StreamPingAnswer streamAnswer{true, std::nullopt, 17};
  bool streamThrows = false;
  std::optional<PeerSessionFailure> bundleFailure;
  std::optional<std::string> paymentKey = std::string(66, 'c');
  std::optional<bool> deleteAnswer = true;
  std::vector<std::string> pinged, forgotten, clipboard, errorSnacks, blockLabelsAsked;
  std::vector<DeleteContactDialog> dialogs;
  // Empty until the screen closes the page, which keeps "not closed" apart from "closed with
  // false".
  std::optional<bool> closedWith;

  // Matches a fragment anywhere in a line. Captured lines pile up during a test, so a fragment
  // proves a step only if no earlier step could have logged it.
  bool logged(const std::string& fragment) const {
    for (const std::string& line : console.lines()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
};

// Pins the age limit from both sides: with the clock at 12:00 on 1 March, a sync 24 h 59 min ago
// is still fresh, while one 25 h ago (11:00 on 28 February) is due. A contact without a sync time
// is due at once.
TEST_F(ContactDetailTest, ProfileFetchFollowsAgeAndForce) {
  struct Case {
    const char* name;
    std::optional<Duration> age;  // none: never synced
    bool forced;
    bool fetches;
  };
  const Case cases[] = {
      {"never synced", std::nullopt, false, true},
      {"24 h 59 min", Duration::minutes(24 * 60 + 59), false, false},
      {"25 h", Duration::hours(25), false, true},
      {"forced when fresh", Duration::minutes(5), true, true},
  };
  publish("Ada Lovelace");
  for (const Case& c : cases) {
    Contact contact = storedContact();
    if (c.age) contact.lastProfileSync = now - *c.age;
    // All cases share one peer and one sync service, so the tags kept from an earlier case must
    // go, or a later fetch could be answered as not modified and bring no profile.
    for (const char* kind : {"profile", "avatar", "banner"}) sync->clearEtag(peer.id, kind);
    store->gets.clear();
    auto screen = opened(contact);
    // Opening does not fetch for a profile five minutes old, so the requests counted in this case
    // come from the forced refresh.
    if (c.forced) run(screen->refreshProfile());
    const bool fetched = !store->gets.empty();
    EXPECT_EQ(fetched, c.fetches) << c.name;
    if (c.fetches) {
      EXPECT_EQ(screen->contact().displayName, "Ada Lovelace") << c.name;
      EXPECT_EQ(screen->contact().lastProfileSync, now) << c.name;
    }
    if (c.forced) {
      EXPECT_EQ(forgotten.back(), peer.id) << c.name;
    }
  }
}

TEST_F(ContactDetailTest, FreshProfileIsStoredWithImagesAndHashes) {
  publish("Ada Lovelace");
  Contact contact = storedContact();
  auto screen = opened(contact);
  const Contact& shown = screen->contact();
  EXPECT_EQ(shown.id, contact.id);
  // The name the user gave the contact survives the fetch; the published one goes into
  // `displayName`.
  EXPECT_EQ(shown.name, "Ada");
  EXPECT_EQ(shown.bio, "bio");
  EXPECT_EQ(shown.avatarData, bytesOf("AVATAR"));
  EXPECT_EQ(shown.bannerData, bytesOf("BANNER"));
  EXPECT_EQ(shown.profileEtag, "\"p1\"");
  EXPECT_EQ(shown.cachedAvatarHash, app::ProfileSyncService::computeHash(bytesOf("AVATAR")));
  const auto saved = run(storage->getContactByPeerId(peer.id));
  ASSERT_TRUE(saved);
  // Compares whole contacts, so a field the screen changes in memory but does not save fails here.
  EXPECT_EQ(*saved, shown);
  EXPECT_TRUE(logged("[ContactDetailScreen] Profile updated from Bellwake for " + peer.id));

  // Equal hashes keep the bytes without a download.
  store->gets.clear();
  run(screen->refreshProfile());
  for (const auto& path : store->getPaths()) EXPECT_NE(path, "avatar");
  EXPECT_EQ(screen->contact().avatarData, bytesOf("AVATAR"));
}

TEST_F(ContactDetailTest, FreshProfileWithoutAvatarAddressClearsTheAvatar) {
  publish("Ada", /*avatarUrl=*/false);
  Contact contact = storedContact();
  // The old picture and its hash must be dropped together, because the hash decides whether the
  // bytes are downloaded again.
  contact.avatarData = bytesOf("OLD");
  contact.cachedAvatarHash = "old-hash";
  auto screen = opened(contact);
  EXPECT_FALSE(screen->contact().avatarData);
  EXPECT_FALSE(screen->contact().cachedAvatarHash);
}

TEST_F(ContactDetailTest, NotModifiedFetchesOnlyTheMissingAvatar) {
  publish("Ada");
  Contact contact = storedContact();
  // The same tag as the published document makes the store answer "not modified". The banner is
  // complete with bytes and matching hash, and the avatar is left out, so it is the one blob to
  // fetch.
  contact.profileEtag = "\"p1\"";
  contact.bannerData = bytesOf("BANNER");
  contact.cachedBannerHash = app::ProfileSyncService::computeHash(bytesOf("BANNER"));
  store->gets.clear();
  auto screen = opened(contact);
  // The exact list also proves that the banner was not requested.
  EXPECT_EQ(store->getPaths(), (std::vector<std::string>{"profile", "avatar"}));
  EXPECT_EQ(screen->contact().avatarData, bytesOf("AVATAR"));
  // A "not modified" answer counts as a sync: the time moves forward in memory and, as checked
  // below, in the store.
  EXPECT_EQ(screen->contact().lastProfileSync, now);
  EXPECT_TRUE(logged("[ContactDetailScreen] Profile not modified (304) for " + peer.id + " (fetched missing blobs)"));
  const auto saved = run(storage->getContactByPeerId(peer.id));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->lastProfileSync, now);
}

TEST_F(ContactDetailTest, PeerToPeerSideStopped) {
  p2pStarted = false;
  publish("Ada");
  auto screen = opened(storedContact());
  // The contact was never synced and a profile is published, so a fetch would be due; the stopped
  // peer-to-peer side is what holds it back.
  EXPECT_TRUE(store->gets.empty());
  EXPECT_TRUE(pinged.empty());
  EXPECT_EQ(screen->linkCheck(), LinkCheck::p2pUnavailable);
  EXPECT_EQ(screen->reachabilityPill().text, "P2P not available");
  // The fakes would answer both this and the stream ping with success, so the messages show that
  // the screen asks whether the peer-to-peer side runs before it calls them.
  run(screen->loadPreKeys());
  EXPECT_EQ(screen->preKeysMessage(), "P2P system not started");
  run(screen->streamConnectionCheck());
  ASSERT_EQ(errorSnacks.size(), 1u);
  EXPECT_EQ(errorSnacks[0], "The ping did not get through. / P2P not available");
}

TEST_F(ContactDetailTest, ConnectionChecks) {
  auto screen = opened(storedContact());
  // Opening has already run one check, so the pill shows the 23 ms of the default answer without a
  // further command.
  EXPECT_EQ(screen->reachabilityPill().text, "Reachable · 23 ms");
  EXPECT_EQ(screen->reachabilityPill().tone, PillTone::good);
  EXPECT_TRUE(logged("Initiating ping to peer: " + peer.id + " via P2P isolate"));
  EXPECT_TRUE(logged("✅ Ping successful to " + peer.id + "! Latency: 23 ms"));
  EXPECT_TRUE(logged("   Peer addresses: /ip4/127.0.0.1/tcp/4001"));

  // Here the call itself succeeds and the answer reports the refusal, unlike the stream case
  // below, where the future fails.
  pingAnswer = PeerPingAnswer{false, std::string("timeout"), std::nullopt, {}};
  run(screen->connectionCheck());
  EXPECT_EQ(screen->linkCheck(), LinkCheck::failed);
  EXPECT_EQ(screen->reachabilityPill().text, "Error");
  EXPECT_EQ(screen->reachabilityPill().tone, PillTone::waiting);
  EXPECT_TRUE(logged("Connection check error: timeout"));
  // A refusal that names no reason is told in the check's own words.
  pingAnswer = PeerPingAnswer{false, std::nullopt, std::nullopt, {}};
  run(screen->connectionCheck());
  EXPECT_EQ(screen->linkCheck(), LinkCheck::failed);
  EXPECT_TRUE(logged("Connection check error: Ping failed for unknown reason"));

  EXPECT_EQ(screen->streamPill().text, "Not tried");
  run(screen->streamConnectionCheck());
  EXPECT_EQ(screen->streamPill().text, "17 ms");
  streamThrows = true;
  run(screen->streamConnectionCheck());
  // A failed attempt keeps the last measured time, 17 ms, and still ends the checking state.
  EXPECT_EQ(screen->streamRoundTripMs(), 17);
  EXPECT_FALSE(screen->streamChecking());
  // Exactly one snack bar: the two refused reachability checks above were logged and shown in the
  // pill, but raised none.
  ASSERT_EQ(errorSnacks.size(), 1u);
  EXPECT_EQ(errorSnacks[0].rfind("The ping did not get through.", 0), 0u);
  streamThrows = false;
  streamAnswer = StreamPingAnswer{false, std::nullopt, 0};
  run(screen->streamConnectionCheck());
  EXPECT_TRUE(logged("Stream connection check error: Stream ping failed"));
  EXPECT_EQ(errorSnacks.size(), 2u);
}

// Maps each failure to its page text. Missing and wrongly signed bundles have their own
// explanations, while an unanswered request gets the general one.
TEST_F(ContactDetailTest, PreKeys) {
  struct Case {
    const char* name;
    std::optional<PeerSessionFailure> failure;
    PreKeysBody body;
    std::string message;
  };
  const Case cases[] = {
      {"verified", std::nullopt, PreKeysBody::bundle, ""},
      {"not moved", PeerSessionFailure::noBundle, PreKeysBody::message,
       "This contact's app doesn't have the new payment keys yet, so offline payments to them can't be sent until "
       "it does."},
      {"not theirs", PeerSessionFailure::badBundle, PreKeysBody::message,
       "These keys aren't signed by this contact's own key, so payments won't be sealed with them."},
      {"no answer", PeerSessionFailure::noAnswer, PreKeysBody::message, "The prekeys could not be loaded."},
  };
  for (const Case& c : cases) {
    bundleFailure = c.failure;
    auto screen = opened(storedContact());
    // "Fetch" right after opening shows that opening loads no bundle by itself.
    EXPECT_EQ(screen->preKeysActionLabel(), "Fetch") << c.name;
    run(screen->loadPreKeys());
    EXPECT_EQ(screen->preKeysBody(), c.body) << c.name;
    if (c.body == PreKeysBody::bundle) {
      EXPECT_EQ(screen->preKeysActionLabel(), "Refresh") << c.name;
      EXPECT_EQ(screen->bundleSignedPreKeyText(), "#41") << c.name;
      // `size()` counts bytes: 24 for the shortened key plus 3 for the ellipsis in UTF-8, 27 in
      // all.
      EXPECT_EQ(screen->bundleIdentityKeyText().size(), 24u + std::string("…").size()) << c.name;
    } else {
      EXPECT_EQ(screen->preKeysMessage(), c.message) << c.name;
    }
  }
}

// The dialog has three outcomes, and just an explicit true deletes. The last case shows that a
// store that cannot be opened does not stop the dialog from appearing; the error follows the
// confirmation, and the page stays open.
TEST_F(ContactDetailTest, DeleteDialog) {
  struct Case {
    const char* name;
    std::optional<bool> answer;
    bool storeOpens;
    bool deleted;
    bool errorShown;
  };
  const Case cases[] = {
      {"cancelled", false, true, false, false},
      {"dismissed", std::nullopt, true, false, false},
      {"confirmed", true, true, true, false},
      {"no store", true, false, false, true},
  };
  for (const Case& c : cases) {
    deleteAnswer = c.answer;
    // Affects the store handed to the screen; the fixture writes and reads through `storage`
    // directly, so the contact can be checked in this case too.
    storeOpens = c.storeOpens;
    closedWith.reset();
    errorSnacks.clear();
    dialogs.clear();
    auto screen = opened(storedContact());
    run(screen->deleteContact());
    ASSERT_EQ(dialogs.size(), 1u) << c.name;
    EXPECT_EQ(dialogs[0].title, "Delete Contact") << c.name;
    EXPECT_EQ(dialogs[0].text, "Are you sure you want to delete \"Ada\"?") << c.name;
    const bool stored = run(storage->getContactByPeerId(peer.id)).has_value();
    EXPECT_EQ(stored, !c.deleted) << c.name;
    // An empty optional compares unequal to true, so a page that was not closed counts as not
    // deleted.
    EXPECT_EQ(closedWith == true, c.deleted) << c.name;
    ASSERT_EQ(errorSnacks.size(), c.errorShown ? 1u : 0u) << c.name;
    if (c.errorShown) {
      EXPECT_EQ(errorSnacks[0].rfind("The contact could not be deleted.", 0), 0u) << c.name;
    }
  }
}

// Banner and bio are filled in beforehand, so their absence below comes from the block and not
// from missing data.
TEST_F(ContactDetailTest, BlockedContact) {
  blocked = true;
  Contact contact = storedContact();
  contact.displayName = "Ada L";
  contact.bio = "Hello";
  contact.bannerData = bytesOf("BANNER");
  // Keeps opening from fetching a profile that could replace the fields set above.
  p2pStarted = false;
  auto screen = opened(contact);
  EXPECT_TRUE(screen->blocked());
  EXPECT_FALSE(screen->bannerBytes());
  EXPECT_FALSE(screen->bioText());
  // With both "Ada" and "Ada L" present, the label takes the display name.
  EXPECT_EQ(screen->blockLabel(), "Unblock Ada L");
  ASSERT_FALSE(blockLabelsAsked.empty());
  EXPECT_EQ(blockLabelsAsked.back(), peer.id + "|Ada L");
}

TEST_F(ContactDetailTest, PageTexts) {
  paymentKey.reset();
  Contact contact = storedContact();
  contact.lastProfileSync = now - Duration::hours(2);
  p2pStarted = false;
  auto screen = opened(contact);
  EXPECT_EQ(screen->paymentKeyPendingText(), "Not published");
  // The contact has no public key and the payment key was reset, which leaves the peer id as the
  // single row.
  EXPECT_EQ(screen->facts().size(), 1u);
  EXPECT_FALSE(screen->profileFetchedText().empty());
  screen->copyPeerId();
  EXPECT_EQ(clipboard, std::vector<std::string>{peer.id});
  // The two widths on either side of the limit: 759 stacks the panels, 760 sets them side by side.
  EXPECT_FALSE(ContactDetailScreen::panelsSideBySide(759));
  EXPECT_TRUE(ContactDetailScreen::panelsSideBySide(760));
  EXPECT_EQ(screen->shortPeerIdText(), app::shortPeerId(peer.id)) << "the one short form of a peer id";
}

// Holds the ping open with a completer so the page can close while the command is waiting. The
// screen object itself stays alive until the test ends, so the resumed command still has valid
// members to read.
TEST_F(ContactDetailTest, ClosedPageIgnoresLateAnswers) {
  Completer<PeerPingAnswer> ping;
  auto d = deps();
  d.pingPeer = [&ping](std::string) { return ping.future(); };
  Lifetime pageLife;
  auto screen = std::make_unique<ContactDetailScreen>(storedContact(), d, pageLife.ref());
  Future<void> check = screen->connectionCheck();
  // The flag is set before the command's first wait, so it can be seen without running the loop.
  EXPECT_TRUE(screen->checking());
  // Must come before the answer is completed; the other way round, the check could finish on a
  // live page.
  pageLife.end();
  ping.complete(pingAnswer);
  run(std::move(check));
  // Still true on purpose: resetting the flag would itself be a write to a closed page. The
  // command nevertheless ends, or `run` would not have returned.
  EXPECT_TRUE(screen->checking());
  EXPECT_EQ(screen->linkCheck(), LinkCheck::notChecked);
}

}  // namespace contact_detail_screen_test
}  // namespace qm::ui
