// The cost of a direct payment between two workers beside the raw frame
// traffic it rides on, in one program. Each iteration makes 1,000 payments
// end to end between two hosts on the in-memory network, each wallet
// request answered at once by a fake wallet side (the commands and answers
// crossing as maps through the catalogue, as between the loops): request,
// invoice, package, status, with both sessions, the wallet requests, the
// events and the log lines. The baseline writes and reads the same four
// peer frames with MessageFrame on two fresh streams per payment between the
// same two hosts, with no session, protocol or wallet request. Log lines
// are formatted in the worker's form and dropped.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/p2p_worker/payment_test_support.h"

namespace qm::app::p2p_worker {
namespace {

constexpr int kPaymentsPerIteration = 1'000;
// The virtual clock moves on a millisecond after each payment, as a real one
// would at least: message ids are made per millisecond, and a clock that
// never moves would crowd them all into one.
constexpr Duration kBetweenPayments = Duration::milliseconds(1);

void BM_PaymentsEndToEnd(benchmark::State& state) {
  testing::PaymentWorld world;
  // Every log line is made as the worker makes it, then dropped instead of
  // kept for a test to read.
  ScopedLogSink quiet(LogSink{.format = logformat::p2pWorker, .write = [](const std::string&) {}, .minimumLevel = Level::INFO});
  for (auto _ : state) {
    for (int i = 0; i < kPaymentsPerIteration; ++i) {
      const std::string id = world.loop->runUntilComplete(world.pay(1000, "Lunch"));
      benchmark::DoNotOptimize(id);
      world.loop->advance(kBetweenPayments);
    }
    state.PauseTiming();
    world.payer.wallet.sent.clear();
    world.payee.wallet.sent.clear();
    world.logs.clear();
    world.console.clear();
    if (world.payer.protocol->sessionCount() != 0 || world.payee.protocol->sessionCount() != 0) {
      state.SkipWithError("a payment did not end");
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPaymentsPerIteration);
}
BENCHMARK(BM_PaymentsEndToEnd)->Unit(benchmark::kMillisecond);

// The payee's side of the raw traffic: one frame read, one answered.
Future<void> answerRawFrame(std::shared_ptr<p2p::Stream> stream, ValueMap answer) {
  const ProtocolMessage message = co_await MessageFrame::read(stream);
  benchmark::DoNotOptimize(message);
  co_await MessageFrame::write(stream, kPaymentProtocol.id, std::move(answer));
  stream->closeWrite();
}

Future<void> rawPayment(std::shared_ptr<p2p::Host> host, p2p::PeerId payee, ValueMap request, ValueMap payment) {
  std::vector<std::string> protocols{std::string(kPaymentProtocol.protocolString)};
  for (ValueMap* frame : {&request, &payment}) {
    std::shared_ptr<p2p::Stream> stream = co_await host->newStream(payee, protocols, Duration::seconds(30));
    co_await MessageFrame::write(stream, kPaymentProtocol.id, *frame);
    const ProtocolMessage reply = co_await MessageFrame::read(stream);
    benchmark::DoNotOptimize(reply);
    stream->close();
  }
}

void BM_PaymentFramesRaw(benchmark::State& state) {
  testing::PaymentWorld world;
  const std::string sessionId = "pay_" + std::string(32, 'a');
  const ValueMap request = Value::map({{"type", "payment_request"},
                                       {"sessionId", sessionId},
                                       {"requestId", "req-client-1"},
                                       {"amount", "1000"},
                                       {"description", "Lunch"},
                                       {"caps", Value::list({"split"})}})
                               .asMap();
  const ValueMap invoice = Value::map({{"type", "invoice_response"},
                                       {"requestId", "req-client-1"},
                                       {"invoiceId", "inv-1"},
                                       {"addresses", Value::list({"addr-1"})},
                                       {"amount", "1000"},
                                       {"expiresAt", "2026-03-04T05:07:07.123Z"},
                                       {"network", "main"},
                                       {"sessionId", sessionId}})
                               .asMap();
  const ValueMap payment = Value::map({{"type", "beef_payment"},
                                       {"sessionId", sessionId},
                                       {"requestId", "req-client-1"},
                                       {"invoiceId", "inv-1"},
                                       {"beef", "BEEF-inv-1"},
                                       {"txid", "tx-1"}})
                               .asMap();
  const ValueMap status = Value::map({{"type", "payment_status"},
                                      {"success", true},
                                      {"txid", "tx-1"},
                                      {"broadcasted", true},
                                      {"arcStatus", "broadcasting"},
                                      {"networkStatus", "SEEN_ON_NETWORK"},
                                      {"sessionId", sessionId}})
                              .asMap();
  // The payee answers the first frame of each stream by its type.
  world.payee.host->setHandler(std::string(kPaymentProtocol.protocolString),
                               [invoice, status, turn = std::make_shared<int>(0)](std::shared_ptr<p2p::Stream> stream) {
                                 unawaited(answerRawFrame(std::move(stream), (*turn)++ % 2 == 0 ? invoice : status));
                               });
  for (auto _ : state) {
    for (int i = 0; i < kPaymentsPerIteration; ++i) {
      world.loop->runUntilComplete(rawPayment(world.payer.host, world.payee.peerId(), request, payment));
      world.loop->advance(kBetweenPayments);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPaymentsPerIteration);
}
BENCHMARK(BM_PaymentFramesRaw)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::app::p2p_worker
