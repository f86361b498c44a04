/*
 * Builds one consistent set of example data for the agent access page, with nothing read from a
 * service. The wallet, the policy and the settings document are tied together by kAccessWalletId,
 * and the clients in the settings are tied to their tokens by id, so a change to an id has to be
 * made on both sides.
 */
#include "app/ui/agent/model/agent_access_demo.h"

#include "app/agent/agent_records.h"
#include "platform/value/json.h"

namespace qm::ui::demo {

std::vector<app::WalletInfo> agentAccessWallets() {
  app::WalletInfo agent;
  agent.walletId = kAccessWalletId;
  agent.name = "Research agent";
  agent.walletType = "hd";
  agent.availableSats = BigInt(184250);
  agent.confirmedSats = BigInt(184250);
  app::WalletInfo watched;
  watched.walletId = "watched-agent";
  watched.name = "Watched";
  // This type is what AgentAccessScreen::qualifyingWallets() leaves out, even if the wallet's
  // policy is of the agent kind.
  watched.walletType = "watch";
  watched.availableSats = BigInt(5000);
  return {agent, watched};
}

app::WalletPolicy agentAccessPolicy() {
  app::WalletPolicy policy;
  policy.walletId = kAccessWalletId;
  policy.kind = "agent";
  policy.maxSingleSats = 25000;
  policy.maxDaySats = 60000;
  policy.maxWeekSats = 250000;
  policy.maxPaymentsPerHour = 6;
  // Lower than the single limit: a payment of 3000 sats is within 25000 but above the amount from
  // which the user is asked.
  policy.askAboveSats = 2000;
  policy.recipients = "contactsAndApproved";
  return policy;
}

std::string agentAccessSettings(bool enabled, bool paused, int port, DateTime now) {
  struct Demo {
    const char* id;
    const char* name;
    app::agent::AgentAccess access;
    std::optional<Duration> lastCall;
    std::optional<std::string> reported;
  };
  const Demo demos[] = {
      {"demoClaude1", "Claude Code", app::agent::AgentAccess::pay, Duration::minutes(2), std::string("claude-code")},
      {"demoCursor2", "Cursor", app::agent::AgentAccess::prepare, Duration::hours(3), std::nullopt},
      {"demoScript3", "Nightly report script", app::agent::AgentAccess::read, std::nullopt, std::nullopt},
  };
  ValueList clients;
  for (const Demo& d : demos) {
    app::agent::AgentClientRecord record;
    record.id = d.id;
    record.name = d.name;
    record.access = d.access;
    // Twelve days before `now`, and so earlier than the last calls below, which lie minutes or
    // hours back.
    record.createdAt = now - Duration::hours(24 * 12);
    // Without a last call lastSeen stays unset, which the page shows as an agent that has not
    // connected.
    if (d.lastCall) record.lastSeen = now - *d.lastCall;
    record.reportedName = d.reported;
    clients.push_back(record.toJson());
  }
  return jsonEncode(Value::map({{"enabled", Value(enabled)},
                                {"port", Value(port)},
                                {"walletId", Value(kAccessWalletId)},
                                {"paused", Value(paused)},
                                {"clients", Value(std::move(clients))}}));
}

// The ids repeat those in agentAccessSettings().
std::vector<std::pair<std::string, std::string>> agentAccessTokens() {
  return {{"demoClaude1", "qm_agt_Dm7Hq2mZkR9vXc4LpWbN3sTy"},
          {"demoCursor2", "qm_agt_Dm4FsL1pQw8eRt6YuIo2PaSd"},
          {"demoScript3", "qm_agt_Dm9ZxC5vBn3MqW7eRt1YuIoP"}};
}

}  // namespace qm::ui::demo
