/*
 * Hands a given correlation id to the message base, treats absent metadata as an empty map and
 * builds the default text form.
 */
#include "wallet/core/actor_response.h"

#include <utility>

namespace qm::wallet {

ActorResponse::ActorResponse(ActorResponseOptions options)
    : LocalMessage(runtime::EnvelopeOptions{.correlationId = std::move(options.correlationId)}),
      metadata_(options.metadata.value_or(ValueMap())) {}

std::string ActorResponse::toString() const { return typeName() + "(correlationId: " + correlationId() + ")"; }

}  // namespace qm::wallet
