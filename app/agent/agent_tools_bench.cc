// The real agent tools, beside the raw primitives under them, on a real loop:
//
// - get_balance through the whole endpoint and the real tools (the four
//   checks, the seven-day spends query, the call-log write on a
//   configuration database in a temporary folder), beside the HTTP server's
//   raw round trip answering the same bytes; the parts of the difference are
//   timed alone: the tool call without HTTP, the call-log write, the spends
//   query and the policy read.
// - list_payments of one page over a scripted wallet of 10,000 transactions
//   (the tool reads and orders the whole list at every call), beside copying
//   and sorting those 10,000 records by time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_tools.h"
#include "app/models/agent_call.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/net/http_client.h"
#include "platform/net/http_server.h"
#include "platform/net/tcp.h"
#include "platform/value/json.h"
#include "testing/fake_agent_environment.h"
#include "testing/reserved_port.h"

namespace qm::app::agent {
namespace agent_tools_bench {

constexpr int kRequests = 200;
constexpr const char* kWalletId = "w-agent";
const std::string kBalanceCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_balance","arguments":{}}})";

// The tools over a configuration database in a temporary folder and a
// scripted environment, served by the real endpoint.
struct Rig {
  // The endpoint's port, held so that no other program takes it first.
  qm::testing::ReservedPort reserved{qm::testing::ReservedPort::Use::forListener};
  // The system's temporary folder, a disk like the owner's, unless
  // QM_DB_BENCH_DIR names another (/dev/shm shows the figures without the
  // disk's flush).
  db::testing::TempDir dir =
      getenv("QM_DB_BENCH_DIR") != nullptr ? db::testing::benchmarkTempDir() : db::testing::TempDir();
  std::shared_ptr<db::Database> configDb = db::Database::open({dir.path(), "config", configSchemas()});
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<::qm::testing::FakeAgentEnvironment> env = std::make_shared<::qm::testing::FakeAgentEnvironment>();
  std::shared_ptr<AgentCallLog> calls = std::make_shared<AgentCallLog>(configDb);
  std::shared_ptr<AgentDrafts> drafts = std::make_shared<AgentDrafts>(configDb);
  std::shared_ptr<AgentAccessService> service;
  std::string token;
  AgentClient client{"bench", "bench", AgentAccess::read};

  explicit Rig(EventLoop& loop, int transactions = 45) {
    env->wallets.push_back(::qm::testing::FakeAgentEnvironment::walletOf(kWalletId, "Agent", 125000, 5000, 2000));
    std::vector<TransactionInfo>& txs = env->transactions[kWalletId];
    std::mt19937 random(7);
    const DateTime base = DateTime::utc(2026, 9, 1, 10);
    for (int i = 0; i < transactions; ++i) {
      txs.push_back(::qm::testing::FakeAgentEnvironment::transactionOf(
          std::string(58, 'a') + std::to_string(100000 + i), kWalletId, i % 3 == 0, 1000 + i,
          base - Duration::seconds(static_cast<std::int64_t>(random() % 10000000)),
          std::string(i % 2 ? "12D3KooWbench" : "self:w-other"), std::nullopt));
    }
    env->contactList = {::qm::testing::FakeAgentEnvironment::contactOf("Bench", "12D3KooWbench")};
    WalletPolicy policy;
    policy.walletId = kWalletId;
    policy.kind = "agent";
    loop.runUntilComplete(WalletPolicyService(configDb).save(policy));
    const std::uint16_t port = reserved.port();
    loop.runUntilComplete(
        preferences->setString("agent_access_v1", R"({"enabled":true,"port":)" + std::to_string(port) + "}"));
    auto db = configDb;
    service = AgentAccessService::create(
        [db] { return WalletPolicyService(db); },
        DeviceAgentAccessStore(preferences, std::make_shared<SecureStorageService>(secure)),
        [this](AgentAccessService& access) -> std::shared_ptr<AgentToolCalls> {
          return AgentTools::create(
              AgentTools::Services{env, &access, WalletPolicyService(configDb), calls, drafts, nullptr, nullptr});
        });
    loop.runUntilComplete(service->load());
    token = loop.runUntilComplete(service->addClient("bench", AgentAccess::read));
    client = service->clients()[0].client();
    loop.runUntilComplete(service->setWallet(kWalletId));
  }
  ~Rig() {
    service->dispose();
    configDb->close();
  }
};

// The endpoint's answer to one get_balance call, as the raw server repeats
// it.
std::string balanceAnswer() {
  EventLoop loop;
  Rig rig(loop);
  loop.runUntilComplete(rig.service->start());
  net::HttpClient client;
  net::HttpRequest request;
  request.method = "POST";
  request.url = rig.service->endpoint();
  request.body = kBalanceCall;
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Authorization", "Bearer " + rig.token);
  std::string body = loop.runUntilComplete(client.send(request)).body;
  return body;
}

void post(benchmark::State& state, EventLoop& loop, const std::string& url, const std::string& token,
          const std::string& expected) {
  net::HttpClient client;
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = kBalanceCall;
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Authorization", "Bearer " + token);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      auto answer = loop.runUntilComplete(client.send(request));
      if (answer.body.find(R"("isError":false)") == std::string::npos ||
          (!expected.empty() && answer.body != expected)) {
        state.SkipWithError("unexpected answer");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_RawServerBalanceBytes(benchmark::State& state) {
  const std::string answer = balanceAnswer();
  EventLoop loop;
  auto server = net::HttpServer::bind(
      "127.0.0.1", 0, net::HttpServerOptions{},
      [answer](net::HttpRequestHead, std::shared_ptr<net::HttpRequestBody> body) {
        return [](std::shared_ptr<net::HttpRequestBody> b, std::string text) -> Future<net::HttpServerAnswer> {
          auto reading = b->read(1048576);
          co_await reading;
          co_return net::HttpServerAnswer{200, {{"Content-Type", "application/json"}}, std::move(text)};
        }(std::move(body), answer);
      });
  post(state, loop, "http://127.0.0.1:" + std::to_string(server->port()) + "/mcp", "raw", answer);
}
BENCHMARK(BM_RawServerBalanceBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EndpointRealGetBalance(benchmark::State& state) {
  EventLoop loop;
  Rig rig(loop);
  loop.runUntilComplete(rig.service->start());
  post(state, loop, rig.service->endpoint(), rig.token, "");
}
BENCHMARK(BM_EndpointRealGetBalance)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the difference, each kRequests times.

void BM_ToolsCallGetBalance(benchmark::State& state) {
  EventLoop loop;
  Rig rig(loop);
  std::shared_ptr<AgentToolCalls> tools = rig.service->tools();
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      AgentToolResult r = loop.runUntilComplete(tools->call(rig.client, "get_balance", Value::emptyMap()));
      if (r.isError) state.SkipWithError("refused");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_ToolsCallGetBalance)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CallLogWrite(benchmark::State& state) {
  EventLoop loop;
  Rig rig(loop);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      AgentCall c;
      c.at = loopNow().toLocal();
      c.clientId = "bench";
      c.clientName = "bench";
      c.walletId = kWalletId;
      c.tool = "get_balance";
      c.setResult(AgentCallResult::read);
      c.summary = "check balance";
      loop.runUntilComplete(rig.calls->add(std::move(c)));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_CallLogWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpendsSince(benchmark::State& state) {
  EventLoop loop;
  Rig rig(loop);
  // A log of that many reads of the wallet (the balance benchmark leaves
  // some thousands).
  for (int i = 0; i < state.range(0); ++i) {
    loop.runUntilComplete(rig.service->tools()->call(rig.client, "get_balance", Value::emptyMap()));
  }
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      auto spends = loop.runUntilComplete(rig.calls->spendsSince(kWalletId, loopNow() - Duration::seconds(604800)));
      benchmark::DoNotOptimize(spends);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_SpendsSince)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PolicyRead(benchmark::State& state) {
  EventLoop loop;
  Rig rig(loop);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      auto policy = loop.runUntilComplete(WalletPolicyService(rig.configDb).policyFor(kWalletId));
      benchmark::DoNotOptimize(policy);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_PolicyRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- one page over 10,000 payments ----

constexpr int kWalletSize = 10000;

void BM_ListPaymentsPageOf10000(benchmark::State& state) {
  EventLoop loop;
  Rig rig(loop, kWalletSize);
  std::shared_ptr<AgentToolCalls> tools = rig.service->tools();
  for (auto _ : state) {
    AgentToolResult r = loop.runUntilComplete(tools->call(rig.client, "list_payments", Value::emptyMap()));
    if (r.isError || !r.structured || (*r.structured)["total_matching"].asInt() != kWalletSize) {
      state.SkipWithError("unexpected answer");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListPaymentsPageOf10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sort10000ByTime(benchmark::State& state) {
  EventLoop loop;
  Rig rig(loop, kWalletSize);
  const std::vector<TransactionInfo>& records = rig.env->transactions[kWalletId];
  for (auto _ : state) {
    std::vector<TransactionInfo> copy = records;
    std::sort(copy.begin(), copy.end(),
              [](const TransactionInfo& a, const TransactionInfo& b) { return a.time.isAfter(b.time); });
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sort10000ByTime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace agent_tools_bench
}  // namespace qm::app::agent
