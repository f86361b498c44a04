/*
 * Lets a test use the asynchronous agent tools as if they were plain functions: run() drives the
 * loop until a future is done, and call(), logged() and the add helpers go through it. Policies,
 * calls, drafts and payment requests share one database, so what a helper stores is there for the
 * tools' next call. Wallets and their histories come from the scripted environment, which the
 * tools share, so a change to env works at once.
 */
#pragma once

// What the agent tools' tests share: a virtual loop, a configuration
// database in a temporary folder, the real agent access service on
// in-memory preferences and keychain with the agent wallet chosen, the call
// log and drafts on that database, a scripted environment, and the real
// tools over all of it. `AgentToolsTestPeer` reaches the tools' private
// readers and helpers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_approvals.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_tools.h"
#include "app/models/agent_call.h"
#include "app/models/agent_draft.h"
#include "app/models/db_schemas.h"
#include "app/services/payment_requests.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/value/json.h"
#include "testing/fake_agent_environment.h"

namespace qm::app::agent {

// Only forwards, so a result seen through it is the tools' own. AgentTools has to name this class
// as a friend; the tests themselves get no access.
class AgentToolsTestPeer {
 public:
  static std::optional<std::string> text(const Value* v) { return AgentTools::text(v); }
  static std::optional<std::int64_t> integer(const Value* v) { return AgentTools::integer(v); }
  static std::optional<DateTime> date(const Value* v) { return AgentTools::date(v); }
  static AgentTools::Spent sum(std::span<const PastSpend> spends, DateTime now) { return AgentTools::sum(spends, now); }
  static Future<AgentCall> log(AgentTools& tools, const AgentClient& client, const WalletInfo& wallet,
                               std::string tool, AgentCallResult result, std::string summary,
                               std::optional<std::string> detail, AgentTools::LogParts parts = {}) {
    return tools.log(client, wallet, std::move(tool), result, std::move(summary), std::move(detail),
                     std::move(parts));
  }
  static Future<void> payLane(const AgentTools& tools) { return tools.payLane; }
};

namespace agent_tools_test_support {

// The environment's wallet, the saved policy and the access service's choice must all carry this
// id, or the checks before a tool refuse the call.
inline constexpr const char* kWalletId = "w-agent";

class ToolsFixture {
 public:
  // The loop starts at 2026-09-10T12:00:00Z.
  ToolsFixture()
      : loop_(EventLoop::createVirtual(DateTime::utc(2026, 9, 10, 12))),
        configDb(db::Database::open({dir_.path(), "config", configSchemas()})) {
    env->wallets.push_back(::qm::testing::FakeAgentEnvironment::walletOf(kWalletId, "Agent", 125000, 5000, 2000));
    // Without a policy of kind "agent" the tools answer that the chosen wallet is not an Agent
    // wallet.
    WalletPolicy policy;
    policy.walletId = kWalletId;
    policy.kind = "agent";
    run(WalletPolicyService(configDb).save(policy));
    // A local copy, so the callback holds the database itself and not a pointer to this fixture.
    auto db = configDb;
    access = AgentAccessService::create([db] { return WalletPolicyService(db); },
                                        DeviceAgentAccessStore(preferences, keychain),
                                        [](AgentAccessService&) -> std::shared_ptr<AgentToolCalls> { return nullptr; });
    run(access->load());
    run(access->setWallet(kWalletId));
    // The tools get the access service as a plain pointer and must not outlive it. The log and the
    // drafts are the fixture's own objects, so tests read what the tools wrote.
    tools = AgentTools::create(AgentTools::Services{env, access.get(), WalletPolicyService(configDb), calls, drafts,
                                                    std::make_shared<PaymentRequests>(configDb),
                                                    AgentApprovals::create()});
  }
  // The order matters: the tools go before the service they point to, then the loop finishes what
  // is still pending while the database is open, and only then is it closed.
  ~ToolsFixture() {
    tools.reset();
    access->dispose();
    loop_->runUntilIdle();
    configDb->close();
  }

  EventLoop& loop() { return *loop_; }
  DateTime now() const { return loopNow(); }
  // The temporary folder of the configuration database.
  const std::string& folder() const { return dir_.path(); }

  // An error the future ends with is thrown from here; tests that wrap call() in EXPECT_THROW rely
  // on that.
  template <class T>
  T run(Future<T> f) {
    return loop_->runUntilComplete(std::move(f));
  }
  // A tool call with its arguments as JSON text (huge numbers read as
  // infinities, as the endpoint reads them).
  AgentToolResult call(std::string name, std::string_view arguments = "{}", std::optional<AgentClient> who = {}) {
    Value args = jsonDecode(arguments, JsonRepeatedKeys::keepLast, JsonHugeNumbers::asInfinity);
    // Without a client of its own, the call is made as the fixture's paying client.
    return run(tools->call(who.value_or(client), std::move(name), std::move(args)));
  }
  // Newest first. The limit is far above what a test writes, so this stands for the whole log.
  std::vector<AgentCall> logged() { return run(calls->recent(100000, std::nullopt)); }
  // "none" is not valid JSON, so it cannot be mistaken for a real structured answer.
  std::string structuredJson(const AgentToolResult& r) { return r.structured ? jsonEncode(*r.structured) : "none"; }

  // Needs a stored policy: the result is dereferenced unchecked.
  WalletPolicy policy() { return *run(WalletPolicyService(configDb).policyFor(kWalletId)); }
  void savePolicy(WalletPolicy p) { run(WalletPolicyService(configDb).save(std::move(p))); }

  // One stored call-log entry of the agent wallet.
  AgentCall addCall(std::string tool, AgentCallResult result, DateTime at, std::optional<std::int64_t> amount = {},
                    std::optional<std::string> payeeId = {}, std::optional<std::string> requestId = {},
                    std::optional<std::string> txid = {}, std::optional<std::string> reason = {},
                    std::optional<std::string> payeeName = {}) {
    AgentCall c;
    // Entries hold local time, as those the tools write do, so callers may pass UTC.
    c.at = at.toLocal();
    c.clientId = client.id;
    c.clientName = client.name;
    c.walletId = kWalletId;
    c.tool = std::move(tool);
    c.setResult(result);
    c.summary = "scripted";
    c.amountSats = amount;
    c.payeeId = std::move(payeeId);
    c.requestId = std::move(requestId);
    c.txid = std::move(txid);
    c.reason = std::move(reason);
    c.payeeName = std::move(payeeName);
    return run(calls->add(std::move(c)));
  }
  AgentDraft addDraft(std::string requestId, std::int64_t amount, std::string payeeName,
                      AgentDraftStatus status = AgentDraftStatus::waiting, std::optional<std::string> txid = {}) {
    AgentDraft d;
    // Made from the request id, so two drafts with the same request id get the same draft id.
    d.draftId = "d_test_" + requestId;
    d.createdAt = now().toLocal();
    // One day (86400 seconds) after the loop's time, so advancing the loop can carry a draft past
    // its end.
    d.expiresAt = now().toLocal() + Duration::seconds(86400);
    d.clientId = client.id;
    d.clientName = client.name;
    d.walletId = kWalletId;
    // Copied before the next line moves the name away.
    d.to = payeeName;
    d.payeeName = std::move(payeeName);
    d.payeeId = "12D3KooWpayee";
    d.amountSats = amount;
    d.requestId = std::move(requestId);
    d.setStatus(status);
    d.txid = std::move(txid);
    return run(drafts->save(std::move(d)));
  }

 private:
  // Members are built in the order they are declared: the folder and the loop come before the
  // database, and the database before the log and drafts made from it. Destruction runs backwards,
  // so the folder goes last.
  db::testing::TempDir dir_;
  std::unique_ptr<EventLoop> loop_;

 public:
  std::shared_ptr<db::Database> configDb;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<SecureStorageService> keychain = std::make_shared<SecureStorageService>(secure);
  std::shared_ptr<::qm::testing::FakeAgentEnvironment> env = std::make_shared<::qm::testing::FakeAgentEnvironment>();
  std::shared_ptr<AgentCallLog> calls = std::make_shared<AgentCallLog>(configDb);
  std::shared_ptr<AgentDrafts> drafts = std::make_shared<AgentDrafts>(configDb);
  std::shared_ptr<AgentAccessService> access;
  std::shared_ptr<AgentTools> tools;
  AgentClient client{"client-1234", "Helper", AgentAccess::pay};
};

}  // namespace agent_tools_test_support
}  // namespace qm::app::agent
