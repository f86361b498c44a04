/*
 * Composes the message texts of the durable queue's errors. Each constructor hands its class name
 * and a finished sentence to PellaqException, and the payload factories only choose which sentence
 * to build. Queue names and entry ids go through one quoting helper, while type names appear bare.
 * runtime/queue_test.cc compares several of these texts in full, so a change of wording has to be
 * made there too.
 */
#include "runtime/queue_errors.h"

namespace qm::runtime {

namespace {
// Nothing inside the text is escaped: a name that holds a quotation mark keeps it as it is, so the
// result is for reading, not for parsing back.
std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }
}  // namespace

// An empty detail leaves the message ending in a space. The supported version survives only in the
// text.
SchemaVersionException::SchemaVersionException(std::int64_t foundVersion, std::int64_t supportedVersion,
                                               const std::string& detail)
    : PellaqException("SchemaVersionException",
                      "This storage is at schema version " + std::to_string(foundVersion) +
                          " and this version of " + std::string(kQueueLibraryName) + " understands up to " +
                          std::to_string(supportedVersion) + ". It was written by a newer " +
                          std::string(kQueueLibraryName) + "; upgrade the package to open it. " + detail),
      foundVersion_(foundVersion) {}

EntryNotFoundException::EntryNotFoundException(const std::string& queueName, const std::string& entryId)
    : PellaqException("EntryNotFoundException",
                      "Queue " + quote(queueName) + " holds no entry with id " + quote(entryId) +
                          ". It may have been removed by a retention pass, or the id may be wrong.") {}

PayloadCodecException PayloadCodecException::encoding(std::string_view payloadType) {
  return PayloadCodecException("Payloads of type " + std::string(payloadType) +
                               " cannot be stored as JSON. Give the queue a QueueCodec to convert them, or "
                               "enqueue a type jsonEncode accepts.");
}

PayloadCodecException PayloadCodecException::mismatch(std::string_view queueName, std::string_view payloadType,
                                                      std::string_view foundType) {
  return PayloadCodecException("Queue " + quote(queueName) + " holds a payload of type " + std::string(foundType) +
                               " where " + std::string(payloadType) +
                               " was expected. Either the queue was written through a different element type, or "
                               "it needs a QueueCodec to rebuild the payload.");
}

// The base class is initialised before the members, so both strings are still whole while the
// message is built and are moved into the fields afterwards.
DuplicateEntryException::DuplicateEntryException(std::string queueName, std::string entryId)
    : PellaqException("DuplicateEntryException",
                      "Queue " + quote(queueName) + " already holds an entry with id " + quote(entryId) +
                          ". Pass StoreConflict.replace to overwrite it or StoreConflict.ignore to keep the "
                          "existing entry."),
      queueName_(std::move(queueName)),
      entryId_(std::move(entryId)) {}

// Builds its text from the two stored fields and spells the class name itself, so a rename has to
// reach this line as well as the constructor.
std::string DuplicateEntryException::toString() const {
  return "DuplicateEntryException: queue " + quote(queueName_) + " already holds an entry with id " +
         quote(entryId_);
}

}  // namespace qm::runtime
