// The agent access that start-up makes: the real approvals and agent access
// service in the controller's slots, the endpoint listening once start-up has
// run, a held port leaving start-up whole, a second run of the step starting
// nothing again, and shutdown closing the endpoint. Over the program's other
// stand-ins, an empty documents folder and the in-memory keychain and
// preferences, with the scripted wallet worker.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_approvals.h"
#include "app/models/app_error.h"
#include "app/services/startup/agent_access_start.h"
#include "app/services/startup/startup_test_support.h"
#include "app/services/wallet_policy_service.h"
#include "platform/net/http_client.h"
#include "platform/net/tcp.h"
#include "testing/reserved_port.h"

namespace qm::app {
namespace startup_agent_access_test {

using testing::StartupRig;

// A port for the endpoint, held for the case so that no other program takes
// it first.
qm::testing::ReservedPort endpointPort() {
  return qm::testing::ReservedPort(qm::testing::ReservedPort::Use::forListener);
}

// A rig whose later services give the real agent access, with agent access
// stored as on at `port`.
void prepare(StartupRig& rig, std::uint16_t port) {
  // Earlier tests of this program leave their stand-ins in the slots.
  StartupController::agentApprovals.clear();
  StartupController::agentAccess.clear();
  rig.fakeWorker = true;
  rig.storeNodeConfig();
  rig.storeIdentity();
  rig.later.agentApprovals = [] { return realAgentApprovals(); };
  rig.later.agentAccess = [](std::shared_ptr<db::Database> configDb, std::shared_ptr<AgentApprovals> approvals,
                             AgentAccessParts parts) {
    return realAgentAccess(std::move(configDb), std::move(approvals), std::move(parts));
  };
  const std::string settings = R"({"enabled":true,"port":)" + std::to_string(port) +
                               R"(,"walletId":null,"paused":false,"clients":[]})";
  rig.run(rig.preferences->setString("agent_access_v1", settings));
  rig.make();
}

// A POST of `body` to the endpoint, with the token when one is given.
net::HttpResponse post(StartupRig& rig, std::uint16_t port, const std::string& body, const std::string& token = "") {
  net::HttpClient http;
  net::HttpRequest r;
  r.method = "POST";
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  r.body = body;
  r.headers.add("Content-Type", "application/json");
  if (!token.empty()) r.headers.add("Authorization", "Bearer " + token);
  return rig.run(http.send(r));
}

// The status of a POST to the endpoint without a token.
int statusOfPost(StartupRig& rig, std::uint16_t port) {
  return post(rig, port, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status;
}

TEST(StartupAgentAccess, TheEndpointAnswersOnItsPortOnceStartUpHasRun) {
  std::shared_ptr<agent::AgentAccessService> service;
  {
    StartupRig rig;
    const qm::testing::ReservedPort reserved = endpointPort();
    const std::uint16_t port = reserved.port();
    prepare(rig, port);
    std::vector<StartupProvider> providers = rig.run(rig.controller->initialize());
    std::shared_ptr<AgentAccessService> access = StartupController::agentAccess.get();
    std::shared_ptr<AgentApprovals> approvals = StartupController::agentApprovals.get();
    ASSERT_TRUE(access && access->service());
    ASSERT_TRUE(approvals && approvals->service());
    service = access->service();
    EXPECT_TRUE(service->enabled());
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(service->port(), port);
    // Both reach the screens as providers.
    bool accessGiven = false;
    bool approvalsGiven = false;
    for (const StartupProvider& p : providers) {
      if (p.typeName == "AgentAccessService") accessGiven = p.object == access;
      if (p.typeName == "AgentApprovals") approvalsGiven = p.object == approvals;
    }
    EXPECT_TRUE(accessGiven);
    EXPECT_TRUE(approvalsGiven);
    // A notifier over the real one: the screens hear the service.
    int heard = 0;
    access->addListener([&] { ++heard; });
    rig.run(service->pause());
    EXPECT_EQ(heard, 1);
    rig.run(service->resume());
    // The protocol answers: no token, 401.
    EXPECT_EQ(statusOfPost(rig, port), 401);
    // With a client's token the tools answer, made over the run's services:
    // the instructions name the wallet service's network, and the checks
    // before any tool run.
    const std::string token = rig.run(service->addClient("Bot", agent::AgentAccess::pay));
    const net::HttpResponse hello = post(
        rig, port,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
        token);
    EXPECT_EQ(hello.status, 200);
    EXPECT_NE(hello.body.find("This wallet is on the BSV regtest"), std::string::npos) << hello.body;
    const net::HttpResponse balance = post(
        rig, port, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_balance","arguments":{}}})",
        token);
    EXPECT_EQ(balance.status, 200);
    EXPECT_NE(balance.body.find("The owner has not chosen a wallet for agents."), std::string::npos) << balance.body;
    // An agent wallet that the wallet database does not hold: the tools
    // looked for it there.
    WalletPolicy policy;
    policy.walletId = "w-gone";
    policy.kind = "agent";
    rig.run(WalletPolicyService(rig.databases->configDb()).save(policy));
    rig.run(service->setWallet("w-gone"));
    const net::HttpResponse gone = post(
        rig, port, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_balance","arguments":{}}})",
        token);
    EXPECT_NE(gone.body.find("The agent wallet is not on this computer any more."), std::string::npos) << gone.body;

    // Shutdown closes the endpoint, with force, and forgets the service.
    rig.run(rig.controller->shutdown());
    EXPECT_FALSE(service->isRunning());
    EXPECT_FALSE(StartupController::agentAccess);
    rig.controller.reset();
    // The port is free again.
    EXPECT_NO_THROW(net::TcpListener::bind("127.0.0.1", port));
  }
}

TEST(StartupAgentAccess, AHeldPortLeavesStartUpWholeWithThePortError) {
  StartupRig rig;
  auto held = net::TcpListener::bind("127.0.0.1", 0);
  const std::uint16_t port = held->port();
  prepare(rig, port);
  std::vector<StartupProvider> providers = rig.run(rig.controller->initialize());
  EXPECT_EQ(providers.size(), StartupController::kProviderCount);
  std::shared_ptr<agent::AgentAccessService> service = StartupController::agentAccess.get()->service();
  EXPECT_FALSE(service->isRunning());
  ASSERT_TRUE(service->startError());
  EXPECT_EQ(service->startError()->code(), ErrorCode::agentPortInUse);
}

TEST(StartupAgentAccess, ASecondRunWithTheServerOpenStartsNothingAgain) {
  StartupRig rig;
  const qm::testing::ReservedPort reserved = endpointPort();
  const std::uint16_t port = reserved.port();
  prepare(rig, port);
  rig.run(rig.controller->initialize());
  std::shared_ptr<AgentAccessService> access = StartupController::agentAccess.get();
  std::shared_ptr<AgentApprovals> approvals = StartupController::agentApprovals.get();
  ASSERT_TRUE(access->isRunning());
  int heard = 0;
  access->addListener([&] { ++heard; });
  const auto listening = [&] {
    int n = 0;
    for (const std::string& line : rig.console.lines()) n += line.rfind("[AgentAccess] Listening at ", 0) == 0;
    return n;
  };
  EXPECT_EQ(listening(), 1);

  // A second start-up in the process (the first controller still running):
  // the slots keep the same objects, and the open server is left alone.
  std::unique_ptr<StartupController> first = std::move(rig.controller);
  rig.make();
  rig.run(rig.controller->initialize());
  EXPECT_EQ(StartupController::agentAccess.get(), access);
  EXPECT_EQ(StartupController::agentApprovals.get(), approvals);
  EXPECT_TRUE(access->isRunning());
  EXPECT_EQ(heard, 0) << "neither load nor start ran again";
  EXPECT_EQ(listening(), 1);
  EXPECT_EQ(statusOfPost(rig, port), 401);
  rig.run(first->shutdown());
}

}  // namespace startup_agent_access_test
}  // namespace qm::app
