#pragma once

// How the agent tools show a prepared payment (an `AgentDraft`) to an agent:
// the draft map and the draft answer that prepare_payment, get_payment and
// the waiting list give. The answer is never an error, whatever the draft's
// status: it reports a fact.

#include "app/agent/agent_records.h"
#include "platform/value/value.h"

namespace qm::app {
struct AgentDraft;
}

namespace qm::app::agent {

// Keys in order: "kind" "draft", "draft_id", "request_id" (null when none),
// "to", "amount_sats", "currency" "BSV", "status" ("waiting_for_owner" for a
// waiting draft, else the status name), "created_at", "expires_at", then
// "decided_at", "txid" and "error" when the draft has them.
Value draftJson(const AgentDraft& draft);

// One English line by the draft's status ("Already prepared" instead of
// "Prepared" for a repeat), with the draft map and "repeat" as structured
// content.
AgentToolResult draftResult(const AgentDraft& draft, bool repeat);

}  // namespace qm::app::agent
