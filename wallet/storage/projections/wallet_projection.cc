/*
 * Turns wallet events into rows of the read model: the wallet row with its balances, its address
 * rows and its coin rows. An event enters through handle or handleAt, passes through applyEvent,
 * which runs it as one storage write, and reaches its handler through the static dispatch table.
 * Handlers change address or coin rows first and then refresh the figures in the wallet row's
 * metadata. To spare reads, the object keeps copies of wallet rows, networks and coin lists
 * between steps, and these must be dropped or updated whenever the rows under them change. Inside
 * a run (runStarts to runEnds), recalculated balances may be held in memory and stored later. A
 * failed or rolled back write therefore has to clear the kept state before the next event.
 */
#include "wallet/storage/projections/wallet_projection.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "platform/bitcoin/chain_rules.h"
#include "platform/log/logger.h"
#include "runtime/message_dispatch.h"
#include "wallet/core/address_book.h"
#include "wallet/core/wallet_metadata_keys.h"
#include "wallet/model/enum.h"
#include "wallet/model/wallet_balances.h"
#include "wallet/model/wallet_state.h"
#include "wallet/storage/wallet_row_rules.h"
#include "wallet/storage/watch_only_split.h"

namespace qm::wallet {

namespace {

Logger& projectionLog() { return Logger::get("WalletProjection"); }

// The host's own entries of a metadata map; an empty map when there is none.
ValueMap hostEntries(const std::optional<Value>& metadata, bool creation) {
  // Missing metadata and metadata of another shape are treated alike, so callers can loop over the
  // result or build on it without a check of their own.
  if (!metadata || !metadata->isMap()) return ValueMap();
  return WalletMetadataKeys::hostEntries(*metadata, creation).asMap();
}

// "Type-42 (<invoice number>)", as the wallet labels a Type-42 address.
std::string type42Label(const Type42Derivation& derivation) { return "Type-42 (" + derivation.invoiceNumber() + ")"; }

// A value of the wrong kind reads as absent: a number stored under "network" gives nullopt, just
// as a missing key does. Callers then apply their own fallback, so a malformed row does not stop
// an event.
std::optional<std::string> textAt(const Value& map, std::string_view key) {
  if (!map.isMap()) return std::nullopt;
  const Value* v = map.get(key);
  if (v == nullptr || !v->isText()) return std::nullopt;
  return v->asText();
}

std::string isoText(const DateTime& time) { return time.toIso8601String(); }

}  // namespace

// ---- dispatch ----

struct WalletProjection::Dispatch {
  // Holds the handlers by event class. Events without an entry are ignored, not treated as an
  // error, so a stream may carry event classes this projection has no use for.
  runtime::MessageTable<Future<bool>(WalletProjection&)> table{runtime::UnknownMessage::ignored};
  // The classes answered true, in table order.
  std::vector<std::type_index> projected;

  // Registers the handler and lists its class in one step, so the list given out by
  // interestedEventTypes cannot drift from what the table handles. Add a new event through this
  // method, not through the table directly. Returning the object itself lets the registrations be
  // chained.
  template <class E, class F>
  Dispatch& projects(F handler) {
    table.on<E>(std::move(handler));
    projected.emplace_back(typeid(E));
    return *this;
  }
};

// Adapts a member handler that returns nothing to the table's bool signature: true once the
// handler has finished, while an exception from the handler passes through co_await to the caller.
// The event travels as a shared pointer, so it outlives the handler's suspensions.
template <class E, Future<void> (WalletProjection::*Handler)(std::shared_ptr<const E>)>
Future<bool> WalletProjection::applied(WalletProjection& self, std::shared_ptr<const E> event) {
  Future<void> work = (self.*Handler)(std::move(event));
  co_await work;
  co_return true;
}

const WalletProjection::Dispatch& WalletProjection::dispatch() {
  // Built once, on the first call, and shared by all projections; the handlers get the projection
  // as an argument, so the table holds no state of any one of them.
  static const Dispatch table = [] {
    Dispatch d;
    d.projects<WalletCreatedEvent>(&applied<WalletCreatedEvent, &WalletProjection::handleWalletCreated>)
        .projects<WalletConfigurationUpdatedEvent>(
            &applied<WalletConfigurationUpdatedEvent, &WalletProjection::handleWalletConfigurationUpdated>)
        .projects<WalletDeletedEvent>(&applied<WalletDeletedEvent, &WalletProjection::handleWalletDeleted>)
        .projects<AddressGeneratedEvent>(&applied<AddressGeneratedEvent, &WalletProjection::handleAddressGenerated>)
        .projects<AddressDiscoveredEvent>(
            &applied<AddressDiscoveredEvent, &WalletProjection::handleAddressDiscovered>)
        .projects<Type42AddressRecordedEvent>(
            &applied<Type42AddressRecordedEvent, &WalletProjection::handleType42AddressRecorded>)
        .projects<WatchAddressAddedEvent>(
            &applied<WatchAddressAddedEvent, &WalletProjection::handleWatchAddressAdded>)
        .projects<LockKeyAddedEvent>(&applied<LockKeyAddedEvent, &WalletProjection::handleLockKeyAdded>)
        // The read model keeps no label history of its own.
        .projects<AddressLabelUpdatedEvent>(
            [](WalletProjection&, const AddressLabelUpdatedEvent&) { return makeReadyFuture(true); })
        // Coins.
        .projects<UTXOReceivedEvent>(&applied<UTXOReceivedEvent, &WalletProjection::handleUTXOReceived>)
        .projects<UTXOMarkedAvailableEvent>(
            &applied<UTXOMarkedAvailableEvent, &WalletProjection::handleUTXOMarkedAvailable>)
        .projects<UTXOSpentEvent>(&applied<UTXOSpentEvent, &WalletProjection::handleUTXOSpent>)
        .projects<UTXOConfirmationUpdatedEvent>(
            &applied<UTXOConfirmationUpdatedEvent, &WalletProjection::handleUTXOConfirmationUpdated>)
        .projects<UTXOReservedEvent>(&applied<UTXOReservedEvent, &WalletProjection::handleUTXOReserved>)
        .projects<UTXOReleasedEvent>(&applied<UTXOReleasedEvent, &WalletProjection::handleUTXOReleased>)
        .projects<UTXOReservationRenewedEvent>(
            &applied<UTXOReservationRenewedEvent, &WalletProjection::handleUTXOReservationRenewed>)
        // Transactions.
        .projects<TransactionImportedEvent>(
            &applied<TransactionImportedEvent, &WalletProjection::handleTransactionImported>)
        .projects<TransactionRecordedEvent>(
            &applied<TransactionRecordedEvent, &WalletProjection::handleTransactionRecorded>)
        .projects<TransactionConfirmedEvent>(
            &applied<TransactionConfirmedEvent, &WalletProjection::handleTransactionConfirmed>)
        .projects<TransactionStatusUpdatedEvent>(
            &applied<TransactionStatusUpdatedEvent, &WalletProjection::handleTransactionStatusUpdated>)
        .projects<TransactionConfirmationRevertedEvent>(
            &applied<TransactionConfirmationRevertedEvent, &WalletProjection::handleTransactionConfirmationReverted>)
        .projects<TransactionVoidedEvent>(
            &applied<TransactionVoidedEvent, &WalletProjection::handleTransactionVoided>)
        .projects<RejectedTransactionVoidedEvent>(
            &applied<RejectedTransactionVoidedEvent, &WalletProjection::handleRejectedTransactionVoided>)
        .projects<TransactionAncestorsRecordedEvent>(
            &applied<TransactionAncestorsRecordedEvent, &WalletProjection::handleTransactionAncestorsRecorded>)
        // Held payments.
        .projects<TransactionSpendDeferredEvent>(
            &applied<TransactionSpendDeferredEvent, &WalletProjection::handleTransactionSpendDeferred>)
        .projects<TransactionNetworkStatusCheckedEvent>(
            &applied<TransactionNetworkStatusCheckedEvent, &WalletProjection::handleNetworkStatusChecked>)
        .projects<DeferredTransactionFailedEvent>(
            &applied<DeferredTransactionFailedEvent, &WalletProjection::handleDeferredFailed>)
        .projects<DeferredTransactionCancelledEvent>(
            &applied<DeferredTransactionCancelledEvent, &WalletProjection::handleDeferredCancelled>)
        .projects<DeferredSpendReclaimedEvent>(
            &applied<DeferredSpendReclaimedEvent, &WalletProjection::handleDeferredSpendReclaimed>)
        .projects<DeferredSpendCompletedEvent>(
            &applied<DeferredSpendCompletedEvent, &WalletProjection::handleDeferredSpendCompleted>);
    // Every other wallet event (anchor keys, type-42 destinations, the
    // reservation book, signing, broadcast, coin splits) changes no row and
    // falls through to false.
    return d;
  }();
  return table;
}

WalletProjection::WalletProjection(std::shared_ptr<ReadModelStorage> storage) : storage_(std::move(storage)) {}

std::string WalletProjection::projectionId() const { return kProjectionId; }

std::vector<std::type_index> WalletProjection::interestedEventTypes() const { return dispatch().projected; }

// Without a position, position_ is empty for the whole event; handleAt takes the same path but
// supplies one.
Future<bool> WalletProjection::handle(runtime::EventPtr event) { return applyEvent(std::move(event), std::nullopt); }

Future<bool> WalletProjection::handleAt(runtime::EventPtr event, std::int64_t position) {
  return applyEvent(std::move(event), position);
}

// Runs one event from start to end: resets the per-event state, lets the dispatch table do the
// work inside a single storage write, then tidies up on success and failure alike. The result is
// true when a handler took the event and false when the event is null, is not a wallet event or
// has no entry in the table.
Future<bool> WalletProjection::applyEvent(runtime::EventPtr event, std::optional<std::int64_t> position) {
  // Checked before any member is touched, so a foreign event neither disturbs the kept state nor
  // opens a write.
  if (!event || dynamic_cast<const WalletEvent*>(event.get()) == nullptr) co_return false;
  // The actor applies one event at a time: these describe the event at hand.
  position_ = position;
  writtenRows_.clear();
  walletRows_.clear();
  // Lets walletRow keep the rows it reads. The copies last for this event only, since another
  // writer may change a row between two events.
  inEvent_ = true;
  // An event's rows land together, so a crash or a failure in the middle of
  // an event leaves none of its writes behind (and the database back end
  // commits once per event, not once per row).
  std::function<Future<bool>()> body = [this, event] { return dispatch().table.dispatch(*this, *event); };
  Future<bool> applying = storage_->writeAsOne(std::move(body));
  // The exception is kept and not handled in the catch block, so that the resets below run on both
  // paths before it is thrown on to the caller.
  std::exception_ptr failure;
  bool applied = false;
  try {
    applied = co_await std::move(applying);
  } catch (...) {
    failure = std::current_exception();
  }
  inEvent_ = false;
  walletRows_.clear();
  if (!failure) co_return applied;
  // The rows may be rolled back, or (in memory) written in part: the kept
  // copies cannot tell.
  knownCoins_.clear();
  networks_.clear();
  std::rethrow_exception(failure);
}

// Gives the kept coin list only if it was taken at exactly the version asked for. Any other
// version means the rows have changed since, and the caller must read them again. An outdated copy
// is not erased here; the next keepCoins for the wallet overwrites it.
std::shared_ptr<const std::vector<BitcoinUtxo>> WalletProjection::knownCoinsAt(const std::string& walletId,
                                                                               std::int64_t version) const {
  auto it = knownCoins_.find(walletId);
  if (it == knownCoins_.end() || it->second.version != version) return nullptr;
  return it->second.rows;
}

std::shared_ptr<const CoinSums> WalletProjection::keptSumsAt(const std::string& walletId,
                                                             std::int64_t version) const {
  auto it = knownCoins_.find(walletId);
  if (it == knownCoins_.end() || it->second.version != version) return nullptr;
  return it->second.sums;
}

void WalletProjection::keepCoins(const std::string& walletId, std::int64_t version,
                                 std::shared_ptr<std::vector<BitcoinUtxo>> rows) {
  // The sums have to be computed before the list is moved into the entry. The index of places
  // starts out empty and is built by noteCoinWritten when the first write needs it, so a wallet
  // that is only read does not pay for it.
  auto sums = std::make_shared<CoinSums>(CoinSums::of(*rows));
  knownCoins_[walletId] = KnownCoins{version, std::move(rows), {}, std::move(sums)};
}

// Recognises the kept list by its address in memory, not by its contents. A merged list from
// UtxoRows::unspent is a different vector, so it gets nullptr here and its sums are worked out
// afresh.
std::shared_ptr<const CoinSums> WalletProjection::sumsOfKept(const std::string& walletId,
                                                             const std::vector<BitcoinUtxo>& coins) const {
  auto it = knownCoins_.find(walletId);
  if (it == knownCoins_.end() || it->second.rows.get() != &coins) return nullptr;
  return it->second.sums;
}

// Brings the kept coin list, its sums and its index in line with one coin row just written, so the
// next event need not read all coins again. Call it after each single write: the version check
// below accepts exactly one step. The coin is read back from storage, so the copy follows what was
// stored, not what the caller meant to store.
Future<void> WalletProjection::noteCoinWritten(std::string walletId, std::string txid, std::int64_t vout) {
  if (!knownCoins_.contains(walletId)) co_return;
  Future<std::optional<std::int64_t>> versioning = storage_->coinRowsVersion(walletId);
  const std::optional<std::int64_t> version = co_await std::move(versioning);
  Future<std::optional<BitcoinUtxo>> reading = storage_->getUTXO(walletId, txid, vout);
  std::optional<BitcoinUtxo> stored = co_await std::move(reading);
  // Looked up again because the map may have changed while the two reads were suspended; an
  // iterator taken before them could be dangling.
  auto kept = knownCoins_.find(walletId);
  if (kept == knownCoins_.end()) co_return;
  // One step past the copy's version is this write alone; anything else
  // means another writer came in between.
  if (!version || *version != kept->second.version + 1) {
    knownCoins_.erase(kept);
    co_return;
  }
  // A list this event still holds is copied rather than changed under it.
  std::shared_ptr<std::vector<BitcoinUtxo>>& rows = kept->second.rows;
  // Someone else's reference is typically the list an event loaded through UtxoRows. That list
  // must stay as it was, because the event lays its own overrides on top of it.
  if (rows.use_count() > 1) rows = std::make_shared<std::vector<BitcoinUtxo>>(*rows);
  // The coin's place by its key, kept beside the copy: finding it by a walk
  // over every kept coin cost more than the rest of the step.
  std::shared_ptr<CoinSums>& sums = kept->second.sums;
  if (sums.use_count() > 1) sums = std::make_shared<CoinSums>(*sums);
  std::unordered_map<std::string, std::size_t>& places = kept->second.places;
  // Differing sizes show that the index has not been built for this list yet. Once built, it is
  // kept in step by the branches below, so the full walk is not repeated for every write.
  if (places.size() != rows->size()) {
    places.clear();
    places.reserve(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) places.emplace((*rows)[i].key(), i);
  }
  // Must have the same form as BitcoinUtxo::key(), which fills the index. With a different form a
  // known coin would not be found, and it would be appended a second time and counted twice.
  std::string key = txid + ":" + std::to_string(vout);
  auto at = places.find(key);
  // The old row leaves the sums while it is still in the list; the branches below overwrite or
  // erase it. A change of status or amount thus becomes one remove and one add.
  if (at != places.end()) sums->remove((*rows)[at->second]);
  if (stored && stored->status != UTXOStatus::spent) {
    sums->add(*stored);
    if (at != places.end()) {
      (*rows)[at->second] = std::move(*stored);
    } else {
      places.emplace(std::move(key), rows->size());
      rows->push_back(std::move(*stored));
    }
  } else if (at != places.end()) {
    // The rows keep their order: every later row moves up one place.
    const std::size_t gone = at->second;
    places.erase(at);
    rows->erase(rows->begin() + static_cast<std::ptrdiff_t>(gone));
    // Example: with rows a, b, c at places 0, 1, 2, spending b erases place 1 and moves c to it,
    // so the entry for c must drop from 2 to 1. Otherwise the next write of c would hit the wrong
    // row or run past the end.
    for (auto& [otherKey, place] : places) {
      if (place > gone) --place;
    }
  }
  kept->second.version = *version;
}

Future<std::int64_t> WalletProjection::getCheckpoint() { return makeReadyFuture(checkpoint_); }

// Drops what was learned from writes that no longer exist. Held balances are discarded rather than
// stored, because they were calculated from the coins that were rolled back.
void WalletProjection::writesRolledBack() {
  knownCoins_.clear();
  networks_.clear();
  heldBalances_.clear();
  holdingBalances_ = false;
}

// Opens a stretch of events whose balance writes may be held back. It has to be called with the
// run's write already open, otherwise holding stays off and each event stores its balances at
// once. Leftovers of an earlier run that did not reach its end are thrown away.
void WalletProjection::runStarts() {
  heldBalances_.clear();
  // Only where the run's transaction takes the writes: elsewhere each event
  // commits its own, and a held write would leave other readers behind.
  holdingBalances_ = storage_->insideOpenWrite();
}

Future<void> WalletProjection::runEnds() {
  // Switched off first, so nothing new is held while the remaining writes go out.
  holdingBalances_ = false;
  // Starts from begin() each time, because writeHeldBalances removes its entry and so invalidates
  // iterators to it. The wallet id is passed by value for the same reason: the key it comes from
  // is destroyed by that removal.
  while (!heldBalances_.empty()) {
    Future<void> writing = writeHeldBalances(heldBalances_.begin()->first);
    co_await writing;
  }
}

// Stores the balances held for one wallet; without a held entry it does nothing, so callers may
// call it without checking.
Future<void> WalletProjection::writeHeldBalances(std::string walletId) {
  auto held = heldBalances_.find(walletId);
  if (held == heldBalances_.end()) co_return;
  HeldBalances write = std::move(held->second);
  // The entry must be gone before writeWallet runs. That method writes held balances first and
  // would call back into this one, and an entry still present would make the two call each other
  // without end.
  heldBalances_.erase(held);
  Future<void> storing =
      writeWallet(walletId, std::move(write.name), std::move(write.metadata), std::move(write.network),
                  std::move(write.rootAddress));
  co_await storing;
}

// The one way to read a wallet row as it should stand now. A held balance write is stored first,
// since the stored row lags behind it. During an event the answer is then kept, including the
// answer that there is no row, so several steps of a handler cost one read.
Future<std::optional<Value>> WalletProjection::walletRow(std::string walletId) {
  if (heldBalances_.contains(walletId)) {
    Future<void> writing = writeHeldBalances(walletId);
    co_await writing;
  }
  if (auto kept = walletRows_.find(walletId); kept != walletRows_.end()) co_return kept->second;
  Future<std::optional<Value>> reading = storage_->getWallet(walletId);
  std::optional<Value> row = co_await std::move(reading);
  if (inEvent_) walletRows_.insert_or_assign(std::move(walletId), row);
  co_return row;
}

// Stores a whole wallet row and keeps the copies honest. The metadata replaces the row's metadata,
// so callers start from the current row and change only their own entries; a partial map would
// lose the rest.
Future<void> WalletProjection::writeWallet(std::string walletId, std::string name, Value metadata,
                                           std::optional<std::string> network,
                                           std::optional<std::string> rootAddress) {
  // A write held back lands first: this one may change other entries.
  if (heldBalances_.contains(walletId)) {
    Future<void> writing = writeHeldBalances(walletId);
    co_await writing;
  }
  // Both copies go before the write starts, so even if it fails no value from before the attempt
  // is served afterwards.
  walletRows_.erase(walletId);
  networks_.erase(walletId);
  // Copied because network is moved into the store call below, while the code after the write
  // still needs to know whether one was given.
  const std::optional<std::string> given = network;
  Future<void> storing =
      storage_->storeWallet(walletId, std::move(name), std::move(metadata), std::move(network), std::move(rootAddress));
  // Dropped again: a read that ran meanwhile may have kept the row before the
  // write.
  std::exception_ptr failure;
  try {
    co_await storing;
  } catch (...) {
    failure = std::current_exception();
  }
  walletRows_.erase(walletId);
  if (failure) std::rethrow_exception(failure);
  // Both stores keep the canonical form of a network given (and without
  // one the stored network, read again when next asked for).
  if (given) networks_.insert_or_assign(std::move(walletId), WalletRowRules::canonicalNetwork(given));
}

// Answers from memory when it can, otherwise from the row. A missing wallet is not remembered, so
// a wallet created later is found on the next call.
Future<std::optional<std::string>> WalletProjection::walletNetwork(std::string walletId) {
  if (auto known = networks_.find(walletId); known != networks_.end()) co_return known->second;
  Future<std::optional<WalletRow>> reading = readWallet(walletId);
  const std::optional<WalletRow> row = co_await std::move(reading);
  if (!row) co_return std::nullopt;
  networks_.insert_or_assign(std::move(walletId), row->network);
  co_return row->network;
}

Future<std::optional<WalletProjection::WalletRow>> WalletProjection::readWallet(std::string walletId) {
  Future<std::optional<Value>> reading = walletRow(walletId);
  const std::optional<Value> row = co_await std::move(reading);
  co_return walletRowParts(row);
}

// Splits a raw row into typed parts. Only a row that is absent or not a map gives nullopt; a row
// lacking single entries still yields a result, with an empty name, empty optionals or empty
// metadata.
std::optional<WalletProjection::WalletRow> WalletProjection::walletRowParts(const std::optional<Value>& row) {
  if (!row || !row->isMap()) return std::nullopt;
  WalletRow out;
  out.name = textAt(*row, "name").value_or("");
  out.rootAddress = textAt(*row, "rootAddress");
  out.network = textAt(*row, "network");
  // Rows that carry the network under the other key are still understood; "network" wins when both
  // are present.
  if (!out.network) out.network = textAt(*row, "networkType");
  if (const Value* m = row->get("metadata"); m != nullptr && m->isMap()) out.metadata = m->asMap();
  return out;
}

// ---- wallet life cycle ----

Future<void> WalletProjection::handleWalletCreated(std::shared_ptr<const WalletCreatedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();

  Future<std::optional<AddressMetadata>> rootReading = storage_->getAddressMetadata(walletId, event->rootAddress);
  const std::optional<AddressMetadata> rootRow = co_await std::move(rootReading);
  // An existing root row is left alone, since it may already hold a balance and usage from later
  // events that a fresh row would wipe out.
  if (!rootRow) {
    AddressMetadata root;
    root.address = event->rootAddress;
    root.scriptType = "p2pkh";
    root.derivationPath = "m/0/0";
    root.derivationIndex = 0;
    root.chain = AddressChain::receive;
    root.label = "Root address (m/0/0)";
    root.purpose = "receive";
    root.createdAt = time;
    root.isWatched = true;
    Future<void> writing = storage_->upsertAddress(walletId, std::move(root));
    co_await writing;
  }

  // Either row is proof of an earlier pass. The wallet row is looked up only when the root address
  // gives no answer, and this must happen before writeWallet below, after which a wallet row
  // exists in any case.
  bool alreadyProjected = rootRow.has_value();
  if (!alreadyProjected) {
    Future<std::optional<Value>> walletReading = walletRow(walletId);
    alreadyProjected = (co_await walletReading).has_value();
  }

  std::optional<std::string> named;
  if (event->walletMetadata) named = textAt(*event->walletMetadata, "network");
  const std::string network = bsv::NetworkName::canonical(named);

  // The host's entries go in first and the projection's own after them, so a host entry named
  // "totalBalance", for instance, cannot replace the calculated figure. The address count starts
  // at 1 for the root address.
  ValueMapBuilder metadata(hostEntries(event->walletMetadata, /*creation=*/true));
  metadata.set("walletType", std::string(enumName(event->walletType)))
      .set("confirmedBalance", "0")
      .set("unconfirmedBalance", "0")
      .set("totalBalance", "0")
      .set("addressCount", 1)
      .set("utxoCount", 0)
      .set("availableUtxoCount", 0)
      .set("lastUpdated", isoText(time));
  Future<void> storing =
      writeWallet(walletId, event->walletName, std::move(metadata).buildValue(), network, event->rootAddress);
  co_await storing;

  if (alreadyProjected) {
    // A replay over rows that later events filled: the zeros above are not
    // the truth any more.
    Future<std::optional<ValueMap>> counting = updateWalletAddressCount(walletId, time);
    // Both steps read the row, change some entries and write it back, so they run one after the
    // other. The count's write drops the kept row, and the recalculation then starts from a row
    // with the right count.
    co_await counting;
    Future<void> recalculating = recalculateAndPersistForWallet(walletId, time);
    co_await recalculating;
  }
}

// Changes only what the event carries: without a new name the old one stays, and metadata keys the
// event does not mention keep their values. Reading through readWallet also stores held balances
// first, so this write does not undo them.
Future<void> WalletProjection::handleWalletConfigurationUpdated(
    std::shared_ptr<const WalletConfigurationUpdatedEvent> event) {
  const std::string walletId = event->walletId();
  Future<std::optional<WalletRow>> reading = readWallet(walletId);
  std::optional<WalletRow> row = co_await std::move(reading);
  if (!row) {
    projectionLog().warning("WalletConfigurationUpdated for " + walletId + ": no wallet row; skipped");
    co_return;
  }
  const std::string name = event->newName.value_or(row->name);
  ValueMapBuilder metadata(row->metadata);
  if (event->newMetadata) {
    // Only entries that count as the host's own are taken over, so an update cannot overwrite the
    // figures this projection maintains.
    for (const auto& [key, value] : hostEntries(event->newMetadata, /*creation=*/false)) metadata.set(key, value);
  }
  metadata.set("lastUpdated", isoText(event->timestamp()));
  Future<void> storing = writeWallet(walletId, name, std::move(metadata).buildValue(), row->network, row->rootAddress);
  co_await storing;
}

Future<void> WalletProjection::handleWalletDeleted(std::shared_ptr<const WalletDeletedEvent> event) {
  // The deletion comes after whatever the row was to hold.
  Future<void> writing = writeHeldBalances(event->walletId());
  co_await writing;
  knownCoins_.erase(event->walletId());
  walletRows_.erase(event->walletId());
  networks_.erase(event->walletId());
  Future<void> deleting = storage_->deleteWallet(event->walletId());
  co_await deleting;
  // Cleared once more after the deletion, for a read that ran during the suspension and kept the
  // row as it was.
  walletRows_.erase(event->walletId());
  networks_.erase(event->walletId());
}

// ---- addresses ----

Future<void> WalletProjection::handleAddressGenerated(std::shared_ptr<const AddressGeneratedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  AddressMetadata fresh;
  fresh.address = event->address;
  fresh.scriptType = "p2pkh";
  fresh.derivationIndex = event->derivationIndex;
  fresh.chain = event->chain;
  fresh.label = event->label;
  fresh.purpose = event->purpose.value_or("receive");
  fresh.createdAt = time;
  fresh.isWatched = true;
  Future<void> adding = addKeyAddress(walletId, std::move(fresh), time);
  co_await adding;
}

Future<void> WalletProjection::handleAddressDiscovered(std::shared_ptr<const AddressDiscoveredEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  AddressMetadata fresh;
  fresh.address = event->address;
  fresh.scriptType = "p2pkh";
  fresh.derivationIndex = event->derivationIndex;
  fresh.chain = event->chain;
  fresh.label = AddressBook::discoveredLabel(event->chain, event->derivationIndex);
  fresh.purpose = std::string(enumName(event->chain));
  // Taken as a total, not as an increment: storeAddress keeps the larger of this and the stored
  // count, so applying the event twice does not inflate it.
  fresh.usageCount = event->transactionCount;
  fresh.createdAt = time;
  fresh.isWatched = true;
  Future<void> adding = addKeyAddress(walletId, std::move(fresh), time);
  co_await adding;
}

Future<void> WalletProjection::handleType42AddressRecorded(std::shared_ptr<const Type42AddressRecordedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  AddressMetadata fresh;
  fresh.address = event->address;
  fresh.scriptType = "p2pkh";
  fresh.type42Derivation = event->derivation;
  fresh.label = type42Label(event->derivation);
  fresh.purpose = "type42";
  fresh.createdAt = time;
  fresh.isWatched = true;
  Future<void> adding = addKeyAddress(walletId, std::move(fresh), time);
  co_await adding;
}

Future<void> WalletProjection::handleWatchAddressAdded(std::shared_ptr<const WatchAddressAddedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  AddressMetadata fresh;
  fresh.address = event->address;
  fresh.scriptType = event->scriptType;
  fresh.chain = AddressChain::receive;
  fresh.label = event->label;
  fresh.purpose = "watch";
  // The time the address was registered, which may differ from the event's own timestamp; the
  // latter is used for the wallet row's "lastUpdated".
  fresh.createdAt = event->registeredAt;
  fresh.isWatched = true;
  Future<std::optional<ValueMap>> adding = addAddress(walletId, std::move(fresh), time);
  co_await adding;
  // Coins of the address now count as watch-only.
  Future<void> recalculating = recalculateAndPersistForWallet(walletId, time);
  co_await recalculating;
}

Future<void> WalletProjection::handleLockKeyAdded(std::shared_ptr<const LockKeyAddedEvent> event) {
  const std::string walletId = event->walletId();
  const DateTime time = event->timestamp();
  AddressMetadata fresh;
  fresh.address = event->address;
  fresh.scriptType = "p2pkh";
  fresh.chain = AddressChain::receive;
  fresh.label = "Lock key";
  fresh.purpose = "lock-key";
  fresh.createdAt = time;
  fresh.isWatched = false;
  Future<std::optional<ValueMap>> adding = addAddress(walletId, std::move(fresh), time);
  co_await adding;
}

// Stores the address, then recounts, in that order so the count includes it. Returns the metadata
// as written, or nullopt if there is no wallet row; the address row is stored in either case.
Future<std::optional<ValueMap>> WalletProjection::addAddress(std::string walletId, AddressMetadata fresh,
                                                             DateTime time) {
  Future<void> storing = storeAddress(walletId, std::move(fresh));
  co_await storing;
  Future<std::optional<ValueMap>> counting = updateWalletAddressCount(walletId, time);
  co_return co_await std::move(counting);
}

// For addresses that come with a key. The metadata just written is handed on, so deciding whether
// the balances need another pass costs no further read.
Future<void> WalletProjection::addKeyAddress(std::string walletId, AddressMetadata fresh, DateTime time) {
  Future<std::optional<ValueMap>> adding = addAddress(walletId, std::move(fresh), time);
  std::optional<ValueMap> metadata = co_await std::move(adding);
  Future<void> recalculating = recalculateForNewKey(walletId, std::move(metadata), time);
  co_await recalculating;
}

Future<void> WalletProjection::storeAddress(std::string walletId, AddressMetadata fresh) {
  Future<AddressMetadata> merging = preservingUsage(walletId, std::move(fresh));
  AddressMetadata row = co_await std::move(merging);
  Future<void> writing = storage_->upsertAddress(walletId, std::move(row));
  co_await writing;
}

// Merges a new address row with the one stored, so that announcing an address again does not lose
// its history. Balance and creation time come from the stored row, use times too where it has
// them, while label, purpose and script type are those of the new row. With a new usage count of 3
// and a stored one of 5, the result is 5.
Future<AddressMetadata> WalletProjection::preservingUsage(std::string walletId, AddressMetadata fresh) {
  Future<std::optional<AddressMetadata>> reading = storage_->getAddressMetadata(walletId, fresh.address);
  const std::optional<AddressMetadata> stored = co_await std::move(reading);
  if (!stored) co_return fresh;
  fresh.balance = stored->balance;
  if (stored->firstUsedAt) fresh.firstUsedAt = stored->firstUsedAt;
  if (stored->lastUsedAt) fresh.lastUsedAt = stored->lastUsedAt;
  fresh.createdAt = stored->createdAt;
  fresh.usageCount = std::max(fresh.usageCount, stored->usageCount);
  if (!fresh.derivationPath) fresh.derivationPath = stored->derivationPath;
  if (!fresh.derivationIndex) fresh.derivationIndex = stored->derivationIndex;
  co_return fresh;
}

// Balance and usage count are always replaced, whereas an empty optional means keep what the row
// has. A time, index or path can therefore be set through this method but not cleared.
AddressMetadata WalletProjection::copyAddress(const AddressMetadata& row, BigInt balance,
                                              std::optional<DateTime> firstUsedAt, std::optional<DateTime> lastUsedAt,
                                              std::int64_t usageCount, std::optional<DateTime> createdAt,
                                              std::optional<std::int64_t> derivationIndex,
                                              std::optional<std::string> derivationPath) {
  AddressMetadata copy = row;
  copy.balance = std::move(balance);
  copy.usageCount = usageCount;
  if (firstUsedAt) copy.firstUsedAt = firstUsedAt;
  if (lastUsedAt) copy.lastUsedAt = lastUsedAt;
  if (createdAt) copy.createdAt = *createdAt;
  if (derivationIndex) copy.derivationIndex = derivationIndex;
  if (derivationPath) copy.derivationPath = std::move(derivationPath);
  return copy;
}

// Recomputes one address's balance from a coin list and, with newUseAt, records one more use. The
// list is taken by reference, so the caller must keep it alive until the future is done. A row
// passed as stored saves a read but must be current, because it is written back whole.
Future<void> WalletProjection::syncAddress(std::string walletId, std::string address,
                                           const std::vector<BitcoinUtxo>& coins, std::optional<DateTime> newUseAt,
                                           std::optional<AddressMetadata> stored) {
  if (address.empty()) co_return;
  std::optional<AddressMetadata> row = std::move(stored);
  if (!row) {
    Future<std::optional<AddressMetadata>> reading = storage_->getAddressMetadata(walletId, address);
    row = co_await std::move(reading);
  }
  if (!row) {
    projectionLog().warning("No address row for " + walletId + " " + address + "; balance not updated");
    co_return;
  }
  BigInt balance;
  for (const auto& coin : coins) {
    // The list may carry rows the current event has put over the loaded ones, so the status is
    // tested here and not assumed from where the list came.
    if (coin.address == address && coin.status != UTXOStatus::spent) balance += coin.satoshis;
  }
  // Most addresses an event touches without a new use keep their balance; leaving early saves a
  // write that would change nothing.
  if (balance == row->balance && !newUseAt) co_return;

  std::optional<DateTime> firstUsedAt = row->firstUsedAt ? row->firstUsedAt : newUseAt;
  std::optional<DateTime> lastUsedAt = row->lastUsedAt;
  // The last use only moves forward. An event older than the stored time still adds one to the
  // count, say from 3 to 4, but leaves the later time in place.
  if (newUseAt && (!lastUsedAt || *newUseAt > *lastUsedAt)) lastUsedAt = newUseAt;
  const std::int64_t usageCount = row->usageCount + (newUseAt ? 1 : 0);
  Future<void> writing =
      storage_->upsertAddress(walletId, copyAddress(*row, std::move(balance), firstUsedAt, lastUsedAt, usageCount));
  co_await writing;
}

// Decides from stored counts whether a new key can matter for the balances. If
// "notSpendableAloneUtxoCount" is present it decides alone: at 0 no recalculation runs, even with
// a "utxoCount" of 5. A row that has not been recalculated yet lacks that entry, so "utxoCount"
// stands in, and a new wallet with 0 coins is skipped.
Future<void> WalletProjection::recalculateForNewKey(std::string walletId, std::optional<ValueMap> metadata,
                                                    DateTime time) {
  if (!metadata) co_return;
  std::int64_t counted = 0;
  if (const Value* v = metadata->find("notSpendableAloneUtxoCount"); v != nullptr && v->isInt()) {
    counted = v->asInt();
  } else if (const Value* u = metadata->find("utxoCount"); u != nullptr && u->isInt()) {
    counted = u->asInt();
  }
  if (counted == 0) co_return;
  Future<void> recalculating = recalculateAndPersistForWallet(walletId, time);
  co_await recalculating;
}

// ---- coin steps ----

Future<bool> WalletProjection::voidOwnOutputs(std::string walletId, std::string txid, DateTime time, UtxoRows& rows) {
  return turnOwnOutputs(std::move(walletId), std::move(txid), time, rows, UTXOStatus::pending, UTXOStatus::voided);
}

Future<bool> WalletProjection::unvoidOwnOutputs(std::string walletId, std::string txid, DateTime time,
                                                UtxoRows& rows) {
  return turnOwnOutputs(std::move(walletId), std::move(txid), time, rows, UTXOStatus::voided, UTXOStatus::pending);
}

// Moves a transaction's outputs from one status to another and leaves outputs in any other status
// alone. Voiding turns pending into voided and unvoiding does the reverse, so an output that has
// become available is touched by neither. The rows object is held by reference and must outlive
// the returned future.
Future<bool> WalletProjection::turnOwnOutputs(std::string walletId, std::string txid, DateTime time, UtxoRows& rows,
                                              UTXOStatus from, UTXOStatus to) {
  Future<std::vector<BitcoinUtxo>> reading = rows.outputsOf(txid);
  const std::vector<BitcoinUtxo> outputs = co_await std::move(reading);
  bool changed = false;
  for (const auto& coin : outputs) {
    if (coin.status != from) continue;
    BitcoinUtxo::Changes changes;
    changes.status = to;
    changes.updatedAt = time;
    BitcoinUtxo turned = coin.copyWith(changes);
    Future<bool> writing = writeCoin(walletId, turned);
    // The event's view takes over the coin only when writeCoin answers true, so later sums in this
    // event do not include a row that was not written.
    if (co_await writing) rows.put(turned);
    changed = true;
  }
  co_return changed;
}

// ---- the per-event coin rows ----

Future<std::optional<BitcoinUtxo>> WalletProjection::UtxoRows::find(std::string txid, std::int64_t vout) {
  return storage_->getUTXO(walletId_, std::move(txid), vout);
}

Future<std::vector<BitcoinUtxo>> WalletProjection::UtxoRows::outputsOf(std::string txid) {
  return storage_->getUTXOsByTxid(walletId_, std::move(txid));
}

void WalletProjection::UtxoRows::put(const BitcoinUtxo& utxo) {
  // Before the first load there is nothing to correct, as unspent() will read the rows with this
  // write already in them. After it, the loaded list is shared and must not be changed, so the new
  // row is kept as an override.
  if (!loaded_) return;
  std::string key = utxo.key();
  auto it = overrideIndex_.find(key);
  if (it != overrideIndex_.end()) {
    // A coin written twice in one event keeps a single override, the latest, so the merge below
    // needs no rule for duplicates.
    overrides_[it->second] = utxo;
    return;
  }
  overrideIndex_.emplace(std::move(key), overrides_.size());
  overrides_.push_back(utxo);
}

// Gives the wallet's coins as this event sees them: the list loaded once, from the owner's copy if
// its version fits and from storage otherwise, with the event's own writes laid over it.
Future<std::shared_ptr<const std::vector<BitcoinUtxo>>> WalletProjection::UtxoRows::unspent() {
  if (!loaded_) {
    std::optional<std::int64_t> version;
    // The version is read before the rows on purpose. If a write lands between the two reads, the
    // list is filed under the older version and simply fails the next comparison; the other way
    // round, an old list would pass as current. Without an owner the version stays empty, and that
    // also guards the uses of owner_ below.
    if (owner_ != nullptr) {
      Future<std::optional<std::int64_t>> versioning = storage_->coinRowsVersion(walletId_);
      version = co_await std::move(versioning);
    }
    std::shared_ptr<const std::vector<BitcoinUtxo>> rows;
    if (version) rows = owner_->knownCoinsAt(walletId_, *version);
    if (!rows) {
      Future<std::vector<BitcoinUtxo>> reading = storage_->getUTXOs(walletId_);
      std::vector<BitcoinUtxo> read = co_await std::move(reading);
      auto kept = std::make_shared<std::vector<BitcoinUtxo>>(std::move(read));
      if (version) owner_->keepCoins(walletId_, *version, kept);
      rows = std::move(kept);
    }
    // Another caller of this event may have loaded meanwhile; keep the first.
    if (!loaded_) loaded_ = std::move(rows);
  }
  // Returning the loaded list itself, not a copy, matters: sumsOfKept recognises the kept list by
  // its address and can then supply ready sums.
  if (overrides_.empty()) co_return loaded_;
  auto merged = std::make_shared<std::vector<BitcoinUtxo>>(*loaded_);
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < merged->size(); ++i) position.emplace((*merged)[i].key(), i);
  // Overrides replace the loaded row in place, and coins new to the list go to the end. This
  // happens in a copy because loaded_ may be the very list the owner keeps for later events.
  for (const auto& row : overrides_) {
    auto it = position.find(row.key());
    if (it != position.end()) {
      (*merged)[it->second] = row;
    } else {
      position.emplace(row.key(), merged->size());
      merged->push_back(row);
    }
  }
  co_return merged;
}

// ---- balances and counts ----

Future<void> WalletProjection::recalculateAndPersistForWallet(std::string walletId, DateTime time,
                                                              std::shared_ptr<const std::vector<BitcoinUtxo>> coins) {
  if (!coins) {
    Future<std::vector<BitcoinUtxo>> reading = storage_->getUTXOs(walletId);
    std::vector<BitcoinUtxo> read = co_await std::move(reading);
    coins = std::make_shared<const std::vector<BitcoinUtxo>>(std::move(read));
  }
  // The kept copy's sums when `coins` is that copy: a walk over every coin
  // per event would cost more than the event.
  std::shared_ptr<const CoinSums> sums = sumsOfKept(walletId, *coins);
  if (!sums) sums = std::make_shared<const CoinSums>(CoinSums::of(*coins));
  // Releases the list before the next suspension. A reference held longer would make
  // noteCoinWritten copy the whole list instead of changing it in place.
  coins.reset();
  // Spent coins are counted by storage, because the sums cover the coins that are not spent. With
  // 4 unspent and 3 spent coins, "utxoCount" becomes 7 and "spentUtxoCount" 3.
  Future<std::int64_t> counting = storage_->countSpentUTXOs(walletId);
  const std::int64_t spent = co_await std::move(counting);
  const std::int64_t notSpent = sums->rows();

  // The wallet row is read once for the split and the write below. Behind
  // a balance write held back, the row as it was before that write: the
  // write changed only the entries set below, which the split never reads.
  std::optional<Value> walletValue;
  bool heldBefore = false;
  if (auto held = heldBalances_.find(walletId); held != heldBalances_.end()) {
    walletValue = held->second.rowBefore;
    heldBefore = true;
  } else {
    Future<std::optional<Value>> rowReading = walletRow(walletId);
    walletValue = co_await std::move(rowReading);
  }
  std::optional<WalletRow> row = walletRowParts(walletValue);
  Future<SidedCoinSums> splitting = sideCoinSums(*storage_, walletId, *sums, walletValue);
  const SidedCoinSums sided = co_await std::move(splitting);

  BigInt confirmed;
  BigInt unconfirmed;
  BigInt reserved;
  BigInt watchOnly;
  // Counts coins that add to no amount at all. The figure is stored so that recalculateForNewKey
  // can tell whether a later key might change the balances.
  std::int64_t needingOtherSignatures = 0;
  std::int64_t available = 0;
  std::int64_t reservedCount = 0;
  for (const CoinSums::Group& group : sided.watchOnly) watchOnly += group.satoshis;
  for (const CoinSums::Slot slot : {CoinSums::reservedUnmined, CoinSums::reservedMined}) {
    reserved += sided.signable[slot].satoshis;
    reservedCount += sided.signable[slot].count;
  }
  // Pending and available coins are counted alike; what separates confirmed from unconfirmed is
  // whether the coin is mined. Both groups add to the available count, which reserved coins do
  // not.
  for (const CoinSums::Slot slot : {CoinSums::pendingMined, CoinSums::availableMined}) {
    confirmed += sided.signable[slot].satoshis;
    available += sided.signable[slot].count;
  }
  for (const CoinSums::Slot slot : {CoinSums::pendingUnmined, CoinSums::availableUnmined}) {
    unconfirmed += sided.signable[slot].satoshis;
    available += sided.signable[slot].count;
  }
  // Coins that the groups could not settle are judged one by one. The two vectors run in parallel,
  // so index i names the same coin in both. Coins managed by a plugin are left out first, before
  // their side is looked at, and so enter no balance.
  for (std::size_t i = 0; i < sided.others.size(); ++i) {
    const BitcoinUtxo& coin = *sided.others[i];
    if (WalletBalances::isPluginManaged(coin)) continue;
    if (sided.otherSides[i] == BalanceSide::watchOnly) {
      watchOnly += coin.satoshis;
      continue;
    }
    if (sided.otherSides[i] == BalanceSide::needingOtherSignatures) {
      ++needingOtherSignatures;
      continue;
    }
    const std::optional<BalanceBucket> bucket = balanceBucketOf(coin);
    // A coin without a bucket adds to neither amounts nor counts.
    if (!bucket) continue;
    switch (*bucket) {
      case BalanceBucket::reserved:
        reserved += coin.satoshis;
        ++reservedCount;
        break;
      case BalanceBucket::unconfirmed:
        unconfirmed += coin.satoshis;
        ++available;
        break;
      case BalanceBucket::confirmed:
        confirmed += coin.satoshis;
        ++available;
        break;
    }
  }
  // Reserved and watch-only amounts stay outside the total. Example: confirmed 5000, unconfirmed
  // 2000, reserved 1000 and watch-only 300 give a total of 7000.
  const BigInt total = confirmed + unconfirmed;

  if (!row) {
    projectionLog().warning("No wallet row for " + walletId + "; balances not updated");
    co_return;
  }
  ValueMapBuilder metadata(row->metadata);
  metadata.set("confirmedBalance", confirmed.toString())
      .set("unconfirmedBalance", unconfirmed.toString())
      .set("reservedBalance", reserved.toString())
      .set("totalBalance", total.toString())
      .set("watchOnlyBalance", watchOnly.toString())
      .set("notSpendableAloneUtxoCount", needingOtherSignatures)
      .set("utxoCount", notSpent + spent)
      .set("availableUtxoCount", available)
      .set("reservedUtxoCount", reservedCount)
      .set("spentUtxoCount", spent)
      .set("lastUpdated", isoText(time));
  // Checked again here: a run its actor left unfinished never told its end.
  if (holdingBalances_ && storage_->insideOpenWrite()) {
    // Held back until another read or write of the row, or the run's end;
    // a later calculation of this run replaces it whole. The event's own
    // later reads go through walletRow, which writes it first.
    walletRows_.erase(walletId);
    HeldBalances& held = heldBalances_[walletId];
    // Set only by the first hold; later calculations in the run have started from this same row,
    // so it is already right. Ten events that only recalculate one wallet thus end in a single
    // store.
    if (!heldBefore) held.rowBefore = std::move(walletValue);
    held.name = row->name;
    held.metadata = std::move(metadata).buildValue();
    held.network = row->network;
    held.rootAddress = row->rootAddress;
    co_return;
  }
  Future<void> storing =
      writeWallet(walletId, row->name, std::move(metadata).buildValue(), row->network, row->rootAddress);
  co_await storing;
}

// Counts the stored addresses instead of adding one, so an event applied again or an address
// announced twice leaves the figure correct. Returns the metadata it wrote, or nullopt when the
// wallet has no row.
Future<std::optional<ValueMap>> WalletProjection::updateWalletAddressCount(std::string walletId, DateTime time) {
  Future<std::optional<WalletRow>> reading = readWallet(walletId);
  std::optional<WalletRow> row = co_await std::move(reading);
  if (!row) {
    projectionLog().warning("No wallet row for " + walletId + "; address count not updated");
    co_return std::nullopt;
  }
  Future<std::vector<std::string>> listing = storage_->getWalletAddresses(walletId);
  const std::vector<std::string> addresses = co_await std::move(listing);
  ValueMapBuilder builder(row->metadata);
  builder.set("addressCount", static_cast<std::int64_t>(addresses.size())).set("lastUpdated", isoText(time));
  ValueMap metadata = std::move(builder).build();
  // The metadata is copied into the value and not moved, because it is still needed as the result.
  Future<void> storing = writeWallet(walletId, row->name, Value(metadata), row->network, row->rootAddress);
  co_await storing;
  co_return metadata;
}

}  // namespace qm::wallet
