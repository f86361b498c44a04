#pragma once

// The agent texts: what the agent screens show of the agent records, in the
// owner's language. Pure functions of the formats (which carry the
// catalogue of the current locale) and a record: they read nothing else and
// change nothing, so screens call them freely while they draw. Amounts are
// whole satoshis with the unit ("1,500 sats"); times inside sentences are
// hour and minute; a stored payee or check that does not read back counts as
// absent. What agents themselves read stays English and is not here.

#include <optional>
#include <string>

#include "app/agent/agent_activity_feed.h"
#include "app/agent/agent_check.h"
#include "app/agent/agent_payee.h"
#include "app/agent/agent_records.h"
#include "app/models/agent_call.h"
#include "app/models/agent_draft.h"
#include "app/services/spend_policy.h"

namespace qm::l10n {
class Formats;
}

namespace qm::app::agent {

// ---- feed entries ----

// An entry's title line and its second line (which may be empty), both from
// one wording of the entry.
std::string activityText(const l10n::Formats& formats, const ActivityEntry& entry);
std::string activitySub(const l10n::Formats& formats, const ActivityEntry& entry);
// The short status word of a kind.
std::string activityPillText(const l10n::Formats& formats, ActivityKind kind);

// ---- calls ----

// Why a payment or draft did not go through: its problems' error texts,
// else the short reason of its check, else (no check that reads back) its
// stored reason; none when there is none of these.
std::optional<std::string> agentCallReason(const l10n::Formats& formats, const AgentCall& call);
// The rule-check sentence of a call: its check's, else the feed's English
// fall-back line, or none.
std::optional<std::string> agentRuleCheck(const l10n::Formats& formats, const AgentCall& call);
// Whom the call paid or means to pay: its payee's name, else its stored
// payee name, or none.
std::optional<std::string> agentCallPayee(const l10n::Formats& formats, const AgentCall& call);
// A draft's payee: its payee's name, else its stored English payee name.
std::string agentDraftPayee(const l10n::Formats& formats, const AgentDraft& draft);

// ---- rule checks, spend rules and payee problems ----

// The short reason of a check, or none (within limits, asked, said yes, a
// draft; a rule refusal without its rule).
std::optional<std::string> agentCheckReason(const l10n::Formats& formats, const AgentCheck& check);
// The full rule-check sentence; absent figures count as 0.
std::string agentCheckText(const l10n::Formats& formats, const AgentCheck& check);
// A spend rule's sentence, without a final full stop.
std::string spendRuleText(const l10n::Formats& formats, const SpendReason& reason);
// Why the check's payee cannot be paid; "Something went wrong." when the
// check names no problem it can tell.
std::string payeeProblemText(const l10n::Formats& formats, const AgentCheck& check);

// ---- access levels and payees ----

// The level's name, or with `hint` its one-line description.
std::string agentAccessText(const l10n::Formats& formats, AgentAccess access, bool hint = false);
// The contact's name, else "BRC-100 key …" or "Peer …" with the short id
// reading left to right inside a right-to-left language.
std::string agentPayeeName(const l10n::Formats& formats, const AgentPayee& payee);
// How the payee is reached.
std::string agentPayeeDetail(const l10n::Formats& formats, const AgentPayee& payee);

}  // namespace qm::app::agent
