#pragma once

// Asking the header-sync actor for the header at one height, and its answer.
// The header-sync actor answers at once when its chain holds the header and
// otherwise fetches it from a node peer within the asked time-out; the SPV
// actor asks it for a proof's header that the read model does not hold.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/bitcoin/block_header.h"
#include "platform/log/duration.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"

namespace qm::wallet {

// `correlationId` is "req_header_" and the milliseconds since the epoch at
// creation (the loop's clock).
class RequestSpecificHeaderMessage final : public runtime::MessageOf<RequestSpecificHeaderMessage> {
 public:
  RequestSpecificHeaderMessage(std::int64_t height, Duration timeout);
  std::int64_t height;
  Duration timeout;
  std::string correlationId;
  // "RequestSpecificHeaderMessage(height: <height>, timeout: <timeout>)".
  std::string toString() const;
};

struct SpecificHeaderResponseFields {
  std::int64_t height = 0;
  std::optional<bsv::BlockHeader> header = std::nullopt;
  bool success = false;
  std::optional<std::string> error = std::nullopt;
  // The request's correlation id; none gives "resp_header_<ms>".
  std::optional<std::string> correlationId = std::nullopt;
};

class SpecificHeaderResponseMessage final : public runtime::ReplyOf<SpecificHeaderResponseMessage, ActorResponse>,
                                            public SpecificHeaderResponseFields {
 public:
  explicit SpecificHeaderResponseMessage(SpecificHeaderResponseFields fields);
  // "SpecificHeaderResponseMessage(height: <height>, success: <success>)".
  std::string toString() const override;
};

}  // namespace qm::wallet
