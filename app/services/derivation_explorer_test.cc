/*
 * Scans candidate paths through a loopback block explorer and checks the keys, addresses, counts
 * and errors that come back. A rig holds a virtual-clock loop, the fake explorer, a real data
 * source pointed at it and a fixed master key. The tests set a history, a failure or a held answer
 * on the fake before they scan, and derive the expected keys and addresses from the same master
 * key.
 */
#include "app/services/derivation_explorer.h"

#include <gtest/gtest.h>

#include "app/services/import_key_derivation.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/keys.h"
#include "platform/host/secure_storage.h"
#include "platform/net/http_client.h"
#include "testing/fake_block_explorer.h"
#include "testing/regtest_chain.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/model/bip32.h"

namespace qm::app::testing {
namespace {

using qm::testing::ExplorerAnswer;
using qm::testing::ExplorerHistoryEntry;
using qm::testing::ExplorerRoute;

// A master key of a fixed seed explored through the loopback explorer.
class DerivationExplorerRig {
 public:
  DerivationExplorerRig() {
    wallet::WhatsOnChainBaseUrls urls{fake.baseUrl(), fake.baseUrl()};
    source = std::make_shared<wallet::WhatsOnChainDataSource>("test", std::make_shared<net::HttpClient>(), urls);
  }

  // The address m/<chain>/<index> below the key at `path`.
  std::string addressAt(const std::string& path, int chain, int index) const {
    // Derives from the public key alone, which BIP32 allows for unhardened steps only. Hardened
    // steps belong in the path, which starts from the private master key.
    const auto root = DerivationExplorer::rootFor(master, path);
    const auto key = wallet::Bip32::derivePublicPath(root.publicKey(),
                                                      "m/" + std::to_string(chain) + "/" + std::to_string(index));
    return bsv::Address::fromPublicKey(key.publicKey(), bsv::Network::testnet).toString();
  }

  // The explored key is the master key whatever the argument; walletKeyPath only chooses the key
  // text that decides isCurrent. With "m/44'/236'/0'" a scan of that path is current and a scan of
  // "m" is not.
  ExplorableKey explorable(const std::string& walletKeyPath = "m") const {
    return ExplorableKey{master, true, ImportKeyDerivation::xprivText(DerivationExplorer::rootFor(master, walletKeyPath)),
                         std::nullopt, std::nullopt};
  }

  // The default gap of 2 differs from the 20 of a failed scan, so a result shows which of the two
  // limits it carries.
  DerivationPathScan scan(DerivationPathCandidate candidate, ExplorableKey key, std::int64_t gap = 2) {
    auto future = DerivationExplorer::scan(std::move(candidate), source, gap, std::move(key), "test", nullptr, nullptr);
    return loop->runUntilComplete(future);
  }

  // Members are built in this order and destroyed in reverse: the chain has to exist before the
  // fake is built from it, and the loop outlives the rest.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  qm::testing::RegtestChain chain;
  qm::testing::FakeBlockExplorer fake{chain};
  std::shared_ptr<wallet::WhatsOnChainDataSource> source;
  bsv::ExtendedPrivateKey master =
      wallet::Bip32::masterFromSeed("000102030405060708090a0b0c0d0e0f", bsv::Network::testnet);
};

const std::string kExplorerTxA(64, 'a');
const std::string kExplorerTxB(64, 'b');

// The current, history and error parts appear only when set, so comparing the whole text also
// proves that the absent ones are unset.
std::string explorerScanText(const DerivationPathScan& s) {
  return "receive " + std::to_string(s.usedReceive) + " change " + std::to_string(s.usedChange) + " delegated " +
         std::to_string(s.usedDelegated) + " txs " + std::to_string(s.transactions) + " gap " +
         std::to_string(s.gapLimit) + (s.isCurrent ? " current" : "") + (s.hasHistory() ? " history" : "") +
         (s.error ? " error " + wallet::enumText(s.error->code()) + ": " + s.error->toString() : "");
}

TEST(DerivationExplorer, ScanTable) {
  struct Case {
    const char* name;
    DerivationPathCandidate candidate;
    // The wallet's own key, as a path below the master key.
    const char* walletKeyPath;
    // Addresses given history: (path, chain, index, txid).
    std::vector<std::tuple<std::string, int, int, std::string>> history;
    std::string outcome;
  };
  // In the last case chain 2 has its history at index 1 only: with a gap of 2, the one unused
  // address before it does not end the search. Transaction A is at two addresses and counts for
  // each, so two ids give txs 3.
  const Case cases[] = {
      {"the master key that is the wallet's own", {KnownPath::master, "m"}, "m", {}, "receive 0 change 0 delegated 0 txs 0 gap 2 current"},
      {"another path than the wallet's", {KnownPath::bip44Bsv, "m/44'/236'/0'"}, "m", {},
       "receive 0 change 0 delegated 0 txs 0 gap 2"},
      {"the wallet's own account path", {KnownPath::bip44Bsv, "m/44'/236'/0'"}, "m/44'/236'/0'", {},
       "receive 0 change 0 delegated 0 txs 0 gap 2 current"},
      {"only change addresses used", {std::nullopt, "m/5"}, "m", {{"m/5", 1, 0, kExplorerTxA}},
       "receive 0 change 1 delegated 0 txs 1 gap 2 history"},
      {"each chain counted apart", {KnownPath::bip44Bch, "m/44'/145'/0'"}, "m",
       {{"m/44'/145'/0'", 0, 0, kExplorerTxA}, {"m/44'/145'/0'", 0, 1, kExplorerTxB}, {"m/44'/145'/0'", 2, 1, kExplorerTxA}},
       "receive 2 change 0 delegated 1 txs 3 gap 2 history"},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so that no case sees a history set by another.
    DerivationExplorerRig r;
    for (const auto& [path, chainNo, index, txid] : c.history) {
      r.fake.setHistory(r.addressAt(path, chainNo, index), {ExplorerHistoryEntry{txid, 100}});
    }
    const auto scan = r.scan(c.candidate, r.explorable(c.walletKeyPath));
    EXPECT_EQ(explorerScanText(scan), c.outcome) << c.name;
    EXPECT_EQ(scan.candidate, c.candidate) << c.name;
    EXPECT_EQ(host::secretTextView(scan.accountXpriv),
              DerivationExplorer::rootFor(r.master, c.candidate.path).toString())
        << c.name;
    EXPECT_EQ(scan.firstAddress, r.addressAt(c.candidate.path, 0, 0)) << c.name;
  }
}

TEST(DerivationExplorer, FailuresBecomeTheScansError) {
  {
    DerivationExplorerRig r;
    // The caller's limit of 2 gives way to 20, and no request reaches the fake because the key is
    // derived before any lookup.
    const auto scan = r.scan({std::nullopt, "m/x"}, r.explorable());
    EXPECT_EQ(explorerScanText(scan),
              "receive 0 change 0 delegated 0 txs 0 gap 20 error ErrorCode.derivationPathInvalid: Cannot derive m/x: "
              "DerivationPathError: not a derivation path");
    EXPECT_TRUE(scan.accountXpriv.empty());
    EXPECT_TRUE(scan.firstAddress.empty());
    EXPECT_TRUE(r.fake.requests().empty());
  }
  {
    DerivationExplorerRig r;
    r.fake.script(ExplorerRoute::history, {ExplorerAnswer::of(500, "down")});
    // The key is derived before the discovery fails, so the scan keeps its key, first address and
    // current mark beside the error, while the counts and gap limit are those of a failure.
    const auto scan = r.scan({KnownPath::master, "m"}, r.explorable());
    ASSERT_TRUE(scan.error);
    EXPECT_EQ(scan.error->code(), ErrorCode::chainServiceAnsweredError);
    ASSERT_TRUE(scan.error->detail());
    EXPECT_EQ(scan.error->detail()->rfind("Scan failed: ", 0), 0u) << *scan.error->detail();
    EXPECT_EQ(explorerScanText(scan).rfind("receive 0 change 0 delegated 0 txs 0 gap 20 current error "
                                           "ErrorCode.chainServiceAnsweredError: Scan failed: ",
                                           0),
              0u)
        << explorerScanText(scan);
    EXPECT_EQ(host::secretTextView(scan.accountXpriv), r.master.toString());
    EXPECT_EQ(scan.firstAddress, r.addressAt("m", 0, 0));
    EXPECT_EQ(scan.error->detail()->find(r.master.toString()), std::string::npos);
  }
  {
    // The explorer takes every lookup and answers none in time: the scan's
    // error says so, not that the explorer could not be reached (its text
    // alone could not tell the two). The clock is moved by hand, as a held
    // answer keeps the loop waiting for it.
    DerivationExplorerRig r;
    r.fake.hold(ExplorerRoute::history);
    // Started directly, not through the rig's scan(), which would run the loop to the end while
    // the answer is still held.
    auto scanning = DerivationExplorer::scan({KnownPath::master, "m"}, r.source, 2, r.explorable(), "test", nullptr,
                                             nullptr);
    // At most 200 virtual seconds, one at a time, ending as soon as the scan completes. A scan
    // that never ends fails the assertion below instead of hanging the test.
    for (int second = 0; second < 200 && !scanning.isCompleted(); ++second) r.loop->advance(Duration::seconds(1));
    r.fake.release(ExplorerRoute::history);
    ASSERT_TRUE(scanning.isCompleted());
    const DerivationPathScan scan = scanning.get();
    ASSERT_TRUE(scan.error);
    EXPECT_EQ(scan.error->code(), ErrorCode::chainServiceSlow) << scan.error->toString();
  }
}

TEST(DerivationExplorer, PathsAreTakenBelowTheExploredKey) {
  DerivationExplorerRig r;
  const auto account = DerivationExplorer::rootFor(r.master, "m/44'/236'/0'");
  // An account-level key, three steps below the master and here also the wallet's own. Seen from
  // the master, "m/0" below it is m/44'/236'/0'/0.
  ExplorableKey key{account, false, ImportKeyDerivation::xprivText(account), std::nullopt, std::nullopt};
  EXPECT_EQ(key.depth(), 3);
  EXPECT_EQ(DerivationExplorer::rootFor(account, " m "), account);
  EXPECT_EQ(DerivationExplorer::rootFor(account, ""), account);
  EXPECT_EQ(DerivationExplorer::rootFor(account, "m/0"), account.deriveChild(0));
  // Scanning "m" has to give the account key, not the master above it: a scan that began at the
  // master would be neither current nor at this first address.
  const auto scan = r.scan({KnownPath::master, "m"}, key);
  EXPECT_TRUE(scan.isCurrent);
  EXPECT_EQ(scan.firstAddress, r.addressAt("m/44'/236'/0'", 0, 0));
}

TEST(DerivationExplorer, KnownCandidatesInOrder) {
  // Vector equality checks position, tag and path together, so a changed order fails here too.
  const std::vector<DerivationPathCandidate> expected = {{KnownPath::master, "m"},
                                                         {KnownPath::bip44Bsv, "m/44'/236'/0'"},
                                                         {KnownPath::bip44Btc, "m/44'/0'/0'"},
                                                         {KnownPath::bip44Bch, "m/44'/145'/0'"},
                                                         {KnownPath::bip44BsvAccount1, "m/44'/236'/1'"}};
  EXPECT_EQ(DerivationPathCandidate::knownCandidates(), expected);
}

}  // namespace
}  // namespace qm::app::testing
