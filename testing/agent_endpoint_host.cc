// The agent endpoint for the JavaScript clients of testing/agent_clients:
// agent access switched on at a free port of 127.0.0.1, one client per access
// level with its token in an in-memory keychain, the settings document in
// in-memory preferences, the configuration database in a temporary folder,
// and scripted tools (get_balance answers; every
// other tool is an error naming it). It prints one JSON line on standard
// output, {"endpoint": ..., "tokens": {"read": ..., "prepare": ..., "pay": ...}},
// for the test driver over the pipe, and stops when standard input closes.
// Lines on standard input steer it for the bridge's tests: "stop" and
// "start" stop and start the endpoint on its port, "revoke <level>" revokes
// that level's agent; each is answered by {"control": <line>} once done.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/agent/agent_access_service.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/net/tcp.h"
#include "platform/value/json.h"

namespace {

using namespace qm;
using namespace qm::app::agent;

class ScriptedTools final : public AgentToolCalls {
 public:
  Future<AgentToolResult> call(AgentClient, std::string name, Value) override {
    if (name == "get_balance") {
      return makeReadyFuture(AgentToolResult{
          "The agent wallet holds 125000 sats of BSV.",
          Value::map({{"balance_sats", 125000}, {"spendable_sats", 120000}, {"currency", "BSV"}}), false});
    }
    return makeReadyFuture(AgentToolResult{"The tool " + name + " is not scripted here.", std::nullopt, true});
  }
  std::optional<std::string> networkName() override { return "regtest"; }
};

Future<int> serve(std::shared_ptr<AgentAccessService>* out,
                  std::shared_ptr<host::Preferences> preferences, std::shared_ptr<app::SecureStorageService> keychain,
                  std::shared_ptr<db::Database> configDb) {
  std::uint16_t port = 0;
  {
    auto probe = net::TcpListener::bind("127.0.0.1", 0);
    port = probe->port();
  }
  auto writing = preferences->setString(DeviceAgentAccessStore::kSettingsKey,
                                        R"({"enabled":true,"port":)" + std::to_string(port) + "}");
  co_await writing;
  auto service = AgentAccessService::create([configDb] { return app::WalletPolicyService(configDb); },
                                            DeviceAgentAccessStore(preferences, keychain),
                                            [](AgentAccessService&) { return std::make_shared<ScriptedTools>(); });
  *out = service;
  auto loading = service->load();
  co_await loading;
  ValueMapBuilder tokens;
  for (auto [name, access] : {std::pair{"read", AgentAccess::read}, std::pair{"prepare", AgentAccess::prepare},
                              std::pair{"pay", AgentAccess::pay}}) {
    auto adding = service->addClient(std::string(name) + " agent", access);
    tokens.set(name, co_await adding);
  }
  auto starting = service->start();
  co_await starting;
  if (!service->isRunning()) {
    std::cerr << "agent_endpoint_host: " << (service->startError() ? service->startError()->toString() : "not started")
              << "\n";
    co_return 1;
  }
  std::cout << jsonEncode(Value::map({{"endpoint", service->endpoint()}, {"tokens", std::move(tokens).buildValue()}}))
            << std::endl;
  co_return 0;
}

// The service the control lines steer, set once it runs.
std::shared_ptr<AgentAccessService> controlled;

Future<void> control(std::string line) {
  if (controlled == nullptr) co_return;
  auto service = controlled;
  if (line == "stop") {
    auto stopping = service->stop();
    co_await stopping;
  } else if (line == "start") {
    auto starting = service->start();
    co_await starting;
  } else if (line.rfind("revoke ", 0) == 0) {
    const std::string name = line.substr(7) + " agent";
    for (const auto& client : service->clients()) {
      if (client.name != name) continue;
      auto revoking = service->revoke(client.id);
      co_await revoking;
    }
  } else {
    co_return;
  }
  std::cout << jsonEncode(Value::map({{"control", line}})) << std::endl;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/agent_endpoint_host.XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = made;
  int rc = 0;
  {
    EventLoop loop;
    host::InMemorySecureStorage secure;
    auto keychain = std::make_shared<app::SecureStorageService>(secure);
    std::shared_ptr<AgentAccessService> service;
    try {
      // In memory: a settings write of a message still in flight when the
      // program ends has nothing to finish.
      auto preferences = std::make_shared<host::InMemoryPreferences>();
      auto configDb = db::Database::open({folder.string(), "config", app::configSchemas()});
      rc = loop.runUntilComplete(serve(&service, preferences, keychain, configDb));
      if (rc == 0) {
        controlled = service;
        // Standard input closing ends the program.
        LoopHandle handle = loop.handle();
        std::thread watcher([handle] {
          std::string line;
          while (std::getline(std::cin, line)) {
            handle.post([line] { unawaited(control(line)); });
          }
          handle.post([] { EventLoop::currentOrThrow().stop(); });
        });
        loop.run();
        watcher.join();
        controlled.reset();
        service->dispose();
        loop.runUntilIdle();
      }
      configDb->close();
    } catch (const std::exception& e) {
      std::cerr << "agent_endpoint_host: " << errorText(e) << "\n";
      rc = 1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return rc;
}
