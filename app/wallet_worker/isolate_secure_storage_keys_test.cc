// The wallet library's key book over the worker's store, whose reads the
// user-interface side answers with an error or not at all: what needed the
// key fails and says that the keychain could not be read, and nothing is
// derived, signed or written from a key taken for missing.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/olvane_error_codes.h"
#include "app/wallet_worker/isolate_secure_storage.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/host/secure_storage.h"
#include "platform/log/logger.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_keys_test_support.h"

namespace qm::app::worker {
namespace {

using wallet::testing_keys::makeState;
using wallet::testing_keys::p2pkhOf;
using wallet::testing_keys::StateSpec;

// This mnemonic and pass phrase come from the public BIP-39 test vectors.
constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kPassphrase = "TREZOR";

// How the user-interface side answers a read of one key.
enum class Answer { stored, error, silent };

// The worker's store, answered at once from `keychain` (as the user-interface
// side answers from the desktop's), except the keys of `answers`.
class KeyBookOverWorkerStore : public ::testing::Test {
 protected:
  // The callback answers through the fixture's store member, not through the object being built,
  // so a new store must be assigned to that member before anything is asked of it.
  std::shared_ptr<IsolateSecureStorage> newStore() {
    return std::make_shared<IsolateSecureStorage>([this](std::shared_ptr<const WalletIsolateMessageBase> m) {
      sent.push_back(m);
      if (auto read = std::dynamic_pointer_cast<const SecureStorageReadCommand>(m)) {
        const auto how = answers.find(read->key);
        const Answer answer = how == answers.end() ? Answer::stored : how->second;
        // Returning without an answer leaves the request pending until its limit fails it with a
        // timeout.
        if (answer == Answer::silent) return;
        // A key that is in neither map gets a success without a value, which the store takes as
        // absent; that is different from the error answer.
        SecureStorageResponseKeys keys{.correlationId = read->correlationId, .success = answer == Answer::stored};
        if (answer == Answer::error) {
          keys.error = "SecureStorageException: Failed to read key: " + read->key + " (caused by: no bus)";
        } else if (auto it = keychain.find(read->key); it != keychain.end()) {
          keys.value = host::secretText(it->second);
        }
        // The answer arrives while request is still inside its send, the earliest moment possible.
        store->handleResponse(SecureStorageResponse(std::move(keys)));
        return;
      }
      // Writes always succeed here, whatever answers says, and are recorded in written, so an
      // empty set proves that nothing was sent to be stored.
      if (auto write = std::dynamic_pointer_cast<const SecureStorageWriteCommand>(m)) {
        written.insert(write->key);
        keychain[write->key] = std::string(host::secretTextView(write->value));
        store->handleResponse(SecureStorageResponse({.correlationId = write->correlationId, .success = true}));
      }
    });
  }

  // The failure of `f`, run on the loop's clock (through every limit).
  template <class T>
  std::exception_ptr failureOf(const Future<T>& f) {
    // Running the future to its end rethrows its failure here. An unanswered read passes two
    // limits of 15 seconds on the virtual clock before it fails.
    try {
      loop->runUntilComplete(f);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  LogCapture logs{logformat::walletWorker};
  std::map<std::string, std::string> keychain;
  std::map<std::string, Answer> answers;
  std::vector<std::shared_ptr<const WalletIsolateMessageBase>> sent;
  std::set<std::string> written;
  // Members are built in the order they are declared: the key book below takes this store, so it
  // has to follow it.
  std::shared_ptr<IsolateSecureStorage> store = newStore();
  std::unique_ptr<wallet::WalletKeys> keys =
      std::make_unique<wallet::WalletKeys>(std::make_shared<wallet::SvCryptoService>(), store);
};

// Runs two operations against two kinds of failure, four rounds in all, each first with the pass
// phrase unreadable and then with it readable.
TEST_F(KeyBookOverWorkerStore, APassPhraseWalletWhosePassPhraseCannotBeReadNeitherSignsNorDerives) {
  // A wallet made with a pass phrase: its root address is the pass phrase's.
  const bsv::ExtendedPrivateKey master = loop->runUntilComplete(
      wallet::SvCryptoService().mnemonicToHDPrivateKey(kPhrase, bsv::Network::mainnet, kPassphrase));
  // The address comes from the master key made with the pass phrase. Keys derived with an empty
  // one would belong to another root, which is the mistake this test guards against.
  const std::string root = p2pkhOf(master.derivePath("m/0/0").privateKey().publicKey());
  const std::string passphraseKey = wallet::WalletKeys::passphraseKey("w1");
  struct Operation {
    const char* name;
    // The lambdas capture nothing and get the state by value, so their coroutines hold what they
    // need across a suspension; the book is a reference and must outlive the run.
    std::function<Future<std::string>(wallet::WalletKeys&, std::shared_ptr<const wallet::WalletState>)> run;
  };
  const Operation operations[] = {
      {"signing at an index",
       [](wallet::WalletKeys& book, std::shared_ptr<const wallet::WalletState> state) -> Future<std::string> {
         Future<crypto::PrivateKey> key = book.privateKeyAtIndex("w1", 1, state, wallet::AddressChain::receive);
         co_return (co_await key).publicKey().toHex();
       }},
      {"deriving the next address's account key",
       [](wallet::WalletKeys& book, std::shared_ptr<const wallet::WalletState> state) -> Future<std::string> {
         Future<bsv::ExtendedPublicKey> account = book.accountXpub("w1", state);
         co_return (co_await account).toString();
       }},
  };
  const Answer failures[] = {Answer::error, Answer::silent};
  for (const Answer failure : failures) {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(std::string(operation.name) + (failure == Answer::error ? ", an error" : ", no answer"));
      // The keychain is replaced in every round, which also removes an account key written by the
      // round before, so each operation has to start from the mnemonic and the pass phrase.
      keychain = {{"wallet_mnemonic_w1", kPhrase}, {passphraseKey, kPassphrase}};
      answers = {{passphraseKey, failure}};
      written.clear();
      // A new store starts with an empty cache; the old one holds the pass phrase from the end of
      // the previous round and would serve it without asking.
      store = newStore();
      keys = std::make_unique<wallet::WalletKeys>(std::make_shared<wallet::SvCryptoService>(), store);
      const auto state = makeState(StateSpec{.type = wallet::WalletType::hd, .rootAddress = root});

      const std::exception_ptr refused = failureOf(operation.run(*keys, state));
      // The rest of the round inspects the exception, so a null one has to end the test here.
      ASSERT_NE(refused, nullptr) << "went on with an empty pass phrase";
      // It says why: the keychain could not be read (and nothing changed).
      EXPECT_TRUE(host::isSecureStorageUnreadable(refused)) << errorText(refused);
      EXPECT_EQ(errorCodeOfFailure(refused), ErrorCode::keychainUnreadable) << errorText(refused);
      // The text must name the pass phrase's key, which shows that this read failed and not the
      // mnemonic's.
      EXPECT_NE(errorText(refused).find(passphraseKey), std::string::npos) << errorText(refused);
      // The streamed message is evaluated only when the check fails, so begin() is not
      // dereferenced on an empty set.
      EXPECT_TRUE(written.empty()) << "wrote " << *written.begin();

      // Once the pass phrase reads, the same wallet signs and derives with it.
      answers.clear();
      // The same store and book are used again on purpose: a failed read must leave nothing behind
      // that keeps the next one from asking afresh.
      EXPECT_EQ(failureOf(operation.run(*keys, state)), nullptr);
    }
  }
  // The last round derives the account key from a keychain that started without this entry, so the
  // value found was written in that round, after the pass phrase could be read. If nothing had
  // been written, at would throw and fail the test.
  EXPECT_EQ(keychain.at("wallet_hdpubkey_w1"), master.publicKey().toString())
      << "the account key written back is the pass phrase's";
}

// Adding a lock key has to take the stored ones into account. If an unreadable entry passed for an
// empty one, the write would replace the earlier keys with the new one alone.
TEST_F(KeyBookOverWorkerStore, ALockKeyAddedOverLockKeysThatCannotBeReadIsRefusedAndTheStoredOnesStay) {
  // 63 zeros and a 7 make the 64 hex digits of a 32-byte key, here the number 7.
  const crypto::PrivateKey lock = crypto::PrivateKey::fromHex(std::string(63, '0') + "7");
  const std::string wif = bsv::toWif(lock, bsv::Network::mainnet);
  const std::string lockKeysKey = wallet::WalletKeys::lockKeysKey("w1");
  // Two coins time-locked before, their keys stored as the store keeps them.
  const std::string stored =
      "{\"1BoatSLRHtKNngkdXEeobR76b53LETtpyT\":\"5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ\","
      "\"1LoveLockedCoinAddress\":\"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn\"}";
  // The wallet's root belongs to the private key 1, so the lock key being added, 7, is not the
  // wallet's own root key.
  const auto state =
      makeState(StateSpec{.type = wallet::WalletType::xpriv, .rootAddress = p2pkhOf(crypto::PrivateKey::fromHex(
                                                                             std::string(63, '0') + "1")
                                                                             .publicKey())});
  const Answer failures[] = {Answer::error, Answer::silent};
  for (const Answer failure : failures) {
    SCOPED_TRACE(failure == Answer::error ? "an error" : "no answer");
    keychain = {{lockKeysKey, stored}};
    answers = {{lockKeysKey, failure}};
    written.clear();
    // Each round gets its own store and book, so nothing cached or pending from the error round
    // can affect the silent one.
    store = newStore();
    keys = std::make_unique<wallet::WalletKeys>(std::make_shared<wallet::SvCryptoService>(), store);

    const std::exception_ptr refused = failureOf(
        keys->addLockKey(state, wallet::AddLockKeyCommand("w1", wallet::AddLockKeyFields{.wif = host::secretText(wif)})));
    ASSERT_NE(refused, nullptr) << "added over lock keys taken for none";
    EXPECT_EQ(errorCodeOfFailure(refused), ErrorCode::keychainUnreadable) << errorText(refused);
    EXPECT_TRUE(written.empty()) << "wrote " << *written.begin();
    // The comparison covers the whole stored text, so a rewrite that merely reordered the entries
    // would fail too.
    EXPECT_EQ(keychain.at(lockKeysKey), stored) << "the stored lock keys changed";
    // The key being added is itself a secret: no captured log line may contain its text, even when
    // adding it fails.
    for (const std::string& line : logs.lines()) EXPECT_EQ(line.find(wif), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qm::app::worker
