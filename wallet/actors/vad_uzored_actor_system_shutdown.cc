// The root object's stop, in its fixed order: the imports first (they look
// addresses up, write through the wallet and announce through this object's
// stream, so none may run past it), the back-fill and node peers
// before the actors they feed, the projections (which store their
// checkpoints) before the journal closes, the ARC actor's broadcast work
// before the actor system stops, the coordinator's announcements before its
// actor stops, and the streams last.

#include <exception>
#include <string>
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

  // Each step runs whatever an earlier one did: a step left out would leave
  // what it stops running past this object (a projection's listener, an
  // actor's timer), so a failed step is logged and the stop goes on; the
  // first failure is the stop's.
  std::vector<StopStep> steps = stopSteps();
  StopStepFailed failed = [](const std::string& step, const std::exception_ptr& error) {
    const std::string text = errorText(error);
    Logger::get(kLoggerName).warning("Shutdown step " + step + " failed: " + text + "; the shutdown goes on", text);
  };
  Future<std::exception_ptr> stopping = runStopSteps(std::move(steps), failed, stopStepFault_);
  const std::exception_ptr failure = co_await stopping;
  clearActorRefs();
  if (failure) std::rethrow_exception(failure);
}

std::vector<StopStep> VadUzoredActorSystem::stopSteps() {
  std::vector<StopStep> steps;
  steps.push_back({"imports", [this] { return stopImports(); }});
  steps.push_back({"header back-fill", [this] {
                     return headerDownload_ ? headerDownload_->stopHeaderBackfill() : makeReadyFuture();
                   }});
  steps.push_back({"node peers", [this] {
                     return nodeClient_ ? nodeClient_->disconnectFromOlvaneNode() : makeReadyFuture();
                   }});
  steps.push_back({"projections", [this] { return stopProjections(); }});
  steps.push_back({"ARC work", [this] { return stopArcWork(); }});
  steps.push_back({"announcements", [this] {
                     return coordinatorActor_ ? coordinatorActor_->stopAnnouncements() : makeReadyFuture();
                   }});
  steps.push_back({"actors", [this] { return stopActors(); }});
  // The journal closes the database it lives in; the host database's owner
  // may close it again later, which does nothing.
  steps.push_back({"journal", [this] {
                     return eventStore_ && !eventStore_->isClosed() ? eventStore_->close() : makeReadyFuture();
                   }});
  steps.push_back({"subscriptions", [this] {
                     cancelSubscriptions();
                     return makeReadyFuture();
                   }});
  steps.push_back({"streams", [this] {
                     closeStreams();
                     return makeReadyFuture();
                   }});
  return steps;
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
  // The actor publishes nothing from the moment it takes the stop, and the
  // running import ends at its cancel, inside a keychain read too.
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
