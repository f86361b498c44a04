// The access service's tools are made once, on first use, and kept; after
// dispose the endpoint refuses new connections and no listener runs again.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/agent/agent_access_service.h"
#include "app/models/app_db_test_support.h"
#include "app/models/db_schemas.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/net/http_client.h"
#include "testing/reserved_port.h"

namespace qm::app::agent {
namespace agent_access_dispose_test {

// Every call succeeds at once with the text ok, because the case compares only the pointer to
// these tools and never reads an answer.
class NoTools final : public AgentToolCalls {
 public:
  Future<AgentToolResult> call(AgentClient, std::string, Value) override {
    return makeReadyFuture(AgentToolResult{"ok", std::nullopt, false});
  }
  std::optional<std::string> networkName() override { return "testnet"; }
};

TEST(AgentAccessDisposeTest, ToolsOnceAndNoConnectionOrListenerAfterDispose) {
  app::testing::AppDbFixture fixture;
  auto preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  auto keychain = std::make_shared<SecureStorageService>(secure);
  auto db = fixture.open("config", configSchemas());
  // Held for the whole case, so the closed endpoint's port is not taken by
  // another program before the last request.
  const qm::testing::ReservedPort reserved(qm::testing::ReservedPort::Use::forListener);
  const std::uint16_t port = reserved.port();
  // The document has to be stored before load, which takes the port and the enabled flag from it.
  // Without enabled true, start would return without opening anything.
  fixture.loop().runUntilComplete(
      preferences->setString("agent_access_v1", R"({"enabled":true,"port":)" + std::to_string(port) + "}"));
  int made = 0;
  auto service = AgentAccessService::create([db] { return WalletPolicyService(db); },
                                            DeviceAgentAccessStore(preferences, keychain),
                                            [&made](AgentAccessService&) {
                                              ++made;
                                              return std::make_shared<NoTools>();
                                            });
  int notified = 0;
  service->addListener([&notified] { ++notified; });
  fixture.loop().runUntilComplete(service->load());
  EXPECT_EQ(made, 0) << "not made before first use";
  const std::shared_ptr<AgentToolCalls> first = service->tools();
  // The second use gives back the pointer the first one kept, so the factory has run once in all.
  EXPECT_EQ(service->tools(), first);
  EXPECT_EQ(made, 1);
  fixture.loop().runUntilComplete(service->start());
  ASSERT_TRUE(service->isRunning());

  service->dispose();
  // Taken after dispose has returned, so a listener that runs during dispose itself is not
  // counted.
  const int before = notified;
  net::HttpClient http;
  net::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  request.body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Only a failed exchange throws here. A running endpoint would answer this request, which
  // carries no token, with a 401 status, and the send would complete.
  EXPECT_THROW(fixture.loop().runUntilComplete(http.send(request)), std::exception) << "the endpoint is closed";
  // A save still goes through after dispose and completes without an error; only its notification
  // is dropped. Running the loop until idle then gives a late callback its chance to show in the
  // count.
  fixture.loop().runUntilComplete(service->pause());
  fixture.loop().runUntilIdle();
  EXPECT_EQ(notified, before) << "no listener after dispose";
  EXPECT_EQ(service->tools(), first) << "kept";
}

}  // namespace agent_access_dispose_test
}  // namespace qm::app::agent
