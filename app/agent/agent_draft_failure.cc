/*
 * Chooses the owner's sentence for a draft that did not go through, from its stored problem codes
 * or its error text.
 */
#include "app/agent/agent_draft_failure.h"

#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/error_text.h"
#include "app/models/agent_draft.h"

namespace qm::app::agent {

std::string agentDraftFailure(const l10n::Catalogue& l10n, const AgentDraft& draft) {
  // A list that is present but empty still counts, so the stored error is then not used.
  if (!draft.problems) {
    if (draft.error) return *draft.error;
    return l10n::codeText(l10n, ErrorCode::paymentFailed);
  }
  std::vector<ErrorCode> codes;
  codes.reserve(draft.problems->size());
  for (const std::string& name : *draft.problems) codes.push_back(errorCodeByName(name).value_or(ErrorCode::unknown));
  return l10n::paymentProblemText(l10n, codes);
}

}  // namespace qm::app::agent
