// The root object's actors: spawned under fixed names in a fixed order, each
// started before the next is made, wired once by set messages, the
// coordinator last; then the known wallets are preloaded.

#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_system.h"
#include "wallet/actors/benford_coordinator_actor.h"
#include "wallet/actors/import_actor.h"
#include "wallet/actors/invoice_coordinator_actor.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/actors/payment_coordinator_actor.h"
#include "wallet/actors/vad_uzored_actor_system.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/actors/wallet_manager_actor.h"
#include "wallet/actors/wiring_messages.h"
#include "wallet/chain/arc_actor.h"
#include "wallet/chain/header_sync_actor.h"
#include "wallet/chain/spv_actor.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/chain/whats_on_chain_data_source.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace {

// A factory that hands over an actor object built before its spawn.
runtime::ActorFactory spawnPrebuilt(std::shared_ptr<runtime::Actor> actor) {
  // Each call returns the same object, state included, so a factory made here is meant for one
  // spawn. The caller keeps its own pointer and can call the object directly, past its mailbox.
  return [actor = std::move(actor)]() -> std::shared_ptr<runtime::Actor> { return actor; };
}

}  // namespace

// Returns the source itself when it is a WhatsOnChain one, and null for another kind or for no
// source at all.
std::shared_ptr<BlockchainDataSource> VadUzoredActorSystem::arcExplorerOf(
    std::shared_ptr<BlockchainDataSource> source) {
  if (std::dynamic_pointer_cast<WhatsOnChainDataSource>(source)) return source;
  return nullptr;
}

// Needs the actor system, journal, storage, header chain, options and projections in place, as
// they are used here unchecked. Each spawn is awaited before the next because later actors take
// the earlier references by value: a reference read too early would be copied as null and stay so.
// Where two actors need each other, the later one is sent to the earlier in a message.
Future<void> VadUzoredActorSystem::spawnActors() {
  runtime::LocalActorSystem& system = *actorSystem_;
  // The payment coordinator and the channel manager work with this address network, while the SPV
  // actor gets the configured name itself.
  const bsv::Network addressNetwork = bsv::NetworkName::toAddressNetwork(networkName_);

  // 1. The wallet manager.
  {
    // The factory captures a copy of these dependencies and not this object, so it does not depend
    // on the block's locals or on members that change later.
    WalletManagerDependencies deps{
        .eventStore = eventStore_, .crypto = cryptoService_, .keyMaterial = secureStorage_, .readModel = walletStorage_};
    Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(
        WalletManagerActor::kActorName, [deps] { return std::make_shared<WalletManagerActor>(deps); });
    walletManager_ = co_await spawning;
  }

  // 2. The invoice coordinator.
  {
    InvoiceCoordinatorDependencies deps{.eventStore = eventStore_,
                                        .invoiceProjection = invoiceProjectionRef_,
                                        .readModel = walletStorage_,
                                        .walletManager = walletManager_};
    Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(
        InvoiceCoordinatorActor::kActorName, [deps] { return std::make_shared<InvoiceCoordinatorActor>(deps); });
    invoiceCoordinator_ = co_await spawning;
    // Closes a circle: the coordinator needed the manager to be built, so the manager can learn of
    // it only now. Sent during the wiring, it lies in the manager's mailbox ahead of the preload
    // commands.
    walletManager_->tell(std::make_shared<SetInvoiceManagerMessage>(invoiceCoordinator_));
  }

  // 3. The SPV actor.
  {
    // Built without the ARC actor and header sync, which do not exist yet; both follow by message
    // after the payment coordinator is up.
    SPVActorOptions spvOptions{.walletManager = walletManager_,
                               .invoiceCoordinator = invoiceCoordinator_,
                               .storage = walletStorage_,
                               .network = networkName_};
    Future<std::shared_ptr<runtime::LocalActorRef>> spawning =
        system.spawn(SPVActor::kActorName, [spvOptions] { return std::make_shared<SPVActor>(spvOptions); });
    spvActor_ = co_await spawning;
  }

  // 4. Header sync; the object is kept (the node client hands it peers).
  {
    // Built here rather than inside the factory because two handles are needed: this object for
    // direct calls, and the reference below for messages. clearActorRefs() has to drop both. The
    // header chain is dereferenced, so it must exist by now.
    headerSyncActor_ = std::make_shared<HeaderSyncActor>(*headerChain_, spvActor_);
    Future<std::shared_ptr<runtime::LocalActorRef>> spawning =
        system.spawn(HeaderSyncActor::kActorName, spawnPrebuilt(headerSyncActor_));
    headerSync_ = co_await spawning;
  }

  // 5. The ARC actor: only a WhatsOnChain explorer is of use to it.
  {
    // The explorer may end up null even when the options carry a data source, if that source is of
    // another kind; the import actor further down takes the same source whatever its kind.
    ARCActorOptions arcOptions{.config = options_->arcConfig,
                               .database = options_->hostDatabase,
                               .storage = walletStorage_,
                               .walletManager = walletManager_,
                               .blockExplorer = arcExplorerOf(options_->blockchainDataSource),
                               .proofSource = options_->merkleProofSource};
    Future<std::shared_ptr<runtime::LocalActorRef>> spawning =
        system.spawn("arc-actor", [arcOptions] { return std::make_shared<ARCActor>(arcOptions); });
    arcActor_ = co_await spawning;
    // The manager was spawned first and holds no ARC reference until this message reaches it.
    walletManager_->tell(std::make_shared<SetArcActorMessage>(arcActor_));
  }

  // 6. The payment coordinator; then the SPV actor learns ARC and header sync.
  {
    // Local copies, so the factory captures the references themselves and not this object.
    auto arc = arcActor_;
    auto storage = walletStorage_;
    auto manager = walletManager_;
    auto projection = walletProjectionRef_;
    Future<std::shared_ptr<runtime::LocalActorRef>> spawning =
        system.spawn(PaymentCoordinatorActor::kActorName, [arc, addressNetwork, storage, manager, projection] {
          return std::make_shared<PaymentCoordinatorActor>(arc, addressNetwork, storage, manager, projection);
        });
    paymentCoordinator_ = co_await spawning;
    // Header sync was given the SPV actor when it was built, so the other direction has to go by
    // message. Both messages must come after the two references are set, or they would carry null.
    spvActor_->tell(std::make_shared<SetArcActorForSPVMessage>(arcActor_));
    spvActor_->tell(std::make_shared<SetHeaderSyncActorMessage>(headerSync_));
  }

  // 7. The Benford coordinator.
  {
    auto arc = arcActor_;
    auto storage = walletStorage_;
    auto manager = walletManager_;
    Future<std::shared_ptr<runtime::LocalActorRef>> spawning =
        system.spawn(BenfordCoordinatorActor::kActorName, [arc, storage, manager] {
          return std::make_shared<BenfordCoordinatorActor>(arc, storage, manager);
        });
    benfordCoordinator_ = co_await spawning;
    // The third reference the wallet manager learns by message, after the invoice coordinator and
    // the ARC actor.
    walletManager_->tell(std::make_shared<SetBenfordCoordinatorMessage>(benfordCoordinator_));
  }

  // 8. The payment-channel manager.
  {
    // Comes after the ARC, SPV and wallet manager actors because it takes all three references at
    // construction and gets no set message here later.
    PaymentChannelManagerDependencies deps{.arcActor = arcActor_,
                                           .channelProjection = channelProjectionRef_,
                                           .crypto = cryptoService_,
                                           .eventStore = eventStore_,
                                           .headerChain = headerChain_,
                                           .addressNetwork = addressNetwork,
                                           .spvActor = spvActor_,
                                           .readModel = walletStorage_,
                                           .timing = options_->channelTiming,
                                           .walletManager = walletManager_,
                                           .walletProjection = walletProjectionRef_};
    Future<std::shared_ptr<runtime::LocalActorRef>> spawning = system.spawn(
        PaymentChannelManagerActor::kActorName, [deps] { return std::make_shared<PaymentChannelManagerActor>(deps); });
    channelManager_ = co_await spawning;
  }

  // 9. The import actor, only with a block explorer.
  if (options_->blockchainDataSource) {
    // Without a data source this block is skipped and importActor_ stays null, which
    // spawnCoordinator() and the shutdown both allow for.
    ImportActorDependencies deps{.dataSource = options_->blockchainDataSource,
                                 .storage = walletStorage_,
                                 .secureStorage = secureStorage_,
                                 .walletManager = walletManager_,
                                 .walletProjection = walletProjectionRef_,
                                 .notify = [this](WalletImportNotificationPtr notification) {
                                   // Calls through a plain pointer to this object, so the import
                                   // actor must not announce once the object is gone. The shutdown
                                   // stops imports as its first step for that reason.
                                   broadcastImportNotification(std::move(notification));
                                 }};
    Future<std::shared_ptr<runtime::LocalActorRef>> spawning =
        system.spawn(ImportActor::kActorName, [deps] { return std::make_shared<ImportActor>(deps); });
    importActor_ = co_await spawning;
  }

  // 10. The coordinator, last.
  Future<void> coordinating = spawnCoordinator();
  // Awaited before the preload, so the coordinator is already listening when the wallets begin to
  // load.
  co_await coordinating;

  Future<void> preloading = preloadWalletAggregates();
  co_await preloading;
}

// Checks its references, fills the config from the members, then builds and spawns the actor. The
// config takes copies of the references, so whatever is null here stays null for the coordinator.
Future<void> VadUzoredActorSystem::spawnCoordinator() {
  // Pairs a readable name with the address of each member that must be set. The import actor is
  // absent from the list because it is optional.
  const std::pair<const char*, const runtime::ActorRefPtr*> required[] = {
      {"the wallet manager", &walletManager_},       {"the invoice coordinator", &invoiceCoordinator_},
      {"the SPV actor", &spvActor_},                 {"header sync", &headerSync_},
      {"the ARC actor", &arcActor_},                 {"the payment coordinator", &paymentCoordinator_},
      {"the Benford coordinator", &benfordCoordinator_}, {"the payment-channel manager", &channelManager_},
      {"the wallet projection", &walletProjectionRef_}};
  for (const auto& [what, ref] : required) {
    // Stops at the first missing reference, before any coordinator exists. With no ARC actor, for
    // example, the message ends in "without the ARC actor".
    if (!*ref) throw StateError(std::string("The coordinator cannot be built without ") + what);
  }

  coordinator::WalletCoordinatorConfig config;
  config.walletManager = walletManager_;
  config.invoiceCoordinator = invoiceCoordinator_;
  config.paymentCoordinator = paymentCoordinator_;
  config.spvActor = spvActor_;
  config.arcActor = arcActor_;
  config.walletProjection = walletProjectionRef_;
  config.channelManager = channelManager_;
  config.headerSync = headerSync_;
  config.benfordCoordinator = benfordCoordinator_;
  config.storage = walletStorage_;
  config.appliedEvents = projectedEvents_.stream();
  // Holds the shared marks themselves, so the test for a replayed event needs no access to this
  // object.
  config.isReplayed = [marks = replayed_](const runtime::Event& event) { return marks->isMarked(event); };
  // The projections were built before the actors.
  config.keptCoins = [projection = std::dynamic_pointer_cast<WalletProjection>(walletProjection_)](
                         const std::string& walletId,
                         std::int64_t version) -> std::shared_ptr<const std::vector<BitcoinUtxo>> {
    // The cast gives null when the projection is missing or of another type; the coordinator then
    // gets null, meaning no kept coins, instead of a crash. The captured pointer also keeps the
    // projection alive as long as the config's function.
    return projection ? projection->keptCoinsAt(walletId, version) : nullptr;
  };
  config.keptSums = [projection = std::dynamic_pointer_cast<WalletProjection>(walletProjection_)](
                        const std::string& walletId, std::int64_t version) -> std::shared_ptr<const CoinSums> {
    // Same fallback as for the coins: null when there is no wallet projection to ask.
    return projection ? projection->keptSumsAt(walletId, version) : nullptr;
  };
  config.channelEvents = liveChannelEvents_.stream();
  config.replayedChannelEvents = replayedChannelEvents_.stream();
  config.channelTiming = options_->channelTiming;
  config.importNotifications = importNotifications_.stream();
  // Without an import actor the four import functions stay unset, so the coordinator has to check
  // for them before a call.
  if (importActor_) {
    // The coordinator's three ways into an import, each this object's own
    // entry point: a refusal reaches the coordinator as a failed future.
    auto take = [this](runtime::MessagePtr request) -> Future<void> {
      // tellImport() can throw on the spot. Caught here, the error travels in the returned future,
      // so the coordinator handles a refusal in one way. Success means that the request was handed
      // over, not that the import is done.
      try {
        tellImport(std::move(request));
      } catch (...) {
        return makeFailedFuture<void>(std::current_exception());
      }
      return makeReadyFuture();
    };
    config.importFromXpriv = [take](XprivImport request) { return take(ImportWalletMessage::of(std::move(request))); };
    config.importFromWif = [take](WifImport request) { return take(ImportWalletMessage::of(std::move(request))); };
    config.resumeImport = [take](ResumedImport request) { return take(ImportWalletMessage::of(std::move(request))); };
    // Does not go through take and returns no future, so an exception from tellImport() goes
    // straight to the caller.
    config.cancelImport = [this](std::string walletId) {
      tellImport(std::make_shared<const CancelImportMessage>(std::move(walletId)));
    };
  }

  // Kept as an object beside its reference because the shutdown calls stopAnnouncements() on it
  // directly. The config is moved in, so it must be complete by this line.
  coordinatorActor_ = std::make_shared<coordinator::WalletCoordinatorActor>(std::move(config));
  Future<std::shared_ptr<runtime::LocalActorRef>> spawning =
      actorSystem_->spawn(coordinator::WalletCoordinatorActor::kActorName, spawnPrebuilt(coordinatorActor_));
  // The held events are let go only after this wait. Released earlier, they would go out on
  // streams the coordinator does not listen to yet.
  coordinatorRef_ = co_await spawning;
  // The coordinator and its channel adapter listen now.
  releaseHeldEvents();
}

// A convenience at start-up, not a condition for it: a failure to list or load is logged as a
// warning, and the start goes on with the wallets not preloaded.
Future<void> VadUzoredActorSystem::preloadWalletAggregates() {
  try {
    Future<std::vector<std::string>> listing = walletStorage_->listWallets();
    std::vector<std::string> wallets = co_await listing;
    // Must come first, since back() on an empty list below would be undefined.
    if (wallets.empty()) co_return;
    // Newest first: every wallet but the oldest is told; the oldest is asked,
    // and since the manager takes its mail in order, its answer means all
    // are loaded. Start-up waits for it only briefly.
    for (std::size_t i = 0; i + 1 < wallets.size(); ++i) {
      // For the list C, B, A the loop tells C and B, and A is left for the ask below. With a
      // single wallet it does not run at all. Writing the bound as i + 1 avoids subtracting from
      // an unsigned size.
      walletManager_->tell(
          std::make_shared<WalletCommandMessage>(wallets[i], std::make_shared<PreloadWalletCommand>(wallets[i])));
    }
    // Refers into the list, which lives in the coroutine's own frame and so stays valid across the
    // waits below.
    const std::string& oldest = wallets.back();
    // Two limits are at work: kPreloadAskTimeout bounds the ask itself, and kPreloadWait bounds
    // how long the start-up waits for it.
    Future<std::shared_ptr<const WalletPreloadedResponse>> asking = walletManager_->ask<WalletPreloadedResponse>(
        std::make_shared<WalletCommandMessage>(oldest, std::make_shared<PreloadWalletCommand>(oldest)),
        kPreloadAskTimeout);
    try {
      // Running out of time here ends the wait and not the command, which is already in the
      // manager's mailbox. A TimeoutError is therefore swallowed without a warning, while other
      // errors pass on to the outer handler.
      Future<std::shared_ptr<const WalletPreloadedResponse>> waiting = timeout(asking, kPreloadWait);
      co_await waiting;
    } catch (const TimeoutError&) {
      // The load goes on in the wallet manager.
    }
  } catch (const std::exception& e) {
    const std::string text = errorText(e);
    Logger::get(kLoggerName).warning("Wallet aggregate preload failed: " + text, text);
  }
}

}  // namespace qm::wallet
