#pragma once

// `AgentDraftFailure`: why the owner's send of a prepared draft was refused
// before anything was paid (no such draft, not waiting any more, the wallet
// gone, not enough to spend), and `agentDraftFailure`: the owner's sentence
// for a draft whose payment did not go through.

#include <string>

#include "app/models/app_error.h"
#include "app/models/error_code.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::app {
struct AgentDraft;
}

namespace qm::app::agent {

// An English message and a code; the argument map is always empty. As an
// AppError it gives the code with the message as the technical detail.
class AgentDraftFailure : public CodedException {
 public:
  AgentDraftFailure(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
};

// Without a stored problem list: the stored error text, else the catalogue's
// sentence of a failed payment. With one: the sentences of its codes in the
// catalogue's language (a name that is no code reads as `unknown`), or the
// failed-payment sentence when the list is empty.
std::string agentDraftFailure(const l10n::Catalogue& l10n, const AgentDraft& draft);

}  // namespace qm::app::agent
