// The agent endpoint for the JavaScript clients of testing/agent_clients:
// agent access switched on at a free port of 127.0.0.1, one client per access
// level with its token in an in-memory keychain, the settings document in
// in-memory preferences, and the real agent tools over a scripted
// environment: an agent wallet "Agent" (with its agent policy) holding 45
// transactions, three contacts and one waiting draft, on regtest. The call
// log, the drafts and the policy live in a configuration database in a
// temporary folder. It prints one JSON line on standard output,
// {"endpoint": ..., "tokens": {"read": ..., "prepare": ..., "pay": ...}},
// for the test driver over the pipe, and stops when standard input closes.
// Lines on standard input steer it for the bridge's tests: "stop" and
// "start" stop and start the endpoint on its port, "revoke <level>" revokes
// that level's agent, "check history" has the agent wallet's history
// checked; each is answered by {"control": <line>} once done.
//
// Options: --paused starts with agent access paused. --history-not-checked
// starts with the agent wallet's history not checked (made offline), until
// the control line "check history". --approvals=yes or
// --approvals=no answers every approval request of the owner that way a
// second after it is asked; --approvals=never (the default) leaves them
// unanswered. Payment links are made for the host's own peer id.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_approvals.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_tools.h"
#include "app/models/agent_draft.h"
#include "app/models/db_schemas.h"
#include "app/services/payment_requests.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fake_agent_environment.h"
#include "testing/removed_at_exit.h"
#include "testing/reserved_port.h"

namespace {

using namespace qm;
using namespace qm::app::agent;

constexpr const char* kWalletId = "w-agent";
constexpr const char* kAlice = "12D3KooWAliceAgentHostPeer";
constexpr const char* kBob = "12D3KooWBobAgentHostPeer";
constexpr const char* kCarol = "12D3KooWCarolAgentHostPeer";

// "c0ffee" and the number, 64 hex digits.
std::string txidOf(int n) {
  std::string digits = std::to_string(n);
  return "c0ffee" + std::string(58 - digits.size(), '0') + digits;
}

// The wallet the clients read: transaction i is i hours before
// 2026-09-01T10:00:00Z; every third one incoming; the counterparty cycles
// through Alice, Bob, Carol and one of the owner's own wallets.
std::shared_ptr<testing::FakeAgentEnvironment> scriptedEnvironment() {
  using testing::FakeAgentEnvironment;
  auto env = std::make_shared<FakeAgentEnvironment>();
  env->currentNetwork = "regtest";
  env->wallets.push_back(FakeAgentEnvironment::walletOf(kWalletId, "Agent", 125000, 5000, 2000));
  const DateTime base = DateTime::utc(2026, 9, 1, 10);
  const char* counterparties[] = {kAlice, kBob, kCarol, "self:w-everyday"};
  std::vector<app::TransactionInfo>& txs = env->transactions[kWalletId];
  for (int i = 0; i < 45; ++i) {
    std::optional<std::string> note;
    if (i == 0) note = "coffee · ref 7K3QZ9MD";
    txs.push_back(FakeAgentEnvironment::transactionOf(txidOf(i), kWalletId, i % 3 == 0, 1000 + 100 * i,
                                                      base - Duration::seconds(3600 * i), counterparties[i % 4],
                                                      note, i < 2 ? "pending" : "confirmed", i < 2 ? 0 : i + 1));
  }
  env->contactList = {FakeAgentEnvironment::contactOf("bob", kBob),
                      FakeAgentEnvironment::contactOf("alice.k", kAlice, std::string("Alice")),
                      FakeAgentEnvironment::contactOf("Carol", kCarol)};
  return env;
}

// The one waiting draft, made an hour before the loop's start.
Future<void> storeDraft(std::shared_ptr<AgentDrafts> drafts) {
  app::AgentDraft d;
  d.draftId = "d_host_1";
  d.createdAt = loopNow().toLocal() - Duration::seconds(3600);
  d.expiresAt = d.createdAt + Duration::seconds(86400);
  d.clientId = "host";
  d.clientName = "prepare agent";
  d.walletId = kWalletId;
  d.to = "Carol";
  d.payeeName = "Carol";
  d.payeeId = kCarol;
  d.amountSats = 4200;
  d.agentReason = "Lunch";
  d.requestId = "draft-1";
  auto saving = drafts->save(std::move(d));
  co_await saving;
}

struct Options {
  bool paused = false;
  bool historyNotChecked = false;
  // None: nobody answers.
  std::optional<AgentApprovalAnswer> approvals;
};

constexpr const char* kOwnPeer = "12D3KooWOwnerAgentHostPeer";

Future<void> answerLater(std::shared_ptr<AgentApprovalRequest> request, AgentApprovalAnswer answer) {
  auto waiting = delay(Duration::seconds(1));
  co_await waiting;
  request->answer(answer);
}

// Answers every new approval request with `answer`, a second after it came.
void scriptApprovals(const std::shared_ptr<AgentApprovals>& approvals, AgentApprovalAnswer answer) {
  auto seen = std::make_shared<std::set<std::shared_ptr<AgentApprovalRequest>>>();
  std::weak_ptr<AgentApprovals> weak = approvals;
  approvals->addListener([weak, seen, answer] {
    auto self = weak.lock();
    if (!self) return;
    for (const std::shared_ptr<AgentApprovalRequest>& request : self->pending()) {
      if (request->answered() || !seen->insert(request).second) continue;
      answerLater(request, answer).onComplete([](const Future<void>&) {});
    }
  });
}

// The environment the control lines steer, set once it is made.
std::shared_ptr<testing::FakeAgentEnvironment> scripted;

Future<int> serve(std::shared_ptr<AgentAccessService>* out, Options options,
                  std::shared_ptr<host::Preferences> preferences, std::shared_ptr<app::SecureStorageService> keychain,
                  std::shared_ptr<db::Database> configDb) {
  // Held while the host lives, so that no other program takes the port
  // before the service listens or while a control line has it stopped.
  static qm::testing::ReservedPort reserved(qm::testing::ReservedPort::Use::forListener);
  const std::uint16_t port = reserved.port();
  auto writing = preferences->setString(DeviceAgentAccessStore::kSettingsKey,
                                        R"({"enabled":true,"port":)" + std::to_string(port) + "}");
  co_await writing;
  app::WalletPolicy policy;
  policy.walletId = kWalletId;
  policy.kind = "agent";
  auto savingPolicy = app::WalletPolicyService(configDb).save(policy);
  co_await savingPolicy;
  auto drafts = std::make_shared<AgentDrafts>(configDb);
  auto storing = storeDraft(drafts);
  co_await storing;
  std::shared_ptr<testing::FakeAgentEnvironment> env = scriptedEnvironment();
  env->peerId = kOwnPeer;
  if (options.historyNotChecked) {
    // Owed, and the block explorer does not answer: it waits for it.
    app::WalletHistoryState owed(app::WalletHistory::owed);
    owed.networkAnswers = false;
    env->histories[kWalletId] = owed;
  }
  scripted = env;
  auto calls = std::make_shared<AgentCallLog>(configDb);
  auto requests = std::make_shared<app::PaymentRequests>(configDb);
  std::shared_ptr<AgentApprovals> approvals = AgentApprovals::create();
  if (options.approvals) scriptApprovals(approvals, *options.approvals);
  auto service = AgentAccessService::create(
      [configDb] { return app::WalletPolicyService(configDb); }, DeviceAgentAccessStore(preferences, keychain),
      [env, calls, drafts, requests, approvals, configDb](AgentAccessService& access) -> std::shared_ptr<AgentToolCalls> {
        return AgentTools::create(AgentTools::Services{env, &access, app::WalletPolicyService(configDb), calls,
                                                       drafts, requests, approvals});
      });
  *out = service;
  auto loading = service->load();
  co_await loading;
  auto choosing = service->setWallet(kWalletId);
  co_await choosing;
  if (options.paused) {
    auto pausing = service->pause();
    co_await pausing;
  }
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
  } else if (line == "check history") {
    if (scripted) scripted->histories.clear();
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

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--paused") {
      options.paused = true;
    } else if (arg == "--history-not-checked") {
      options.historyNotChecked = true;
    } else if (arg == "--approvals=yes") {
      options.approvals = AgentApprovalAnswer::yes;
    } else if (arg == "--approvals=no") {
      options.approvals = AgentApprovalAnswer::no;
    } else if (arg == "--approvals=never") {
      options.approvals.reset();
    } else {
      std::cerr << "agent_endpoint_host: unknown option " << arg << "\n";
      return 2;
    }
  }
  char pattern[] = "/tmp/agent_endpoint_host.XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = made;
  qm::testing::removeAtExit(folder.string());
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
      rc = loop.runUntilComplete(serve(&service, options, preferences, keychain, configDb));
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
        scripted.reset();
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
  qm::testing::forgetAtExit(folder.string());
  return rc;
}
