// tools/call "pay" allowed at once through the whole endpoint and the real
// tools (the checks, the payee resolution over the contacts, the repeat
// lookup, the seven-day spends, the decision, the call-log writes of pending
// and paid, an environment that pays at once), beside the raw round trip of
// the HTTP server answering the same bytes, both on a real loop over
// loopback with the program's HTTP client on one kept-alive connection.
// Two more figures: the tools' call alone (no HTTP), and the two call-log
// writes of one payment alone, for their share.
//
// Every pay has its own request id. Between iterations, outside the timing,
// the agent wallet and the payee change, so the spends of the last seven
// days and the payee's earlier payments stay those of one iteration.
//
// The configuration database goes to /dev/shm when it exists
// (QM_DB_BENCH_DIR overrides, e.g. a folder on disk).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_approvals.h"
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
namespace agent_pay_tool_bench {

constexpr int kRequests = 200;
constexpr std::int64_t kAmount = 100;

std::string payCall(std::int64_t n, const std::string& payee) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"pay","arguments":{"to":")" + payee +
         R"(","amount_sats":100,"reason":"bench","request_id":"r-)" + std::to_string(n) + R"("}}})";
}

struct PayEndpoint {
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  std::shared_ptr<db::Database> configDb = db::Database::open({dir.path(), "ardentil_config", configSchemas()});
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<qm::testing::FakeAgentEnvironment> env = std::make_shared<qm::testing::FakeAgentEnvironment>();
  std::shared_ptr<AgentCallLog> calls = std::make_shared<AgentCallLog>(configDb);
  std::shared_ptr<AgentDrafts> drafts = std::make_shared<AgentDrafts>(configDb);
  std::shared_ptr<AgentApprovals> approvals = AgentApprovals::create();
  std::shared_ptr<AgentAccessService> service;
  std::shared_ptr<AgentTools> tools;
  std::string token;
  AgentClient client;
  int round = 0;
  std::string payee;
  std::int64_t next = 0;
  EventLoop& loop;
  // The endpoint's port, held so that no other program takes it first.
  qm::testing::ReservedPort reserved{qm::testing::ReservedPort::Use::forListener};

  explicit PayEndpoint(EventLoop& l) : loop(l) {
    const std::uint16_t port = reserved.port();
    loop.runUntilComplete(
        preferences->setString("agent_access_v1", R"({"enabled":true,"port":)" + std::to_string(port) + "}"));
    auto db = configDb;
    service = AgentAccessService::create(
        [db] { return WalletPolicyService(db); },
        DeviceAgentAccessStore(preferences, std::make_shared<SecureStorageService>(secure)),
        [this](AgentAccessService& s) {
          tools = AgentTools::create(
              AgentTools::Services{env, &s, WalletPolicyService(configDb), calls, drafts, nullptr, approvals});
          return std::static_pointer_cast<AgentToolCalls>(tools);
        });
    env->currentNetwork = "main";
    loop.runUntilComplete(service->load());
    token = loop.runUntilComplete(service->addClient("bench", AgentAccess::pay));
    client = service->clients()[0].client();
    freshRound();
    loop.runUntilComplete(service->start());
    service->tools();
  }

  // A new agent wallet with limits no run reaches, and a new payee.
  void freshRound() {
    ++round;
    const std::string walletId = "agent-" + std::to_string(round);
    env->wallets = {qm::testing::FakeAgentEnvironment::walletOf(walletId, "Agent", 1'000'000'000'000)};
    payee = "Payee" + std::to_string(round);
    // The owner's contacts: three others and this round's payee.
    env->contactList.clear();
    for (const char* other : {"Alice", "Bob", "Carol"}) {
      env->contactList.push_back(qm::testing::FakeAgentEnvironment::contactOf(
          other, std::string("peer-") + other + "-" + std::to_string(round), other));
    }
    env->contactList.push_back(
        qm::testing::FakeAgentEnvironment::contactOf(payee, "peer-" + std::to_string(round) + "-abcdef", payee));
    WalletPolicy p;
    p.walletId = walletId;
    p.kind = "agent";
    p.maxSingleSats = 1'000'000'000;
    p.maxDaySats = 1'000'000'000'000;
    p.maxWeekSats = 1'000'000'000'000;
    p.maxPaymentsPerHour = 1'000'000'000;
    p.askAboveSats = std::nullopt;
    p.askFirstPayment = false;
    loop.runUntilComplete(WalletPolicyService(configDb).save(p));
    loop.runUntilComplete(service->setWallet(walletId));
  }
};

net::HttpRequest post(const std::string& url, const std::string& token, std::string body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(body);
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Authorization", "Bearer " + token);
  return request;
}

bool paid(const std::string& body) { return body.find("\"status\":\"paid\"") != std::string::npos; }

// The endpoint's answer to one pay, as the raw server's fixed answer.
std::string sampleAnswer() {
  EventLoop loop;
  PayEndpoint endpoint(loop);
  net::HttpClient client;
  const std::string body =
      loop.runUntilComplete(client.send(post(endpoint.service->endpoint(), endpoint.token, payCall(0, endpoint.payee))))
          .body;
  endpoint.service->dispose();
  return body;
}

void BM_RawServerPayRoundTrip(benchmark::State& state) {
  const std::string answer = sampleAnswer();
  if (!paid(answer)) state.SkipWithError("the sample pay did not pay");
  EventLoop loop;
  auto server = net::HttpServer::bind("127.0.0.1", 0, net::HttpServerOptions{},
                                      [answer](net::HttpRequestHead, std::shared_ptr<net::HttpRequestBody> body) {
                                        return [](std::shared_ptr<net::HttpRequestBody> b,
                                                  std::string a) -> Future<net::HttpServerAnswer> {
                                          auto reading = b->read(1048576);
                                          co_await reading;
                                          co_return net::HttpServerAnswer{
                                              200, {{"Content-Type", "application/json"}}, a};
                                        }(std::move(body), answer);
                                      });
  const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/mcp";
  net::HttpClient client;
  std::int64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      auto response = loop.runUntilComplete(client.send(post(url, "raw", payCall(++n, "Payee1"))));
      if (response.body.size() != answer.size()) state.SkipWithError("unexpected answer");
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_RawServerPayRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The argument: pays per round, so a pay sees on average half of it as the
// wallet's spends of the week and the payee's earlier payments.
void BM_EndpointPay(benchmark::State& state) {
  EventLoop loop;
  PayEndpoint endpoint(loop);
  net::HttpClient client;
  const std::string url = endpoint.service->endpoint();
  const int perRound = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < perRound; ++i) {
      auto response = loop.runUntilComplete(client.send(post(url, endpoint.token, payCall(++endpoint.next, endpoint.payee))));
      if (!paid(response.body)) state.SkipWithError("a pay did not pay");
    }
    state.PauseTiming();
    endpoint.freshRound();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * perRound);
  endpoint.service->dispose();
}
BENCHMARK(BM_EndpointPay)->Arg(10)->Arg(kRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The tools' call alone: everything of the endpoint's pay but HTTP and the
// protocol.
void BM_ToolsPay(benchmark::State& state) {
  EventLoop loop;
  PayEndpoint endpoint(loop);
  const int perRound = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < perRound; ++i) {
      const Value arguments = Value::map({{"to", endpoint.payee},
                                          {"amount_sats", kAmount},
                                          {"reason", "bench"},
                                          {"request_id", "t-" + std::to_string(++endpoint.next)}});
      const AgentToolResult r = loop.runUntilComplete(endpoint.tools->call(endpoint.client, "pay", arguments));
      if (r.isError) state.SkipWithError("a pay did not pay");
    }
    state.PauseTiming();
    endpoint.freshRound();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * perRound);
  endpoint.service->dispose();
}
BENCHMARK(BM_ToolsPay)->Arg(10)->Arg(kRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The two call-log writes of one payment allowed at once: the pending entry
// added, then written again as paid with its txid.
void BM_TwoCallLogWrites(benchmark::State& state) {
  EventLoop loop;
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  auto configDb = db::Database::open({dir.path(), "ardentil_config", configSchemas()});
  AgentCallLog calls(configDb);
  std::int64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      AgentCall call;
      call.at = loopNow();
      call.clientId = "c_bench0001";
      call.clientName = "bench";
      call.walletId = "agent-1";
      call.tool = "pay";
      call.setResult(AgentCallResult::pending);
      call.summary = "pay 100 sats";
      call.amountSats = kAmount;
      call.payeeName = "Payee1";
      call.payeeId = "peer-1-abcdef";
      call.agentReason = "bench";
      call.check = R"({"kind":"withinLimits","day":100,"dayLimit":1000000000000,"singleLimit":1000000000})";
      call.payee = R"({"kind":"contact","id":"peer-1-abcdef","contact":"Payee1"})";
      call.requestId = "r-" + std::to_string(++n);
      AgentCall stored = loop.runUntilComplete(calls.add(call));
      stored.setResult(AgentCallResult::paid);
      stored.txid = std::string(64, 'a');
      loop.runUntilComplete(calls.add(stored));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_TwoCallLogWrites)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The four reads of one pay over a wallet history of the argument's size:
// the policy (the tools' checks), the repeat lookup, the week's spends and
// the payee's earlier payments, for the breakdown.
void BM_StoreReadsOfOnePay(benchmark::State& state) {
  EventLoop loop;
  db::testing::TempDir dir = db::testing::benchmarkTempDir();
  auto configDb = db::Database::open({dir.path(), "ardentil_config", configSchemas()});
  AgentCallLog calls(configDb);
  WalletPolicyService policies(configDb);
  WalletPolicy p;
  p.walletId = "agent-1";
  p.kind = "agent";
  loop.runUntilComplete(policies.save(p));
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    AgentCall call;
    call.at = loopNow();
    call.clientId = "c_bench0001";
    call.clientName = "bench";
    call.walletId = "agent-1";
    call.tool = "pay";
    call.setResult(AgentCallResult::paid);
    call.summary = "pay 100 sats";
    call.amountSats = kAmount;
    call.payeeId = "peer-1-abcdef";
    call.requestId = "r-" + std::to_string(i);
    loop.runUntilComplete(calls.add(call));
  }
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      benchmark::DoNotOptimize(loop.runUntilComplete(policies.policyFor("agent-1")));
      benchmark::DoNotOptimize(loop.runUntilComplete(calls.latestForRequest("agent-1", "r-new")));
      benchmark::DoNotOptimize(loop.runUntilComplete(calls.spendsSince("agent-1", loopNow().add(Duration::hours(-168)))));
      benchmark::DoNotOptimize(loop.runUntilComplete(calls.paidBefore("agent-1", "peer-1-abcdef")));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_StoreReadsOfOnePay)->Arg(5)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace agent_pay_tool_bench
}  // namespace qm::app::agent
