// Round trips between the user-interface loop and the wallet worker, from
// the facade's walletRequest to the answer picked from its event stream,
// beside their floors:
//
//   raw post        a task posted to a second event-loop thread that posts
//                   back (LoopHandle::post there and back)
//   raw ports       a "GetWalletBalance" map sent through the ports to a
//                   worker that sends the same map back
//   no database     "SendTransaction" through the facade, the bridge actor,
//                   the ports, the worker's entry and coordinator actor, and
//                   back as its "WalletError": the worker answers it itself,
//                   without the library or the wallet database
//   balance         "GetWalletBalance" of a wallet of 1,000 coins, answered
//                   by the worker from the wallet database of the real
//                   wallet library (regression-test network, loopback
//                   transaction processor, no node peers)
//
// Every loop runs on the real clock: the worker is a real thread. Log
// records are formatted as the program formats them but written nowhere, so
// the terminal is no part of the figures.

#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/models/node_config.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/wallet_worker_launcher.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_coordinator.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/secret.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"
#include "platform/worker/ports.h"
#include "platform/worker/worker.h"
#include "testing/fake_arc_server.h"
#include "testing/regtest_chain.h"
#include "testing/regtest_worker_headers.h"

namespace qm::app {
namespace {

constexpr int kRoundTripBenchCoins = 1000;
constexpr std::int64_t kRoundTripBenchCoinSats = 10'000;
constexpr const char* kRoundTripBenchPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Formats each record on the calling thread and writes it nowhere.
LogSink roundTripSilentSink(std::function<std::string(const LogRecord&)> format) {
  LogSink sink;
  sink.format = std::move(format);
  sink.write = [](const std::string&) {};
  sink.minimumLevel = Level::INFO;
  return sink;
}

// A second event loop on a thread of its own, running until destroyed.
class RoundTripLoopThread {
 public:
  RoundTripLoopThread() {
    std::promise<LoopHandle> ready;
    std::future<LoopHandle> handle = ready.get_future();
    thread_ = std::thread([&ready] {
      std::unique_ptr<EventLoop> loop = std::make_unique<EventLoop>(EventLoop::Options{});
      ready.set_value(loop->handle());
      loop->run();
    });
    handle_ = handle.get();
  }
  ~RoundTripLoopThread() {
    handle_.stop();
    thread_.join();
  }
  const LoopHandle& handle() const { return handle_; }

 private:
  std::thread thread_;
  LoopHandle handle_;
};

void BM_RawPostRoundTrip(benchmark::State& state) {
  std::unique_ptr<EventLoop> ui = std::make_unique<EventLoop>(EventLoop::Options{});
  RoundTripLoopThread other;
  const LoopHandle back = ui->handle();
  for (auto _ : state) {
    Completer<void> done;
    other.handle().post([back, done]() mutable { back.post([done]() mutable { done.complete(); }); });
    ui->runUntilComplete(done.future());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPostRoundTrip)->Unit(benchmark::kMicrosecond);

// A worker that sends back every value it receives, after its port.
void roundTripEchoEntry(SendPort back) {
  auto port = std::make_shared<ReceivePort>();
  back.send(PortMessage(port->sendPort()));
  port->listen([port, back](PortMessage message) { back.send(std::move(message)); });
}

void BM_RawPortMapRoundTrip(benchmark::State& state) {
  std::unique_ptr<EventLoop> ui = std::make_unique<EventLoop>(EventLoop::Options{});
  ReceivePort fromWorker;
  ReceivePort exits;
  WorkerOptions options;
  options.name = "echo";
  options.onExit = exits.sendPort();
  Worker echo = Worker::spawn(roundTripEchoEntry, fromWorker.sendPort(), options);
  const SendPort toWorker = ui->runUntilComplete(fromWorker.next()).sendPort();
  const Value map(worker::GetWalletBalanceQuery(worker::GetWalletBalanceKeys{.walletId = "bench"}).toJson());
  for (auto _ : state) {
    toWorker.send(PortMessage(map));
    PortMessage answer = ui->runUntilComplete(fromWorker.next());
    benchmark::DoNotOptimize(answer);
  }
  echo.kill();
  ui->runUntilComplete(exits.next());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPortMapRoundTrip)->Unit(benchmark::kMicrosecond);

// The facade over the real wallet worker on the regression-test network.
class FacadeRoundTripRig {
 public:
  explicit FacadeRoundTripRig(bool fundWallet) {
    worker::WalletIsolateOptions entry;
    entry.logWrite = [](const std::string&) {};
    BitcoinWalletService::Options options;
    options.keychain = &keychain_;
    options.documentsDirectory = documents_.path();
    options.launcher = walletWorkerLauncher(worker::WalletIsolateCoordinator::workerEntry(entry));
    options.residentMemory = [] { return std::int64_t{0}; };
    facade_ = BitcoinWalletService::create(std::move(options));
    heard_ = facade_->eventStream().listen([this](const worker::WalletMessagePtr& m) {
      auto status = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(m);
      if (status && status->status == "ready" && !ready_.isCompleted()) ready_.complete();
    });

    NodeConfig node;
    node.enableP2P = false;
    node.regtestNodes = {};
    node.networkSettings = {NetworkSettings{.network = "regtest", .arcBaseUrl = arc_.baseUrl()}};
    run(facade_->initialize(nullptr, "regtest", node));
    run(ready_.future());

    auto created = request<worker::WalletCreatedEvent>(
        std::make_shared<const worker::CreateWalletCommand>(worker::CreateWalletKeys{
            .walletId = "bench",
            .walletName = "Bench",
            .mnemonic = crypto::SecretBytes(crypto::textBytes(kRoundTripBenchPhrase))}),
        [](const worker::WalletCreatedEvent& e) { return e.walletId == "bench"; });
    if (!created->success) throw std::runtime_error("no wallet: " + created->error.value_or(""));
    if (fundWallet) fund(created->rootAddress);
  }

  ~FacadeRoundTripRig() {
    try {
      run(facade_->shutdown());
    } catch (...) {
    }
  }

  // "GetWalletBalance" of the wallet: its "totalBalance".
  std::string balance() {
    auto query = std::make_shared<const worker::GetWalletBalanceQuery>(worker::GetWalletBalanceKeys{.walletId = "bench"});
    const std::string id = query->messageId();
    auto answer = request<worker::QueryResponseEvent>(query, [id](const worker::QueryResponseEvent& e) { return e.queryId == id; });
    if (!answer->success || !answer->data) throw std::runtime_error("no balance: " + answer->error.value_or(""));
    const Value* total = answer->data->find("totalBalance");
    return total != nullptr && total->isText() ? total->asText() : std::string();
  }

  // "SendTransaction": answered by the worker's own "WalletError".
  void unansweredByTheLibrary() {
    auto answer = request<worker::WalletErrorEvent>(std::make_shared<const worker::SendTransactionCommand>(worker::SendTransactionCommandKeys{.walletId = "bench"}),
                                                    [](const worker::WalletErrorEvent&) { return true; });
    benchmark::DoNotOptimize(answer);
  }

 private:
  template <class T>
  T run(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }
  void run(const Future<void>& f) { loop_->runUntilComplete(f); }

  template <class T>
  std::shared_ptr<const T> request(worker::WalletMessagePtr message, std::function<bool(const T&)> match) {
    Future<std::shared_ptr<const T>> answer = facade_->request<T>(std::move(message), std::move(match), Duration::seconds(120));
    return run(answer);
  }

  // One mined transaction pays the wallet's root address 1,000 coins; the
  // headers and the proven package go in through the worker, and the balance
  // is read until the wallet shows them.
  void fund(const std::string& address) {
    chain_.mineBlocks(4);
    std::vector<bsv::TxOutput> coins;
    for (int i = 0; i < kRoundTripBenchCoins; ++i) {
      coins.push_back(bsv::TxOutput{kRoundTripBenchCoinSats, bsv::Address::fromString(address).lockingScript()});
    }
    const bsv::Transaction funding =
        chain_.spend({chain_.coinbaseCoin(1)}, qm::testing::RegtestChain::key(1), std::move(coins));
    chain_.mine();

    std::vector<worker::BlockHeaderData> headers = qm::testing::regtestWorkerHeaders(chain_, 0);
    auto stored = request<worker::BlockHeadersStoredEvent>(
        std::make_shared<const worker::StoreBlockHeadersCommand>(
            worker::StoreBlockHeadersKeys{.headers = std::move(headers), .source = "app"}),
        [](const worker::BlockHeadersStoredEvent&) { return true; });
    if (!stored->success) throw std::runtime_error("headers not stored: " + stored->error.value_or(""));

    const Bytes beef = chain_.beef(funding).serialize();
    auto validated = request<worker::BEEFValidationResultEvent>(
        std::make_shared<const worker::ValidateBEEFCommand>(
            worker::ValidateBEEFCommandKeys{.walletId = "bench", .beefBytesBase64 = base64Encode(beef)}),
        [](const worker::BEEFValidationResultEvent& e) { return e.walletId == std::optional<std::string>("bench"); });
    if (!validated->valid) throw std::runtime_error("funding not taken: " + validated->error.value_or(""));

    const std::string expected = std::to_string(kRoundTripBenchCoins * kRoundTripBenchCoinSats);
    for (int i = 0; i < 200 && balance() != expected; ++i) run(delay(Duration::milliseconds(50)));
    if (balance() != expected) throw std::runtime_error("the wallet shows " + balance() + ", not " + expected);
  }

  std::unique_ptr<EventLoop> loop_ = std::make_unique<EventLoop>(EventLoop::Options{});
  ScopedLogSink quiet_{roundTripSilentSink(logformat::ui)};
  db::testing::TempDir documents_;
  host::InMemorySecureStorage keychain_;
  qm::testing::FakeArcServer arc_;
  qm::testing::RegtestChain chain_;
  std::shared_ptr<BitcoinWalletService> facade_;
  Completer<void> ready_;
  StreamSubscription<worker::WalletMessagePtr> heard_;
};

void BM_FacadeRequestAnsweredWithoutTheDatabase(benchmark::State& state) {
  FacadeRoundTripRig rig(false);
  for (auto _ : state) rig.unansweredByTheLibrary();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeRequestAnsweredWithoutTheDatabase)->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_FacadeWalletBalanceOf1000Coins(benchmark::State& state) {
  FacadeRoundTripRig rig(true);
  for (auto _ : state) benchmark::DoNotOptimize(rig.balance());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeWalletBalanceOf1000Coins)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
}  // namespace qm::app
