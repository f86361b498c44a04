#pragma once

// A rig for the channel and invoice projections' tests: one projection over
// either read-model back end (the wallet projection tests' rigs), run by a
// real ProjectionActor over a journal on a virtual-clock loop, and aggregates
// that journal into the same journal. Over the database back end the
// journal, its checkpoints and the read model share one wallet database, as
// in the app.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/actor_ref.h"
#include "wallet/core/channel_events.h"
#include "wallet/core/invoice_events.h"
#include "wallet/core/wallet_events.h"
#include "wallet/storage/projections/wallet_projection_test_support.h"

namespace qm::wallet::testing {

// Either back end, with the channel and invoice writes counted by name.
template <class Base>
class RowCountingStorage : public CountingStorage<Base> {
 public:
  using CountingStorage<Base>::CountingStorage;

  int rowWrites(const std::string& operation) const {
    auto it = rowWrites_.find(operation);
    return it == rowWrites_.end() ? 0 : it->second;
  }
  int channelWrites() const { return rowWrites("storePaymentChannel") + rowWrites("updatePaymentChannelState"); }
  int invoiceWrites() const { return rowWrites("storeInvoice") + rowWrites("updateInvoiceStatus"); }

  Future<void> storePaymentChannel(PaymentChannel channel) override {
    ++rowWrites_["storePaymentChannel"];
    return Base::storePaymentChannel(std::move(channel));
  }
  Future<void> updatePaymentChannelState(std::string channelId, std::string stateName) override {
    ++rowWrites_["updatePaymentChannelState"];
    return Base::updatePaymentChannelState(std::move(channelId), std::move(stateName));
  }
  Future<void> storeInvoice(InvoiceReadModel invoice) override {
    ++rowWrites_["storeInvoice"];
    return Base::storeInvoice(std::move(invoice));
  }
  Future<void> updateInvoiceStatus(std::string invoiceId, InvoiceStatus status,
                                   InvoiceReadModel::Changes changes = {}) override {
    ++rowWrites_["updateInvoiceStatus"];
    return Base::updateInvoiceStatus(std::move(invoiceId), status, std::move(changes));
  }

 private:
  std::map<std::string, int> rowWrites_;
};

// The wallet projection tests' rigs, with the row writes counted.
struct InMemoryRowRig {
  static constexpr bool kDb = false;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> journalDb = openTestDatabase(dir, "journal", runtime::journalSchemas());
  std::shared_ptr<db::Database> checkpointDb = nullptr;
  RowCountingStorage<InMemoryWalletStorage> storage;
};

struct DbRowRig {
  static constexpr bool kDb = true;
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual(DateTime::utc(2024, 5, 1, 12, 30));
  db::testing::TempDir dir;
  std::shared_ptr<db::Database> journalDb = openTestDatabase(dir, "wallet", VadUzoredSchemas::allSchemas());
  std::shared_ptr<db::Database> checkpointDb = journalDb;
  RowCountingStorage<DbWalletStorage> storage{journalDb};
};

using RowRigs = ::testing::Types<InMemoryRowRig, DbRowRig>;

template <class R, class P>
class ProjectionActorTest : public ::testing::Test {
 protected:
  ProjectionActorTest() {
    auto registry = std::make_shared<runtime::EventRegistry>();
    registerWalletEventTypes(*registry);
    registerChannelEventTypes(*registry);
    registerInvoiceEventTypes(*registry);
    store_ = std::make_shared<runtime::DbEventStore>(rig_.journalDb, registry);
    // The projection shares the rig's store, which outlives it.
    projection_ = std::make_shared<P>(std::shared_ptr<ReadModelStorage>(std::shared_ptr<void>(), &rig_.storage));
  }
  ~ProjectionActorTest() override { run(system_->shutdown()); }

  template <class T>
  T run(const Future<T>& f) {
    return rig_.loop->runUntilComplete(f);
  }
  void idle() { rig_.loop->runUntilIdle(); }

  auto& store() { return rig_.storage; }
  P& projection() { return *projection_; }

  // Starts the projection actor (from its checkpoint, or from the first
  // event with `fromStart`), stopping the one running.
  void startActor(bool fromStart = false) {
    stopActor();
    auto projection = projection_;
    auto journal = store_;
    auto checkpoints = fromStart ? nullptr : rig_.checkpointDb;
    auto spawned = run(system_->template spawnAndGetActor<runtime::ProjectionActor>(
        "projection-" + std::string(P::kProjectionId) + "-" + std::to_string(++incarnation_),
        [projection, journal, checkpoints] {
          return std::make_shared<runtime::ProjectionActor>(projection, journal, checkpoints);
        }));
    ref_ = spawned.ref;
    actor_ = spawned.actor;
    idle();
  }
  // Stops the running actor, which writes its checkpoint row.
  void stopActor() {
    if (ref_) run(system_->stop(ref_));
    ref_ = nullptr;
    // The row is written after the stop completes.
    idle();
  }

  // Appends the events to `stream` and lets the actor apply them.
  void journal(const std::string& stream, std::vector<runtime::EventPtr> events) {
    if (!ref_) startActor();
    const std::int64_t head = run(store_->getHighestSequenceNumber(stream));
    run(store_->persistEvents(stream, std::move(events), head));
    idle();
  }
  // A channel's or an invoice's events, in the stream their aggregate uses.
  void journal(std::vector<runtime::EventPtr> events) {
    ASSERT_FALSE(events.empty());
    const auto* first = dynamic_cast<const runtime::AggregateEvent*>(events.front().get());
    ASSERT_NE(first, nullptr);
    const std::string prefix = first->aggregateType() == InvoiceEvent::kAggregateType ? "Invoice_" : "PaymentChannel_";
    journal(prefix + first->aggregateId(), std::move(events));
  }
  void journal(runtime::EventPtr event) { journal(std::vector<runtime::EventPtr>{std::move(event)}); }

  // Applies the event straight through `handle`, as a replay would.
  bool apply(const runtime::EventPtr& event) { return run(projection_->handle(event)); }

  // An aggregate journaling into the rig's journal.
  template <class A>
  std::shared_ptr<runtime::LocalActorRef> spawn(const std::string& name, std::function<std::shared_ptr<A>()> make) {
    return run(system_->spawn(name, std::move(make)));
  }
  // The typed answer to `message`, or null when none came within a second;
  // the projection actor has applied what was journaled.
  template <class T>
  std::shared_ptr<const T> ask(const std::shared_ptr<runtime::LocalActorRef>& ref, runtime::MessagePtr message) {
    auto answer = ref->template ask<T>(std::move(message), Duration::seconds(1));
    idle();
    if (!answer.isCompleted()) {
      rig_.loop->advance(Duration::seconds(2));
      idle();
    }
    if (!answer.isCompleted() || answer.hasError()) return nullptr;
    return answer.get();
  }

  // The messages the logger `name` recorded.
  std::vector<std::string> logged(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& r : capture_.records()) {
      if (r.loggerName == name) out.push_back(r.message);
    }
    return out;
  }

  R rig_;
  LogCapture capture_;
  std::shared_ptr<runtime::DbEventStore> store_;
  std::shared_ptr<P> projection_;
  std::unique_ptr<runtime::LocalActorSystem> system_ = std::make_unique<runtime::LocalActorSystem>();
  std::shared_ptr<runtime::LocalActorRef> ref_;
  std::shared_ptr<runtime::ProjectionActor> actor_;
  int incarnation_ = 0;
};

}  // namespace qm::wallet::testing
