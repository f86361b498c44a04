#pragma once

// Errors of the embedded database. All print as "DatabaseError: " + message;
// the subclasses let callers recognise the two failures they handle.

#include <string>

#include "platform/log/errors.h"

namespace qm::db {

class DatabaseError : public NamedError {
 public:
  explicit DatabaseError(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("DatabaseError", std::move(message), std::move(cause)) {}
};

// A collection that the instance was not opened with. The message contains
// "Missing TypeSchema", the text callers look for.
class MissingCollectionError : public DatabaseError {
 public:
  MissingCollectionError(const std::string& collection, const std::string& instance)
      : DatabaseError("Missing TypeSchema for collection " + collection +
                      ": the database instance " + instance + " was not opened with it"),
        collection_(collection) {}
  const std::string& collection() const { return collection_; }

 private:
  std::string collection_;
};

// A write that would give a unique index (without replace) a second row with
// the same key. The message contains "Unique index violated".
class UniqueViolationError : public DatabaseError {
 public:
  UniqueViolationError(const std::string& collection, const std::string& index)
      : DatabaseError("Unique index violated: index " + index + " of collection " + collection),
        collection_(collection),
        index_(index) {}
  const std::string& collection() const { return collection_; }
  const std::string& index() const { return index_; }

 private:
  std::string collection_;
  std::string index_;
};

}  // namespace qm::db
