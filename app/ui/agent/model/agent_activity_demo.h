#pragma once

// Demonstration data of the agent activity screen, for the screenshot
// program and the benchmark: calls of every kind by three agents over
// several days (runs of reads among them), and an agent wallet's policy whose
// limits the paid calls come near.

#include <string>
#include <vector>

#include "app/models/agent_call.h"
#include "app/models/wallet_policy.h"
#include "platform/log/datetime.h"

namespace qm::ui::demo {

inline constexpr const char* kAgentWalletId = "agent-wallet";

// Newest first, made before `now` (local), without ids.
std::vector<app::AgentCall> agentActivityCalls(const DateTime& now);
// The agent wallet's policy: a day limit the last 24 hours' payments come
// near, a week limit they pass, an hour limit they stay under.
app::WalletPolicy agentActivityPolicy();
// `count` calls newest first, one every few minutes before `now`, mixing
// reads of several agents with payments, drafts and requests.
std::vector<app::AgentCall> agentActivityBulk(const DateTime& now, int count);

}  // namespace qm::ui::demo
