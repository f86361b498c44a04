// tools/call of a read tool through the whole endpoint (server, checks,
// protocol, the last-seen time noted for its write, the JSON answer), beside
// the raw round trip of the HTTP server answering the same bytes, both on a
// real loop over loopback with the program's HTTP client on one kept-alive
// connection. A third figure times the last-seen note alone, for its share. A
// fourth runs the endpoint over the program's own preferences file (atomic
// rewrite with fsync, in a temporary folder), as the real program keeps them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/agent/agent_access_service.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/net/http_client.h"
#include "platform/net/http_server.h"
#include "platform/net/tcp.h"
#include "testing/reserved_port.h"

namespace qm::app::agent {
namespace agent_endpoint_bench {

constexpr int kRequests = 500;
const std::string kCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_balance","arguments":{}}})";
const std::string kAnswer =
    R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Balance: 125000 sats"}],"structuredContent":{"balance_sats":125000,"currency":"BSV"},"isError":false}})";

class Balance final : public AgentToolCalls {
 public:
  Future<AgentToolResult> call(AgentClient, std::string, Value) override {
    return makeReadyFuture(
        AgentToolResult{"Balance: 125000 sats", Value::map({{"balance_sats", 125000}, {"currency", "BSV"}}), false});
  }
  std::optional<std::string> networkName() override { return "mainnet"; }
};

struct Endpoint {
  std::shared_ptr<host::Preferences> preferences;
  host::InMemorySecureStorage secure;
  std::shared_ptr<AgentAccessService> service;
  std::string token;
  // The endpoint's port, held so that no other program takes it first.
  qm::testing::ReservedPort reserved{qm::testing::ReservedPort::Use::forListener};

  explicit Endpoint(EventLoop& loop,
                    std::shared_ptr<host::Preferences> kept = std::make_shared<host::InMemoryPreferences>())
      : preferences(std::move(kept)) {
    const std::uint16_t port = reserved.port();
    loop.runUntilComplete(
        preferences->setString("agent_access_v1", R"({"enabled":true,"port":)" + std::to_string(port) + "}"));
    service = AgentAccessService::create(nullptr,
                                         DeviceAgentAccessStore(preferences, std::make_shared<SecureStorageService>(secure)),
                                         [](AgentAccessService&) { return std::make_shared<Balance>(); });
    loop.runUntilComplete(service->load());
    token = loop.runUntilComplete(service->addClient("bench", AgentAccess::read));
    loop.runUntilComplete(service->start());
  }
};

void run(benchmark::State& state, EventLoop& loop, const std::string& url, const std::string& token) {
  net::HttpClient client;
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = kCall;
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Authorization", "Bearer " + token);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      auto answer = loop.runUntilComplete(client.send(request));
      if (answer.body != kAnswer) state.SkipWithError("unexpected answer");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_RawServerRoundTrip(benchmark::State& state) {
  EventLoop loop;
  auto server = net::HttpServer::bind("127.0.0.1", 0, net::HttpServerOptions{},
                                      [](net::HttpRequestHead, std::shared_ptr<net::HttpRequestBody> body) {
                                        return [](std::shared_ptr<net::HttpRequestBody> b) -> Future<net::HttpServerAnswer> {
                                          auto reading = b->read(1048576);
                                          co_await reading;
                                          co_return net::HttpServerAnswer{
                                              200, {{"Content-Type", "application/json"}}, kAnswer};
                                        }(std::move(body));
                                      });
  run(state, loop, "http://127.0.0.1:" + std::to_string(server->port()) + "/mcp", "raw");
}
BENCHMARK(BM_RawServerRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndpointToolCall(benchmark::State& state) {
  EventLoop loop;
  Endpoint endpoint(loop);
  run(state, loop, endpoint.service->endpoint(), endpoint.token);
  endpoint.service->dispose();
}
BENCHMARK(BM_EndpointToolCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// The endpoint over the preferences file the program keeps on disk.
void BM_EndpointToolCallOnPreferencesFile(benchmark::State& state) {
  // Removed with what is in it when the run ends, however it ends.
  const db::testing::TempDir dir;
  const std::filesystem::path folder = dir.path();
  {
    EventLoop loop;
    std::shared_ptr<host::Preferences> file = loop.runUntilComplete(host::JsonFilePreferences::open(folder / "prefs.json"));
    Endpoint endpoint(loop, file);
    run(state, loop, endpoint.service->endpoint(), endpoint.token);
    // How long the file takes to hold what the messages left to write (the
    // writes queue one behind another), beside the round trip.
    const auto before = std::chrono::steady_clock::now();
    loop.runUntilComplete(file->setString("bench_done", "1"));
    state.counters["landed_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    endpoint.service->dispose();
    // Every write started lands before the folder goes.
    loop.runUntilComplete(endpoint.service->seenWritten());
  }
}
BENCHMARK(BM_EndpointToolCallOnPreferencesFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The last-seen note of one message alone (kept in memory, its write due at
// most every five seconds), kRequests times.
void BM_SeenWrite(benchmark::State& state) {
  EventLoop loop;
  Endpoint endpoint(loop);
  const AgentClient client = endpoint.service->clients()[0].client();
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      endpoint.service->seen(client, std::nullopt);
      loop.runUntilIdle();
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
  endpoint.service->dispose();
}
BENCHMARK(BM_SeenWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace agent_endpoint_bench
}  // namespace qm::app::agent
