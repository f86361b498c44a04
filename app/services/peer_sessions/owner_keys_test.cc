/*
 * Drives OwnerKeys and OldSignalCleanup against an in-memory relay and keychain on a virtual event
 * loop, where days pass by advancing the clock. A test typically prepares mailboxes or faults,
 * runs a pass or a cleanup, then compares the console lines with what the relay and the key store
 * hold. SetUp() opens one identity that the guard, the cleanup and the keys share. runPass()
 * clears the console first, so a saw() after it speaks of the newest pass only.
 */
#include "app/services/peer_sessions/owner_keys.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/peer_sessions/memory_relay_for_test.h"
#include "app/services/peer_sessions/one_time_key_item.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "relay/double_ratchet/pre_keys.h"

namespace qm::app::peer_sessions {
namespace {

namespace dr = double_ratchet;
using p2p_service::P2PCoordinatorEvent;
using p2p_service::P2PCoordinatorEventPtr;
using test::MemoryRelay;

// Declaration order matters: keychain is built on store and secrets on keychain, so each must stay
// below the one it uses.
class OwnerKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions = loop->runUntilComplete(PeerSessions::open(crypto::SecretBytes(crypto::Bytes(32, 9)), secrets));
    me = sessions->peerId();
    guard = std::make_shared<AppGuard>(me, relay->peers(), relay->own(me), PeerSessionFolders("test"));
    cleanup = std::make_shared<OldSignalCleanup>(sessions->identityKeyPair().identityKey(), "test", relay->own(me),
                                                 secrets);
    keys = std::make_shared<OwnerKeys>(sessions, relay->own(me), guard, cleanup);
  }
  // dispose() waits for a pass in flight, so none is still running on the loop when the members
  // are destroyed.
  void TearDown() override { loop->runUntilComplete(keys->dispose()); }

  bool saw(std::string_view fragment) const {
    for (const auto& line : console.lines()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  // A missing mailbox and an empty one both give 0; a test that must tell them apart asks
  // relay->find().
  std::size_t messagesIn(const std::string& folder) {
    auto* box = relay->find(me, folder);
    return box == nullptr ? 0 : box->messages.size();
  }
  void fillClaimMailbox(int count) {
    auto& box = relay->mailboxes[{me, "signal/v2/one-time-keys"}];
    box.type = "claim";
    for (int i = 0; i < count; ++i) box.messages.push_back(MailboxMessage{crypto::Bytes{1}, me, std::nullopt});
  }
  int storedOneTimeKeys() { return loop->runUntilComplete(sessions->preKeyStore()->oneTimePreKeyCount()); }
  void runPass() {
    console.clear();
    loop->runUntilComplete(keys->run());
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  host::InMemorySecureStorage store;
  SecureStorageService keychain{store};
  std::shared_ptr<KeychainSecrets> secrets = std::make_shared<KeychainSecrets>(keychain);
  std::shared_ptr<MemoryRelay> relay = std::make_shared<MemoryRelay>();
  std::shared_ptr<PeerSessions> sessions;
  std::string me;
  std::shared_ptr<AppGuard> guard;
  std::shared_ptr<OldSignalCleanup> cleanup;
  std::shared_ptr<OwnerKeys> keys;
  ConsoleCapture console;
};

TEST_F(OwnerKeysTest, AFirstPassPublishesTheBundleAndStocksTheClaimMailbox) {
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] Checking the keys"));
  EXPECT_TRUE(saw("[OwnerKeys] New signed pre-key 1"));
  EXPECT_TRUE(saw("[OwnerKeys] Put 50 one-time pre-keys in the claim mailbox"));
  EXPECT_TRUE(saw("[OwnerKeys] Done: signed pre-key 1, bundle published, pruned 0, claim mailbox held 0"));
  ASSERT_EQ(messagesIn("signal/v2/bundle"), 1u);
  EXPECT_EQ(relay->find(me, "signal/v2/bundle")->type, "public");
  EXPECT_EQ(relay->find(me, "signal/v2/bundle")->retentionCount, 5);
  const dr::PreKeyBundle bundle = dr::PreKeyBundle::decode(relay->find(me, "signal/v2/bundle")->messages[0].payload);
  EXPECT_TRUE(bundle.verify());
  EXPECT_TRUE(bundle.identityKey() == sessions->identityKeyPair().identityKey());
  // One-time keys travel through the claim mailbox, one item each, so the bundle names none.
  EXPECT_FALSE(bundle.oneTimePreKeyId().has_value());
  EXPECT_EQ(messagesIn("signal/v2/one-time-keys"), 50u);
  EXPECT_EQ(relay->find(me, "signal/v2/one-time-keys")->type, "claim");
  EXPECT_EQ(storedOneTimeKeys(), 50);
  // Each item is a signed public half of a stored key, in id order.
  std::uint32_t expectedId = 1;
  for (const auto& m : relay->find(me, "signal/v2/one-time-keys")->messages) {
    auto item = OneTimeKeyItem::decode(m.payload);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->id(), expectedId++);
    EXPECT_TRUE(loop->runUntilComplete(item->verify(sessions->identityKeyPair().identityKey())));
  }
  // The pass runs the cleanup itself, between the guard check and the key work.
  EXPECT_TRUE(saw("[OldSignal] Done: deleted 0 old mailboxes and 0 old keys"));
}

TEST_F(OwnerKeysTest, APassBeforeTheStartWaitsAndTheStartedEventRunsTheNext) {
  relay->started = false;
  StreamController<P2PCoordinatorEventPtr> events;
  keys->start(events.stream());
  loop->runUntilIdle();
  EXPECT_TRUE(saw("[OwnerKeys] Waiting for P2P to start"));
  EXPECT_FALSE(saw("[OwnerKeys] Checking the keys"));
  // isStarted() is asked before the guard, so a waiting pass costs no request.
  EXPECT_TRUE(relay->requests.empty());
  relay->started = true;
  // The relay is up by now and a pass would get through, so the missing line shows that the
  // listener lets a stopped event go by.
  events.add(P2PCoordinatorEvent::stopped());
  loop->runUntilIdle();
  EXPECT_FALSE(saw("[OwnerKeys] Checking the keys"));
  events.add(P2PCoordinatorEvent::started());
  loop->runUntilIdle();
  EXPECT_TRUE(saw("[OwnerKeys] Done: signed pre-key 1, bundle published"));
}

TEST_F(OwnerKeysTest, TheHourlyTimerRunsPassesUntilDisposed) {
  StreamController<P2PCoordinatorEventPtr> events;
  keys->start(events.stream());
  loop->runUntilIdle();
  // A pass makes one retrieve request in this setup, so counting retrieves counts the passes that
  // got beyond the first checks.
  EXPECT_EQ(relay->countOf("retrieve"), 1u);
  // The period is 3600 seconds: nothing at 3599, the second pass one second later.
  loop->advance(Duration::seconds(3599));
  EXPECT_EQ(relay->countOf("retrieve"), 1u);
  loop->advance(Duration::seconds(1));
  loop->runUntilIdle();
  EXPECT_EQ(relay->countOf("retrieve"), 2u);
  loop->runUntilComplete(keys->dispose());
  // Two timer periods and a started event would add three passes if the timer and the subscription
  // were still live.
  loop->advance(Duration::seconds(7200));
  events.add(P2PCoordinatorEvent::started());
  loop->runUntilIdle();
  EXPECT_EQ(relay->countOf("retrieve"), 2u);
  // A direct call still completes, but ends at the disposed_ check without touching the relay.
  loop->runUntilComplete(keys->run());
  EXPECT_EQ(relay->countOf("retrieve"), 2u);
}

TEST_F(OwnerKeysTest, PassesInFlightAreShared) {
  Future<void> first = keys->run();
  // The first pass is suspended by now, so this call gets the stored flight; a pass of its own
  // would bring the count to 2.
  Future<void> second = keys->run();
  loop->runUntilComplete(first);
  loop->runUntilComplete(second);
  EXPECT_EQ(relay->countOf("retrieve"), 1u);
}

TEST_F(OwnerKeysTest, TheSignedPreKeyIsRotatedAtSevenDays) {
  runPass();
  // 24 * 6 + 23 = 167 hours, one short of the 168 that a signed pre-key lives. The hour added
  // further down reaches the limit exactly, which already counts as expired.
  loop->advance(Duration::hours(24 * 6 + 23));
  runPass();
  EXPECT_FALSE(saw("New signed pre-key"));
  EXPECT_TRUE(saw("[OwnerKeys] Done: signed pre-key 1, bundle already published"));
  EXPECT_EQ(messagesIn("signal/v2/bundle"), 1u);
  loop->advance(Duration::hours(1));
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] New signed pre-key 2"));
  EXPECT_TRUE(saw("[OwnerKeys] Done: signed pre-key 2, bundle published"));
  ASSERT_EQ(messagesIn("signal/v2/bundle"), 2u);
  const dr::PreKeyBundle newest = dr::PreKeyBundle::decode(relay->find(me, "signal/v2/bundle")->messages[1].payload);
  EXPECT_EQ(newest.signedPreKeyId(), 2u);
}

TEST_F(OwnerKeysTest, AnEmptyBundleMailboxIsFilledAgain) {
  runPass();
  // The mailbox stays public but holds no message, and bundlePublished() asks for at least one.
  // The signed pre-key is neither missing nor old, so key 1 is published again without a rotation.
  relay->find(me, "signal/v2/bundle")->messages.clear();
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] Done: signed pre-key 1, bundle published"));
  EXPECT_EQ(messagesIn("signal/v2/bundle"), 1u);
}

TEST_F(OwnerKeysTest, ASignedPreKeyWithABadSignatureIsReplaced) {
  // Key 1 signed by another identity, made just now.
  const auto stranger = dr::IdentityKeyPair::fromSeed(crypto::Bytes(32, 77));
  // Made at the current time so that age cannot trigger the rotation; only the signature check
  // can.
  const dr::SignedPreKey bad = dr::SignedPreKey::generate(stranger, 1, loop->wallNow());
  // The stored form is written by hand: next is the id for the following key, which is why the
  // replacement gets 2, and keys maps an id to its base64 encoding.
  const std::string entry = jsonEncode(Value::map(
      {{"next", Value(2)}, {"keys", Value::map({{"1", Value::map({{"key", Value(base64Encode(bad.encode().view()))}})}})}}));
  loop->runUntilComplete(secrets->write(peerSessionsPrefix(sessions->identityKeyPair().identityKey()) + "signed",
                                        crypto::SecretBytes(crypto::ByteView(
                                            reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()))));
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] Signed pre-key 1 is signed without the label; replacing it"));
  EXPECT_TRUE(saw("[OwnerKeys] New signed pre-key 2"));
  EXPECT_TRUE(saw("[OwnerKeys] Done: signed pre-key 2, bundle published"));
}

TEST_F(OwnerKeysTest, PrivateMailboxesBecomePublicAndClaimOnes) {
  relay->mailboxes[{me, "signal/v2/bundle"}] = MemoryRelay::Mailbox{"private", std::nullopt, {}};
  relay->mailboxes[{me, "signal/v2/one-time-keys"}] = MemoryRelay::Mailbox{"private", std::nullopt, {}};
  // 30 messages are above the refill mark of 25. Were they counted, stocking would be skipped; the
  // remade mailbox counts as 0, so the pass adds 50.
  for (int i = 0; i < 30; ++i) {
    relay->mailboxes[{me, "signal/v2/one-time-keys"}].messages.push_back(MailboxMessage{crypto::Bytes{1}, me, {}});
  }
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] Bundle mailbox is private; making it public"));
  EXPECT_TRUE(saw("[OwnerKeys] One-time key mailbox is private; making it a claim mailbox"));
  EXPECT_EQ(relay->find(me, "signal/v2/bundle")->type, "public");
  EXPECT_EQ(messagesIn("signal/v2/bundle"), 1u);
  EXPECT_EQ(relay->find(me, "signal/v2/one-time-keys")->type, "claim");
  // The private mailbox counted as holding 0.
  EXPECT_EQ(messagesIn("signal/v2/one-time-keys"), 50u);
  EXPECT_TRUE(saw("claim mailbox held 0"));
}

TEST_F(OwnerKeysTest, StockingTopsTheClaimMailboxUpWithinTheLocalLimit) {
  struct Case {
    const char* name;
    int held;
    int stored;
    int added;
    const char* line;
  };
  // added is min(50 - held, 400 - stored), and only when held is below 25. For 10 held and 390
  // stored that is min(40, 10) = 10, for 0 and 0 it is min(50, 400) = 50, for 24 and 400 it is
  // min(26, 0) = 0. 25 held is not below the mark, so nothing is added whatever is stored.
  const Case cases[] = {
      {"holding 25", 25, 0, 0, "claim mailbox held 25"},
      {"holding 10 with 390 stored", 10, 390, 10, "[OwnerKeys] Put 10 one-time pre-keys in the claim mailbox"},
      {"holding 0 with none stored", 0, 0, 50, "[OwnerKeys] Put 50 one-time pre-keys in the claim mailbox"},
      {"holding 24 with 400 stored", 24, 400, 0,
       "[OwnerKeys] Holding 400 one-time pre-keys already; none added until old ones go"},
  };
  std::uint8_t fill = 20;
  for (const Case& c : cases) {
    // A new seed byte gives each case its own peer, hence its own mailboxes and key entries,
    // although the cases share the relay and the keychain.
    auto caseSessions = loop->runUntilComplete(PeerSessions::open(crypto::SecretBytes(crypto::Bytes(32, fill++)), secrets));
    const std::string peer = caseSessions->peerId();
    auto caseGuard = std::make_shared<AppGuard>(peer, relay->peers(), relay->own(peer), PeerSessionFolders("test"));
    auto caseKeys = std::make_shared<OwnerKeys>(caseSessions, relay->own(peer), caseGuard, nullptr);
    // These keys exist locally only: they count towards the 400 but not towards what the mailbox
    // holds.
    if (c.stored > 0) loop->runUntilComplete(caseSessions->preKeyStore()->addOneTimePreKeys(c.stored));
    auto& box = relay->mailboxes[{peer, "signal/v2/one-time-keys"}];
    box.type = "claim";
    for (int i = 0; i < c.held; ++i) box.messages.push_back(MailboxMessage{crypto::Bytes{1}, peer, std::nullopt});
    console.clear();
    loop->runUntilComplete(caseKeys->run());
    EXPECT_TRUE(saw(c.line)) << c.name;
    EXPECT_EQ(relay->find(peer, "signal/v2/one-time-keys")->messages.size(), static_cast<std::size_t>(c.held + c.added))
        << c.name;
    EXPECT_EQ(loop->runUntilComplete(caseSessions->preKeyStore()->oneTimePreKeyCount()), c.stored + c.added) << c.name;
    loop->runUntilComplete(caseKeys->dispose());
  }
}

TEST_F(OwnerKeysTest, AFailedSendEndsStockingWithWhatWasSent) {
  // Sends of a first pass: the app record, the bundle, then the items.
  relay->failingSends = {2 + 3};
  runPass();
  EXPECT_EQ(storedOneTimeKeys(), 50);
  EXPECT_EQ(messagesIn("signal/v2/one-time-keys"), 2u);
  EXPECT_TRUE(saw("[OwnerKeys] Put 2 one-time pre-keys in the claim mailbox"));
}

TEST_F(OwnerKeysTest, NoClaimMailboxOnTheServer) {
  // An entry is the folder and the mailbox type. With the claim mailbox refused and no private one
  // to convert, claimCount() gives none, and stocking ends before it makes a key.
  relay->failingCreates = {"signal/v2/one-time-keys claim"};
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] No claim mailbox on this server"));
  EXPECT_TRUE(saw("claim mailbox unavailable"));
  EXPECT_EQ(storedOneTimeKeys(), 0);
}

TEST_F(OwnerKeysTest, ABundleThatCannotBePutIsReported) {
  // Send 2 is the bundle, after the app record. The pass does not stop there; the failure shows in
  // its summary.
  relay->failingSends = {2};
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] Done: signed pre-key 1, bundle NOT published"));
}

TEST_F(OwnerKeysTest, AnotherAppHoldingTheIdentityStopsThePass) {
  auto& box = relay->mailboxes[{me, "signal/v2/app"}];
  box.type = "public";
  // A record under another app name is already in place, so the guard's answer is not here and the
  // pass returns before it makes a signed pre-key.
  box.messages.push_back(
      MailboxMessage{AppRecord{"tollamere", DateTime::fromMillisecondsSinceEpoch(1, true)}.encode(), me, {}});
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] Done: nothing published, the app record is elsewhere"));
  EXPECT_EQ(relay->countOf("send"), 0u);
  EXPECT_FALSE(loop->runUntilComplete(sessions->preKeyStore()->newestSignedPreKey()).has_value());
}

TEST_F(OwnerKeysTest, AFailingStepEndsThePassWithItsError) {
  // Reading the signed pre-keys throws inside the pass. run() still completes normally, and the
  // error text ends up in a console line.
  store.failOn(peerSessionsPrefix(sessions->identityKeyPair().identityKey()) + "signed",
               host::InMemorySecureStorage::kGet, "keychain locked");
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] Pass failed: "));
  EXPECT_TRUE(saw("keychain locked"));
  store.clearAllFaults();
  runPass();
  EXPECT_TRUE(saw("[OwnerKeys] Done: signed pre-key 1"));
}

TEST_F(OwnerKeysTest, NoLineCarriesKeyMaterial) {
  runPass();
  // Eight days later the signed pre-key is past its seven, so the second pass prints the rotation
  // line as well.
  loop->advance(Duration::hours(24 * 8));
  runPass();
  auto entries = loop->runUntilComplete(keychain.getAllEntries());
  ASSERT_FALSE(entries.empty());
  for (const auto& line : console.lines()) {
    for (const auto& [key, value] : entries) {
      const std::string text(reinterpret_cast<const char*>(value.data()), value.size());
      Value parsed;
      try {
        parsed = jsonDecode(text);
      } catch (const std::exception&) {
        continue;
      }
      if (!parsed.isMap() || !parsed.containsKey("keys")) continue;
      for (const auto& [id, item] : parsed["keys"].asMap()) {
        const std::string stored = item.requireText("key");
        // Comparing the first 16 characters also catches a key printed in shortened form.
        EXPECT_EQ(line.find(stored.substr(0, 16)), std::string::npos) << line;
      }
    }
  }
}

// ---- OldSignalCleanup ----

class OldSignalCleanupTest : public OwnerKeysTest {};

TEST_F(OldSignalCleanupTest, RemovesTheOldEntriesAndMailboxesOnce) {
  // The prefix carries the identity as 64 hex digits from offset 14. The old entries use all of
  // them for the identity key and the first 16 for the pre-keys.
  const std::string hex = peerSessionsPrefix(sessions->identityKeyPair().identityKey()).substr(14, 64);
  const std::string hex16 = hex.substr(0, 16);
  auto put = [&](const std::string& key) {
    loop->runUntilComplete(keychain.setEntry(key, crypto::SecretBytes(crypto::Bytes{1})));
  };
  put("signal_identity_x25519_priv_" + hex);
  put("signal_signed_pre_key_priv_" + hex16 + "_1");
  put("signal_signed_pre_key_priv_" + hex16 + "_2");
  put("signal_pre_key_priv_" + hex16 + "_7");
  // Belongs to another identity, told apart by its 16 digits alone, and has to survive.
  put("signal_pre_key_priv_ffffffffffffffff_7");
  relay->mailboxes[{me, "signal/v2/app"}] = MemoryRelay::Mailbox{"public", 5, {}};
  relay->mailboxes[{me, "signal/prekeys"}] = MemoryRelay::Mailbox{"private", std::nullopt, {}};
  relay->mailboxes[{me, "signal/one-time-prekeys"}] = MemoryRelay::Mailbox{"claim", std::nullopt, {}};
  EXPECT_TRUE(loop->runUntilComplete(cleanup->runOnce()));
  EXPECT_TRUE(saw("[OldSignal] Done: deleted 2 old mailboxes and 3 old keys"));
  EXPECT_EQ(relay->find(me, "signal/prekeys"), nullptr);
  EXPECT_EQ(relay->find(me, "signal/one-time-prekeys"), nullptr);
  EXPECT_FALSE(loop->runUntilComplete(keychain.getEntry("signal_identity_x25519_priv_" + hex)).has_value());
  EXPECT_TRUE(loop->runUntilComplete(keychain.getEntry("signal_pre_key_priv_ffffffffffffffff_7")).has_value());
  // A finished cleanup leaves an entry named after the network. The second call further down
  // returns true without a single request.
  const auto done = loop->runUntilComplete(
      keychain.getEntry(peerSessionsPrefix(sessions->identityKeyPair().identityKey()) + "old_signal_cleared_test"));
  ASSERT_TRUE(done.has_value());
  const std::size_t requests = relay->requests.size();
  EXPECT_TRUE(loop->runUntilComplete(cleanup->runOnce()));
  EXPECT_EQ(relay->requests.size(), requests);
}

TEST_F(OldSignalCleanupTest, ASilentServerOrAStubbornMailboxIsTriedAgain) {
  // The relay holds no mailbox of this identity yet, which the cleanup takes as no answer. It
  // returns false, so it can be called again.
  EXPECT_FALSE(loop->runUntilComplete(cleanup->runOnce()));
  EXPECT_TRUE(saw("[OldSignal] The server did not answer; trying again later"));
  relay->mailboxes[{me, "signal/v2/app"}] = MemoryRelay::Mailbox{"public", 5, {}};
  relay->mailboxes[{me, "signal/prekeys"}] = MemoryRelay::Mailbox{"public", std::nullopt, {}};
  relay->failingDeletes = {"signal/prekeys public"};
  EXPECT_FALSE(loop->runUntilComplete(cleanup->runOnce()));
  // Both looks find the one public mailbox, and both deletions fail.
  EXPECT_TRUE(saw("[OldSignal] 2 old mailboxes would not go; trying again later"));
  // The two failed calls did not count as the one cleanup, so this one still does the work and
  // succeeds.
  relay->failingDeletes.clear();
  EXPECT_TRUE(loop->runUntilComplete(cleanup->runOnce()));
}

TEST_F(OldSignalCleanupTest, FoldersOfTheMainNetworkCarryTheSuffix) {
  auto mainCleanup = std::make_shared<OldSignalCleanup>(sessions->identityKeyPair().identityKey(), "main",
                                                        relay->own(me), secrets);
  relay->mailboxes[{me, "signal/v2/app/mainnet"}] = MemoryRelay::Mailbox{"public", 5, {}};
  relay->mailboxes[{me, "signal/prekeys/mainnet"}] = MemoryRelay::Mailbox{"public", std::nullopt, {}};
  // The same folder without the suffix is not the main network's, so this cleanup must leave it
  // alone.
  relay->mailboxes[{me, "signal/prekeys"}] = MemoryRelay::Mailbox{"public", std::nullopt, {}};
  EXPECT_TRUE(loop->runUntilComplete(mainCleanup->runOnce()));
  EXPECT_EQ(relay->find(me, "signal/prekeys/mainnet"), nullptr);
  EXPECT_NE(relay->find(me, "signal/prekeys"), nullptr);
}

}  // namespace
}  // namespace qm::app::peer_sessions
