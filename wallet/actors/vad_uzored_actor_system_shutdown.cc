// The root object's stop, in its fixed order: the imports first (they look
// addresses up, write through the wallet and announce through this object's
// stream, so none may run past it), the back-fill and node peers
// before the actors they feed, the projections (which store their
// checkpoints) before the journal closes, the ARC actor's broadcast work
// before the actor system stops, the coordinator's announcements before its
// actor stops, and the streams last.

#include <exception>
#include <utility>
#include <vector>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "runtime/projection.h"
#include "runtime/projection_actor.h"
#include "wallet/actors/import_messages.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/actors/wallet_coordinator.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/header_sync_actor.h"

namespace qm::wallet {

Future<void> VadUzoredActorSystem::shutdown() {
  if (lifecycle_ == Lifecycle::shutDown) co_return;
  const Lifecycle was = lifecycle_;
  lifecycle_ = Lifecycle::shutDown;
  if (was == Lifecycle::uninitialized && !actorSystem_ && !eventStore_) {
    // Nothing was started.
    importNotifications_.close();
    liveChannelEvents_.close();
    replayedChannelEvents_.close();
    walletProjectionStalls_.close();
    co_return;
  }

  std::exception_ptr failure;
  try {
    Future<void> imports = stopImports();
    co_await imports;
    if (headerDownload_) {
      Future<void> stopping = headerDownload_->stopHeaderBackfill();
      co_await stopping;
    }
    if (nodeClient_) {
      Future<void> disconnecting = nodeClient_->disconnectFromOlvaneNode();
      co_await disconnecting;
    }
    Future<void> projections = stopProjections();
    co_await projections;
    Future<void> arcWork = stopArcWork();
    co_await arcWork;
    if (coordinatorActor_) {
      std::shared_ptr<coordinator::WalletCoordinatorActor> coordinator = coordinatorActor_;
      Future<void> silencing = coordinator->stopAnnouncements();
      co_await silencing;
    }
    Future<void> actors = stopActors();
    co_await actors;
    // The journal closes the database it lives in; the host database's owner
    // may close it again later, which does nothing.
    if (eventStore_ && !eventStore_->isClosed()) {
      Future<void> closing = eventStore_->close();
      co_await closing;
    }
    cancelSubscriptions();
    closeStreams();
  } catch (...) {
    failure = std::current_exception();
  }
  clearActorRefs();
  if (failure) std::rethrow_exception(failure);
}

Future<void> VadUzoredActorSystem::stopProjections() {
  std::vector<Future<std::shared_ptr<const runtime::StoppedAck>>> acks;
  for (const runtime::ActorRefPtr& ref : {walletProjectionRef_, invoiceProjectionRef_, channelProjectionRef_}) {
    if (!ref) continue;
    acks.push_back(ref->ask<runtime::StoppedAck>(std::make_shared<runtime::StopProjection>(), kProjectionStopTimeout));
  }
  if (acks.empty()) co_return;
  try {
    Future<std::vector<std::shared_ptr<const runtime::StoppedAck>>> all = waitAll(std::move(acks));
    co_await all;
  } catch (const std::exception& e) {
    const std::string text = errorText(e);
    Logger::get(kLoggerName).warning("Projection shutdown ack failed: " + text, text);
  }
}

namespace {

// Asks `actor` to stop its work and waits for its answer, at most `limit`;
// a stop that does not answer in time is logged as `late` and the
// shutdown goes on.
template <class Stopped, class Stop>
Future<void> askToStop(runtime::ActorRefPtr actor, Duration limit, std::string late) {
  if (!actor) co_return;
  try {
    Future<std::shared_ptr<const Stopped>> stopping = actor->ask<Stopped>(std::make_shared<Stop>(), limit);
    co_await stopping;
  } catch (const std::exception& e) {
    const std::string text = errorText(e);
    Logger::get(VadUzoredActorSystem::kLoggerName).warning(late + ": " + text, text);
  }
}

}  // namespace

Future<void> VadUzoredActorSystem::stopImports() {
  // The actor publishes nothing from the moment it takes the stop; an import
  // still inside a keychain read when the limit passes ends on its own.
  return askToStop<ImportsStoppedMessage, StopImportsMessage>(importActor_, kImportStopTimeout,
                                                              "ImportActor did not stop its import in time");
}

Future<void> VadUzoredActorSystem::stopArcWork() {
  return askToStop<ArcWorkStoppedMessage, StopArcWorkMessage>(arcActor_, kArcStopTimeout,
                                                              "ARCActor did not stop its work in time");
}

Future<void> VadUzoredActorSystem::stopActors() {
  if (!actorSystem_) co_return;
  if (ownsActorSystem_) {
    Future<void> stopping = actorSystem_->shutdown();
    co_await stopping;
    co_return;
  }
  // Someone else's actor system: only this object's actors are stopped.
  for (const runtime::ActorRefPtr& ref :
       {coordinatorRef_, importActor_, channelManager_, benfordCoordinator_, arcActor_, headerSync_, spvActor_,
        paymentCoordinator_, invoiceCoordinator_, walletManager_, walletProjectionRef_, invoiceProjectionRef_,
        channelProjectionRef_}) {
    if (!ref || actorSystem_->isShutdown() || !ref->isAlive()) continue;
    try {
      Future<void> stopping = actorSystem_->stop(ref);
      co_await stopping;
    } catch (const std::exception& e) {
      const std::string text = errorText(e);
      Logger::get(kLoggerName).warning("Failed to stop actor " + ref->id() + ": " + text, text);
    }
  }
}

void VadUzoredActorSystem::cancelSubscriptions() {
  if (channelSplitSubscription_) {
    channelSplitSubscription_->cancel();
    channelSplitSubscription_.reset();
  }
  if (walletStallSubscription_) {
    walletStallSubscription_->cancel();
    walletStallSubscription_.reset();
  }
  for (auto& subscription : forwardingSubscriptions_) subscription.cancel();
  forwardingSubscriptions_.clear();
}

void VadUzoredActorSystem::closeStreams() {
  heldProjected_.clear();
  heldLiveChannel_.clear();
  heldReplayedChannel_.clear();
  projectedEvents_.close();
  importNotifications_.close();
  liveChannelEvents_.close();
  replayedChannelEvents_.close();
  walletProjectionStalls_.close();
}

void VadUzoredActorSystem::clearActorRefs() {
  walletManager_.reset();
  invoiceCoordinator_.reset();
  paymentCoordinator_.reset();
  benfordCoordinator_.reset();
  channelManager_.reset();
  spvActor_.reset();
  arcActor_.reset();
  headerSync_.reset();
  importActor_.reset();
  coordinatorRef_.reset();
  coordinatorActor_.reset();
  facade_.reset();
  headerSyncActor_.reset();
  walletProjectionRef_.reset();
  invoiceProjectionRef_.reset();
  channelProjectionRef_.reset();
  channelProjectionActor_.reset();
}

}  // namespace qm::wallet
