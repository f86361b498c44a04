// The wallet worker's handlers of the wallet's life cycle (create, import,
// delete, rename, new receiving address, shutdown), of the three read-model
// queries and of the data fed into the wallet (block headers, a received
// transaction, a watch address).
//
// Create, import, headers, transaction import and watch addresses tell the
// library and let its reply come back through the event translation; rename
// and a new address ask and answer themselves; the queries read the wallet
// database; a delete is told and then followed into the read model.

#include <exception>
#include <utility>

#include "app/models/olvane_error_codes.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/coordinator_event_translation.h"
#include "app/wallet_worker/isolate_secure_storage.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/type42_derivation_reading.h"
#include "app/wallet_worker/wallet_coordinator_actor.h"
#include "app/wallet_worker/wallet_delete_follow_up.h"
#include "app/wallet_worker/worker_read_queries.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "runtime/actor_message.h"
#include "wallet/core/olvane_error.h"
#include "wallet/model/beef.h"

namespace qm::app::worker {
namespace {

namespace lib = wallet::coordinator;

std::string lifecycleErrorText(const std::exception_ptr& error) { return errorText(error); }

}  // namespace

// The handlers registered with `Check::ensureReady` use `library_` without testing it themselves,
// so dropping that argument would leave them unguarded. The three queries go without it because
// they need only the database. Block headers, transaction import and watch addresses test the
// library themselves and answer main with their own failure event.
void WalletCoordinatorActor::registerLifecycleHandlers() {
  awaited<CreateWalletCommand>(&WalletCoordinatorActor::createWallet, Check::ensureReady);
  awaited<ImportWalletCommand>(&WalletCoordinatorActor::importWallet, Check::ensureReady);
  inlined<DeleteWalletCommand>(&WalletCoordinatorActor::deleteWallet, Check::ensureReady);
  detached<RenameWalletCommand>(&WalletCoordinatorActor::renameWallet, Check::ensureReady);
  detached<GenerateAddressCommand>(&WalletCoordinatorActor::generateAddress, Check::ensureReady);
  awaited<GetWalletBalanceQuery>(&WalletCoordinatorActor::getWalletBalance);
  awaited<GetTransactionsQuery>(&WalletCoordinatorActor::getTransactions);
  awaited<GetTransactionDetailQuery>(&WalletCoordinatorActor::getTransactionDetail);
  awaited<StoreBlockHeadersCommand>(&WalletCoordinatorActor::storeBlockHeaders);
  awaited<ImportTransactionCommand>(&WalletCoordinatorActor::importTransaction);
  awaited<RegisterWatchAddressCommand>(&WalletCoordinatorActor::registerWatchAddress);
  awaited<ShutdownWalletCommand>(&WalletCoordinatorActor::shutdownWallet);
  registerBroadcastHandlers();
}

Future<void> WalletCoordinatorActor::createWallet(std::shared_ptr<const CreateWalletCommand> message) {
  // Suspends until the library is ready, and everything below runs on resumption. The message is a
  // shared pointer taken by value, so the coroutine keeps it alive across the wait.
  co_await libraryReady();
  // Recorded before the tell, since a library may publish its reply while `tell` is still running,
  // and the entry must be there by then. A second create for the same wallet id replaces the name.
  pending_.pendingCreateNames[message->walletId] = message->walletName;
  ValueMapBuilder metadata;
  // These two entries are present even when the caller sends no metadata. The caller's own entries
  // are set after them, so keep this order: the caller's map may hold the same keys.
  metadata.set("network", network_).set("createdFrom", "create_command");
  if (message->walletMetadata) {
    for (const auto& [key, value] : *message->walletMetadata) metadata.set(key, value);
  }
  lib::CreateWalletCommandFields fields{.walletId = message->walletId,
                                        .walletName = message->walletName,
                                        .mnemonic = message->mnemonic,
                                        .wif = message->wif,
                                        .xpriv = message->xpriv,
                                        .walletMetadata = std::move(metadata).build()};
  library_->tell(std::make_shared<const lib::CreateWalletCommand>(std::move(fields)));
  log().info("[WalletCoordinator] 📤 Create wallet command sent");
}

Future<void> WalletCoordinatorActor::importWallet(std::shared_ptr<const ImportWalletCommand> message) {
  co_await libraryReady();
  // A request without a wallet id gets a fresh one here. The log lines, the scan mark and the
  // command must all use this one local value, since a second call would yield a different id.
  const std::string walletId = message->walletId.value_or(runtime::newCorrelationId());
  const std::string network = message->networkType.value_or(network_);
  // This text serves the log line only. The first match wins: a message with three addresses and
  // `resume` set reads "scan of 3 address(es)", and an address list that is present but empty
  // still reads as a scan of 0. The deferred history is mentioned only for a key import, though
  // the command carries the flag in every case.
  std::string source;
  if (message->addresses) {
    source = "scan of " + std::to_string(message->addresses->size()) + " address(es)";
  } else if (message->resume) {
    source = "resume";
  } else {
    source = message->xpriv ? "xpriv" : "wif";
    if (message->deferHistory) source += ", history deferred";
  }
  log().info("[WalletCoordinator] 📥 Import wallet \"" + message->walletName + "\" (" + source + ", network=" +
             network + ", gap=" + std::to_string(message->gapLimit) + ") → " + walletId);
  // Marks the import as a scan under the resolved id, before the command goes out, so the mark is
  // in place when the reply comes. Presence of the list decides, not its length.
  if (message->addresses) pending_.scanImports.insert(walletId);
  lib::ImportWalletCommandFields fields{.walletId = walletId,
                                        .walletName = message->walletName,
                                        .xpriv = message->xpriv,
                                        .wif = message->wif,
                                        .gapLimit = message->gapLimit,
                                        .networkType = network,
                                        .resume = message->resume,
                                        .addresses = message->addresses,
                                        .lockKeyWifs = message->lockKeyWifs,
                                        .deferHistory = message->deferHistory};
  library_->tell(std::make_shared<const lib::ImportWalletCommand>(std::move(fields)));
  log().info("[WalletCoordinator] 📤 Import wallet command sent: " + walletId);
}

// Does not suspend: it drops the held keys, tells the library and starts the follow-up, then
// returns. Main learns the outcome from the `WalletDeletedEvent` that `answerDelete` sends later.
// If the tell throws, no follow-up starts.
void WalletCoordinatorActor::deleteWallet(std::shared_ptr<const DeleteWalletCommand> message) {
  // What the worker holds of the wallet's secrets goes first, whatever the
  // library does with the deletion: no later read serves them, and nothing
  // derived from them writes a name of the wallet back.
  if (keyStore_) {
    const std::size_t dropped = keyStore_->forgetWallet(message->walletId);
    if (dropped > 0) {
      log().info("[WalletCoordinator] 🔑 " + std::to_string(dropped) + " held key(s) of " + message->walletId +
                 " dropped for its deletion");
    }
  }
  // Told within the dispatch, so a library that cannot take it is answered
  // like any failed handling; only the follow-up runs on its own, and the
  // actor takes further messages meanwhile.
  library_->tell(std::make_shared<const lib::DeleteWalletCommand>(
      lib::DeleteWalletCommandFields{.walletId = message->walletId, .reason = message->reason.value_or("")}));
  // Started after the tell, so it follows a deletion the library has already been given. Passing
  // `shared_from_this()` makes the coroutine a co-owner of the actor, which therefore outlives the
  // wait even if its other owners let go.
  Future<void> following = answerDelete(shared_from_this(), message->walletId);
  // No code awaits this future. The empty handler only receives its end, because the result for
  // main travels in the event.
  following.onComplete([](const Future<void>&) {});
}

// Turns the end of the deletion into one event: `failure` stays empty on success and otherwise
// holds the text to report. The wallet id is taken by value because the coroutine can outlast the
// message it came from.
Future<void> WalletCoordinatorActor::answerDelete(std::shared_ptr<WalletCoordinatorActor> self, std::string walletId) {
  std::optional<std::string> failure;
  // The deletion has already been told at this point. This failure says that its outcome cannot be
  // followed, not that the library was never asked.
  if (self->walletDatabase_ == nullptr) {
    failure = "Wallet database not initialized";
  } else {
    // A shared copy of the database pointer, captured by the check, keeps the database alive
    // across the wait even if the actor resets its own pointer meanwhile. The check may run many
    // times, so it owns all it uses.
    std::shared_ptr<db::Database> database = self->walletDatabase_;
    auto settled = [database, walletId]() { return walletDeleteSettled(*database, walletId); };
    failure = co_await followWalletDelete(settled, walletId);
  }
  self->sendToMain(std::make_shared<const WalletDeletedEvent>(
      WalletDeletedKeys{.walletId = walletId, .success = !failure.has_value(), .error = failure}));
}

Future<void> WalletCoordinatorActor::renameWallet(std::shared_ptr<const RenameWalletCommand> message) {
  std::exception_ptr failure;
  try {
    // The command's message id is handed on to the library request and comes back to main as
    // `requestId`, which lets the caller match the answer to its command.
    auto request = std::make_shared<const lib::RenameWalletCommand>(
        lib::RenameWalletCommandFields{.walletId = message->walletId, .name = message->name}, message->messageId());
    // The reply's content is not read: its arrival means success, and the event repeats the
    // requested name. A failed ask surfaces here as an exception.
    co_await library_->askFor<lib::WalletRenamedEvent>(request);
  } catch (...) {
    failure = std::current_exception();
  }
  // The success event is sent outside the `try`, so an exception thrown while sending it is not
  // mistaken for a failed rename.
  if (!failure) {
    sendToMain(std::make_shared<const WalletRenamedEvent>(WalletRenamedKeys{
        .requestId = message->messageId(), .walletId = message->walletId, .name = message->name, .success = true}));
    co_return;
  }
  const std::string error = lifecycleErrorText(failure);
  log().warning("[WalletCoordinator] Rename of " + message->walletId + " failed: " + error);
  sendToMain(std::make_shared<const WalletRenamedEvent>(WalletRenamedKeys{.requestId = message->messageId(),
                                                                          .walletId = message->walletId,
                                                                          .name = message->name,
                                                                          .success = false,
                                                                          .error = error}));
}

Future<void> WalletCoordinatorActor::generateAddress(std::shared_ptr<const GenerateAddressCommand> message) {
  std::exception_ptr failure;
  std::optional<std::string> address;
  try {
    auto request = std::make_shared<const lib::GenerateAddressCommand>(
        lib::GenerateAddressCommandFields{.walletId = message->walletId, .label = message->label.value_or("")},
        message->messageId());
    std::shared_ptr<const lib::AddressGeneratedEvent> reply =
        co_await library_->askFor<lib::AddressGeneratedEvent>(request);
    // Set only once the reply has arrived, so an address reaches main only with a success. The
    // failure event below leaves the field out.
    address = reply->address;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    sendToMain(std::make_shared<const AddressGeneratedEvent>(AddressGeneratedKeys{
        .requestId = message->messageId(), .walletId = message->walletId, .success = true, .address = address}));
    co_return;
  }
  const std::string error = lifecycleErrorText(failure);
  log().warning("[WalletCoordinator] New address for " + message->walletId + " failed: " + error);
  // Unlike a failed rename, this answer also carries an error code, worked out from the exception
  // itself. That is why the exception pointer is kept rather than just its text.
  sendToMain(std::make_shared<const AddressGeneratedEvent>(
      AddressGeneratedKeys{.requestId = message->messageId(),
                           .walletId = message->walletId,
                           .success = false,
                           .error = error,
                           .errorCode = errorCodeOfFailure(failure)}));
}

// The three queries answer "QueryResponse" keyed by the request's messageId,
// with the failure's text when anything fails (no database included).
void WalletCoordinatorActor::answerQuery(const std::string& queryId, const std::function<ValueMap(db::Database&)>& read) {
  try {
    // Thrown inside the `try` so that a missing database takes the same path as a failing read and
    // the caller still gets a response under its query id.
    if (walletDatabase_ == nullptr) throw StateError("Wallet database not initialized");
    ValueMap data = read(*walletDatabase_);
    sendToMain(std::make_shared<const QueryResponseEvent>(
        QueryResponseKeys{.queryId = queryId, .success = true, .data = std::move(data)}));
  } catch (const std::exception& error) {
    sendToMain(std::make_shared<const QueryResponseEvent>(
        QueryResponseKeys{.queryId = queryId, .success = false, .error = errorText(error)}));
  }
}

Future<void> WalletCoordinatorActor::getWalletBalance(std::shared_ptr<const GetWalletBalanceQuery> message) {
  const std::string walletId = message->walletId;
  answerQuery(message->messageId(), [walletId](db::Database& db) { return walletBalanceData(db, walletId); });
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::getTransactions(std::shared_ptr<const GetTransactionsQuery> message) {
  const std::string walletId = message->walletId;
  const std::int64_t offset = message->offset;
  const std::int64_t limit = message->limit;
  // Capturing by reference works because `answerQuery` calls the reader before it returns. If the
  // read were ever deferred, the wallet id, offset and limit would have to be captured by value.
  answerQuery(message->messageId(),
              [&](db::Database& db) { return transactionListData(db, walletId, offset, limit); });
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::getTransactionDetail(std::shared_ptr<const GetTransactionDetailQuery> message) {
  const std::string txid = message->txid;
  answerQuery(message->messageId(), [&](db::Database& db) { return transactionDetailData(db, txid); });
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::storeBlockHeaders(std::shared_ptr<const StoreBlockHeadersCommand> message) {
  if (!initialized_ || library_ == nullptr) {
    sendToMain(std::make_shared<const BlockHeadersStoredEvent>(
        BlockHeadersStoredKeys{.success = false, .error = std::string("Wallet not initialized")}));
    return makeReadyFuture();
  }
  // An empty batch counts as stored: it is answered at once and the library is not told.
  if (message->headers.empty()) {
    sendToMain(std::make_shared<const BlockHeadersStoredEvent>(BlockHeadersStoredKeys{.success = true}));
    return makeReadyFuture();
  }
  std::vector<ValueMap> headers;
  headers.reserve(message->headers.size());
  for (const BlockHeaderData& h : message->headers) {
    ValueMapBuilder header;
    // The library takes each header as a map under these keys. The time goes in as whole
    // `timestampSeconds`, under the shorter key `timestamp`.
    header.set("height", h.height)
        .set("version", h.version)
        .set("prevBlockHash", h.prevBlockHash)
        .set("merkleRoot", h.merkleRoot)
        .set("timestamp", h.timestampSeconds)
        .set("bits", h.bits)
        .set("nonce", h.nonce);
    headers.push_back(std::move(header).build());
  }
  // Taken before the vector is moved into the command, since its size afterwards is no longer
  // dependable for the log line.
  const std::size_t count = headers.size();
  library_->tell(std::make_shared<const lib::StoreHeadersCommand>(
      lib::StoreHeadersCommandFields{.headers = std::move(headers), .source = message->source}));
  log().info("[WalletCoordinator] 📤 Store " + std::to_string(count) + " block headers command sent");
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::importTransaction(std::shared_ptr<const ImportTransactionCommand> message) {
  // Captures by reference, so it may be used only while this call runs. Each refusal below sends
  // this one event, with the caller's `transactionId`, and returns before the library is told.
  auto answerFailure = [&](std::string error) {
    sendToMain(std::make_shared<const TransactionImportedEvent>(TransactionImportedKeys{
        .walletId = message->walletId, .transactionId = message->transactionId, .success = false,
        .error = std::move(error)}));
  };
  if (!initialized_ || library_ == nullptr) {
    answerFailure("Wallet not initialized");
    return makeReadyFuture();
  }
  std::optional<std::string> lastTxid;
  try {
    wallet::BEEF beef = wallet::BEEF::parse(message->beef);
    // The last member stands for the imported transaction: with three members, index 2 is used.
    // The emptiness test also keeps `size() - 1` from wrapping round at zero. Without members
    // there is no id to record, yet the command is still told.
    if (!beef.transactions.empty()) lastTxid = hexEncode(beef.txidOfMember(beef.transactions.size() - 1));
  } catch (const std::exception& error) {
    answerFailure("Failed to parse BEEF: " + errorText(error));
    return makeReadyFuture();
  }
  std::vector<wallet::Type42Derivation> derivations;
  try {
    derivations = readType42Derivations(message->type42Derivations);
  } catch (const std::exception& error) {
    answerFailure("Invalid type-42 derivation: " + errorText(error));
    return makeReadyFuture();
  }
  // Recorded only once the request is known to be good, so a refused one
  // leaves no entry behind.
  if (lastTxid) pending_.importedTransactionIds[*lastTxid] = message->transactionId;
  // The library receives the original bytes. The parsed form above served only to check them and
  // to find the last txid.
  library_->tell(std::make_shared<const lib::ImportTransactionCommand>(
      lib::ImportTransactionCommandFields{.walletId = message->walletId,
                                          .beef = message->beef,
                                          .fromCounterparty = message->fromCounterparty,
                                          .memo = message->memo,
                                          .type42Derivations = std::move(derivations)}));
  log().info("[WalletCoordinator] 📤 Import transaction command sent");
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::registerWatchAddress(std::shared_ptr<const RegisterWatchAddressCommand> message) {
  if (!initialized_ || library_ == nullptr) {
    sendToMain(std::make_shared<const WatchAddressRegisteredEvent>(
        WatchAddressRegisteredKeys{.walletId = message->walletId,
                                   .address = message->address,
                                   .success = false,
                                   .error = std::string("Wallet not initialized")}));
    return makeReadyFuture();
  }
  library_->tell(std::make_shared<const lib::RegisterWatchAddressCommand>(
      lib::RegisterWatchAddressCommandFields{.walletId = message->walletId,
                                             .address = message->address,
                                             .scriptType = message->scriptType,
                                             .label = message->label.value_or("")}));
  log().info("[WalletCoordinator] 📤 Register watch address command sent");
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::shutdownWallet(std::shared_ptr<const ShutdownWalletCommand>) {
  log().info("[WalletCoordinator] 🛑 Shutting down...");
  // Both timers stop before the first suspension, so neither can fire while the resources are
  // being released.
  syncHeightTimer_.cancel();
  serviceCheckTimer_.cancel();
  syncHeightTimer_ = Timer();
  serviceCheckTimer_ = Timer();
  std::exception_ptr failure;
  try {
    // The call sits inside the `try` along with the wait, so a throw from the call itself and a
    // failed future end up in the same place.
    Future<void> releasing = releaseResources();
    co_await releasing;
  } catch (...) {
    failure = std::current_exception();
  }
  // Main gets either this error or the "shutdown" status below, not both.
  if (failure) {
    // Each failed step was logged as it failed; everything was released.
    sendToMain(std::make_shared<const WalletErrorEvent>(
        WalletErrorKeys{.error = "Shutdown failed: " + lifecycleErrorText(failure)}));
    co_return;
  }
  sendToMain(std::make_shared<const WalletStatusEvent>(
      WalletStatusKeys{.status = "shutdown", .message = "Wallet isolate shut down"}));
}

}  // namespace qm::app::worker
