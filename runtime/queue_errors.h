#pragma once

// The durable queue's errors. Each prints as its class name, ": " and its
// message (DuplicateEntryException prints a shorter form, see below).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/log/errors.h"

namespace qm::runtime {

// The queue library's own name, as its messages spell it.
inline constexpr std::string_view kQueueLibraryName = "Pellaq";

// "PellaqException: message".
class PellaqException : public NamedError {
 public:
  explicit PellaqException(std::string message) : PellaqException("PellaqException", std::move(message)) {}

 protected:
  PellaqException(std::string name, std::string message) : NamedError(std::move(name), std::move(message)) {}
};

// The stored schema version is newer than this storage understands.
class SchemaVersionException : public PellaqException {
 public:
  // `detail` names the database instance; it is appended to the message.
  SchemaVersionException(std::int64_t foundVersion, std::int64_t supportedVersion, const std::string& detail);
  std::int64_t foundVersion() const { return foundVersion_; }

 private:
  std::int64_t foundVersion_;
};

// A status update named an entry the queue does not hold.
class EntryNotFoundException : public PellaqException {
 public:
  EntryNotFoundException(const std::string& queueName, const std::string& entryId);
};

// A payload that cannot be stored as JSON, or one read back that is not of
// the queue's payload type.
class PayloadCodecException : public PellaqException {
 public:
  static PayloadCodecException encoding(std::string_view payloadType);
  static PayloadCodecException mismatch(std::string_view queueName, std::string_view payloadType,
                                        std::string_view foundType);

 private:
  explicit PayloadCodecException(std::string message)
      : PellaqException("PayloadCodecException", std::move(message)) {}
};

// A store with StoreConflict::fail met an entry with the same id. Its text
// form names the queue and the id without the advice of the message.
class DuplicateEntryException : public PellaqException {
 public:
  DuplicateEntryException(std::string queueName, std::string entryId);
  const std::string& queueName() const { return queueName_; }
  const std::string& entryId() const { return entryId_; }
  std::string toString() const override;

 private:
  std::string queueName_;
  std::string entryId_;
};

// Raised by a storage when the JSON encoder refuses a payload (bytes, NaN,
// text that is not UTF-8, nesting too deep); the queue turns it into
// PayloadCodecException::encoding. Prints as the encoder's own error.
class UnencodablePayloadError : public ArgumentError {
 public:
  explicit UnencodablePayloadError(const ArgumentError& encoderError) : ArgumentError(encoderError) {}
};

}  // namespace qm::runtime
