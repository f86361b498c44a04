#pragma once

// Stand-ins that the aggregate tests share: a command that no aggregate
// handles, an event of no wallet family, and a journal that fails on
// request.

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

// A journal that fails on request: its next append (before writing, or with
// `writeBeforeFailing` after the append committed, an append whose outcome
// the caller cannot know) and its next read of a stream's head.
class FaultyStore : public runtime::testing::ControlledStore {
 public:
  using ControlledStore::ControlledStore;
  std::exception_ptr failNext;
  bool writeBeforeFailing = false;
  std::exception_ptr failNextHeadRead;
  int appends = 0;

  Future<void> persistEvents(std::string persistenceId, std::vector<runtime::EventPtr> events,
                             std::int64_t expectedVersion) override {
    ++appends;
    std::exception_ptr failure = std::exchange(failNext, nullptr);
    if (failure && !writeBeforeFailing) std::rethrow_exception(failure);
    co_await ControlledStore::persistEvents(std::move(persistenceId), std::move(events), expectedVersion);
    if (failure) std::rethrow_exception(failure);
  }
  Future<std::int64_t> getHighestSequenceNumber(std::string persistenceId) override {
    if (std::exception_ptr failure = std::exchange(failNextHeadRead, nullptr)) std::rethrow_exception(failure);
    return ControlledStore::getHighestSequenceNumber(std::move(persistenceId));
  }
};

}  // namespace qm::wallet::testing
