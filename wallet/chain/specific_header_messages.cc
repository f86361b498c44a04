#include "wallet/chain/specific_header_messages.h"

#include <utility>

namespace qm::wallet {

namespace {

std::string headerRequestStamp() { return std::to_string(runtime::actorNow().millisecondsSinceEpoch()); }

ActorResponseOptions responseOptions(const SpecificHeaderResponseFields& f) {
  return ActorResponseOptions{
      .correlationId = f.correlationId ? *f.correlationId : "resp_header_" + headerRequestStamp(),
      .metadata = ValueMap{}};
}

}  // namespace

RequestSpecificHeaderMessage::RequestSpecificHeaderMessage(std::int64_t height, Duration timeout)
    : height(height), timeout(timeout), correlationId("req_header_" + headerRequestStamp()) {}

std::string RequestSpecificHeaderMessage::toString() const {
  return "RequestSpecificHeaderMessage(height: " + std::to_string(height) + ", timeout: " + timeout.toString() + ")";
}

SpecificHeaderResponseMessage::SpecificHeaderResponseMessage(SpecificHeaderResponseFields fields)
    : ReplyOf(responseOptions(fields)), SpecificHeaderResponseFields(std::move(fields)) {}

std::string SpecificHeaderResponseMessage::toString() const {
  return "SpecificHeaderResponseMessage(height: " + std::to_string(height) +
         ", success: " + (success ? "true" : "false") + ")";
}

}  // namespace qm::wallet
