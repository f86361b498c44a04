#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/net/http_client.h"
#include "platform/net/resolver.h"
#include "testing/http_server.h"
#include "testing/test_certificates.h"

namespace qm::net {
namespace {

constexpr int kRequests = 1000;

// 1,000 HTTPS requests one after the other to one loopback server that keeps
// connections open, each answered with a small body. `keep` false: every
// request connects and shakes hands anew; true: the requests share one
// connection.
void sequentialHttps(benchmark::State& state, bool keep) {
  EventLoop loop;
  auto server = testing::HttpServer::start(testing::testServerTls());
  server->keepConnectionsOpen();
  server->route("GET", "/item", [](testing::HttpServerRequest) {
    testing::HttpServerResponse r;
    r.body = std::string(200, 'x');
    return makeReadyFuture(std::move(r));
  });
  HttpClientOptions options;
  options.resolver = std::make_shared<FixedResolver>(std::map<std::string, std::string>{{"localhost", "127.0.0.1"}});
  options.tls = testing::testClientTls();
  options.keepConnections = keep;
  const std::string url = server->baseUrl() + "/item";
  for (auto _ : state) {
    auto client = std::make_shared<HttpClient>(options);
    for (int i = 0; i < kRequests; ++i) {
      auto answer = loop.runUntilComplete(client->get(url));
      benchmark::DoNotOptimize(answer.body.data());
    }
    client->close();
  }
  state.counters["requests"] = kRequests;
  state.counters["connections"] =
      benchmark::Counter(static_cast<double>(server->acceptedConnections()), benchmark::Counter::kAvgIterations);
}

// What every request cost before connections were kept: a new TCP
// connection and a full TLS handshake.
void BM_SequentialHttps_NewConnectionEach(benchmark::State& state) { sequentialHttps(state, false); }
BENCHMARK(BM_SequentialHttps_NewConnectionEach)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SequentialHttps_ConnectionKept(benchmark::State& state) { sequentialHttps(state, true); }
BENCHMARK(BM_SequentialHttps_ConnectionKept)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qm::net
