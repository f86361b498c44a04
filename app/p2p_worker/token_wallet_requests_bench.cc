// The cost of a token protocol's wallet request beside the raw hand-off it
// rides on, in one program. Each iteration sends 10,000 stamp checks from
// the token stamp protocol through the shared wallet-request core (the
// command built through the catalogue's reader, a fresh correlation id, the
// 30-second timer and the pending entry), each answered at once by a
// scripted router that hands the response back to the protocol. The
// baseline makes one Completer per request, completes it on the same loop
// and cancels a 30-second timer, with no command, id or answer.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/token_stamp_protocol.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "platform/async/event_loop.h"
#include "platform/async/timer.h"

namespace qm::app::p2p_worker {

constexpr int kRequestsPerIteration = 10'000;
// The virtual clock moves on a millisecond every 100 requests, as a real one
// would at least: message ids are made per millisecond, and a clock that
// never moves would crowd every id of the run into one. Both benchmarks
// move it alike.
constexpr int kRequestsPerMillisecond = 100;

struct TokenWalletRequestBench {
  static Future<ValueMap> send(TokenStampProtocol& protocol, ValueMap request) {
    return protocol.sendToWalletIsolate(std::move(request), "w", &TokenStampProtocol::walletCommandFor);
  }
};

namespace {

ValueMap stampCheck() {
  return Value::map({{"command", "validate_stamp_request"},
                     {"tokenIdHex", "ab01"},
                     {"prevTokenTxHex", "0100"},
                     {"prevWitnessTxHex", "0200"},
                     {"stampMetadata", "meta"},
                     {"stampCount", 0},
                     {"threshold", 3}})
      .asMap();
}

void BM_TokenWalletRequests(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  registerP2PIsolateMessageTypes();
  std::weak_ptr<TokenStampProtocol> target;
  // The router answers each command at once, as the user-interface side's
  // answer would come back through the coordinator.
  auto protocol = TokenStampProtocol::create(
      [&target](P2PMessagePtr command) {
        const auto* check = dynamic_cast<const WalletValidateStampRequestCommand*>(command.get());
        if (check == nullptr) return;
        auto answer = std::make_shared<const WalletValidateStampRequestResponse>(WalletValidateStampRequestResponseKeys{
            .correlationId = check->correlationId, .success = true, .walletId = check->walletId});
        if (auto p = target.lock()) p->handleWalletResponse(std::move(answer));
      },
      nullptr, nullptr);
  target = protocol;
  const ValueMap request = stampCheck();
  std::vector<Future<ValueMap>> pending;
  pending.reserve(kRequestsPerIteration);
  for (auto _ : state) {
    for (int i = 0; i < kRequestsPerIteration; ++i) {
      pending.push_back(TokenWalletRequestBench::send(*protocol, request));
      if ((i + 1) % kRequestsPerMillisecond == 0) loop->advance(Duration::milliseconds(1));
    }
    loop->runUntilIdle();
    for (Future<ValueMap>& f : pending) benchmark::DoNotOptimize(f.isCompleted());
    state.PauseTiming();
    if (protocol->waitingWalletRequests() != 0) state.SkipWithError("a wallet request was left waiting");
    pending.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
}
BENCHMARK(BM_TokenWalletRequests)->Unit(benchmark::kMillisecond);

// Where the time goes: the shared core alone, with one command made once
// and each answer completed by its correlation id straight away (no
// catalogue message made, read or answered).
void BM_WalletRequestCoreOnly(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  WalletRequests* core = nullptr;
  const ValueMap answer = Value::map({{"walletId", "w"}}).asMap();
  const P2PMessagePtr command = std::make_shared<const WalletGetReceiveAddressCommand>(WalletIdKeys{.walletId = "w"});
  std::string lastId;
  WalletRequests requests([](P2PMessagePtr) {}, secureRandomFill());
  core = &requests;
  std::vector<Future<ValueMap>> pending;
  pending.reserve(kRequestsPerIteration);
  for (auto _ : state) {
    for (int i = 0; i < kRequestsPerIteration; ++i) {
      pending.push_back(core->send("get_receive_address", [&command, &lastId](const std::string& id) {
        lastId = id;
        return command;
      }));
      core->complete(lastId, answer);
      if ((i + 1) % kRequestsPerMillisecond == 0) loop->advance(Duration::milliseconds(1));
    }
    loop->runUntilIdle();
    for (Future<ValueMap>& f : pending) benchmark::DoNotOptimize(f.isCompleted());
    state.PauseTiming();
    pending.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
}
BENCHMARK(BM_WalletRequestCoreOnly)->Unit(benchmark::kMillisecond);

void BM_CompleterHandOffRaw(benchmark::State& state) {
  auto loop = EventLoop::createVirtual();
  const ValueMap answer = Value::map({{"walletId", "w"}}).asMap();
  std::vector<Future<ValueMap>> pending;
  pending.reserve(kRequestsPerIteration);
  for (auto _ : state) {
    for (int i = 0; i < kRequestsPerIteration; ++i) {
      Completer<ValueMap> completer;
      Timer timer = Timer::oneShot(Duration::seconds(30), [completer]() mutable {
        if (!completer.isCompleted()) completer.completeError(std::make_exception_ptr(StateError("timeout")));
      });
      pending.push_back(completer.future());
      completer.complete(answer);
      timer.cancel();
      if ((i + 1) % kRequestsPerMillisecond == 0) loop->advance(Duration::milliseconds(1));
    }
    loop->runUntilIdle();
    for (Future<ValueMap>& f : pending) benchmark::DoNotOptimize(f.isCompleted());
    state.PauseTiming();
    pending.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
}
BENCHMARK(BM_CompleterHandOffRaw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app::p2p_worker
