// The root object's projections: the wallet, invoice and channel read models,
// each in its own projection actor resuming from its checkpoint. What the
// wallet and invoice projections apply is marked (replayed or new, by its
// journal position against the journal head read at start) and forwarded to
// the projected-events stream; channel events are split by the same rule
// into the live and the replayed channel-event streams.

#include <utility>

#include "runtime/actor_system.h"
#include "runtime/projection_actor.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/core/channel_events.h"
#include "wallet/storage/db_wallet_storage.h"
#include "wallet/storage/projections/channel_projection.h"
#include "wallet/storage/projections/invoice_projection.h"
#include "wallet/storage/projections/wallet_projection.h"

namespace qm::wallet {

Future<void> VadUzoredActorSystem::initializeProjections() {
  // The checkpoint rows live beside a read model kept in the database: the
  // read model is a DbWalletStorage exactly when a host database was given.
  std::shared_ptr<db::Database> checkpointDatabase;
  if (dynamic_cast<DbWalletStorage*>(walletStorage_.get())) checkpointDatabase = options_->hostDatabase;
  if (!eventStore_) throw StateError("The projections need the journal, which is not open");
  std::shared_ptr<runtime::EventStream> journal = eventStore_;

  // The factory subscribes before the actor's start hook subscribes to the
  // journal, so no applied event can pass unseen.
  using Listen = void (VadUzoredActorSystem::*)(const std::shared_ptr<runtime::ProjectionActor>&);
  auto spawnProjection = [this, journal, checkpointDatabase](
                             std::string name, std::shared_ptr<runtime::Projection> projection,
                             Listen listen) -> Future<std::shared_ptr<runtime::LocalActorRef>> {
    runtime::ActorFactory factory = [this, journal, checkpointDatabase, projection,
                                     listen]() -> std::shared_ptr<runtime::Actor> {
      auto actor = std::make_shared<runtime::ProjectionActor>(projection, journal, checkpointDatabase);
      (this->*listen)(actor);
      return actor;
    };
    return actorSystem_->spawn(std::move(name), std::move(factory));
  };

  walletProjection_ = std::make_shared<WalletProjection>(walletStorage_);
  Future<std::shared_ptr<runtime::LocalActorRef>> walletSpawn =
      spawnProjection("projection-wallet-projection", walletProjection_, &VadUzoredActorSystem::followWalletProjection);
  walletProjectionRef_ = co_await walletSpawn;

  invoiceProjection_ = std::make_shared<InvoiceProjection>(walletStorage_);
  Future<std::shared_ptr<runtime::LocalActorRef>> invoiceSpawn =
      spawnProjection("projection-invoice-projection", invoiceProjection_, &VadUzoredActorSystem::forwardMarked);
  invoiceProjectionRef_ = co_await invoiceSpawn;

  channelProjection_ = std::make_shared<ChannelProjection>(walletStorage_);
  Future<std::shared_ptr<runtime::LocalActorRef>> channelSpawn =
      spawnProjection("projection-channel-projection", channelProjection_, &VadUzoredActorSystem::splitChannelEvents);
  channelProjectionRef_ = co_await channelSpawn;
}

void VadUzoredActorSystem::forwardMarked(const std::shared_ptr<runtime::ProjectionActor>& actor) {
  // The mark is set before the event is forwarded, so a listener always
  // sees the mark of the event it receives.
  forwardingSubscriptions_.push_back(actor->appliedEventsWithSequence().listen(
      [this, marks = replayed_](const runtime::SequencedEvent& applied) {
        const auto& [event, position] = applied;
        if (position <= journalHead_) marks->mark(event);
        forwardOrHold(projectedEvents_, heldProjected_, event);
      }));
}

void VadUzoredActorSystem::followWalletProjection(const std::shared_ptr<runtime::ProjectionActor>& actor) {
  forwardMarked(actor);
  walletStallSubscription_.emplace(
      actor->stallChanges().listen([this](const std::optional<runtime::ProjectionStall>& stall) {
        walletProjectionStall_ = stall;
        if (!walletProjectionStalls_.isClosed()) walletProjectionStalls_.add(stall);
      }));
}

void VadUzoredActorSystem::splitChannelEvents(const std::shared_ptr<runtime::ProjectionActor>& actor) {
  channelProjectionActor_ = actor;
  channelSplitSubscription_.emplace(
      actor->appliedEventsWithSequence().listen([this](const runtime::SequencedEvent& applied) {
        const auto& [event, position] = applied;
        if (!dynamic_cast<const ChannelEvent*>(event.get())) return;
        if (position > journalHead_) {
          forwardOrHold(liveChannelEvents_, heldLiveChannel_, event);
        } else {
          forwardOrHold(replayedChannelEvents_, heldReplayedChannel_, event);
        }
      }));
}

void VadUzoredActorSystem::forwardOrHold(StreamController<runtime::EventPtr>& stream,
                                         std::deque<runtime::EventPtr>& held, runtime::EventPtr event) {
  if (stream.isClosed()) return;
  if (holdingEvents_) {
    held.push_back(std::move(event));
    return;
  }
  stream.add(std::move(event));
}

void VadUzoredActorSystem::releaseHeldEvents() {
  holdingEvents_ = false;
  const std::pair<StreamController<runtime::EventPtr>*, std::deque<runtime::EventPtr>*> pairs[] = {
      {&projectedEvents_, &heldProjected_},
      {&liveChannelEvents_, &heldLiveChannel_},
      {&replayedChannelEvents_, &heldReplayedChannel_}};
  for (auto [stream, held] : pairs) {
    std::deque<runtime::EventPtr> events = std::move(*held);
    held->clear();
    for (auto& event : events) {
      if (!stream->isClosed()) stream->add(std::move(event));
    }
  }
}

}  // namespace qm::wallet
