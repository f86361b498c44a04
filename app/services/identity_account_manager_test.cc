/*
 * Runs the identity account and its manager against an in-memory keychain, on an event loop that
 * the tests drive themselves. The table tests lay out inputs or keychain entries, act on them and
 * compare the results, such as the loaded keys, the active identity, the marker entry and the log.
 * Pinned keys, a pinned seed and pinned signatures make a change in the derivation show up as a
 * mismatch. Faults and delays injected into the store exercise failures and overlapping loads, and
 * several log checks look for phrase text that must not appear.
 */
#include "app/services/identity_account_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "app/services/crypto_utils.h"
#include "app/services/wallet_exception.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app {
namespace {

// Valid English phrases and the Ed25519 public keys of their identity seeds,
// pinned with OpenSSL's command line: the seed as in crypto_utils_test.cc,
// then the public key of that raw private key:
//   echo 302e020100300506032b657004220420<seed hex> | xxd -r -p > k.der
//   openssl pkey -inform DER -in k.der -pubout -outform DER | tail -c 32 | xxd -p -c 64
const char* const kPhraseA =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const char* const kKeyA = "13971d98bfd539b3bde392780a350233ccab545bdbd9251969ed57493d9358e4";
const char* const kPhraseB = "legal winner thank year wave sausage worth useful legal winner thank yellow";
const char* const kKeyB = "c46ad9bbe5a20a9b1b0596c6b61590b07363626bab6d7a8fe85ec542fc3b4e16";
// Has no pinned key: the load table derives it with `keyOf`.
const char* const kPhraseC = "letter advice cage absurd amount doctor acoustic avoid letter advice cage above";
// Twelve listed words whose checksum is wrong.
const char* const kBadChecksum =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon";

// Built with the general JSON encoder rather than `toJSON`, so comparing the two checks the
// account's hand-written escaping independently.
std::string identityEntry(std::string_view phrase) {
  ValueMapBuilder entry;
  entry.set("seed_words", Value(std::string(phrase)));
  return jsonEncode(std::move(entry).buildValue());
}

class IdentityAccountTest : public ::testing::Test {
 protected:
  // Drives the loop until `f` is done and hands back its value; a failure of the future is thrown
  // here, which the tests' catch blocks and EXPECT_THROW checks rely on.
  template <class T>
  T run(Future<T> f) {
    return loop_->runUntilComplete(f);
  }
  void run(Future<void> f) { loop_->runUntilComplete(f); }

  // Writes to the store directly, past the service and the manager, so a test can plant any entry,
  // damaged ones included.
  void put(const std::string& key, std::string_view value) { run(store_.setString(key, host::secretText(value))); }
  std::optional<std::string> read(const std::string& key) {
    std::optional<crypto::SecretBytes> value = run(store_.getString(key));
    if (!value) return std::nullopt;
    return std::string(host::secretTextView(*value));
  }
  std::string keyOf(std::string_view phrase) { return run(IdentityAccount::fromPhrase(host::secretText(phrase))).publicKey(); }
  std::vector<std::string> loadedKeys() const {
    std::vector<std::string> keys;
    for (const auto& account : manager_.identities()) keys.push_back(account->publicKey());
    return keys;
  }
  std::string current() const { return manager_.currentIdentity() ? manager_.currentIdentity()->publicKey() : "none"; }

  // Keeps the manager's lines out of the test output; tests that read them
  // capture their own.
  LogCapture quiet_;
  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  // Order matters: the service refers to the store and the manager to the service, so each is
  // declared after what it uses. Assigning a new storage to `store_` replaces its contents while
  // those references stay valid.
  host::InMemorySecureStorage store_;
  SecureStorageService service_{store_};
  IdentityAccountManager manager_{service_};
};

TEST_F(IdentityAccountTest, TheKeysOfAPhraseMatchOpenSsl) {
  const IdentityAccount a = run(IdentityAccount::fromPhrase(host::secretText(kPhraseA)));
  EXPECT_EQ(a.publicKey(), kKeyA);
  EXPECT_EQ(crypto::toHex(a.seed().view()), "2ab0d25f38c3760aee8f065ce4a14767767074ecf2e5f9e2b836fcf2b70f8437");
  EXPECT_EQ(host::secretTextView(a.seedWords()), kPhraseA);
  EXPECT_EQ(keyOf(kPhraseB), kKeyB);
  // The signing handle signs with that key.
  const crypto::Bytes64 signature = a.keyPair().sign(crypto::textBytes("hello"));
  EXPECT_TRUE(crypto::ed25519Verify(crypto::fromHex(kKeyA), crypto::textBytes("hello"), signature));
  EXPECT_EQ(a.toString(), std::string("IdentityAccount(") + kKeyA + ")");
}

// The key the welcome flow shows and compares before anything is created:
// the account's own, and nothing written to the keychain.
TEST_F(IdentityAccountTest, DerivingThePublicKeyStoresNothing) {
  EXPECT_EQ(run(IdentityAccountManager::derivePublicKey(host::secretText(kPhraseA))), kKeyA);
  EXPECT_TRUE(run(store_.listKeys("")).empty());
  EXPECT_TRUE(manager_.identities().empty());
}

// Folds the three outcomes of `fromJSON` (an account, no account, an error) into one string, so a
// row can state its outcome in one place.
TEST_F(IdentityAccountTest, FromJsonTable) {
  struct Case {
    const char* name;
    std::string text;
    // The public key read, "none", or the failure's text.
    std::string result;
  };
  // The cut row keeps 30 characters: 15 for the opening up to the phrase's quote and 15 for
  // "abandon abandon", so the text ends inside an unclosed string. Well-formed objects without a
  // usable phrase give "none"; entries of the wrong shape give an error that quotes nothing of the
  // phrase.
  const Case cases[] = {
      {"a valid phrase", identityEntry(kPhraseA), kKeyA},
      {"other keys beside the phrase", "{\"x\":1,\"seed_words\":\"" + std::string(kPhraseB) + "\"}", kKeyB},
      {"no seed_words", "{\"words\":\"" + std::string(kPhraseA) + "\"}", "none"},
      {"seed_words null", "{\"seed_words\":null}", "none"},
      {"a wrong checksum", identityEntry(kBadChecksum), "none"},
      {"a word outside the list", identityEntry("abandon abandon abandon abandon abandon abandon abandon abandon "
                                                "abandon abandon abandon zzz"),
       "none"},
      {"not JSON", "seed_words: " + std::string(kPhraseA), "FormatException: The identity entry is not JSON"},
      {"cut short", identityEntry(kPhraseA).substr(0, 30), "FormatException: The identity entry is not JSON"},
      {"an array", "[\"" + std::string(kPhraseA) + "\"]", "FormatException: The identity entry is not a JSON object"},
      {"a bare string", "\"" + std::string(kPhraseA) + "\"",
       "FormatException: The identity entry is not a JSON object"},
      {"seed_words a number", "{\"seed_words\":12}",
       "FormatException: The identity entry's \"seed_words\" is not text"},
      {"seed_words a list of words", "{\"seed_words\":[\"abandon\",\"about\"]}",
       "FormatException: The identity entry's \"seed_words\" is not text"},
  };
  for (const Case& c : cases) {
    std::string result;
    try {
      std::optional<IdentityAccount> account = run(IdentityAccount::fromJSON(host::secretText(c.text)));
      result = account ? account->publicKey() : "none";
    } catch (const std::exception& e) {
      result = errorText(e);
    }
    EXPECT_EQ(result, c.result) << c.name;
  }
}

TEST_F(IdentityAccountTest, ToJsonIsTheStandardJsonOfThePhrase) {
  const std::string phrases[] = {kPhraseA, "caf\xc3\xa9 \"quoted\" back\\slash", "tab\there\nnew\x01line\x1f", ""};
  for (const std::string& phrase : phrases) {
    const IdentityAccount account = run(IdentityAccount::fromPhrase(host::secretText(phrase)));
    EXPECT_EQ(host::secretTextView(account.toJSON()), identityEntry(phrase)) << phrase;
    // Only the first of these phrases would pass the BIP-39 check, so they are read back with the
    // plain decoder; `fromJSON` would answer none for the others.
    EXPECT_EQ(jsonDecode(host::secretTextView(account.toJSON()))["seed_words"].asText(), phrase);
  }
  const IdentityAccount a = run(IdentityAccount::fromPhrase(host::secretText(kPhraseA)));
  const std::optional<IdentityAccount> back = run(IdentityAccount::fromJSON(a.toJSON()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->publicKey(), kKeyA);
  EXPECT_EQ(back->seedWords(), a.seedWords());
}

TEST_F(IdentityAccountTest, LoadTable) {
  const std::string keyC = keyOf(kPhraseC);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<std::string> activeMarker;
    std::vector<std::string> loaded;
    std::string current;
    // Keys the warnings must name.
    std::vector<std::string> warned;
  };
  // Listing follows the entry keys, not the order in which a row puts them: key A starts with 1
  // and key B with c, so A comes first even when B was put first. In the last row key A's entry
  // sorts between `identity_0notjson` and `identity_1array`, as 3 comes before a. An identity's
  // public key comes from its phrase, so `identity_zz` yields the key of phrase C.
  const Case cases[] = {
      {"an empty keychain", {}, std::nullopt, {}, "none", {}},
      {"only the marker", {}, kKeyA, {}, "none", {}},
      {"one identity, no marker", {{std::string("identity_") + kKeyA, identityEntry(kPhraseA)}}, std::nullopt,
       {kKeyA}, kKeyA, {}},
      {"the marker names the second listed",
       {{std::string("identity_") + kKeyA, identityEntry(kPhraseA)}, {std::string("identity_") + kKeyB, identityEntry(kPhraseB)}},
       kKeyB, {kKeyA, kKeyB}, kKeyB, {}},
      {"a marker naming no loaded identity gives the first listed",
       {{std::string("identity_") + kKeyB, identityEntry(kPhraseB)}, {std::string("identity_") + kKeyA, identityEntry(kPhraseA)}},
       std::string(64, 'f'), {kKeyA, kKeyB}, kKeyA, {}},
      {"two entries with one phrase give one identity",
       {{std::string("identity_") + kKeyA, identityEntry(kPhraseA)}, {"identity_zz_copy", identityEntry(kPhraseA)}},
       std::nullopt, {kKeyA}, kKeyA, {}},
      {"identity_key is no identity", {{"identity_key", identityEntry(kPhraseA)}}, std::nullopt, {}, "none", {}},
      {"a wrong checksum and a missing phrase are passed over quietly",
       {{"identity_bad", identityEntry(kBadChecksum)},
        {"identity_empty", "{}"},
        {std::string("identity_") + keyC, identityEntry(kPhraseC)}},
       std::nullopt, {keyC}, keyC, {}},
      {"damaged entries are passed over with a warning and the rest load",
       {{"identity_0notjson", "seed_words=" + std::string(kPhraseB)},
        {std::string("identity_") + kKeyA, identityEntry(kPhraseA)},
        {"identity_1array", "[\"" + std::string(kPhraseB) + "\"]"},
        {"identity_2number", "{\"seed_words\":7}"},
        {"identity_zz", identityEntry(kPhraseC)}},
       std::nullopt, {kKeyA, keyC}, kKeyA, {"identity_0notjson", "identity_1array", "identity_2number"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = host::InMemorySecureStorage();
    for (const auto& [key, value] : c.entries) put(key, value);
    if (c.activeMarker) put("active_identity_pubkey", *c.activeMarker);
    // A new manager for each row: an active identity left from the row before would survive the
    // load and hide what the marker does.
    IdentityAccountManager manager(service_);
    LogCapture log;
    const std::vector<std::shared_ptr<const IdentityAccount>> loaded = run(manager.loadAllIdentities());
    std::vector<std::string> keys;
    for (const auto& account : loaded) keys.push_back(account->publicKey());
    EXPECT_EQ(keys, c.loaded);
    EXPECT_EQ(manager.identities().size(), loaded.size());
    EXPECT_EQ(manager.currentIdentity() ? manager.currentIdentity()->publicKey() : "none", c.current);
    std::vector<std::string> warned;
    for (const LogRecord& record : log.records()) {
      if (record.level == Level::WARNING) warned.push_back(record.message);
    }
    // Ends the test on a count mismatch, so that the loop below can index both lists.
    ASSERT_EQ(warned.size(), c.warned.size());
    for (std::size_t i = 0; i < warned.size(); ++i) {
      // `rfind` with position 0 matches only at the start, so this is a prefix check; the reason
      // after the colon is left open.
      EXPECT_EQ(warned[i].rfind("Skipped the damaged identity entry " + c.warned[i] + ": ", 0), 0u) << warned[i];
    }
    EXPECT_TRUE(log.contains("Loading all identities..."));
    EXPECT_TRUE(log.contains("Loaded " + std::to_string(c.loaded.size()) + " identities"));
    for (const std::string& line : log.lines()) {
      for (const char* phrase : {kPhraseA, kPhraseB, kPhraseC, kBadChecksum}) {
        EXPECT_EQ(line.find(phrase), std::string::npos) << line;
      }
      // Single words too: a message quoting only part of a phrase would slip through the
      // whole-phrase check above.
      EXPECT_EQ(line.find("abandon"), std::string::npos) << line;
      EXPECT_EQ(line.find("legal"), std::string::npos) << line;
    }
    // Nothing read is taken out of the keychain.
    for (const auto& [key, value] : c.entries) EXPECT_EQ(read(key), value) << key;
  }
}

TEST_F(IdentityAccountTest, ALoadKeepsAnActiveIdentityAlreadySet) {
  put(std::string("identity_") + kKeyA, identityEntry(kPhraseA));
  put("active_identity_pubkey", kKeyA);
  run(manager_.loadAllIdentities());
  // A copy of the pointer, kept to show below that the very same object stays active.
  const std::shared_ptr<const IdentityAccount> active = manager_.currentIdentity();
  ASSERT_TRUE(active);
  // The entry goes and another identity is marked: the active object stays.
  store_ = host::InMemorySecureStorage();
  put(std::string("identity_") + kKeyB, identityEntry(kPhraseB));
  put("active_identity_pubkey", kKeyB);
  run(manager_.loadAllIdentities());
  EXPECT_EQ(manager_.currentIdentity(), active);
  EXPECT_EQ(loadedKeys(), std::vector<std::string>{kKeyB});
}

TEST_F(IdentityAccountTest, EachLoadMakesNewObjects) {
  put(std::string("identity_") + kKeyA, identityEntry(kPhraseA));
  const auto first = run(manager_.loadAllIdentities());
  const auto second = run(manager_.loadAllIdentities());
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Different objects for the same key: identities from separate loads have to be matched by
  // public key, not by pointer.
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(first[0]->publicKey(), second[0]->publicKey());
}

TEST_F(IdentityAccountTest, OverlappingLoadsDoNotMixTheirLists) {
  put(std::string("identity_") + kKeyA, identityEntry(kPhraseA));
  put(std::string("identity_") + kKeyB, identityEntry(kPhraseB));
  // Slows the listing, so that the two loads started below overlap in time.
  store_.delayOn("identity_", Duration::milliseconds(50), host::InMemorySecureStorage::kList);
  Future<std::vector<std::shared_ptr<const IdentityAccount>>> one = manager_.loadAllIdentities();
  Future<std::vector<std::shared_ptr<const IdentityAccount>>> two = manager_.loadAllIdentities();
  // Equal sizes alone would not prove separation. If both loads shared the list, the second could
  // find A and B already taken, add nothing and return the first load's objects; the pointer
  // checks below rule that out.
  const auto first = run(one);
  const auto second = run(two);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  // The second load ran after the first, whole: its own new objects, and
  // the list is the one it made.
  EXPECT_NE(first[0], second[0]);
  EXPECT_NE(first[1], second[1]);
  EXPECT_EQ(manager_.identities(), second);
  EXPECT_EQ(loadedKeys(), (std::vector<std::string>{kKeyA, kKeyB}));
}

TEST_F(IdentityAccountTest, CreatingTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<std::string> activeMarker;
    const char* phrase;
    bool setActive;
    std::vector<std::string> loaded;
    std::string current;
    std::optional<std::string> markerAfter;
  };
  // With `setActive` false the reload chooses: B where the marker names it, else the first listed,
  // and then no marker is written, hence the `std::nullopt`. The rewrite row loses its "old"
  // member because `toJSON` writes only the phrase. The phrase with the wrong checksum is stored
  // without a check, then passed over by the load, which leaves no identity active.
  const Case cases[] = {
      {"the first identity, made active", {}, std::nullopt, kPhraseA, true, {kKeyA}, kKeyA, kKeyA},
      {"not made active while none is: the reload still picks one", {}, std::nullopt, kPhraseA, false, {kKeyA},
       kKeyA, std::nullopt},
      {"not made active beside a marked identity",
       {{std::string("identity_") + kKeyB, identityEntry(kPhraseB)}}, kKeyB, kPhraseA, false, {kKeyA, kKeyB}, kKeyB,
       kKeyB},
      {"made active beside a marked identity",
       {{std::string("identity_") + kKeyB, identityEntry(kPhraseB)}}, kKeyB, kPhraseA, true, {kKeyA, kKeyB}, kKeyA,
       kKeyA},
      {"a phrase already stored rewrites its entry",
       {{std::string("identity_") + kKeyA, "{\"seed_words\":\"" + std::string(kPhraseA) + "\",\"old\":true}"}},
       std::nullopt, kPhraseA, false, {kKeyA}, kKeyA, std::nullopt},
      {"a phrase that fails the check is stored but never loaded", {}, std::nullopt, kBadChecksum, false, {}, "none",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = host::InMemorySecureStorage();
    for (const auto& [key, value] : c.entries) put(key, value);
    if (c.activeMarker) put("active_identity_pubkey", *c.activeMarker);
    IdentityAccountManager manager(service_);
    LogCapture log;
    const std::shared_ptr<const IdentityAccount> made =
        run(manager.createIdentityAccount(host::secretText(c.phrase), c.setActive));
    ASSERT_TRUE(made);
    EXPECT_EQ(host::secretTextView(made->seedWords()), c.phrase);
    // Holds for the wrong checksum too: the entry is written before the reload checks the phrase.
    EXPECT_EQ(read("identity_" + made->publicKey()), identityEntry(c.phrase));
    std::vector<std::string> keys;
    for (const auto& account : manager.identities()) {
      keys.push_back(account->publicKey());
      // The reload's objects are new ones.
      EXPECT_NE(account, made);
    }
    EXPECT_EQ(keys, c.loaded);
    EXPECT_EQ(manager.currentIdentity() ? manager.currentIdentity()->publicKey() : "none", c.current);
    if (c.setActive) {
      // The created object itself, not the equal one in the list: it was made active before the
      // reload, and a load keeps an active identity.
      EXPECT_EQ(manager.currentIdentity(), made);
    }
    EXPECT_EQ(read("active_identity_pubkey"), c.markerAfter);
    EXPECT_TRUE(log.contains("Creating a new identity."));
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find(c.phrase), std::string::npos) << line;
  }
}

// Breaks creation at one step per row: the entry write, the marker write, the reload's listing,
// and the derivation. `entryWritten` follows from the order of those steps: only a fault after the
// entry write leaves the entry behind.
TEST_F(IdentityAccountTest, AFailedCreationIsAWalletExceptionWithoutThePhrase) {
  struct Case {
    const char* name;
    std::string phrase;
    std::function<void(host::InMemorySecureStorage&)> breakStore;
    std::string error;
    bool entryWritten;
  };
  // Phrase A has 93 characters (eleven words of 7, one of 5, and 11 spaces). The appended space is
  // at offset 93 and the bad byte at offset 94, the number in the expected message.
  const Case cases[] = {
      {"the entry cannot be written", kPhraseA,
       [](host::InMemorySecureStorage& s) {
         s.failOn(std::string("identity_") + kKeyA, host::InMemorySecureStorage::kSet, "keychain locked");
       },
       std::string("WalletException: Failed to create a new identity: SecureStorageException: Failed to write "
                   "identity_") +
           kKeyA + " (caused by: keychain locked)",
       false},
      {"the marker cannot be written", kPhraseA,
       [](host::InMemorySecureStorage& s) {
         s.failOn("active_identity_pubkey", host::InMemorySecureStorage::kSet, "keychain locked");
       },
       "WalletException: Failed to create a new identity: SecureStorageException: Failed to write "
       "active_identity_pubkey (caused by: keychain locked)",
       true},
      {"the reload cannot list", kPhraseA,
       [](host::InMemorySecureStorage& s) {
         s.failOn("identity_", host::InMemorySecureStorage::kList, "keychain locked");
       },
       "WalletException: Failed to create a new identity: SecureStorageException: Failed to list the keys with "
       "prefix identity_ (caused by: keychain locked)",
       true},
      {"a phrase that is not UTF-8", std::string(kPhraseA) + " \xff", [](host::InMemorySecureStorage&) {},
       "WalletException: Failed to create a new identity: FormatException: Invalid UTF-8 (at character 94)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = host::InMemorySecureStorage();
    c.breakStore(store_);
    IdentityAccountManager manager(service_);
    LogCapture log;
    // Stays empty when nothing is thrown, so a creation that unexpectedly succeeds fails the
    // comparison below.
    std::string error;
    std::optional<AppError> appError;
    try {
      run(manager.createIdentityAccount(host::secretText(c.phrase), true));
    } catch (const WalletException& e) {
      error = e.toString();
      appError = AppError::of(e);
      EXPECT_EQ(e.code(), ErrorCode::unknown);
      EXPECT_TRUE(e.args().empty());
    }
    EXPECT_EQ(error, c.error);
    ASSERT_TRUE(appError.has_value());
    EXPECT_EQ(appError->code(), ErrorCode::unknown);
    // Peels the text layer by layer: without the type name it is the `AppError` detail, and
    // without the creation prefix it is the cause that the manager logged.
    const std::string message = error.substr(std::string("WalletException: ").size());
    EXPECT_EQ(appError->detail(), message);
    const std::string cause = message.substr(std::string("Failed to create a new identity: ").size());
    EXPECT_TRUE(log.contains("Failed to create identity: " + cause));
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kPhraseA), std::string::npos) << line;
    EXPECT_EQ(error.find("abandon"), std::string::npos);
    // Lifted before looking into the store, so that no injected fault can reach the read.
    store_.clearAllFaults();
    EXPECT_EQ(read(std::string("identity_") + kKeyA).has_value(), c.entryWritten);
  }
}

TEST_F(IdentityAccountTest, CryptoUtilsDerivesTheSameSeedAsTheAccount) {
  // Ties the account's seed to the shared helper's, reached here with plain text instead of secret
  // bytes.
  const IdentityAccount a = run(IdentityAccount::fromPhrase(host::secretText(kPhraseC)));
  EXPECT_EQ(a.seed(), run(CryptoUtils::toPbkdf2Seed(kPhraseC)));
}

// The identity signs with plain RFC 8032 Ed25519: the primitive gives the
// standard's TEST 3 signature, and the account of kPhraseA (its seed pinned
// above) gives the signature OpenSSL makes with that seed:
//   openssl pkeyutl -sign -inkey k.der -keyform DER -rawin -in <(printf '\xaf\x82')
TEST_F(IdentityAccountTest, SigningIsRfc8032Ed25519) {
  // Pins the primitive alone, with a fixed seed and no phrase, so that a failure here points at
  // the signing code rather than at the derivation.
  const crypto::Ed25519KeyPair rfc = crypto::Ed25519KeyPair::fromSeed(
      crypto::fromHex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7"));
  EXPECT_EQ(crypto::toHex(rfc.publicKey()), "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025");
  EXPECT_EQ(crypto::toHex(rfc.sign(crypto::fromHex("af82"))),
            "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
            "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");

  const IdentityAccount a = run(IdentityAccount::fromPhrase(host::secretText(kPhraseA)));
  // Upper-case digits spell the same two bytes as "af82", so the signature verifies over the
  // lower-case form below.
  const crypto::Bytes64 signature = run(a.sign("AF82"));
  EXPECT_EQ(crypto::toHex(signature),
            "fb4bbc15e4ab033833c92048735ba2128cb61dca9228186c905431512fbc20d2"
            "c57e549567a74804c7bb7cdba9e896a3e357d1c33061a56fdb2e1d3a5c3ede0e");
  EXPECT_TRUE(crypto::ed25519Verify(crypto::fromHex(a.publicKey()), crypto::fromHex("af82"), signature));
  // An odd number of digits, then characters outside hex; in both cases the error comes out when
  // the coroutine is run.
  EXPECT_THROW(run(a.sign("af8")), FormatError);
  EXPECT_THROW(run(a.sign("zz")), FormatError);
}

// The key the welcome flow derives before creating is the key the created
// identity carries.
TEST_F(IdentityAccountTest, DerivedKeyAgreesWithTheCreatedIdentity) {
  // The manager is shared by the three phrases, so its list grows with each creation; `setActive`
  // is left at false.
  for (const char* phrase : {kPhraseA, kPhraseB, kPhraseC}) {
    const std::string derived = run(IdentityAccountManager::derivePublicKey(host::secretText(phrase)));
    const auto created = run(manager_.createIdentityAccount(host::secretText(phrase)));
    EXPECT_EQ(derived, created->publicKey()) << phrase;
    EXPECT_TRUE(manager_.hasIdentityWithPublicKey(derived)) << phrase;
  }
  EXPECT_FALSE(manager_.hasIdentityWithPublicKey(std::string(64, '0')));
  EXPECT_FALSE(manager_.hasIdentityWithPublicKey(""));
}

TEST_F(IdentityAccountTest, SettingTheCurrentIdentity) {
  put("identity_" + std::string(kKeyA), identityEntry(kPhraseA));
  put("identity_" + std::string(kKeyB), identityEntry(kPhraseB));
  run(manager_.loadAllIdentities());
  // No marker is stored, so the load chose the first listed, and A's entry key sorts before B's.
  ASSERT_EQ(current(), kKeyA);

  EXPECT_TRUE(run(manager_.setCurrentIdentity(kKeyB)));
  EXPECT_EQ(current(), kKeyB);
  EXPECT_EQ(read("active_identity_pubkey"), kKeyB);

  // A key no loaded identity has changes nothing.
  EXPECT_FALSE(run(manager_.setCurrentIdentity(std::string(64, 'f'))));
  EXPECT_EQ(current(), kKeyB);
  EXPECT_EQ(read("active_identity_pubkey"), kKeyB);

  // A keychain that cannot be written leaves memory and keychain agreeing.
  store_.failOn("active_identity_pubkey", host::InMemorySecureStorage::kSet);
  // The storage error arrives unwrapped, unlike in creation, which turns it into a
  // `WalletException`. The fault is set on writes only, so the marker can still be read below.
  EXPECT_THROW(run(manager_.setCurrentIdentity(kKeyA)), host::SecureStorageException);
  EXPECT_EQ(current(), kKeyB);
  EXPECT_EQ(read("active_identity_pubkey"), kKeyB);
}

// Each row starts with A and B stored and B active, deletes one, and checks what is left in memory
// and keychain.
TEST_F(IdentityAccountTest, DeletingTable) {
  struct Case {
    const char* name;
    const char* deleted;
    bool failDelete;
    bool answer;
    const char* currentAfter;
    std::optional<std::string> activeEntryAfter;
    std::vector<std::string> loadedAfter;
  };
  // Deleting B, the active one, removes its marker; the reload then picks A without writing a new
  // marker, hence the `std::nullopt`. Deleting A leaves B active and marked. When the keychain
  // refuses, the marker, the active identity and the list keep their values.
  const Case cases[] = {
      {"the current identity: its entry and the active entry go, the next one becomes current", kKeyB, false, true,
       kKeyA, std::nullopt, {kKeyA}},
      {"another identity: the active entry stays", kKeyA, false, true, kKeyB, std::string(kKeyB), {kKeyB}},
      {"a keychain failure: logged, false, nothing deleted", kKeyA, true, false, kKeyB, std::string(kKeyB),
       {kKeyA, kKeyB}},
  };
  for (const auto& c : cases) {
    // The rows share the fixture's manager and store, so both entries are put back and reloaded
    // first: the row before may have deleted B, and `setCurrentIdentity` accepts only loaded
    // identities.
    run(store_.delete_("identity_" + std::string(kKeyA)));
    run(store_.delete_("identity_" + std::string(kKeyB)));
    store_.clearAllFaults();
    put("identity_" + std::string(kKeyA), identityEntry(kPhraseA));
    put("identity_" + std::string(kKeyB), identityEntry(kPhraseB));
    run(manager_.loadAllIdentities());
    ASSERT_TRUE(run(manager_.setCurrentIdentity(kKeyB))) << c.name;
    // Set only after the set-up, so that the fault meets the deletion under test.
    if (c.failDelete) store_.failOn("identity_" + std::string(c.deleted), host::InMemorySecureStorage::kDelete);

    LogCapture log;
    EXPECT_EQ(run(manager_.deleteIdentity(c.deleted)), c.answer) << c.name;
    EXPECT_EQ(current(), c.currentAfter) << c.name;
    EXPECT_EQ(read("active_identity_pubkey"), c.activeEntryAfter) << c.name;
    EXPECT_EQ(loadedKeys(), c.loadedAfter) << c.name;
    EXPECT_EQ(log.contains("Error deleting identity: "), c.failDelete) << c.name;
    EXPECT_FALSE(log.contains(kPhraseA) || log.contains(kPhraseB)) << c.name;
  }
}

}  // namespace
}  // namespace qm::app
