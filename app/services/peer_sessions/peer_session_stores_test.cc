/*
 * Runs the stores against an in-memory keychain on a virtual event loop, so that key ages come
 * from advancing the clock and not from waiting. Most tests open a PeerSessions from a fixed seed,
 * drive its pre-key store to completion call by call, and then look at the raw entries under the
 * identity's prefix as well as at the returned values. Others write an entry's text by hand to see
 * how defaults, malformed content and edits of the text are handled. The storage is shared within
 * a test, so separate identities or explicit deletes keep its cases apart.
 */
#include "app/services/peer_sessions/peer_session_stores.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/services/peer_sessions/peer_session_exception.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "platform/value/value.h"
#include "relay/double_ratchet/keys.h"

namespace qm::app::peer_sessions {
namespace {

namespace dr = double_ratchet;

// Written in 64 bits because the products need it: 35 days are 3,024,000,000 ms, more than a
// signed 32-bit integer holds.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// The same fill gives the same seed and so the same identity; another fill gives an identity with
// its own prefix and entries.
crypto::SecretBytes seedOf(std::uint8_t fill) { return crypto::SecretBytes(crypto::Bytes(32, fill)); }

// Lets a test put any text into an entry, malformed text included, without going through the
// stores' encoder.
crypto::SecretBytes secretText(std::string_view text) {
  return crypto::SecretBytes(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Holds the loop and a chain of storage objects in which each is built from the one before it.
// PeerSessions made by open() share the one `secrets`, so they meet only through what is stored.
class PeerSessionStoresTest : public ::testing::Test {
 protected:
  std::shared_ptr<PeerSessions> open(std::uint8_t fill) { return loop->runUntilComplete(PeerSessions::open(seedOf(fill), secrets)); }

  // The entry parsed, or null when absent.
  Value entry(const std::string& key) {
    auto text = loop->runUntilComplete(secrets->read(key));
    if (!text) return Value();
    return jsonDecode(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // The order of these three members is needed: the service is built on the storage and the
  // secrets on the service. Members are built from top to bottom and destroyed in reverse.
  host::InMemorySecureStorage store;
  SecureStorageService keychain{store};
  std::shared_ptr<KeychainSecrets> secrets = std::make_shared<KeychainSecrets>(keychain);
};

TEST_F(PeerSessionStoresTest, PrefixAndPeerIdFollowTheIdentityKey) {
  auto sessions = open(7);
  const auto& key = sessions->identityKeyPair().identityKey();
  const std::string prefix = peerSessionsPrefix(key);
  // The fixed part has 14 characters, then come 64 for the key and one underscore, 79 in all. The
  // substr(14, 64) below relies on these lengths.
  EXPECT_EQ(prefix.size(), std::string("peer_sessions_").size() + 64 + 1);
  EXPECT_EQ(prefix.rfind("peer_sessions_", 0), 0u);
  EXPECT_EQ(prefix.back(), '_');
  // Lowercase hex only: 64 digits spell the 32 bytes of a key.
  for (char c : prefix.substr(14, 64)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << prefix;
  EXPECT_EQ(sessions->peerId(), peerIdOf(key));
  EXPECT_EQ(sessions->peerId().rfind("12D3KooW", 0), 0u) << sessions->peerId();
  // Opening reads and writes nothing.
  EXPECT_EQ(store.operationCount(), 0u);
}

// 31 bytes is one short of the 32 that seedOf makes, the nearest length that has to fail.
TEST_F(PeerSessionStoresTest, OpeningRefusesASeedOfAnotherLength) {
  EXPECT_THROW(loop->runUntilComplete(PeerSessions::open(crypto::SecretBytes(crypto::Bytes(31, 1)), secrets)),
               Error);
}

TEST_F(PeerSessionStoresTest, AStoreNeverWrittenHasNoKeysAndTheFirstRotationMakesKeyOne) {
  auto sessions = open(1);
  auto& preKeys = *sessions->preKeyStore();
  // An absent entry must read as no keys and a count of zero, not as a failure. These calls run
  // before anything is written, so they see the defaults alone.
  EXPECT_FALSE(loop->runUntilComplete(preKeys.newestSignedPreKey()).has_value());
  EXPECT_FALSE(loop->runUntilComplete(preKeys.loadSignedPreKey(1)).has_value());
  EXPECT_FALSE(loop->runUntilComplete(preKeys.loadOneTimePreKey(1)).has_value());
  EXPECT_EQ(loop->runUntilComplete(preKeys.oneTimePreKeyCount()), 0);
  auto first = loop->runUntilComplete(preKeys.rotateSignedPreKey(sessions->identityKeyPair()));
  EXPECT_EQ(first.id(), 1u);
  EXPECT_TRUE(first.verify(sessions->identityKeyPair().identityKey()));
  const Value signedEntry = entry(peerSessionsPrefix(sessions->identityKeyPair().identityKey()) + "signed");
  // Id 1 has been used, so the entry must already name 2 for the next rotation.
  EXPECT_EQ(signedEntry.requireInt("next"), 2);
}

TEST_F(PeerSessionStoresTest, TwoRotationsKeepTheFirstKeyLoadableAndMarkedReplaced) {
  auto sessions = open(1);
  auto& preKeys = *sessions->preKeyStore();
  auto one = loop->runUntilComplete(preKeys.rotateSignedPreKey(sessions->identityKeyPair()));
  // The gap separates the two rotations in time. Without it the "replaced" stamp could be the
  // moment key 1 was made and the check against the present time would still hold.
  loop->advance(Duration::seconds(90));
  auto two = loop->runUntilComplete(preKeys.rotateSignedPreKey(sessions->identityKeyPair()));
  EXPECT_EQ(two.id(), 2u);
  const Value keys = entry(peerSessionsPrefix(sessions->identityKeyPair().identityKey()) + "signed").requireMap("keys");
  ASSERT_NE(keys.get("1"), nullptr);
  ASSERT_NE(keys.get("2"), nullptr);
  EXPECT_EQ(keys["1"].requireInt("replaced"), loop->wallNow().millisecondsSinceEpoch());
  // The current key must have no stamp, since a stamp would start its 35 days.
  EXPECT_FALSE(keys["2"].containsKey("replaced"));
  auto newest = loop->runUntilComplete(preKeys.newestSignedPreKey());
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->id(), 2u);
  EXPECT_TRUE(newest->keyPair().publicKey() == two.keyPair().publicKey());
  auto older = loop->runUntilComplete(preKeys.loadSignedPreKey(1));
  ASSERT_TRUE(older.has_value());
  EXPECT_TRUE(older->keyPair().publicKey() == one.keyPair().publicKey());
  // The private half is compared too: a message sent to the older key can be opened only if that
  // half came back unchanged.
  EXPECT_TRUE(older->keyPair().privateKey() == one.keyPair().privateKey());
}

TEST_F(PeerSessionStoresTest, OneTimePreKeysGetConsecutiveIdsAndOneTimestamp) {
  auto sessions = open(1);
  auto& preKeys = *sessions->preKeyStore();
  auto made = loop->runUntilComplete(preKeys.addOneTimePreKeys(3));
  ASSERT_EQ(made.size(), 3u);
  // The second batch has to go on from the stored "next", which is 4 after ids 1 to 3.
  auto more = loop->runUntilComplete(preKeys.addOneTimePreKeys(2));
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(made[0].id(), 1u);
  EXPECT_EQ(made[2].id(), 3u);
  EXPECT_EQ(more[0].id(), 4u);
  EXPECT_EQ(loop->runUntilComplete(preKeys.oneTimePreKeyCount()), 5);
  auto loaded = loop->runUntilComplete(preKeys.loadOneTimePreKey(4));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->keyPair().privateKey() == more[0].keyPair().privateKey());
  loop->runUntilComplete(preKeys.removeOneTimePreKey(4));
  EXPECT_FALSE(loop->runUntilComplete(preKeys.loadOneTimePreKey(4)).has_value());
  EXPECT_EQ(loop->runUntilComplete(preKeys.oneTimePreKeyCount()), 4);
  const Value oneTime = entry(peerSessionsPrefix(sessions->identityKeyPair().identityKey()) + "one_time");
  // Five keys were made, so "next" is 6. Removing key 4 must not lower it, or an id already given
  // out would be used again.
  EXPECT_EQ(oneTime.requireInt("next"), 6);
  // The first and the last key of a batch carry the same "at", so prune takes a batch as a whole.
  EXPECT_EQ(oneTime["keys"]["1"].requireInt("at"), oneTime["keys"]["3"].requireInt("at"));
}

TEST_F(PeerSessionStoresTest, RemovingAnUnknownOneTimeKeyWritesNothing) {
  auto sessions = open(1);
  auto& preKeys = *sessions->preKeyStore();
  loop->runUntilComplete(preKeys.addOneTimePreKeys(2));
  // A write of the entry would now fail.
  store.failOn(peerSessionsPrefix(sessions->identityKeyPair().identityKey()) + "one_time",
               host::InMemorySecureStorage::kSet);
  // Only ids 1 and 2 exist. The search in the text finds no item 9, the parsed way finds none
  // either, and the call returns before a write that would throw.
  EXPECT_NO_THROW(loop->runUntilComplete(preKeys.removeOneTimePreKey(9)));
  EXPECT_EQ(loop->runUntilComplete(preKeys.oneTimePreKeyCount()), 2);
}

TEST_F(PeerSessionStoresTest, BaseKeysAreStoredOnceAndAnUnknownIdIsUnused) {
  auto sessions = open(1);
  auto& preKeys = *sessions->preKeyStore();
  const dr::DhPublicKey base = dr::DhKeyPair::generate().publicKey();
  const dr::DhPublicKey other = dr::DhKeyPair::generate().publicKey();
  EXPECT_FALSE(loop->runUntilComplete(preKeys.isBaseKeyUsed(1, base)));
  loop->runUntilComplete(preKeys.markBaseKeyUsed(1, base));
  // The second mark finds the key's text in the entry, goes through the parsed list and returns
  // without adding it. The list size of 1 at the end shows this.
  loop->runUntilComplete(preKeys.markBaseKeyUsed(1, base));
  EXPECT_TRUE(loop->runUntilComplete(preKeys.isBaseKeyUsed(1, base)));
  EXPECT_FALSE(loop->runUntilComplete(preKeys.isBaseKeyUsed(1, other)));
  // The key's text is in the entry, but under id 1. The quick search therefore hits, and the
  // answer must come from the list of id 2, which does not exist.
  EXPECT_FALSE(loop->runUntilComplete(preKeys.isBaseKeyUsed(2, base)));
  const Value baseKeys = entry(peerSessionsPrefix(sessions->identityKeyPair().identityKey()) + "base_keys");
  EXPECT_EQ(baseKeys.requireList("1").size(), 1u);
}

// Checks both age limits one day below and exactly at the limit, in all four combinations, so that
// a mix-up of the two limits or a strict comparison would show.
TEST_F(PeerSessionStoresTest, PruneGoesByTheAgeOfEachKind) {
  struct Case {
    const char* name;
    std::int64_t replacedDaysAgo;  // of signed pre-key 1, replaced by key 2
    std::int64_t madeDaysAgo;      // of the one-time pre-keys
    bool signedGoes;
    bool oneTimeGoes;
  };
  const Case cases[] = {
      {"34 and 59 days", 34, 59, false, false},
      {"35 and 59 days", 35, 59, true, false},
      {"34 and 60 days", 34, 60, false, true},
      {"35 and 60 days", 35, 60, true, true},
  };
  // The storage lives through the whole loop, so each case takes a new identity and starts with no
  // entries.
  std::uint8_t fill = 10;
  for (const Case& c : cases) {
    auto sessions = open(fill++);
    auto& preKeys = *sessions->preKeyStore();
    const std::string prefix = peerSessionsPrefix(sessions->identityKeyPair().identityKey());
    // Key 1 is made at once; the replacement by key 2 and the one-time keys
    // are placed so that both ages are reached together at the prune.
    const std::int64_t span = std::max(c.replacedDaysAgo, c.madeDaysAgo);
    // Days are counted from the making of key 1. For 35 and 59 days the span is 59, so the
    // one-time keys are made on day 0, the replacement comes on day 24, and at the prune on day 59
    // their ages are 59 and 35.
    const std::int64_t replaceAt = span - c.replacedDaysAgo;
    const std::int64_t makeAt = span - c.madeDaysAgo;
    auto days = [](std::int64_t n) { return Duration::milliseconds(n * kDayMs); };
    // Base keys are marked under both ids, so the checks can tell that the list of the pruned key
    // goes while the list of the current key stays.
    auto replace = [&] {
      loop->runUntilComplete(preKeys.rotateSignedPreKey(sessions->identityKeyPair()));
      loop->runUntilComplete(preKeys.markBaseKeyUsed(1, dr::DhKeyPair::generate().publicKey()));
      loop->runUntilComplete(preKeys.markBaseKeyUsed(2, dr::DhKeyPair::generate().publicKey()));
    };
    auto make = [&] { loop->runUntilComplete(preKeys.addOneTimePreKeys(2)); };
    loop->runUntilComplete(preKeys.rotateSignedPreKey(sessions->identityKeyPair()));
    // The clock is only moved forward, so the earlier of the two events has to run first. The
    // three advances of either branch add up to the span.
    if (replaceAt <= makeAt) {
      loop->advance(days(replaceAt));
      replace();
      loop->advance(days(makeAt - replaceAt));
      make();
      loop->advance(days(span - makeAt));
    } else {
      loop->advance(days(makeAt));
      make();
      loop->advance(days(replaceAt - makeAt));
      replace();
      loop->advance(days(span - replaceAt));
    }
    const int removed = loop->runUntilComplete(preKeys.prune());
    // One signed pre-key and two one-time keys make 3 when both kinds go. The base-key list
    // removed with the signed pre-key is not counted.
    EXPECT_EQ(removed, (c.signedGoes ? 1 : 0) + (c.oneTimeGoes ? 2 : 0)) << c.name;
    EXPECT_EQ(loop->runUntilComplete(preKeys.loadSignedPreKey(1)).has_value(), !c.signedGoes) << c.name;
    EXPECT_TRUE(loop->runUntilComplete(preKeys.loadSignedPreKey(2)).has_value()) << c.name;
    EXPECT_EQ(entry(prefix + "base_keys").containsKey("1"), !c.signedGoes) << c.name;
    EXPECT_TRUE(entry(prefix + "base_keys").containsKey("2")) << c.name;
    EXPECT_EQ(loop->runUntilComplete(preKeys.oneTimePreKeyCount()), c.oneTimeGoes ? 0 : 2) << c.name;
  }
}

TEST_F(PeerSessionStoresTest, TheCurrentSignedPreKeyIsNeverPruned) {
  auto sessions = open(1);
  auto& preKeys = *sessions->preKeyStore();
  loop->runUntilComplete(preKeys.rotateSignedPreKey(sessions->identityKeyPair()));
  // 400 days is far beyond both lifetimes. The key has not been replaced, so it has no stamp to
  // measure from and age alone must not remove it.
  loop->advance(Duration::hours(24 * 400));
  EXPECT_EQ(loop->runUntilComplete(preKeys.prune()), 0);
  EXPECT_TRUE(loop->runUntilComplete(preKeys.newestSignedPreKey()).has_value());
}

TEST_F(PeerSessionStoresTest, AStoredObjectIsLaidOverTheDefaults) {
  auto sessions = open(1);
  const std::string prefix = peerSessionsPrefix(sessions->identityKeyPair().identityKey());
  // "keys" absent: the default empty object; "next" taken from the entry.
  loop->runUntilComplete(secrets->write(prefix + "one_time", secretText(R"({"next":40})")));
  // Id 40 shows that "next" was taken from the entry, and that the missing "keys" did not make the
  // call fail.
  auto made = loop->runUntilComplete(sessions->preKeyStore()->addOneTimePreKeys(1));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].id(), 40u);
}

// The three texts fail at different depths: the first in the JSON parser, the second in the check
// for an object, and the third only when the stored key is decoded. None of these failures may
// quote what was stored.
TEST_F(PeerSessionStoresTest, MalformedEntriesFailWithoutShowingTheirContent) {
  auto sessions = open(1);
  const std::string prefix = peerSessionsPrefix(sessions->identityKeyPair().identityKey());
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"not JSON", "secretish{"},
      {"not an object", R"(["secretish"])"},
      {"a key that is no base64 of a stored key", R"({"keys":{"1":{"key":"c2VjcmV0aXNo"}}})"},
  };
  for (const Case& c : cases) {
    loop->runUntilComplete(secrets->write(prefix + "signed", secretText(c.text)));
    try {
      loop->runUntilComplete(sessions->preKeyStore()->loadSignedPreKey(1));
      // Reached only if loading succeeds. Without it a malformed entry that was accepted would
      // pass unnoticed, because the checks are all in the catch block.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const std::exception& e) {
      // Both marker texts are looked for after each case, so a message that quotes the raw entry
      // or the key's base64 is caught.
      EXPECT_EQ(std::string(errorText(e)).find("secretish"), std::string::npos) << c.name << ": " << errorText(e);
      EXPECT_EQ(std::string(errorText(e)).find("c2VjcmV0aXNo"), std::string::npos) << c.name << ": " << errorText(e);
    }
  }
}

TEST_F(PeerSessionStoresTest, SessionsAreStoredPerPeerAsBase64) {
  auto sessions = open(1);
  const std::string prefix = peerSessionsPrefix(sessions->identityKeyPair().identityKey());
  PeerSessionStore sessionStore(secrets, sessions->identityKeyPair().identityKey());
  EXPECT_FALSE(loop->runUntilComplete(sessionStore.loadSession("peerA")).has_value());
  loop->runUntilComplete(sessionStore.storeSession("peerA", crypto::SecretBytes(crypto::Bytes{1, 2, 3})));
  auto raw = loop->runUntilComplete(secrets->read(prefix + "session_peerA"));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->data()), raw->size()), "AQID");
  auto loaded = loop->runUntilComplete(sessionStore.loadSession("peerA"));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(*loaded == crypto::SecretBytes(crypto::Bytes{1, 2, 3}));
  // The address is part of the entry's name, so a record stored for one peer is not found for
  // another.
  EXPECT_FALSE(loop->runUntilComplete(sessionStore.loadSession("peerB")).has_value());
}

TEST_F(PeerSessionStoresTest, TrustGoesByThePeerIdOfTheKey) {
  auto mine = open(1);
  auto peer = open(2);
  auto other = open(3);
  PeerIdentityStore identities(mine->identityKeyPair());
  const auto& peerKey = peer->identityKeyPair().identityKey();
  EXPECT_TRUE(loop->runUntilComplete(identities.isTrusted(peer->peerId(), peerKey)));
  // Remembering must have no effect. It is called here so that the next check would fail if a
  // remembered key were accepted for any address.
  loop->runUntilComplete(identities.rememberIdentity(peer->peerId(), peerKey));
  // A key seen before is still refused for another peer id.
  EXPECT_FALSE(loop->runUntilComplete(identities.isTrusted(other->peerId(), peerKey)));
  EXPECT_TRUE(loop->runUntilComplete(identities.identityKeyPair()).identityKey() == mine->identityKeyPair().identityKey());
}

TEST_F(PeerSessionStoresTest, DeleteAllCountsAndLeavesOtherIdentitiesAlone) {
  auto one = open(1);
  auto two = open(2);
  // With nothing stored for the identity the count is 0 and the call does not fail.
  EXPECT_EQ(loop->runUntilComplete(PeerSessions::deleteAll(secrets, one->identityKeyPair().identityKey())), 0);
  loop->runUntilComplete(one->preKeyStore()->rotateSignedPreKey(one->identityKeyPair()));
  loop->runUntilComplete(one->preKeyStore()->addOneTimePreKeys(3));
  loop->runUntilComplete(two->preKeyStore()->rotateSignedPreKey(two->identityKeyPair()));
  loop->runUntilComplete(keychain.setEntry("wallet_other", secretText("x")));
  // The count is of entries, not keys: "signed" and "one_time" make 2 although four keys are
  // stored in them. No base key was marked and no session stored, so there is no third entry.
  EXPECT_EQ(loop->runUntilComplete(PeerSessions::deleteAll(secrets, one->identityKeyPair().identityKey())), 2);
  EXPECT_FALSE(loop->runUntilComplete(one->preKeyStore()->newestSignedPreKey()).has_value());
  EXPECT_TRUE(loop->runUntilComplete(two->preKeyStore()->newestSignedPreKey()).has_value());
  // This entry belongs to another part of the keychain and does not begin with the identity's
  // prefix, so the deletion must pass it by.
  EXPECT_TRUE(loop->runUntilComplete(keychain.getEntry("wallet_other")).has_value());
}

// Both are opened from the same seed before the write, so the second can report 2 only by reading
// the keychain at the time of the call.
TEST_F(PeerSessionStoresTest, TwoStoresOverOneIdentitySeeEachOthersWrites) {
  auto first = open(4);
  auto second = open(4);
  loop->runUntilComplete(first->preKeyStore()->addOneTimePreKeys(2));
  EXPECT_EQ(loop->runUntilComplete(second->preKeyStore()->oneTimePreKeyCount()), 2);
}

TEST_F(PeerSessionStoresTest, TheFailureTextNamesTheFailure) {
  const PeerSessionException e(PeerSessionFailure::badBundle, "no bundle of X is signed by its own key");
  // The text is the type, the failure's name in brackets and then the message as given.
  EXPECT_EQ(e.toString(), "PeerSessionException(badBundle): no bundle of X is signed by its own key");
  EXPECT_EQ(PeerSessionException(PeerSessionFailure::notHere, "the app record is unchecked").toString(),
            "PeerSessionException(notHere): the app record is unchecked");
}

// Marking a base key and removing a one-time key edit the stored text of a
// plain entry; what they write is what parsing, changing and encoding it
// writes, and an entry of any other form takes that way.
TEST_F(PeerSessionStoresTest, EditsOfTheStoredTextWriteWhatAParseAndEncodeWould) {
  auto sessions = open(3);
  auto& preKeys = *sessions->preKeyStore();
  const std::string prefix = peerSessionsPrefix(sessions->identityKeyPair().identityKey());
  // 44 characters with one "=" is the length of 32 bytes in base64, so these stand in for base
  // keys in the lists without being real ones.
  const std::string a = std::string(43, 'A') + "=";
  const std::string b = std::string(43, 'B') + "=";
  // A fixed key, because the expected texts below have to contain its base64 exactly.
  const dr::DhPublicKey c(crypto::Bytes(32, 0x77));
  const std::string cText = base64Encode(c.bytes());
  auto raw = [&](const std::string& key) {
    auto text = loop->runUntilComplete(secrets->read(key));
    // The marker for an absent entry is not JSON and so cannot equal an expected text.
    return text ? std::string(reinterpret_cast<const char*>(text->data()), text->size()) : std::string("<none>");
  };
  auto put = [&](const std::string& key, const std::string& text) {
    loop->runUntilComplete(secrets->write(key, secretText(text)));
  };
  struct BaseCase {
    const char* name;
    std::optional<std::string> stored;
    std::uint32_t id;
    std::string written;
  };
  // Each way through markBaseKeyUsed has a case: no entry, an empty object, a list with and
  // without members, a new id, and a key already there. The id 1 beside "11" shows that a number
  // inside a longer one is not taken for the id, and the spaces make the entry not plain.
  const BaseCase baseCases[] = {
      {"none stored", std::nullopt, 1, "{\"1\":[\"" + cText + "\"]}"},
      {"an empty object", "{}", 1, "{\"1\":[\"" + cText + "\"]}"},
      {"appended to its id's list", "{\"1\":[\"" + a + "\"],\"2\":[\"" + b + "\"]}", 1,
       "{\"1\":[\"" + a + "\",\"" + cText + "\"],\"2\":[\"" + b + "\"]}"},
      {"into an empty list", "{\"2\":[]}", 2, "{\"2\":[\"" + cText + "\"]}"},
      {"a new id last", "{\"2\":[\"" + b + "\"]}", 1, "{\"2\":[\"" + b + "\"],\"1\":[\"" + cText + "\"]}"},
      {"already marked", "{\"1\":[\"" + cText + "\"]}", 1, "{\"1\":[\"" + cText + "\"]}"},
      {"an id whose number another contains", "{\"11\":[\"" + a + "\"]}", 1,
       "{\"11\":[\"" + a + "\"],\"1\":[\"" + cText + "\"]}"},
      {"spaces: the longer way", "{ \"1\": [\"" + a + "\"] }", 1, "{\"1\":[\"" + a + "\",\"" + cText + "\"]}"},
  };
  for (const BaseCase& k : baseCases) {
    // The entry is deleted first, or the case with none stored would start from what the case
    // before it wrote.
    loop->runUntilComplete(secrets->delete_(prefix + "base_keys"));
    if (k.stored) put(prefix + "base_keys", *k.stored);
    loop->runUntilComplete(preKeys.markBaseKeyUsed(k.id, c));
    EXPECT_EQ(raw(prefix + "base_keys"), k.written) << k.name;
    // Parsing and encoding the expected text must give it back unchanged. Together with the check
    // above, this shows that an edit of the text writes the same form as the encoder.
    EXPECT_EQ(jsonEncode(jsonDecode(k.written)), k.written) << k.name;
    EXPECT_TRUE(loop->runUntilComplete(preKeys.isBaseKeyUsed(k.id, c))) << k.name;
  }

  // Real encoded keys are needed here because loading decodes them; the small "at" numbers only
  // have to come through unchanged.
  const std::string item1 = "{\"key\":\"" + base64Encode(dr::OneTimePreKey::generate(1).encode().view()) + "\",\"at\":5}";
  const std::string item2 = "{\"key\":\"" + base64Encode(dr::OneTimePreKey::generate(2).encode().view()) + "\",\"at\":6}";
  const std::string item3 = "{\"key\":\"" + base64Encode(dr::OneTimePreKey::generate(3).encode().view()) + "\",\"at\":7}";
  // Puts "next" before "keys", the order in which the text edit is allowed.
  auto entryOf = [](const std::string& members) { return "{\"next\":4,\"keys\":{" + members + "}}"; };
  struct OneTimeCase {
    const char* name;
    std::string stored;
    std::uint32_t id;
    std::string written;
  };
  // The place of the removed key decides which comma goes: the one after the first, the one before
  // the middle or last, and none for a lone key, which leaves "keys":{}. With "keys" first the
  // text edit is refused, and the parsed way writes "next" in front.
  const OneTimeCase oneTimeCases[] = {
      {"the first", entryOf("\"1\":" + item1 + ",\"2\":" + item2 + ",\"3\":" + item3), 1,
       entryOf("\"2\":" + item2 + ",\"3\":" + item3)},
      {"the middle", entryOf("\"1\":" + item1 + ",\"2\":" + item2 + ",\"3\":" + item3), 2,
       entryOf("\"1\":" + item1 + ",\"3\":" + item3)},
      {"the last", entryOf("\"1\":" + item1 + ",\"2\":" + item2 + ",\"3\":" + item3), 3,
       entryOf("\"1\":" + item1 + ",\"2\":" + item2)},
      {"the only one", entryOf("\"2\":" + item2), 2, entryOf("")},
      {"one not there", entryOf("\"2\":" + item2), 1, entryOf("\"2\":" + item2)},
      {"keys first: the longer way", "{\"keys\":{\"2\":" + item2 + ",\"3\":" + item3 + "},\"next\":4}", 2,
       entryOf("\"3\":" + item3)},
  };
  for (const OneTimeCase& k : oneTimeCases) {
    put(prefix + "one_time", k.stored);
    const std::optional<dr::OneTimePreKey> loaded = loop->runUntilComplete(preKeys.loadOneTimePreKey(k.id));
    // Whether a key should load is read from the stored text itself, so the case with an absent id
    // needs no column of its own.
    EXPECT_EQ(loaded.has_value(), k.stored.find("\"" + std::to_string(k.id) + "\":") != std::string::npos) << k.name;
    if (loaded) {
      EXPECT_EQ(loaded->id(), k.id) << k.name;
    }
    loop->runUntilComplete(preKeys.removeOneTimePreKey(k.id));
    // For the id that is not there the expected text equals the stored one, so that case checks
    // that nothing has changed.
    EXPECT_EQ(raw(prefix + "one_time"), k.written) << k.name;
    EXPECT_EQ(jsonEncode(jsonDecode(k.written)), k.written) << k.name;
    // A second load must find nothing, also where the entry is now empty of keys.
    EXPECT_FALSE(loop->runUntilComplete(preKeys.loadOneTimePreKey(k.id)).has_value()) << k.name;
  }
}

}  // namespace
}  // namespace qm::app::peer_sessions
