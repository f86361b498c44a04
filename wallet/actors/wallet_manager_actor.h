#pragma once

// `WalletManagerActor` ("wallet-manager"): the one owner of the wallet
// aggregates. Every other actor reaches a wallet only through it, with a
// `WalletCommandMessage`; the manager hands the bare command to the wallet's
// aggregate keeping the sender, so the aggregate answers the requester
// directly.
//
// Invariants:
// - at most one live aggregate per wallet id, named "wallet-<walletId>" and
//   recovered from the journal stream "BitcoinWallet_<walletId>"; a stream
//   without events is a wallet that does not exist, and asking about it
//   spawns nothing;
// - right after a load the aggregate is told to reconcile its deferred
//   spends and its watch addresses, and (once per wallet for the life of the
//   manager) the spent-output repair runs in the background;
// - an aggregate taken out of service after a journal failure is retired and
//   replaced on the next request, stopped by force when it does not stop
//   within 30 seconds;
// - an aggregate unused for 30 minutes is stopped on the 60-second eviction
//   tick, unless it is loading or being created; every 300 seconds each
//   loaded aggregate is told to drop its expired coin reservations;
// - a valid SPV result is checked whole before any command is told, so a
//   malformed one records nothing.
// Replies of the manager itself: `WalletManagerFailure`,
// `WalletCreatedMessage`, `WalletPreloadedResponse`, `SplitUTXOsResponse`
// and the not-found answers of the two coin queries. Timers run on the event
// loop's clock and stop with the actor; postStop stops every aggregate.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "runtime/actor.h"
#include "runtime/event_store.h"
#include "wallet/model/secure_storage.h"

namespace qm::wallet {

class ReadModelStorage;
class SvCryptoService;
class SPVValidationResult;
class CheckInvoiceMessage;
class CreateWalletMessage;
class WalletCommandMessage;
class WalletCreatedResponse;
class WalletOwnershipQuery;
class WalletSpendableUtxosQuery;
class SetInvoiceManagerMessage;
class SetBenfordCoordinatorMessage;

struct WalletManagerDependencies {
  std::shared_ptr<runtime::EventStore> eventStore;
  std::shared_ptr<const SvCryptoService> crypto;
  std::shared_ptr<SecureStorage> keyMaterial;
  std::shared_ptr<ReadModelStorage> readModel;
  // Builds a wallet's aggregate; empty: a BitcoinWalletAggregate over the
  // event store with keys from the crypto service and key-material store.
  // Tests hand a recording actor in its place.
  std::function<std::shared_ptr<runtime::Actor>(const std::string& walletId)> aggregateFactory = nullptr;
};

class WalletManagerActor : public runtime::Actor {
 public:
  static constexpr const char* kActorName = "wallet-manager";
  static constexpr Duration kIdleLimit = Duration::seconds(1800);
  static constexpr Duration kEvictionInterval = Duration::seconds(60);
  static constexpr Duration kReservationCleanupInterval = Duration::seconds(300);
  // How long a second requester waits for a load another one started.
  static constexpr Duration kSharedLoadWait = Duration::seconds(5);
  // How long a retiring aggregate gets to stop before it is stopped by force.
  static constexpr Duration kRetirementWait = Duration::seconds(30);

  explicit WalletManagerActor(WalletManagerDependencies dependencies);
  ~WalletManagerActor() override;

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

  // The wallet ids with a live aggregate, in id order (for inspection).
  std::vector<std::string> loadedWalletIds() const;

 private:
  struct Load;
  struct Retiring {
    runtime::ActorRefPtr aggregate;
    Future<void> retired;
  };

  Future<void> handleWalletCommand(std::shared_ptr<const WalletCommandMessage> message);
  Future<void> handleCreateWallet(std::shared_ptr<const CreateWalletMessage> message);
  Future<void> handleWalletCreated(std::shared_ptr<const WalletCreatedResponse> response);
  Future<void> handleSpendableUtxos(std::shared_ptr<const WalletSpendableUtxosQuery> query);
  Future<void> handleOwnership(std::shared_ptr<const WalletOwnershipQuery> query);
  Future<void> handleSPVValidationResult(std::shared_ptr<const SPVValidationResult> result);
  Future<void> handleCheckInvoice(std::shared_ptr<const CheckInvoiceMessage> message);
  Future<void> handleSetInvoiceManager(std::shared_ptr<const SetInvoiceManagerMessage> message);
  Future<void> handleSetBenfordCoordinator(std::shared_ptr<const SetBenfordCoordinatorMessage> message);
  Future<void> evictIdleAggregates();

  Future<void> handlePreloadWallet(std::string walletId, runtime::ActorRefPtr sender);
  Future<void> processSPVResultForWallet(std::string walletId, std::shared_ptr<const SPVValidationResult> result);

  // The live aggregate of the wallet, loading it from the journal when
  // needed; null for a wallet without events or when the load failed.
  Future<runtime::ActorRefPtr> getOrLoadWallet(std::string walletId);
  // The loaded aggregate when it is alive and in service; a dead or retiring
  // one is dropped here (and a live retiring one asked to stop).
  runtime::ActorRefPtr loadedWallet(const std::string& walletId);
  Future<void> loadInto(std::string walletId, std::shared_ptr<Load> load);
  Future<runtime::ActorRefPtr> loadWalletFromEventStore(std::string walletId);
  Future<void> awaitRetired(std::string walletId);
  Future<runtime::ActorRefPtr> spawnAggregate(std::string walletId);
  Future<void> reconcileWatchAddresses(std::string walletId, runtime::ActorRefPtr aggregate);
  void repairSpentOutputs(const std::string& walletId, const runtime::ActorRefPtr& aggregate);
  void touch(const std::string& walletId);
  void cleanupExpiredReservations();

  WalletManagerDependencies deps_;
  std::map<std::string, runtime::ActorRefPtr> loaded_;
  std::map<std::string, runtime::ActorRefPtr> pendingCreations_;  // the requester, null when none
  std::map<std::string, std::shared_ptr<Load>> loadsInFlight_;
  std::map<std::string, DateTime> lastUse_;
  std::map<std::string, Retiring> retiring_;
  std::set<std::string> watchReconciliationPending_;
  std::set<std::string> spentOutputRepairDone_;
  runtime::ActorRefPtr invoiceManager_;
  runtime::ActorRefPtr benfordCoordinator_;
  Timer cleanupTimer_;
  Timer evictionTimer_;
};

}  // namespace qm::wallet
