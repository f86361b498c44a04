#include "relay/sf_config.h"

#include <gtest/gtest.h>

#include "platform/p2p/key_pair.h"
#include "platform/value/json.h"

namespace qm::relay {
namespace {

TEST(SFConfigTest, ValidityFollowsTheTimeOutsAndTheIntervalOnlyWhenRetrievalIsOn) {
  struct Case {
    const char* name;
    Duration connection;
    Duration message;
    bool autoRetrieval;
    Duration interval;
    bool valid;
  };
  const Case cases[] = {
      {"defaults", Duration::seconds(10), Duration::seconds(30), false, Duration::seconds(30), true},
      {"one millisecond each", Duration::milliseconds(1), Duration::milliseconds(1), true, Duration::milliseconds(1), true},
      {"a connection time-out under a millisecond", Duration::microseconds(999), Duration::seconds(1), false,
       Duration::seconds(1), false},
      {"no message time-out", Duration::seconds(1), Duration(), false, Duration::seconds(1), false},
      {"retrieval on with a zero interval", Duration::seconds(1), Duration::seconds(1), true, Duration(), false},
      {"retrieval off with a zero interval", Duration::seconds(1), Duration::seconds(1), false, Duration(), true},
  };
  for (const Case& c : cases) {
    SFClientConfig config;
    config.connectionTimeout = c.connection;
    config.messageTimeout = c.message;
    config.autoRetrieval = c.autoRetrieval;
    config.retrievalInterval = c.interval;
    EXPECT_EQ(config.isValid(), c.valid) << c.name;
  }
}

TEST(SFConfigTest, TextAndJsonForms) {
  const p2p::PeerId server = p2p::KeyPair::fromSeed(crypto::Bytes(32, 3)).peerId();
  const SFServerPreference preference{server, 2, 50};
  EXPECT_EQ(jsonEncode(preference.toJson()),
            R"({"server_id":")" + server.toText() + R"(","priority":2,"weight":50})");
  EXPECT_EQ(preference.toString(),
            "SFServerPreference(server: " + server.toText().substr(0, 12) + "..., priority: 2, weight: 50)");
  SFClientConfig config;
  config.servers = {preference, preference};
  config.autoRetrieval = true;
  config.retrievalInterval = Duration::milliseconds(90500);
  EXPECT_EQ(config.toString(), "SFClientConfig(servers: 2, autoRetrieval: true, retrievalInterval: 90s)");
}

}  // namespace
}  // namespace qm::relay
