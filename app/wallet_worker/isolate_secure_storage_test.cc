/*
 * Drives IsolateSecureStorage on a virtual clock, with the test playing the side that owns the
 * keychain. A store hands its read, write and delete commands to a callback that appends them to
 * sent; a test picks one by index, takes its correlation id and feeds a response or a waiting
 * notice back to the store. Work moves only when the loop is run, so a test runs it before looking
 * at sent, and again after an answer before looking at the future. Timeouts are reached by
 * advancing the loop, which makes the limits exact to the millisecond.
 */
#include "app/wallet_worker/isolate_secure_storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/olvane_error_codes.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/host/secure_storage.h"
#include "platform/log/logger.h"

namespace qm::app::worker {
namespace {

using StoredSecret = std::optional<crypto::SecretBytes>;

// Googletest builds a new fixture for each TEST_F, so sent and the clock start afresh per test.
// The cases of one table share them, which is why those loops call nextCase and build their own
// store.
class IsolateSecureStorageTest : public ::testing::Test {
 protected:
  // The request sent as the i-th message.
  const WalletIsolateMessageBase& request(std::size_t i) const { return *sent.at(i); }
  // The id is a separate field of each command type, so the type is found by trial. The last cast
  // is to a reference: a message that is none of the three throws std::bad_cast instead of
  // yielding a wrong id, and an index past the end throws from at().
  std::string correlationIdOf(std::size_t i) const {
    if (auto r = dynamic_cast<const SecureStorageReadCommand*>(sent.at(i).get())) return r->correlationId;
    if (auto w = dynamic_cast<const SecureStorageWriteCommand*>(sent.at(i).get())) return w->correlationId;
    return dynamic_cast<const SecureStorageDeleteCommand&>(*sent.at(i)).correlationId;
  }
  std::vector<std::string> readKeys() const {
    std::vector<std::string> keys;
    for (const auto& m : sent) {
      if (auto r = dynamic_cast<const SecureStorageReadCommand*>(m.get())) keys.push_back(r->key);
    }
    return keys;
  }
  // Answers through the fixture's own store. Tests that build a fresh store must hand the response
  // to that one themselves, since the waiting request is known only there. The loop is run at the
  // end so that a follow-up request is already in sent when this returns.
  void respond(std::size_t i, bool success, std::optional<std::string> value = std::nullopt,
               std::optional<std::string> error = std::nullopt) {
    SecureStorageResponseKeys keys{.correlationId = correlationIdOf(i), .success = success, .error = error};
    if (value) keys.value = host::secretText(*value);
    store->handleResponse(SecureStorageResponse(std::move(keys)));
    loop->runUntilIdle();
  }
  // Answers every request not answered yet from `keychain`.
  void answerFromKeychain() {
    loop->runUntilIdle();
    // The size is read again on each pass because respond runs the loop, and an answer may cause
    // the next request to be appended. A sequence of ten requests sent one after another is thus
    // answered by one call.
    while (answered_ < sent.size()) {
      const std::size_t i = answered_++;
      if (auto r = dynamic_cast<const SecureStorageReadCommand*>(sent[i].get())) {
        auto it = keychain.find(r->key);
        // A key that is not in the map is answered as a success without a value, which means
        // missing; a failure would mean that the read could not be made.
        respond(i, true, it == keychain.end() ? std::nullopt : std::optional<std::string>(it->second));
      } else {
        respond(i, true);
      }
    }
  }
  // The callback captures the fixture, so a store must not send after the fixture is gone. All
  // stores append to the same sent, so an index counts messages across stores.
  std::shared_ptr<IsolateSecureStorage> newStore() {
    return std::make_shared<IsolateSecureStorage>(
        [this](std::shared_ptr<const WalletIsolateMessageBase> m) { sent.push_back(m); });
  }
  // Lets the requests of an earlier case run out, then forgets what was sent.
  void nextCase() {
    // The time is spent before sent is cleared: a read that runs out is asked a second time, and
    // that request could otherwise land at index 0 of the next case.
    loop->advance(Duration::seconds(60));
    loop->runUntilIdle();
    sent.clear();
  }
  // Copies the secret into a plain optional string, so that expected values can be written as
  // literals and a mismatch can be printed.
  static std::optional<std::string> text(const StoredSecret& v) {
    if (!v) return std::nullopt;
    return std::string(host::secretTextView(*v));
  }

  // Members are destroyed in reverse order, so the store goes before sent, which its callback
  // writes to, and before the loop.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  LogCapture logs{logformat::walletWorker};
  std::vector<std::shared_ptr<const WalletIsolateMessageBase>> sent;
  std::shared_ptr<IsolateSecureStorage> store = newStore();
  std::map<std::string, std::string> keychain;

 private:
  // An index into sent, valid as long as sent only grows while answerFromKeychain is in use.
  std::size_t answered_ = 0;
};

// The second answer decides the outcome: a failure followed by a miss reads as missing, while a
// miss followed by silence is an error. A single miss is therefore not yet trusted as proof that
// the key is absent.
TEST_F(IsolateSecureStorageTest, ReadsAskTwiceOnAMissOrAFailureAndCacheOnlyWhatWasFound) {
  struct Case {
    const char* name;
    // The answers to the two reads: a value, none, a failure, or no answer.
    enum Answer { value, none, failure, silent } first, second;
    std::optional<std::string> result;
    // Whether the read fails as one that could not be made.
    bool unreadable;
    // Serves both as the expected number of requests and as the switch for giving the second
    // answer. With 1, as in "found at once", the second column is not used.
    std::size_t reads;
    // Whether a second getString is served from the cache.
    bool cached;
  };
  const Case cases[] = {
      {"found at once", Case::value, Case::none, "v", false, 1, true},
      {"missing", Case::none, Case::none, std::nullopt, false, 2, false},
      {"found on the second read", Case::none, Case::value, "v", false, 2, true},
      {"a failed read, then found", Case::failure, Case::value, "v", false, 2, true},
      {"a failed read, then missing", Case::failure, Case::none, std::nullopt, false, 2, false},
      {"both reads fail", Case::failure, Case::failure, std::nullopt, true, 2, false},
      {"no answer at all", Case::silent, Case::silent, std::nullopt, true, 2, false},
      {"missing, then no answer", Case::none, Case::silent, std::nullopt, true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    std::shared_ptr<IsolateSecureStorage> fresh = newStore();
    auto answer = [&](std::size_t i, typename Case::Answer a) {
      // Silence is played by letting the limit pass. The store then gives the request up by
      // itself, and after a first read this is what brings out the second one.
      if (a == Case::silent) {
        loop->advance(IsolateSecureStorage::kRequestTimeout);
        loop->runUntilIdle();
        return;
      }
      // Three answers come from two fields: a value with success, no value with success (missing),
      // and no value without success (failed).
      const bool found = a == Case::value;
      const bool failed = a == Case::failure;
      fresh->handleResponse(SecureStorageResponse(SecureStorageResponseKeys{
          .correlationId = correlationIdOf(i),
          .value = found ? StoredSecret(host::secretText("v")) : std::nullopt,
          .success = !failed,
          .error = failed ? std::optional<std::string>("SecureStorageException: no bus") : std::nullopt}));
      loop->runUntilIdle();
    };
    Future<StoredSecret> reading = fresh->getString("wallet_wif_w1");
    loop->runUntilIdle();
    // Checked with ASSERT because the answer below looks up message 0, and the lookup throws when
    // nothing was sent.
    ASSERT_EQ(sent.size(), 1u);
    answer(0, c.first);
    if (c.reads == 2) {
      ASSERT_EQ(sent.size(), 2u);
      answer(1, c.second);
    }
    ASSERT_TRUE(reading.isCompleted());
    if (c.unreadable) {
      // Never none: the key may be there.
      ASSERT_TRUE(reading.hasError());
      // Callers can recognise the failure in two ways, by the exception test and by the error
      // code, and its text names the key concerned.
      EXPECT_TRUE(host::isSecureStorageUnreadable(reading.error())) << errorText(reading.error());
      EXPECT_EQ(errorCodeOfFailure(reading.error()), ErrorCode::keychainUnreadable) << errorText(reading.error());
      EXPECT_NE(errorText(reading.error()).find("wallet_wif_w1"), std::string::npos);
    } else {
      EXPECT_EQ(text(reading.get()), c.result);
    }
    EXPECT_EQ(sent.size(), c.reads);
    // A store numbers its requests from 0, so with a fresh store per case the id matches the
    // index: the first read is ss_0 and its repeat ss_1.
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(correlationIdOf(i), "ss_" + std::to_string(i));
    // The next read: from the cache, or two more requests.
    Future<StoredSecret> again = fresh->getString("wallet_wif_w1");
    loop->runUntilIdle();
    // Without a cached value only one more request is seen here, as the repeat is not sent until
    // the first is answered or runs out. After "missing" that makes 2 + 1 = 3; after "found at
    // once" it stays 1.
    EXPECT_EQ(sent.size(), c.reads + (c.cached ? 0 : 1));
    if (c.cached) {
      ASSERT_TRUE(again.isCompleted());
      EXPECT_EQ(text(again.get()), "v");
    }
  }
}

// A waiting notice restarts the time limit of the request it names. The limit then runs from the
// last notice, not from the sending, and notices with another id leave it alone.
TEST_F(IsolateSecureStorageTest, ARequestWaitsForAsLongAsTheUserInterfaceSideSaysItIsStillAtIt) {
  const Duration interval = kSecureStorageWaitingInterval;
  struct Case {
    const char* name;
    // Notices of the first request, one per interval, for this long.
    Duration noticesFor;
    // Whether the notices name another request.
    bool otherRequest;
    // When the first request fails (none: it is answered after the notices).
    std::optional<Duration> failsAt;
  };
  // The failure times count from the sending of the first request. The 20 second case needs an
  // interval that divides 20 seconds, so that the last notice falls exactly there; the last case
  // needs a limit longer than its 10 seconds of notices.
  const Case cases[] = {
      {"a minute of notices, then the answer", Duration::seconds(60), false, std::nullopt},
      {"notices that stop: the limit runs from the last", Duration::seconds(20), false,
       Duration::seconds(20) + IsolateSecureStorage::kRequestTimeout},
      {"notices of another request change nothing", Duration::seconds(10), true, IsolateSecureStorage::kRequestTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    std::shared_ptr<IsolateSecureStorage> fresh = newStore();
    const Duration started = loop->now();
    Future<StoredSecret> reading = fresh->getString("wallet_passphrase_w1");
    loop->runUntilIdle();
    ASSERT_EQ(sent.size(), 1u);
    // The store has sent only ss_0 at this point and sends ss_1 at most, so ss_99 matches no
    // request of this case.
    const std::string id = c.otherRequest ? std::string("ss_99") : correlationIdOf(0);
    auto answer = [&](std::size_t i) {
      fresh->handleResponse(SecureStorageResponse(
          {.correlationId = correlationIdOf(i), .value = host::secretText("the pass phrase"), .success = true}));
      loop->runUntilIdle();
    };
    // The clock moves before the notice is given, so notices arrive at one interval, two intervals
    // and so on, up to and including noticesFor.
    for (Duration at = interval; at <= c.noticesFor; at = at + interval) {
      loop->advance(interval);
      fresh->handleWaiting(SecureStorageWaiting(SecureStorageWaitingKeys{.correlationId = id}));
      loop->runUntilIdle();
    }
    if (!c.failsAt) {
      // A timeout would not show in the future, which stays open during the second read; it would
      // show as a second message.
      EXPECT_EQ(sent.size(), 1u) << "the request ran out while the user-interface side was still at it";
      answer(0);
      ASSERT_TRUE(reading.isCompleted());
      EXPECT_EQ(text(reading.get()), "the pass phrase");
      continue;
    }
    // Stops one millisecond short of the expected failure, counting the time already used by the
    // notices. With 10 seconds of foreign notices, the step is the limit less 10 seconds and 1
    // millisecond.
    loop->advance(started + *c.failsAt - loop->now() - Duration::milliseconds(1));
    EXPECT_EQ(sent.size(), 1u);
    // Advancing the loop runs what falls due, including the sending of the second read, so sent is
    // checked without another run.
    loop->advance(Duration::milliseconds(1));
    // The first request ran out; the second is asked and answered.
    ASSERT_EQ(sent.size(), 2u);
    answer(1);
    ASSERT_TRUE(reading.isCompleted());
    EXPECT_EQ(text(reading.get()), "the pass phrase");
  }
}

// The cache follows the keychain's confirmation, not the request. After a refused or unanswered
// change the store still serves "old"; a confirmed write replaces it, and a confirmed delete drops
// it so that the next read has to ask.
TEST_F(IsolateSecureStorageTest, WritesAndDeletesSucceedOnlyWhenTheKeychainConfirms) {
  struct Case {
    const char* name;
    bool write;  // false: delete
    enum Answer { success, failure, silent } answer;
    bool fails;
    // What a read of the key gives afterwards, and whether it asks.
    std::optional<std::string> readAfter;
    // When true, the read is left waiting for its answer and readAfter is not compared.
    bool readAsks;
  };
  const Case cases[] = {
      {"write confirmed", true, Case::success, false, "new", false},
      {"write refused", true, Case::failure, true, "old", false},
      {"write unanswered", true, Case::silent, true, "old", false},
      {"delete confirmed", false, Case::success, false, std::nullopt, true},
      {"delete refused", false, Case::failure, true, "old", false},
      {"delete unanswered", false, Case::silent, true, "old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    std::shared_ptr<IsolateSecureStorage> fresh = newStore();
    const std::string key = "wallet_mnemonic_w1";
    // The key is known with "old" first.
    Future<void> seeding = fresh->setString(key, host::secretText("old"));
    loop->runUntilIdle();
    fresh->handleResponse(SecureStorageResponse({.correlationId = correlationIdOf(0), .success = true}));
    loop->runUntilIdle();
    ASSERT_TRUE(seeding.isCompleted() && !seeding.hasError());

    const auto started = loop->now();
    Future<void> changing = c.write ? fresh->setString(key, host::secretText("new")) : fresh->delete_(key);
    loop->runUntilIdle();
    ASSERT_EQ(sent.size(), 2u);
    if (c.write) {
      EXPECT_NE(dynamic_cast<const SecureStorageWriteCommand*>(sent[1].get()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<const SecureStorageDeleteCommand*>(sent[1].get()), nullptr);
    }
    EXPECT_FALSE(changing.isCompleted());
    if (c.answer == Case::silent) {
      // The change must still be pending a millisecond before the limit and done at the limit. The
      // clock check then confirms that running the loop to idle used up no time of its own.
      loop->advance(IsolateSecureStorage::kRequestTimeout - Duration::milliseconds(1));
      EXPECT_FALSE(changing.isCompleted());
      loop->advance(Duration::milliseconds(1));
      EXPECT_EQ(loop->now() - started, IsolateSecureStorage::kRequestTimeout);
    } else {
      SecureStorageResponseKeys answer{.correlationId = correlationIdOf(1), .success = c.answer == Case::success};
      if (c.answer == Case::failure) answer.error = "keychain locked";
      fresh->handleResponse(SecureStorageResponse(std::move(answer)));
    }
    loop->runUntilIdle();
    ASSERT_TRUE(changing.isCompleted());
    // Silence counts as a failure here. Unlike a read, a failed write or delete is not sent again,
    // which the count of 2 messages further down confirms.
    EXPECT_EQ(changing.hasError(), c.fails);
    // The error has to name the key but must not carry the value. The search for "new" works
    // because neither the key nor the answer's text contains that word.
    if (c.fails) {
      try {
        changing.get();
      } catch (const host::SecureStorageException& e) {
        EXPECT_NE(e.message().find(key), std::string::npos);
        EXPECT_EQ(e.toString().find("new"), std::string::npos);
      }
    }
    // A late answer to a request that timed out changes nothing.
    if (c.answer == Case::silent) {
      // The late answer reports success, the harder case: had it been accepted, the cache would
      // now hold "new" or have lost "old".
      fresh->handleResponse(SecureStorageResponse({.correlationId = correlationIdOf(1), .success = true}));
      loop->runUntilIdle();
    }
    Future<StoredSecret> reading = fresh->getString(key);
    loop->runUntilIdle();
    // Two messages are the seeding and the change; a third is the read going out because the cache
    // has no entry.
    EXPECT_EQ(sent.size(), c.readAsks ? 3u : 2u);
    if (!c.readAsks) {
      ASSERT_TRUE(reading.isCompleted());
      EXPECT_EQ(text(reading.get()), c.readAfter);
    }
  }
}

// The late value arrives while the repeat of the same read is waiting. Answers are matched by
// correlation id and not by key, so it must not complete the repeat, whose own answer then says
// missing. Nothing is cached, neither the late value nor the miss.
TEST_F(IsolateSecureStorageTest, ALateAnswerToATimedOutReadIsIgnored) {
  Future<StoredSecret> reading = store->getString("wallet_xpriv_w1");
  loop->runUntilIdle();
  loop->advance(IsolateSecureStorage::kRequestTimeout);
  ASSERT_EQ(sent.size(), 2u);
  // The first request's answer arrives after its time: nothing is completed
  // or cached by it.
  respond(0, true, "late-value");
  EXPECT_FALSE(reading.isCompleted());
  respond(1, true, std::nullopt);
  ASSERT_TRUE(reading.isCompleted());
  EXPECT_EQ(reading.get(), std::nullopt);
  EXPECT_EQ(store->cachedCount(), 0u);
}

// Asking for the public key reads the private one from the keychain and derives from it; no
// request for a stored public key is made. Without a private key the result is none, after the
// same two reads as for a missing value.
TEST_F(IsolateSecureStorageTest, TheExtendedPublicKeyIsDerivedFromThePrivateOne) {
  // A fixed seed gives the same key pair in each run, so the expected text can be computed here by
  // the key library itself.
  const bsv::Bytes seed(32, 7);
  const bsv::ExtendedPrivateKey xpriv = bsv::ExtendedPrivateKey::fromSeed(seed, bsv::Network::testnet);
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> xpub;
    std::size_t reads;
  };
  const Case cases[] = {
      {"without an extended private key", std::nullopt, std::nullopt, 2},
      {"with one", xpriv.toString(), xpriv.publicKey().toString(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    keychain.clear();
    std::shared_ptr<IsolateSecureStorage> fresh = newStore();
    if (c.stored) keychain["wallet_xpriv_w9"] = *c.stored;
    Future<StoredSecret> deriving = fresh->getXPub("w9");
    // Each pass first runs the loop so that the next read is sent, then answers it. The check of
    // the exact count shows that the second read is not sent ahead of the first answer.
    for (std::size_t i = 0; i < c.reads; ++i) {
      loop->runUntilIdle();
      ASSERT_EQ(sent.size(), i + 1);
      const auto& read = dynamic_cast<const SecureStorageReadCommand&>(*sent[i]);
      EXPECT_EQ(read.key, "wallet_xpriv_w9");
      SecureStorageResponseKeys keys{.correlationId = read.correlationId, .success = true};
      if (c.stored) keys.value = host::secretText(*c.stored);
      fresh->handleResponse(SecureStorageResponse(std::move(keys)));
    }
    // Lets the last answer reach the derivation; the count after it shows that no further read
    // follows.
    loop->runUntilIdle();
    ASSERT_TRUE(deriving.isCompleted());
    EXPECT_EQ(text(deriving.get()), c.xpub);
    EXPECT_EQ(sent.size(), c.reads);
  }
}

// A preload asks for a missing key once, where getString would ask twice. Eight of the ten keys
// are missing here and there are still just ten requests. The misses are not cached, so the count
// is 2.
TEST_F(IsolateSecureStorageTest, ThePreloadReadsFiveKeysPerWalletOnceEachAndLogsNoValue) {
  // Both stored values contain the word "secret", so one search of the log lines covers them.
  keychain["wallet_mnemonic_a"] = "secret phrase words";
  keychain["wallet_wif_b"] = "secret-wif";
  Future<void> preloading = store->preloadWalletKeys({"a", "b"});
  // One request at a time: nothing more is asked while the first waits.
  loop->runUntilIdle();
  EXPECT_EQ(sent.size(), 1u);
  answerFromKeychain();
  EXPECT_EQ(sent.size(), 10u);
  ASSERT_TRUE(preloading.isCompleted());
  // Keys are compared in order: the whole list of wallet a, then that of wallet b.
  std::vector<std::string> expected = IsolateSecureStorage::preloadKeysOf("a");
  for (const std::string& key : IsolateSecureStorage::preloadKeysOf("b")) expected.push_back(key);
  EXPECT_EQ(readKeys(), expected);
  EXPECT_EQ(store->cachedCount(), 2u);
  EXPECT_TRUE(logs.contains("[SecureStorage] 🔑 Preloading keys for 2 wallets"));
  EXPECT_TRUE(logs.contains("[SecureStorage] ✅ Preload complete: 2 keys cached"));
  // Served from the cache now.
  Future<StoredSecret> reading = store->getMnemonic("a");
  loop->runUntilIdle();
  EXPECT_EQ(sent.size(), 10u);
  EXPECT_EQ(text(reading.get()), "secret phrase words");
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

// A refusal with the code keychainLocked ends the operation at once with an error that can be told
// apart. Other failed reads are repeated, as the first table shows, but a locked keychain is not
// asked again.
TEST_F(IsolateSecureStorageTest, ALockedKeychainIsNeverReadAsMissing) {
  // The user-interface side answers every request: the keychain is locked.
  auto answerLocked = [this](IsolateSecureStorage& on, std::size_t i) {
    on.handleResponse(SecureStorageResponse(SecureStorageResponseKeys{
        .correlationId = correlationIdOf(i),
        .success = false,
        .error = "SecureStorageException: Failed to read key: wallet_wif_w1 (caused by: ...: the keychain is locked)",
        .errorCode = ErrorCode::keychainLocked}));
    loop->runUntilIdle();
  };
  struct Case {
    const char* name;
    std::function<Future<void>(IsolateSecureStorage&)> operation;
  };
  const Case cases[] = {
      {"a read",
       [](IsolateSecureStorage& on) -> Future<void> {
         // Turns a read into a Future<void>, so that the three operations fit one type. The await
         // is expected to throw, which passes the error on to the returned future; reaching the
         // next line means that the lock was hidden as a result.
         Future<StoredSecret> reading = on.getString("wallet_wif_w1");
         StoredSecret value = co_await reading;
         ADD_FAILURE() << "read as " << (value ? "a value" : "missing");
       }},
      {"a write", [](IsolateSecureStorage& on) { return on.setString("wallet_wif_w1", host::secretText("w")); }},
      {"a delete", [](IsolateSecureStorage& on) { return on.delete_("wallet_wif_w1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    std::shared_ptr<IsolateSecureStorage> fresh = newStore();
    Future<void> running = c.operation(*fresh);
    loop->runUntilIdle();
    ASSERT_EQ(sent.size(), 1u);
    answerLocked(*fresh, 0);
    ASSERT_TRUE(running.isCompleted());
    ASSERT_TRUE(running.hasError());
    EXPECT_TRUE(host::isSecureStorageLocked(running.error())) << errorText(running.error());
    EXPECT_EQ(sent.size(), 1u) << "a locked keychain is not asked again at once";
    // Matters most for the write: its value must not be kept when the keychain refused it.
    EXPECT_EQ(fresh->cachedCount(), 0u);
  }

  // The preload stops at the first refusal, or at the first read that could
  // not be made: every other read would meet the same keychain.
  const std::function<void(IsolateSecureStorage&)> firstFailures[] = {
      [&](IsolateSecureStorage& on) { answerLocked(on, 0); },
      [&](IsolateSecureStorage&) { loop->advance(IsolateSecureStorage::kRequestTimeout); },
  };
  for (const auto& fail : firstFailures) {
    nextCase();
    // Both passes look for the same line, so the one logged in the first pass must not satisfy the
    // second.
    logs.clear();
    std::shared_ptr<IsolateSecureStorage> fresh = newStore();
    Future<void> preloading = fresh->preloadWalletKeys({"a", "b"});
    loop->runUntilIdle();
    ASSERT_EQ(sent.size(), 1u);
    fail(*fresh);
    loop->runUntilIdle();
    ASSERT_TRUE(preloading.isCompleted());
    // The preload completes normally even though it stopped; the failure shows in the log line and
    // in the empty cache. A timeout is not followed by a repeat of the read either, so one message
    // is all that was sent.
    EXPECT_FALSE(preloading.hasError());
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(fresh->cachedCount(), 0u);
    EXPECT_TRUE(logs.contains("[SecureStorage] ⚠️ Preload stopped at the first failure: 0 keys cached"));
    EXPECT_FALSE(logs.contains("Preload complete")) << "a preload that stopped early is not complete";
  }
}

TEST_F(IsolateSecureStorageTest, AFailedWriteLogsTheKeyButNeverTheValue) {
  Future<void> writing = store->setString("wallet_wif_w1", host::secretText("KzSecretWif"));
  loop->runUntilIdle();
  // A failure with neither a value nor an error text, so the store has to supply the wording
  // itself.
  respond(0, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(writing.hasError());
  EXPECT_TRUE(logs.contains("wallet_wif_w1"));
  for (const std::string& line : logs.lines()) EXPECT_EQ(line.find("KzSecretWif"), std::string::npos) << line;
  // The error answer without a text reads as the store's default failure.
  try {
    writing.get();
    FAIL() << "the write should fail";
  } catch (const host::SecureStorageException& e) {
    // The cause is the text form of an inner exception that has no cause of its own, hence the
    // "null" inside it.
    EXPECT_EQ(e.cause(), "SecureStorageException: " + std::string(IsolateSecureStorage::kDefaultFailure) +
                             " (caused by: null)");
  }
}

// Listing fails inside the store: the future ends in an error and no message is sent.
TEST_F(IsolateSecureStorageTest, TheStoreCannotList) {
  Future<std::vector<std::string>> listing = store->listKeys("wallet_");
  loop->runUntilIdle();
  EXPECT_TRUE(listing.hasError());
  EXPECT_TRUE(sent.empty());
}

// The cache keeps every value it served, so the key book may keep the keys
// it derives from them (a phrase wallet's root) beside it.
TEST_F(IsolateSecureStorageTest, ItSaysItHoldsItsValuesInMemory) {
  // Asked through the interface, as a caller that knows just host::SecureStorage would do it.
  const host::SecureStorage& asStore = *store;
  EXPECT_TRUE(asStore.holdsValuesInMemory());
}

}  // namespace
}  // namespace qm::app::worker
