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

}  // namespace qm::wallet::root_import_stop_tests
