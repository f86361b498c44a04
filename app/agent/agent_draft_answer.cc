/*
 * Turns a stored draft into the answer an agent gets: one English line for reading and a map for
 * programs. draftResult picks the line by status, then takes the map from draftJson and adds the
 * repeat flag, so both describe the same draft.
 */
#include "app/agent/agent_draft_answer.h"

#include <string>

#include "app/agent/agent_tools.h"
#include "app/l10n/english_count.h"
#include "app/models/agent_draft.h"

namespace qm::app::agent {

Value draftJson(const AgentDraft& draft) {
  const AgentDraftStatus status = draft.draftStatus();
  ValueMapBuilder map;
  map.set("kind", "draft");
  map.set("draft_id", draft.draftId);
  map.set("request_id", draft.requestId ? Value(*draft.requestId) : Value());
  map.set("to", draft.payeeName);
  map.set("amount_sats", draft.amountSats);
  map.set("currency", "BSV");
  // Waiting is the one status that gets another name for agents; the others go out under their
  // enum name.
  map.set("status", status == AgentDraftStatus::waiting ? std::string("waiting_for_owner")
                                                        : std::string(wallet::enumName(status)));
  map.set("created_at", AgentTools::utcText(draft.createdAt));
  map.set("expires_at", AgentTools::utcText(draft.expiresAt));
  if (draft.decidedAt) map.set("decided_at", AgentTools::utcText(*draft.decidedAt));
  if (draft.txid) map.set("txid", *draft.txid);
  if (draft.error) map.set("error", *draft.error);
  return std::move(map).buildValue();
}

// repeat changes the wording only for a waiting draft; for the other statuses it shows in the
// structured content alone.
AgentToolResult draftResult(const AgentDraft& draft, bool repeat) {
  const std::string what = l10n::englishSatoshisOfBsv(draft.amountSats) + " to " + draft.payeeName;
  std::string text;
  switch (draft.draftStatus()) {
    case AgentDraftStatus::waiting:
      text = std::string(repeat ? "Already prepared" : "Prepared") + ": " + what +
             ". The owner sends it in Quillmoor (Agent requests); it waits until " +
             AgentTools::utcText(draft.expiresAt) + ". Nothing is paid until then.";
      break;
    case AgentDraftStatus::sent:
      text = "The owner sent it: " + what;
      // The txid is optional even for a sent draft; without one the line ends after the payee.
      if (draft.txid) text += ", txid " + *draft.txid;
      text += ".";
      break;
    case AgentDraftStatus::declined:
      text = "The owner declined it: " + what + ".";
      break;
    case AgentDraftStatus::expired:
      text = "Nobody sent it in time: " + what + ".";
      break;
    case AgentDraftStatus::failed:
      // Gives the stored error in place of the amount and payee that the other lines name.
      text = "The owner sent it, but it did not go through: " + draft.error.value_or("") + ".";
      break;
    case AgentDraftStatus::unknown:
      text = "The owner sent it; whether it went out is not known yet: " + what;
      if (draft.txid) text += ", txid " + *draft.txid;
      text += ". Quillmoor settles it from the wallet. Do not prepare it again.";
      break;
  }
  // Works on a map built from draftJson's result and adds "repeat" as the last key, so draftJson
  // called by itself has no such key.
  ValueMapBuilder structured(draftJson(draft).asMap());
  structured.set("repeat", repeat);
  return AgentToolResult{std::move(text), std::move(structured).buildValue(), false};
}

}  // namespace qm::app::agent
