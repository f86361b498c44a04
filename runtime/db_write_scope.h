#pragma once

// Write transactions that nested operations share.
//
// `DbWriteScope::run(instance, body)` runs an asynchronous body inside a
// write transaction of the instance: all of its writes or none (when it
// fails). The running task and everything it awaits carry a marker of the
// open transaction, so a `run` started from inside the body joins it
// instead of waiting for a transaction of its own. An operation started by
// an unrelated task never joins: it waits for its own turn.
//
// The marker is the database layer's own task-local write scope; this is a
// thin, named entry to it for the code that composes stored operations.

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/db/database.h"

namespace qm::runtime {

class DbWriteScope {
 public:
  // Runs `body` (a callable returning Future<T>) in a write transaction of
  // `instance` and completes with its result. Inside a scope of the same
  // instance, calls the body directly in the transaction already open.
  // StateError when the instance is closed.
  template <class F>
  static auto run(const std::shared_ptr<db::Database>& instance, F body) {
    return instance->writeTxn(std::move(body));
  }

  // Whether the calling task is already inside a write transaction of this
  // very instance.
  static bool isActive(const db::Database& instance);
  static bool isActive(const std::shared_ptr<db::Database>& instance) {
    return instance != nullptr && isActive(*instance);
  }
};

}  // namespace qm::runtime
