#pragma once

// Stand-ins that the aggregate tests share: a command that no aggregate
// handles, an event of no wallet family, and a journal that fails its next
// append on request.

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "runtime/message_family.h"
#include "runtime/persistent_actor_test_util.h"

namespace qm::wallet::testing {

class Stray final : public runtime::CommandOf<Stray> {};

class ForeignEvent final : public runtime::EventOf<ForeignEvent, "test.foreign"> {
 public:
  ForeignEvent() : EventOf("x", "Test", runtime::EventOptions{}) {}
  static auto fields() { return runtime::fieldsOf(); }
};

// Throws the failure it is given from its next append, before writing.
class FaultyStore : public runtime::testing::ControlledStore {
 public:
  using ControlledStore::ControlledStore;
  std::exception_ptr failNext;

  Future<void> persistEvents(std::string persistenceId, std::vector<runtime::EventPtr> events,
                             std::int64_t expectedVersion) override {
    if (std::exception_ptr failure = std::exchange(failNext, nullptr)) std::rethrow_exception(failure);
    return ControlledStore::persistEvents(std::move(persistenceId), std::move(events), expectedVersion);
  }
};

}  // namespace qm::wallet::testing
