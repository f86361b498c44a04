#pragma once

// Demonstration data of the agent access page, for the screenshot program:
// an agent wallet (and a watch-only wallet of the agent kind, which is never
// offered), its policy, and three agents, one of each access level, with
// their last calls, as the agent access settings store them.

#include <string>
#include <utility>
#include <vector>

#include "app/models/wallet_policy.h"
#include "app/services/wallet_query_service.h"
#include "platform/log/datetime.h"

namespace qm::ui::demo {

inline constexpr const char* kAccessWalletId = "agent-wallet";

// The wallets of the wallet database the page lists from.
std::vector<app::WalletInfo> agentAccessWallets();
// The agent wallet's policy: limits of its own, a lower ask-above amount and
// approved payment keys allowed.
app::WalletPolicy agentAccessPolicy();
// The agent access settings document: on or off, paused or not, the port,
// the agent wallet, and "Claude Code" (pay, called 2 minutes before `now`,
// named itself "claude-code"), "Cursor" (prepare, called 3 hours before) and
// "Nightly report script" (read, never called).
std::string agentAccessSettings(bool enabled, bool paused, int port, DateTime now);
// The three agents' ids with their tokens, for the keychain.
std::vector<std::pair<std::string, std::string>> agentAccessTokens();

}  // namespace qm::ui::demo
