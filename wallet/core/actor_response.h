#pragma once

// `ActorResponse`: the base of the wallet library's replies, and
// `FailureResponse`, the base of the replies that mark a failure.
//
// A response is an envelope without payload, sender or reply-to (declared
// with runtime::ReplyOf, so it is its own payload). Its correlation id is the
// one its class computes from its fields, or a given one, or a random UUID v4;
// its metadata is an insertion-ordered map, either given at construction or
// built from the fields on every read by a class that computes it. Responses
// are immutable once built and are shared as std::shared_ptr<const T>.

#include <optional>
#include <string>

#include "platform/value/value.h"
#include "runtime/actor_message.h"

namespace qm::wallet {

struct ActorResponseOptions {
  std::optional<std::string> correlationId = std::nullopt;  // none: a random UUID v4 on first read
  std::optional<ValueMap> metadata = std::nullopt;          // none: empty
};

class ActorResponse : public runtime::LocalMessage {
 public:
  // The reply's metadata, keys in their order: the given map, or the one its
  // class computes from its fields.
  virtual ValueMap metadataMap() const { return metadata_; }
  // Whether metadataMap is computed from the fields on each read (false: it
  // is the map given at construction).
  virtual bool computesMetadata() const { return false; }
  // The reply's text form; "<class>(correlationId: <id>)" unless its class
  // has its own.
  virtual std::string toString() const;

 protected:
  explicit ActorResponse(ActorResponseOptions options = {});

 private:
  ValueMap metadata_;
};

// A reply that marks a failure; it adds no field of its own.
class FailureResponse : public ActorResponse {
 protected:
  using ActorResponse::ActorResponse;
};

}  // namespace qm::wallet
