/*
 * Routes wallet messages to one aggregate actor per wallet, which it recovers from the event
 * journal on demand, keeps in loaded_ and stops again once idle. A request passes from onMessage
 * to a handler, which gets the aggregate through getOrLoadWallet and forwards the message with the
 * original sender, so the aggregate answers the requester directly. Creation differs: the manager
 * sends the command in its own name, remembers the requester in pendingCreations_ and relays the
 * answer. Concurrent loads of a wallet share one Load, and an aggregate that went out of service
 * must have stopped before a successor is spawned. Handlers suspend, so loaded_, loadsInFlight_,
 * pendingCreations_ and retiring_ are updated in a deliberate order around each await.
 */
#include "wallet/actors/wallet_manager_actor.h"

#include <exception>
#include <utility>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/bigint.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_system.h"
#include "runtime/message_dispatch.h"
#include "runtime/message_family.h"
#include "runtime/persistent_actor.h"
#include "wallet/actors/wiring_messages.h"
#include "wallet/chain/spent_output_repair.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/core/beef_ancestor.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/invoice_check_messages.h"
#include "wallet/core/legacy_watch_address.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_queries.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet {

namespace wallet_manager_detail {

Logger& managerLog() { return Logger::get("WalletManagerActor"); }

// The eviction tick, told by the manager's own timer.
class EvictIdleAggregates final : public runtime::MessageOf<EvictIdleAggregates> {};

// The tick has no fields, so one immutable instance, built on first use, serves all timer firings.
const runtime::MessagePtr& evictionTick() {
  static const runtime::MessagePtr tick = std::make_shared<EvictIdleAggregates>();
  return tick;
}

// Loading and creation both ask for the journal head under this name, so they agree on whether a
// wallet exists.
std::string streamOf(const std::string& walletId) {
  return std::string(BitcoinWalletAggregate::kAggregateType) + "_" + walletId;
}

// A null recipient means nobody is waiting for an answer, and the message is dropped.
void reply(const runtime::ActorRefPtr& to, runtime::MessagePtr message, const runtime::ActorRefPtr& from) {
  if (to) to->tell(std::move(message), from);
}

// The commands of one SPV result, built and checked whole before any is told.
struct SPVCommands {
  // Kept in telling order, which the aggregate's handling of one result relies on.
  std::vector<std::shared_ptr<const WalletCommand>> commands;
};

// A missing key and an explicit null are treated alike. The pointer refers into the map and must
// not outlive it.
const Value* entry(const Value& map, std::string_view key) {
  const Value* v = map.asMap().find(key);
  return v == nullptr || v->isNull() ? nullptr : v;
}

// The fallback stands in for an absent or null entry only; an entry of the wrong type throws. The
// what argument is just the start of the error text.
std::string textEntry(const Value& map, std::string_view key, std::string fallback, const char* what) {
  const Value* v = entry(map, key);
  if (v == nullptr) return fallback;
  if (!v->isText()) throw FormatError(std::string(what) + " \"" + std::string(key) + "\" is not text");
  return v->asText();
}

// Decimal text is refused here, unlike in satoshisOf.
std::int64_t integerEntry(const Value& map, std::string_view key, std::int64_t fallback, const char* what) {
  const Value* v = entry(map, key);
  if (v == nullptr) return fallback;
  if (!v->isInt()) throw FormatError(std::string(what) + " \"" + std::string(key) + "\" is not an integer");
  return v->asInt();
}

// Keeps an absent number apart from 0, which matters for a block height.
std::optional<std::int64_t> optionalInteger(const Value& map, std::string_view key, const char* what) {
  const Value* v = entry(map, key);
  if (v == nullptr) return std::nullopt;
  if (!v->isInt()) throw FormatError(std::string(what) + " \"" + std::string(key) + "\" is not an integer");
  return v->asInt();
}

// An absent list reads as empty, but a single non-text item, null included, refuses the whole
// list.
std::vector<std::string> textList(const Value& map, std::string_view key, const char* what) {
  std::vector<std::string> out;
  const Value* v = entry(map, key);
  if (v == nullptr) return out;
  if (!v->isList()) throw FormatError(std::string(what) + " \"" + std::string(key) + "\" is not a list");
  for (const Value& item : v->asList()) {
    if (!item.isText()) throw FormatError(std::string(what) + " \"" + std::string(key) + "\" holds a non-text entry");
    out.push_back(item.asText());
  }
  return out;
}

// An output entry's amount: an integer, or the decimal text of one.
BigInt satoshisOf(const Value& output) {
  // There is no fallback for an amount: a default of 0 would record a coin of no value instead of
  // refusing the entry.
  const Value* v = entry(output, "satoshis");
  if (v == nullptr) throw FormatError("Output entry has no \"satoshis\"");
  if (v->isInt()) return BigInt(v->asInt());
  if (v->isText()) {
    // Text that does not parse, or parses to less than zero, falls through to the throw below.
    if (std::optional<BigInt> parsed = BigInt::tryParse(v->asText()); parsed && *parsed >= BigInt(0)) return *parsed;
  }
  throw FormatError("Output entry \"satoshis\" is not a whole number of satoshis");
}

// Every command a valid result asks for, in the order they are told. Throws
// (FormatError, TypeError) for the first malformed entry, before anything is
// told: a result is recorded whole or not at all.
SPVCommands commandsOf(const std::string& walletId, const SPVValidationResult& result) {
  SPVCommands out;
  const std::optional<Value>& data = result.transactionData;
  if (data && !data->isMap()) throw FormatError("Transaction data is not a map");
  // An absent, null or empty bumpProof all count as unproven.
  const bool proven = data && !textEntry(*data, "bumpProof", "", "Transaction data").empty();
  const std::optional<std::int64_t> dataHeight =
      data ? optionalInteger(*data, "blockHeight", "Transaction data") : std::nullopt;
  // A height counts for the coins only together with a proof. With blockHeight 800000 and no
  // bumpProof, the coin commands get no height and the outputs are pending, while the transaction
  // record below still gets 800000 from dataHeight.
  const std::optional<std::int64_t> height = proven ? dataHeight : std::nullopt;

  for (const Value& output : result.spendableUTXOs) {
    if (!output.isMap()) throw FormatError("Output entry is not a map");
    ReceiveUTXOFields fields;
    // An output entry may leave its txid out; it then belongs to the transaction of the result.
    fields.txid = textEntry(output, "txid", result.txid, "Output entry");
    // Checked before reading, because integerEntry would turn a missing index into 0, which is a
    // valid output index.
    if (entry(output, "vout") == nullptr) throw FormatError("Output entry has no \"vout\"");
    fields.vout = integerEntry(output, "vout", 0, "Output entry");
    if (fields.vout < 0) throw FormatError("Output entry \"vout\" is negative");
    fields.satoshis = satoshisOf(output);
    fields.scriptPubKey = textEntry(output, "script", "", "Output entry");
    if (entry(output, "address") == nullptr) throw FormatError("Output entry has no \"address\"");
    fields.address = textEntry(output, "address", "", "Output entry");
    // A proven output is available at once; without a proof it starts as pending.
    fields.initialStatus = proven ? UTXOStatus::available : UTXOStatus::pending;
    fields.blockHeight = height;
    fields.counterpartyMarker = result.counterpartyMarker;
    fields.memo = result.memo;
    out.commands.push_back(std::make_shared<ReceiveUTXOCommand>(walletId, std::move(fields)));
  }
  for (const Value& spent : result.spentUTXOs) {
    if (!spent.isMap()) throw FormatError("Spent entry is not a map");
    // This is the transaction that made the coin, while result.txid is the one that spends it.
    // Falling back to result.txid, as the outputs do, would name the wrong coin, so a missing one
    // is an error. An entry with txid "aa" and vout 1 gives the key "aa:1".
    const std::string txid = textEntry(spent, "txid", "", "Spent entry");
    if (txid.empty()) throw FormatError("Spent entry has no \"txid\"");
    if (entry(spent, "vout") == nullptr) throw FormatError("Spent entry has no \"vout\"");
    const std::int64_t vout = integerEntry(spent, "vout", 0, "Spent entry");
    out.commands.push_back(std::make_shared<SpendUTXOCommand>(
        walletId,
        SpendUTXOFields{.utxoKey = txid + ":" + std::to_string(vout), .spentInTxId = result.txid, .blockHeight = height}));
  }
  // A result without transaction data still yields its coin and proof commands; it just records no
  // transaction.
  if (data) {
    RecordImportedTransactionFields f;
    f.txid = result.txid;
    f.rawHex = textEntry(*data, "rawHex", "", "Transaction data");
    f.blockHeight = dataHeight;
    f.bumpProof = textEntry(*data, "bumpProof", "", "Transaction data");
    f.totalOutputSats = integerEntry(*data, "totalOutputSats", 0, "Transaction data");
    f.numInputs = integerEntry(*data, "numInputs", 0, "Transaction data");
    f.numOutputs = integerEntry(*data, "numOutputs", 0, "Transaction data");
    f.txVersion = integerEntry(*data, "txVersion", 1, "Transaction data");
    f.txLockTime = integerEntry(*data, "txLockTime", 0, "Transaction data");
    f.walletReceivingAddresses = textList(*data, "walletReceivingAddresses", "Transaction data");
    f.walletReceivedSats = integerEntry(*data, "walletReceivedSats", 0, "Transaction data");
    f.totalInputSats = integerEntry(*data, "totalInputSats", 0, "Transaction data");
    f.sendingAddresses = textList(*data, "sendingAddresses", "Transaction data");
    // Each ancestor is decoded here, so one that BeefAncestor::fromMap rejects by throwing stops
    // the result before anything is told.
    if (const Value* ancestors = entry(*data, "ancestors")) {
      if (!ancestors->isList()) throw FormatError("Transaction data \"ancestors\" is not a list");
      for (const Value& a : ancestors->asList()) f.ancestors.push_back(BeefAncestor::fromMap(a));
    }
    f.counterpartyMarker = result.counterpartyMarker;
    f.memo = result.memo;
    out.commands.push_back(std::make_shared<RecordImportedTransactionCommand>(walletId, std::move(f)));
  }
  // Proofs come last, so a proof for the very transaction this result records is told after the
  // record. Height and hash are taken from the proof entry itself, not from the transaction data.
  for (const ProvenTransaction& p : result.provenTransactions) {
    out.commands.push_back(std::make_shared<ConfirmTransactionCommand>(
        walletId, ConfirmTransactionFields{.txid = p.txid,
                                           .blockHeight = p.blockHeight,
                                           .blockHash = p.blockHash,
                                           .bumpHex = p.bumpHex.str(),
                                           .onlyIfRecorded = true}));
  }
  return out;
}

}  // namespace wallet_manager_detail

using namespace wallet_manager_detail;

// One journal load; a second requester waits on the same future.
struct WalletManagerActor::Load {
  // Completed once by loadInto: with the aggregate, with null when there is none to be had, or
  // with an error. The map and the running load share ownership, so waiters stay served after the
  // map entry is gone.
  Completer<runtime::ActorRefPtr> done;
};

WalletManagerActor::WalletManagerActor(WalletManagerDependencies dependencies) : deps_(std::move(dependencies)) {}

// The clean-up timer's callback holds a bare this, so it must not fire once the object is gone,
// even if postStop never ran.
WalletManagerActor::~WalletManagerActor() {
  cleanupTimer_.cancel();
  evictionTimer_.cancel();
}

// The ids come in ascending order. Liveness is not tested here, so an aggregate that has died
// since its last lookup is still listed.
std::vector<std::string> WalletManagerActor::loadedWalletIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, ref] : loaded_) ids.push_back(id);
  return ids;
}

Future<void> WalletManagerActor::preStart() {
  // The clean-up runs from the timer, outside the mailbox; the eviction goes
  // through the mailbox so it is ordered with the manager's other messages.
  cleanupTimer_ = Timer::periodic(kReservationCleanupInterval, [this] { cleanupExpiredReservations(); });
  // The tick's callback holds the actor reference instead of this, and touches no manager state
  // itself.
  std::shared_ptr<runtime::LocalActorRef> self = context().self();
  evictionTimer_ = Timer::periodic(kEvictionInterval, [self] { self->tell(evictionTick()); });
  return makeReadyFuture();
}

Future<void> WalletManagerActor::postStop() {
  cleanupTimer_.cancel();
  evictionTimer_.cancel();
  // The map is emptied first, so no lookup can find an aggregate that is being stopped, and the
  // loop walks a map nobody else changes.
  std::map<std::string, runtime::ActorRefPtr> loaded = std::exchange(loaded_, {});
  lastUse_.clear();
  runtime::LocalActorSystem& system = context().system();
  // Each stop is asked at once, nothing awaited: the system does not wait
  // for a postStop, and one that ends with the system (the worker's
  // shutdown) may be gone by the time an await resumes.
  for (const auto& [walletId, aggregate] : loaded) {
    try {
      unawaited(system.stop(aggregate));
    } catch (const std::exception& e) {
      managerLog().warning("Failed to stop wallet aggregate " + walletId + ": " + errorText(e));
    }
  }
  return makeReadyFuture();
}

// Goes straight to the loaded aggregates without touch(), so this periodic command does not keep
// an idle wallet from being evicted. Wallets that are not loaded are not woken for it.
void WalletManagerActor::cleanupExpiredReservations() {
  // Read once, so that all wallets of a sweep are judged against the same moment.
  const DateTime now = runtime::actorNow();
  for (const auto& [walletId, aggregate] : loaded_) {
    try {
      // The aggregate takes bare commands, so the command goes to it as such.
      aggregate->tell(std::make_shared<CleanupExpiredReservationsCommand>(
          walletId, CleanupExpiredReservationsFields{.now = now}));
    } catch (const std::exception& e) {
      managerLog().warning("Failed to cleanup expired reservations for wallet " + walletId + ": " + errorText(e),
                    errorText(e));
    }
  }
}

Future<void> WalletManagerActor::onMessage(runtime::MessagePtr message) {
  using Table = runtime::MessageTable<Future<void>(WalletManagerActor&)>;
  // Built on the first message and shared by all later ones. A message of a type not listed here
  // is ignored without a reply.
  static const Table table =
      Table(runtime::UnknownMessage::ignored)
          .on<WalletCommandMessage>(&WalletManagerActor::handleWalletCommand)
          .on<CreateWalletMessage>(&WalletManagerActor::handleCreateWallet)
          .on<WalletCreatedResponse>(&WalletManagerActor::handleWalletCreated)
          .on<WalletSpendableUtxosQuery>(&WalletManagerActor::handleSpendableUtxos)
          .on<WalletOwnershipQuery>(&WalletManagerActor::handleOwnership)
          .on<SPVValidationResult>(&WalletManagerActor::handleSPVValidationResult)
          .on<CheckInvoiceMessage>(&WalletManagerActor::handleCheckInvoice)
          .on<SetInvoiceManagerMessage>(&WalletManagerActor::handleSetInvoiceManager)
          .on<SetBenfordCoordinatorMessage>(&WalletManagerActor::handleSetBenfordCoordinator)
          .on<EvictIdleAggregates>(
              [](WalletManagerActor& self, const EvictIdleAggregates&) { return self.evictIdleAggregates(); });
  if (!message) co_return;
  // Copied before the await, so that a failure is reported to whoever sent this message, whatever
  // the context holds on resumption.
  const runtime::ActorRefPtr sender = context().sender();
  try {
    Future<void> handled = table.dispatch(*this, *message);
    // Awaited inside the try, so an error a handler raises after suspending is caught as well as
    // one thrown during dispatch.
    co_await handled;
  } catch (const std::exception& e) {
    const std::string kind = runtime::messageClassName(*message);
    managerLog().warning("Failed to handle " + kind + ": " + errorText(e));
    // Reached only by errors a handler lets out. The message is known here just by its class, so
    // the reply names the request but no wallet.
    reply(sender,
          std::make_shared<WalletManagerFailure>(WalletManagerFailureFields{.request = kind, .error = errorText(e)}),
          context().self());
  }
}

// ---- routing ----

Future<void> WalletManagerActor::handleWalletCommand(std::shared_ptr<const WalletCommandMessage> message) {
  const runtime::ActorRefPtr sender = context().sender();
  const std::shared_ptr<runtime::LocalActorRef> self = context().self();
  const std::string walletId = message->walletId;
  // Preloading and splitting are picked out before the load below: the first answers with its own
  // response type, and the second is the coordinator's work and needs no aggregate from here.
  if (dynamic_cast<const PreloadWalletCommand*>(message->command.get()) != nullptr) {
    co_await handlePreloadWallet(walletId, sender);
    co_return;
  }
  if (dynamic_cast<const SplitUTXOsToBenfordCommand*>(message->command.get()) != nullptr) {
    if (benfordCoordinator_) {
      benfordCoordinator_->tell(message->command, sender);
    } else {
      reply(sender,
            std::make_shared<SplitUTXOsResponse>(SplitUTXOsFields{
                .error = "Benford coordinator not available", .success = false, .walletId = walletId}),
            self);
    }
    co_return;
  }
  // Null stands for a wallet without a journal and also for one whose load failed; the second case
  // is told apart only by the warning in the log.
  const runtime::ActorRefPtr aggregate = co_await getOrLoadWallet(walletId);
  if (!aggregate) {
    reply(sender,
          std::make_shared<WalletManagerFailure>(WalletManagerFailureFields{
              .walletId = walletId, .request = "WalletCommandMessage", .error = "Wallet not found"}),
          self);
    co_return;
  }
  try {
    // The aggregate gets the bare command, not the envelope, with the requester as sender.
    aggregate->tell(message->command, sender);
  } catch (const std::exception& e) {
    managerLog().warning("Failed to route command for wallet " + walletId + ": " + errorText(e));
    reply(sender,
          std::make_shared<WalletManagerFailure>(WalletManagerFailureFields{
              .walletId = walletId, .request = "WalletCommandMessage", .error = errorText(e)}),
          self);
  }
}

// Always answers, whether or not the load succeeded; a load error ends up as loaded = false.
Future<void> WalletManagerActor::handlePreloadWallet(std::string walletId, runtime::ActorRefPtr sender) {
  // A load already in flight is not joined: the reply then tells what is loaded at this moment,
  // which can be false although the wallet appears shortly after.
  if (!loadedWallet(walletId) && loadsInFlight_.count(walletId) == 0) {
    try {
      co_await getOrLoadWallet(walletId);
    } catch (const std::exception& e) {
      managerLog().warning("Failed to preload wallet " + walletId + ": " + errorText(e));
    }
  }
  const bool loaded = loadedWallet(walletId) != nullptr;
  reply(sender,
        std::make_shared<WalletPreloadedResponse>(WalletPreloadedFields{
            .walletId = walletId,
            .loaded = loaded,
            .error = loaded ? std::nullopt : std::optional<std::string>("Wallet " + walletId + " not loaded")}),
        context().self());
}

Future<void> WalletManagerActor::handleCheckInvoice(std::shared_ptr<const CheckInvoiceMessage> message) {
  // Without an invoice manager there is nobody to answer: dropped.
  if (invoiceManager_) invoiceManager_->tell(message, context().sender());
  return makeReadyFuture();
}

Future<void> WalletManagerActor::handleSetInvoiceManager(std::shared_ptr<const SetInvoiceManagerMessage> message) {
  // Replaces any earlier one; setting null makes later invoice checks be dropped again.
  invoiceManager_ = message->invoiceManager;
  return makeReadyFuture();
}

Future<void> WalletManagerActor::handleSetBenfordCoordinator(
    std::shared_ptr<const SetBenfordCoordinatorMessage> message) {
  // Replaces any earlier one; setting null brings back the failure reply to split commands.
  benfordCoordinator_ = message->benfordCoordinator;
  return makeReadyFuture();
}

// ---- loading ----

void WalletManagerActor::touch(const std::string& walletId) { lastUse_[walletId] = runtime::actorNow(); }

// Returns the wallet's aggregate only if it can take messages, and otherwise forgets it, so a
// lookup can change state. A dead one is just dropped; one that is alive but retiring is moved to
// retiring_. The use time is not renewed here, which is left to the callers.
runtime::ActorRefPtr WalletManagerActor::loadedWallet(const std::string& walletId) {
  auto it = loaded_.find(walletId);
  if (it == loaded_.end()) return nullptr;
  // Copied out first, because erasing the entry below invalidates the iterator.
  runtime::ActorRefPtr aggregate = it->second;
  if (aggregate->isAlive() && !BitcoinWalletAggregate::isRetiring(aggregate)) return aggregate;
  loaded_.erase(it);
  lastUse_.erase(walletId);
  if (aggregate->isAlive()) {
    managerLog().warning("Wallet " + walletId +
                  ": its aggregate is out of service after a journal failure; retiring it and recovering a "
                  "replacement from the journal");
    // Kept so that awaitRetired can wait for this aggregate to end before a successor is spawned
    // under the same actor name.
    retiring_[walletId] = Retiring{aggregate, BitcoinWalletAggregate::retire(aggregate)};
  }
  return nullptr;
}

// Gives the live aggregate if there is one; else the first requester starts the load and later
// ones wait on it. Null means the wallet could not be had. The id is taken by value because the
// coroutine uses it after suspending.
Future<runtime::ActorRefPtr> WalletManagerActor::getOrLoadWallet(std::string walletId) {
  if (runtime::ActorRefPtr live = loadedWallet(walletId)) {
    touch(walletId);
    co_return live;
  }
  auto inFlight = loadsInFlight_.find(walletId);
  if (inFlight == loadsInFlight_.end()) {
    auto load = std::make_shared<Load>();
    // Registered before the load starts: a request arriving while it is suspended must find it,
    // and a load that ends at once must find its entry to erase, or the finished load would stay
    // registered.
    loadsInFlight_[walletId] = load;
    Future<runtime::ActorRefPtr> result = load->done.future();
    // Runs detached and fills loaded_ itself, so its outcome does not depend on who is still
    // waiting.
    unawaited(loadInto(walletId, load));
    co_return co_await result;
  }
  // Somebody else's load: wait for it a little, then take what there is.
  Future<runtime::ActorRefPtr> shared = inFlight->second->done.future();
  try {
    // A timeout ends only this wait, not the load.
    runtime::ActorRefPtr aggregate = co_await timeout(shared, kSharedLoadWait);
    // A null result is not touched, which would leave a use time behind for a wallet that is not
    // loaded.
    if (aggregate) touch(walletId);
    co_return aggregate;
  } catch (const TimeoutError&) {
  }
  // The aggregate may have arrived by another way in the meantime. If not, the caller sees null,
  // as for an unknown wallet, though the load may still succeed.
  runtime::ActorRefPtr current = loadedWallet(walletId);
  if (current) touch(walletId);
  co_return current;
}

Future<void> WalletManagerActor::loadInto(std::string walletId, std::shared_ptr<Load> load) {
  try {
    runtime::ActorRefPtr aggregate = co_await loadWalletFromEventStore(walletId);
    if (aggregate) {
      // Stored before the future completes, so that a resumed waiter already finds the wallet in
      // loaded_.
      loaded_[walletId] = aggregate;
      touch(walletId);
    }
    load->done.complete(std::move(aggregate));
  } catch (...) {
    // Both paths must complete the future: the requester that started the load waits on it without
    // a time limit.
    load->done.completeError(std::current_exception());
  }
  // Looked up afresh after the awaits, and erased only if the entry is still this load's, so a
  // newer load is not unregistered.
  auto it = loadsInFlight_.find(walletId);
  if (it != loadsInFlight_.end() && it->second == load) loadsInFlight_.erase(it);
}

Future<runtime::ActorRefPtr> WalletManagerActor::loadWalletFromEventStore(std::string walletId) {
  try {
    const std::int64_t head = co_await deps_.eventStore->getHighestSequenceNumber(streamOf(walletId));
    // An empty journal means no such wallet. Stopping here keeps a request for an unknown id from
    // spawning an actor.
    if (head <= 0) co_return nullptr;
    co_await awaitRetired(walletId);
    runtime::ActorRefPtr aggregate = co_await spawnAggregate(walletId);
    // These two steps come before the aggregate is handed out, so their commands are in its
    // mailbox ahead of the request that caused the load. The repair is only started here, and its
    // commands may arrive later.
    aggregate->tell(std::make_shared<ReconcileDeferredSpendsCommand>(walletId));
    co_await reconcileWatchAddresses(walletId, aggregate);
    repairSpentOutputs(walletId, aggregate);
    co_return aggregate;
  } catch (const std::exception& e) {
    managerLog().warning("Failed to load wallet " + walletId + " from event store: " + errorText(e));
  }
  // A failed load leaves nothing registered, so the next request for the wallet tries again.
  co_return nullptr;
}

Future<void> WalletManagerActor::awaitRetired(std::string walletId) {
  auto it = retiring_.find(walletId);
  if (it == retiring_.end()) co_return;
  // Taken out of the map before the wait, so the entry is used up by one successor.
  Retiring predecessor = std::move(it->second);
  retiring_.erase(it);
  // The outcome is carried out in a flag because C++ allows no co_await inside a catch block.
  bool stopped = false;
  try {
    co_await timeout(predecessor.retired, kRetirementWait);
    stopped = true;
  } catch (const TimeoutError&) {
  }
  if (!stopped) {
    managerLog().severe("Wallet " + walletId + ": the out-of-service aggregate did not stop within 30 s; stopping it");
    // Awaited, so the caller spawns the successor only after this stop has finished.
    co_await context().system().stop(predecessor.aggregate);
  }
}

Future<runtime::ActorRefPtr> WalletManagerActor::spawnAggregate(std::string walletId) {
  runtime::ActorFactory factory;
  if (deps_.aggregateFactory) {
    // Both factories capture copies, so they depend neither on this coroutine's locals nor on the
    // manager when the system runs them.
    factory = [make = deps_.aggregateFactory, walletId] { return make(walletId); };
  } else {
    auto eventStore = deps_.eventStore;
    auto keys = std::make_shared<WalletKeys>(deps_.crypto, deps_.keyMaterial);
    factory = [walletId, eventStore, keys] {
      return std::make_shared<BitcoinWalletAggregate>(walletId, eventStore, keys);
    };
  }
  std::shared_ptr<runtime::LocalActorRef> ref =
      co_await context().system().spawn(BitcoinWalletAggregate::actorName(walletId), std::move(factory));
  co_return ref;
}

// Brings the watch addresses of the read model to the aggregate. A failed read does not fail the
// load; it only marks the wallet for another try.
Future<void> WalletManagerActor::reconcileWatchAddresses(std::string walletId, runtime::ActorRefPtr aggregate) {
  std::vector<AddressMetadata> rows;
  try {
    rows = co_await deps_.readModel->getAddressesByPurpose(walletId, "watch");
  } catch (const std::exception& e) {
    // The next spendable-outputs or ownership query for the wallet reads the addresses again
    // before it is forwarded.
    watchReconciliationPending_.insert(walletId);
    managerLog().warning("Wallet " + walletId +
                  ": could not read its watch addresses from the read model; retrying before its next ownership "
                  "query: " +
                  errorText(e));
    co_return;
  }
  // A successful read settles the matter even when it finds no rows.
  watchReconciliationPending_.erase(walletId);
  if (rows.empty()) co_return;
  ReconcileWatchAddressesFields fields;
  for (const AddressMetadata& row : rows) {
    fields.addresses.push_back(LegacyWatchAddress{
        .address = row.address, .scriptType = row.scriptType, .label = row.label, .registeredAt = row.createdAt});
  }
  aggregate->tell(std::make_shared<ReconcileWatchAddressesCommand>(walletId, std::move(fields)));
}

void WalletManagerActor::repairSpentOutputs(const std::string& walletId, const runtime::ActorRefPtr& aggregate) {
  // The mark is set before the repair runs and stays set after eviction or failure, so a wallet
  // that is reloaded by the same manager is not checked a second time.
  if (!spentOutputRepairDone_.insert(walletId).second) return;
  SpentOutputRepair::Send send = [aggregate](std::shared_ptr<const WalletCommand> command) {
    aggregate->tell(std::move(command));
  };
  Future<std::vector<SpentOutputFinding>> repair = SpentOutputRepair::run(send, deps_.readModel, walletId);
  // The findings are not used; get() is called just to surface an error for the log. The callback
  // holds the id and not this, so it may run after the manager is gone.
  repair.onComplete([walletId](const Future<std::vector<SpentOutputFinding>>& done) {
    try {
      done.get();
    } catch (const std::exception& e) {
      managerLog().warning("Could not check wallet " + walletId + " for spent outputs: " + errorText(e));
    }
  });
}

// ---- creation ----

Future<void> WalletManagerActor::handleCreateWallet(std::shared_ptr<const CreateWalletMessage> message) {
  const runtime::ActorRefPtr requester = context().sender();
  const std::shared_ptr<runtime::LocalActorRef> self = context().self();
  const std::string walletId = message->walletId;
  // All refusals of a creation go out in the same reply type as its success, so the requester has
  // one message to wait for.
  const auto refuse = [&](std::string error) {
    reply(requester,
          std::make_shared<WalletCreatedMessage>(
              WalletCreatedMessageFields{.walletId = walletId, .success = false, .error = std::move(error)}),
          self);
  };
  std::optional<std::string> failure;
  try {
    runtime::ActorRefPtr aggregate = loadedWallet(walletId);
    bool create = false;
    // A creation still pending is refused like an existing wallet. This covers the time between
    // telling the command and its first journal entry, when the head alone would still read 0.
    if (pendingCreations_.count(walletId) == 0) {
      const std::int64_t head = co_await deps_.eventStore->getHighestSequenceNumber(streamOf(walletId));
      // A head of 0 allows the creation; 1 or more means the wallet has history.
      create = head < 1;
    }
    if (!create) {
      refuse("Wallet already exists");
      co_return;
    }
    // An aggregate can be loaded although its journal is empty, for instance after an earlier
    // attempt that wrote nothing. It is reused, since a second one would need the same actor name.
    if (!aggregate) {
      co_await awaitRetired(walletId);
      aggregate = co_await spawnAggregate(walletId);
    }
    loaded_[walletId] = aggregate;
    touch(walletId);
    // Noted before the command is told, so the response is sure to find its requester.
    pendingCreations_[walletId] = requester;
    auto command = std::make_shared<CreateWalletCommand>(
        walletId, CreateWalletFields{.walletName = message->walletName,
                                     .mnemonic = message->mnemonic,
                                     .wif = message->wif,
                                     .xpriv = message->xpriv,
                                     .walletMetadata = message->walletMetadata});
    // Sent in the manager's own name, so that the aggregate's WalletCreatedResponse comes back to
    // handleWalletCreated.
    aggregate->tell(std::move(command), self);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    managerLog().warning("Failed to create wallet " + walletId + ": " + *failure);
    // A leftover entry would have later attempts refused as existing, and would exempt the wallet
    // from eviction.
    pendingCreations_.erase(walletId);
    refuse(*failure);
  }
}

// Relays success and failure alike to the requester noted at creation. A response that matches no
// pending creation is ignored.
Future<void> WalletManagerActor::handleWalletCreated(std::shared_ptr<const WalletCreatedResponse> response) {
  auto it = pendingCreations_.find(response->walletId);
  if (it == pendingCreations_.end()) return makeReadyFuture();
  runtime::ActorRefPtr requester = std::move(it->second);
  // From here on the wallet can be evicted, and the journal alone decides whether its id is taken.
  pendingCreations_.erase(it);
  reply(requester,
        std::make_shared<WalletCreatedMessage>(WalletCreatedMessageFields{.walletId = response->walletId,
                                                                          .rootAddress = response->rootAddress,
                                                                          .success = response->success,
                                                                          .error = response->error}),
        context().self());
  return makeReadyFuture();
}

// ---- eviction ----

Future<void> WalletManagerActor::evictIdleAggregates() {
  // The comparison below is strict: a wallet last used exactly at the cut-off stays.
  const DateTime cutOff = runtime::actorNow() - kIdleLimit;
  // Collected first, because loaded_ cannot be erased from while it is being walked, and the
  // awaits below let it change.
  std::vector<std::pair<std::string, runtime::ActorRefPtr>> candidates;
  for (const auto& [walletId, aggregate] : loaded_) {
    // Stopping an aggregate in the middle of a creation would leave its requester without an
    // answer.
    if (loadsInFlight_.count(walletId) != 0 || pendingCreations_.count(walletId) != 0) continue;
    auto used = lastUse_.find(walletId);
    // A wallet without a recorded use counts as used at the epoch.
    if (used == lastUse_.end() || used->second < cutOff) candidates.emplace_back(walletId, aggregate);
  }
  for (const auto& [walletId, aggregate] : candidates) {
    // Removed before the awaited stop, so a request arriving meanwhile is not routed to an
    // aggregate on its way out.
    loaded_.erase(walletId);
    lastUse_.erase(walletId);
    try {
      // One already out of service is left to finish its retirement. It is awaited here, so it
      // needs no entry in retiring_.
      if (BitcoinWalletAggregate::isRetiring(aggregate)) {
        co_await BitcoinWalletAggregate::retire(aggregate);
      } else {
        co_await context().system().stop(aggregate);
        managerLog().fine("Evicted idle wallet aggregate " + walletId);
      }
    } catch (const std::exception& e) {
      managerLog().warning("Failed to stop idle wallet aggregate " + walletId + ": " + errorText(e));
    }
  }
}

// ---- queries ----

Future<void> WalletManagerActor::handleSpendableUtxos(std::shared_ptr<const WalletSpendableUtxosQuery> query) {
  const runtime::ActorRefPtr sender = context().sender();
  const std::string walletId = query->walletId;
  runtime::ActorRefPtr aggregate = co_await getOrLoadWallet(walletId);
  if (!aggregate) {
    reply(sender,
          std::make_shared<WalletSpendableUtxosResponse>(WalletSpendableUtxosReplyFields{
              .walletId = walletId, .walletFound = false, .error = "Wallet " + walletId + " not found"}),
          context().self());
    co_return;
  }
  // The addresses are told before the query, so the aggregate takes them in first. If the read
  // fails again, the query still goes ahead and the mark remains.
  if (watchReconciliationPending_.count(walletId) != 0) co_await reconcileWatchAddresses(walletId, aggregate);
  aggregate->tell(query, sender);
}

Future<void> WalletManagerActor::handleOwnership(std::shared_ptr<const WalletOwnershipQuery> query) {
  const runtime::ActorRefPtr sender = context().sender();
  const std::string walletId = query->walletId;
  runtime::ActorRefPtr aggregate = co_await getOrLoadWallet(walletId);
  if (!aggregate) {
    managerLog().warning("Ownership query for unknown wallet " + walletId);
    reply(sender,
          std::make_shared<WalletOwnershipResponse>(WalletOwnershipReplyFields{
              .walletId = walletId, .walletFound = false, .error = "Wallet " + walletId + " not found"}),
          context().self());
    co_return;
  }
  // As with spendable outputs, the pending addresses must reach the aggregate's mailbox ahead of
  // the question about ownership.
  if (watchReconciliationPending_.count(walletId) != 0) co_await reconcileWatchAddresses(walletId, aggregate);
  aggregate->tell(query, sender);
}

// ---- SPV results ----

Future<void> WalletManagerActor::handleSPVValidationResult(std::shared_ptr<const SPVValidationResult> result) {
  // An invalid result leaves no trace, not even a log line. No path of this handler sends a reply.
  if (!result->valid) co_return;
  if (!result->targetWalletId) {
    managerLog().warning("SPV result for " + result->txid + " names no target wallet; not recorded");
    co_return;
  }
  try {
    // Errors are logged and end here, so the general failure reply of onMessage is not sent for a
    // result.
    co_await processSPVResultForWallet(*result->targetWalletId, result);
  } catch (const std::exception& e) {
    managerLog().warning("Failed to handle SPV validation result " + result->txid + ": " + errorText(e));
  }
}

Future<void> WalletManagerActor::processSPVResultForWallet(std::string walletId,
                                                           std::shared_ptr<const SPVValidationResult> result) {
  runtime::ActorRefPtr aggregate = co_await getOrLoadWallet(walletId);
  if (!aggregate) {
    managerLog().warning("SPV result " + result->txid + " names wallet " + walletId + ", which does not exist; not recorded");
    co_return;
  }
  // Built completely before the first tell, so a malformed third entry, say, cannot leave the
  // first two recorded.
  SPVCommands built;
  std::optional<std::string> malformed;
  try {
    built = commandsOf(walletId, *result);
  } catch (const std::exception& e) {
    malformed = errorText(e);
  }
  if (malformed) {
    managerLog().warning("Failed to process SPV result " + result->txid + " for wallet " + walletId + ": " +
                         *malformed);
    co_return;
  }
  // Told back to back: nothing the manager routes comes between them. They
  // answer nobody, and what the result shows becomes visible only through
  // the read model, after the last of them: every one but the last goes in
  // the journal with the next append, so the result is journaled in one
  // transaction (one sync, whatever the number of its coins), whole.
  for (std::size_t i = 0; i + 1 < built.commands.size(); ++i) runtime::markJournaledWithNextAppend(*built.commands[i]);
  // All marks are set before the first command leaves. Of three commands, the first two are marked
  // and wait for the append of the third; a single command is not marked at all. Comparing i + 1
  // with the size also handles an empty list, where size() - 1 would wrap around.
  for (auto& command : built.commands) aggregate->tell(std::move(command));
}

}  // namespace qm::wallet
