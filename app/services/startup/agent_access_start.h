#pragma once

// The program's agent access as start-up holds it: the owner's approvals
// and the agent access service (app/agent) seen through the start-up's
// interfaces, with the service's settings in the preferences, its tokens in
// the keychain, and its tools made on first use over the run's wallet,
// contacts, payments and peer-to-peer services.

#include <memory>

#include "app/services/startup/later_services.h"

namespace qm::app {

// One `agent::AgentApprovals` behind the start-up's interface.
std::shared_ptr<AgentApprovals> realAgentApprovals();

// One `agent::AgentAccessService` behind the start-up's interface: its
// store over the keychain and the preferences, its wallet policies on the
// configuration database, and a tools factory that makes the agent tools
// with a new environment over `parts`, the call log, the drafts, the
// payment requests, a wallet policy service and the approvals behind
// `approvals` (the stand-in's give none, and the tools then fail).
std::shared_ptr<AgentAccessService> realAgentAccess(std::shared_ptr<db::Database> configDb,
                                                    std::shared_ptr<AgentApprovals> approvals, AgentAccessParts parts);

}  // namespace qm::app
