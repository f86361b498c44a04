// Two figures, each beside its bare primitive in the same run:
//  - the recovery phrase form's submit up to the confirmation (the word
//    check, the derivation of the account key and its first address)
//    beside the bare BIP-39 seed, BIP-32 master key and m/0/0 address
//    (aim: within 1.1 times);
//  - the explorer's scan of one path with 40 address lookups over a data
//    source answering from a map beside AddressDiscoveryService's bare
//    discovery over the same source and key (aim: within 1.2 times).

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "app/services/derivation_explorer.h"
#include "app/ui/wallet/model/explore_derivation_paths_model.h"
#include "app/ui/wallet/model/import_forms.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/errors.h"
#include "wallet/chain/address_discovery_service.h"
#include "wallet/chain/blockchain_data_source.h"

namespace qm::ui {
namespace {

l10n::Formats benchEnglish() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

const char* const kBenchPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

void BM_PhraseSubmitToConfirmation(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  Lifetime life;
  ImportFormDeps deps;
  deps.networkName = "main";
  deps.confirm = [](ImportConfirmation dialog) {
    benchmark::DoNotOptimize(dialog.address);
    return makeReadyFuture(false);
  };
  deps.formats = benchEnglish;
  for (auto _ : state) {
    ImportMnemonicModel model(deps, life.ref());
    model.setName("Bench");
    model.setPhrase(kBenchPhrase);
    loop->runUntilComplete(model.submit());
  }
}
BENCHMARK(BM_PhraseSubmitToConfirmation)->Unit(benchmark::kMillisecond);

void BM_BareSeedMasterAndFirstAddress(benchmark::State& state) {
  for (auto _ : state) {
    const auto seed = bsv::bip39::mnemonicToSeed(kBenchPhrase, "");
    const auto master = bsv::ExtendedPrivateKey::fromSeed(seed.view(), bsv::Network::mainnet);
    const auto child = master.derivePath("m/0/0");
    std::string address = bsv::Address::fromPublicKey(child.publicKey().publicKey(), bsv::Network::mainnet).toString();
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(BM_BareSeedMasterAndFirstAddress)->Unit(benchmark::kMillisecond);

// Histories from a map, answered at once.
class MapSource final : public wallet::BlockchainDataSource {
 public:
  Future<std::string> getRawTransaction(std::string) override { return refuse<std::string>(); }
  Future<wallet::MerkleProofData> getMerkleProof(std::string) override { return refuse<wallet::MerkleProofData>(); }
  Future<std::vector<wallet::UtxoInfo>> getUtxos(std::string) override {
    return makeReadyFuture(std::vector<wallet::UtxoInfo>());
  }
  Future<std::vector<wallet::TransactionInfo>> getTransactionHistory(std::string address) override {
    ++lookups;
    const auto found = histories.find(address);
    return makeReadyFuture(found == histories.end() ? std::vector<wallet::TransactionInfo>() : found->second);
  }
  Future<std::optional<wallet::OutputSpender>> getOutputSpender(std::string, std::int64_t) override {
    return makeReadyFuture(std::optional<wallet::OutputSpender>());
  }
  void dispose() override {}

  std::map<std::string, std::vector<wallet::TransactionInfo>> histories;
  std::int64_t lookups = 0;

 private:
  template <class T>
  static Future<T> refuse() {
    return makeFailedFuture<T>(std::make_exception_ptr(StateError("not served")));
  }
};

// The master key of the phrase on the test network, its path m/44'/236'/0'
// with the receive addresses 0 to 9 used: with the gap limit 10 a scan
// looks up 20 receive, 10 change and 10 delegated addresses.
struct ScanFixture {
  ScanFixture()
      : master(bsv::ExtendedPrivateKey::fromSeed(bsv::bip39::mnemonicToSeed(kBenchPhrase, "").view(),
                                                 bsv::Network::testnet)),
        account(master.derivePath("m/44'/236'/0'")) {
    for (int i = 0; i < 10; ++i) {
      const auto key = account.derivePath("m/0/" + std::to_string(i));
      source->histories[bsv::Address::fromPublicKey(key.publicKey().publicKey(), bsv::Network::testnet).toString()] =
          {wallet::TransactionInfo{std::string(64, 'a'), 100}};
    }
    loop->runUntilComplete(keychain.setString("wallet_xpriv_bench", host::secretText(master.toString())));
  }
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<MapSource> source = std::make_shared<MapSource>();
  host::InMemorySecureStorage keychain;
  bsv::ExtendedPrivateKey master;
  bsv::ExtendedPrivateKey account;
};

void BM_ExplorerScanOfOnePath(benchmark::State& state) {
  ScanFixture f;
  Lifetime life;
  ExploreDerivationPathsModel::Deps deps;
  deps.networkName = "test";
  deps.keychain = &f.keychain;
  auto source = f.source;
  deps.dataSource = [source](const std::string&) { return source; };
  deps.formats = benchEnglish;
  ExploreDerivationPathsModel model("bench", "Bench", deps, life.ref());
  f.loop->runUntilComplete(model.loadKey());
  for (const std::string& path : std::vector<std::string>(model.selected().begin(), model.selected().end())) {
    if (path != "m/44'/236'/0'") model.toggle(path);
  }
  model.setGapPosition(1);
  for (auto _ : state) {
    f.loop->runUntilComplete(model.scan());
  }
  state.counters["lookups/scan"] = static_cast<double>(f.source->lookups) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ExplorerScanOfOnePath)->Unit(benchmark::kMicrosecond);

void BM_BareDiscoveryOfOnePath(benchmark::State& state) {
  ScanFixture f;
  for (auto _ : state) {
    wallet::AddressDiscoveryService discovery(f.source);
    auto found = f.loop->runUntilComplete(
        discovery.discoverAddresses(10, f.account.publicKey(), "test", nullptr, nullptr));
    benchmark::DoNotOptimize(found);
  }
  state.counters["lookups/scan"] = static_cast<double>(f.source->lookups) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareDiscoveryOfOnePath)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm::ui
