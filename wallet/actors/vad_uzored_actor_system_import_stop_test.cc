// The root object's stop while an import waits on a block explorer lookup:
// the import ends before anything it uses goes, and the lookup's answer,
// given during the stop or after the object is gone, resumes into nothing
// that was freed (the sanitizer's build fails the test on a use after free).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/secret.h"
#include "wallet/actors/import_messages.h"
#include "wallet/actors/vad_uzored_actor_system_test_support.h"
#include "wallet/chain/blockchain_data_source.h"
#include "wallet/core/key_material_names.h"

namespace qm::wallet::root_import_stop_tests {

using testing::RootTest;

// An explorer whose history lookups wait until the test answers them; every
// other lookup answers at once with nothing.
class HeldHistoryExplorer final : public BlockchainDataSource {
 public:
  Future<std::string> getRawTransaction(std::string) override { return refuse<std::string>(); }
  Future<MerkleProofData> getMerkleProof(std::string) override { return refuse<MerkleProofData>(); }
  Future<std::vector<UtxoInfo>> getUtxos(std::string) override {
    ++utxoLookups;
    return makeReadyFuture(std::vector<UtxoInfo>());
  }
  Future<std::vector<TransactionInfo>> getTransactionHistory(std::string) override {
    held.emplace_back();
    return held.back().future();
  }
  Future<std::optional<OutputSpender>> getOutputSpender(std::string, std::int64_t) override {
    return makeReadyFuture(std::optional<OutputSpender>());
  }
  void dispose() override {}

  std::vector<Completer<std::vector<TransactionInfo>>> held;
  int utxoLookups = 0;

 private:
  template <class T>
  static Future<T> refuse() {
    return makeFailedFuture<T>(std::make_exception_ptr(StateError("not asked in this test")));
  }
};

// A secure store one of whose entries is never read to the end, as a
// keychain whose unlock prompt nobody answers; the test may answer it later.
class UnansweredEntryStore final : public InMemorySecureStorage {
 public:
  Future<std::optional<crypto::SecretBytes>> getString(std::string key) override {
    if (key != unanswered) return InMemorySecureStorage::getString(std::move(key));
    waiting.emplace_back();
    return waiting.back().future();
  }

  std::string unanswered;
  std::vector<Completer<std::optional<crypto::SecretBytes>>> waiting;
};

class RootImportStopTest : public RootTest {};

TEST_F(RootImportStopTest, AStopEndsTheImportsFirstAndALateAnswerTouchesNothingFreed) {
  struct Case {
    const char* name;
    bool answerDuringTheStop;
  };
  const Case cases[] = {{"the lookup answers after the object is gone", false},
                        {"the lookup answers while the object stops", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto explorer = std::make_shared<HeldHistoryExplorer>();
    VadUzoredOptions options = rootOptions();
    options.blockchainDataSource = explorer;
    auto root = std::make_unique<VadUzoredActorSystem>();
    run(root->initialize(std::move(options)));
    std::vector<std::string> heard;
    auto listening = root->importNotifications().listen(
        [&heard](const WalletImportNotificationPtr& notification) { heard.push_back(notification->typeName()); });

    const bsv::ExtendedPrivateKey account =
        bsv::ExtendedPrivateKey::fromSeed(std::vector<std::uint8_t>(32, 0x5d), bsv::Network::testnet);
    const std::string xpriv = account.toString();
    const std::string wif = bsv::toWif(account.derivePath("m/7").privateKey(), bsv::Network::testnet, true);
    root->importWalletFromXpriv(std::string("stopped-") + (c.answerDuringTheStop ? "during" : "after"), "Stopped",
                                host::secretText(xpriv), "test", /*addressGapLimit=*/2);
    root->importWalletFromWif(std::string("queued-") + (c.answerDuringTheStop ? "during" : "after"), "Queued",
                              host::secretText(wif));
    loop->runUntil([&] { return !explorer->held.empty(); }, Duration::seconds(60));
    ASSERT_EQ(explorer->held.size(), 1u) << "the scan waits on its first lookup";
    const std::size_t heardBeforeTheStop = heard.size();

    Future<void> stopping = root->shutdown();
    if (c.answerDuringTheStop) explorer->held.front().complete(std::vector<TransactionInfo>());
    run(stopping);
    listening.cancel();
    root.reset();
    if (!c.answerDuringTheStop) explorer->held.front().complete(std::vector<TransactionInfo>());
    settle();

    EXPECT_EQ(explorer->held.size(), 1u) << "no address is asked for after the one in flight";
    EXPECT_EQ(heard.size(), heardBeforeTheStop) << "nothing is announced after the stop: "
                                                << (heard.empty() ? "" : heard.back());
    EXPECT_TRUE(capture.contains("Import for wallet stopped-")) << "the running import ends with the stop";
    EXPECT_TRUE(capture.contains("1 waiting import(s) dropped with the stop"));
    EXPECT_FALSE(capture.contains("Import cancelled")) << "a stop is not the person's cancel";
    capture.clear();
  }
}

// A resumed import whose key read waits on the keychain's prompt ends at
// the stop at once: the read is given up, the import is left owed as one
// stopped under a lookup is, and the read's late answer reaches nothing
// that was freed.
TEST_F(RootImportStopTest, AStopEndsAResumedImportWaitingOnAKeyReadAtOnceAndLeavesItOwed) {
  struct Case {
    const char* name;
    std::string (*entry)(std::string_view walletId);
  };
  const Case cases[] = {{"the recovery phrase", &KeyMaterialNames::mnemonicKey},
                        {"the phrase's passphrase", &KeyMaterialNames::passphraseKey},
                        {"the stored lock keys", &KeyMaterialNames::lockKeysKey}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    walletDbName = "owed-" + std::to_string(++row);
    const std::string walletId = "owed-wallet-" + std::to_string(row);
    auto store = std::make_shared<UnansweredEntryStore>();
    auto explorer = std::make_shared<HeldHistoryExplorer>();
    auto optionsOf = [&] {
      VadUzoredOptions options = rootOptions();
      options.secureStorage = store;
      options.blockchainDataSource = explorer;
      return options;
    };
    {
      auto maker = std::make_unique<VadUzoredActorSystem>();
      run(maker->initialize(optionsOf()));
      ASSERT_FALSE(createWallet(*maker, walletId, testing::kRootPayerPhrase).empty());
      run(maker->shutdown());
    }

    auto root = std::make_unique<VadUzoredActorSystem>();
    run(root->initialize(optionsOf()));
    std::vector<std::string> heard;
    auto listening = root->importNotifications().listen(
        [&heard](const WalletImportNotificationPtr& notification) { heard.push_back(notification->typeName()); });
    store->unanswered = c.entry(walletId);
    root->resumeWalletImport(walletId, "Owed", "test", /*addressGapLimit=*/1);
    loop->runUntil([&] { return !store->waiting.empty(); }, Duration::seconds(60));
    ASSERT_EQ(store->waiting.size(), 1u) << "the import waits on its read";
    const std::size_t heardBeforeTheStop = heard.size();

    const Duration before = loop->now();
    Future<void> stopping = root->shutdown();
    loop->runUntil([&] { return stopping.isCompleted(); }, VadUzoredActorSystem::kImportStopTimeout * 2);
    run(stopping);
    EXPECT_LT(loop->now() - before, Duration::seconds(1))
        << "the stop waits for no prompt, yet took " << (loop->now() - before).toString();
    EXPECT_TRUE(explorer->held.empty()) << "no address of the wallet was looked up";
    EXPECT_EQ(heard.size(), heardBeforeTheStop) << "nothing is announced after the stop: "
                                                << (heard.empty() ? "" : heard.back());
    EXPECT_TRUE(capture.contains("Import for wallet " + walletId + " stopped with its worker"));
    EXPECT_TRUE(capture.contains("what it did not bring in is still owed"));
    EXPECT_FALSE(capture.contains("Import cancelled")) << "a stop is not the person's cancel";
    EXPECT_FALSE(capture.contains("did not stop its import in time"));
    listening.cancel();
    root.reset();
    // The prompt answered at last, after the object is gone.
    store->waiting.front().complete(std::nullopt);
    settle();
    EXPECT_TRUE(explorer->held.empty());
  }
}

}  // namespace qm::wallet::root_import_stop_tests
