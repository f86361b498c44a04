#pragma once

// `WalletCoordinatorActor`: the wallet worker's one actor, spawned as
// "wallet-coordinator" in the worker's own actor system. It is the worker's
// class, apart from the wallet library's coordinator actor of the same name
// (qm::wallet::coordinator), which runs inside the library.
//
// The actor owns everything the worker holds for the wallet: the wallet
// database it opens, the library it starts (behind `WorkerLibrary`) and the
// key store that asks the user-interface side for key material; shutdown
// releases them. Everything it sends to the user-interface side goes through
// the worker entry's send function as one catalogue message.
//
// Each message is dispatched by its class through one table, whose entries
// run in one of three ways:
//   awaited   the actor takes no other message until the handler ends;
//   inline    the handling finishes within the dispatch (what it asks of the
//             library is told, not awaited);
//   detached  the handler is started and not awaited; it answers its own
//             failures.
// An entry may first check readiness (`ensureReady`): a failing check is
// answered like a failing handler. Whatever escapes a check, an awaited or
// an inline handler is answered by one "WalletError" whose "error" is
// "Error handling <class>: <failure>" with the failure's application code;
// the actor itself never fails. A class the table does not list is logged
// and not answered.
//
// Requests that need the started library ("CreateWallet", "ImportWallet",
// ...) are awaited handlers that wait for `libraryReady`: the mailbox, and
// with it every message behind them, is held until the library takes
// commands, so messages sent before "ready" are carried out in their order.
//
// Runs on the worker's one event loop; nothing is locked.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "app/wallet_worker/coordinator_event_translation.h"
#include "app/wallet_worker/wallet_isolate_message.h"
#include "app/wallet_worker/worker_library.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/logger.h"
#include "runtime/actor.h"
#include "runtime/message_dispatch.h"
#include "wallet/chain/service_answer.h"

namespace qm::db {
class Database;
}
namespace qm::wallet {
class BlockchainDataSource;
class ScriptPlugin;
class TeranodeMerkleProofSource;
struct CdnSyncResult;
}  // namespace qm::wallet

namespace qm::app::worker {

class IsolateSecureStorage;
// Messages of the lifecycle, query and broadcast-callback handlers
class ApplyBroadcastStatusCommand;
class CreateWalletCommand;
class DeleteWalletCommand;
class GenerateAddressCommand;
class GetTransactionDetailQuery;
class GetTransactionsQuery;
class GetWalletBalanceQuery;
class HeaderSyncHeightsEvent;
class ImportTransactionCommand;
class ImportWalletCommand;
class RegisterWatchAddressCommand;
class RenameWalletCommand;
class SetBroadcastCallbacksCommand;
class ShutdownWalletCommand;
class SignCallbackTokenResponse;
class StoreBlockHeadersCommand;
class TokenSignatureRequests;
class InitializeWalletMessage;
class SecureStorageResponse;
class SecureStorageWaiting;
class SetActiveWalletCommand;
class SetHeaderBackfillAllowedCommand;
class RetryNetworkCommand;
class UpdatePeerIdCommand;
class TriggerTransactionStatusCheckCommand;
class SendTransactionCommand;

// Sends one catalogue message to the user-interface side.
using SendToMain = std::function<void(std::shared_ptr<const WalletIsolateMessageBase>)>;

// The wallet's "pushdrop" token plugin for the address network (true: main,
// false: the test network, whose addresses a regression-test chain uses too).
std::shared_ptr<wallet::ScriptPlugin> makeDefaultPushDropPlugin(bool mainNetwork);

// What the worker gives its coordinator actor. The program fills in only
// `sendToMain`; tests replace the library and the database.
struct WalletCoordinatorOptions {
  SendToMain sendToMain;
  // Makes the library object at initialization.
  std::function<std::shared_ptr<WorkerLibrary>()> makeLibrary = makeWorkerLibrary;
  // Opens the wallet database (every collection the library needs) in the
  // directory under the instance name; none: the embedded database on disk.
  std::function<Future<std::shared_ptr<db::Database>>(std::string directory, std::string instanceName)>
      openDatabase = nullptr;
  // The script plug-in that replaces the one registered as "pushdrop", for
  // the address network (true: main); none registers nothing.
  std::function<std::shared_ptr<wallet::ScriptPlugin>(bool mainNetwork)> makePushDropPlugin =
      makeDefaultPushDropPlugin;
  // The block explorer of a network; none: a WhatsOnChainDataSource at the
  // start message's blockExplorerHost.
  std::function<std::shared_ptr<wallet::BlockchainDataSource>(std::string networkType)> makeBlockExplorer = nullptr;
  // The merkle-proof service of the test network; none: the library gets no
  // merkle-proof source.
  std::function<std::shared_ptr<wallet::TeranodeMerkleProofSource>()> makeMerkleProofSource = nullptr;
  // The regression-test network's transaction processor when the start
  // message names none: a developer's local service.
  std::string regtestArcBaseUrl = "http://127.0.0.1:9090/v1";
  // Attach the worker's console log listener in preStart (tests read a
  // capture sink instead).
  bool attachConsoleLog = true;
};

class WalletCoordinatorActor final : public runtime::Actor,
                                     public std::enable_shared_from_this<WalletCoordinatorActor> {
 public:
  static constexpr const char* kActorName = "wallet-coordinator";
  static constexpr const char* kLoggerName = "WalletCoordinatorActor";
  static constexpr const char* kNotInitialized = "VadUzored not initialized";

  explicit WalletCoordinatorActor(WalletCoordinatorOptions options);
  ~WalletCoordinatorActor() override;

  Future<void> preStart() override;
  Future<void> onMessage(runtime::MessagePtr message) override;
  Future<void> postStop() override;

 private:
  // Tests add entries of their own message classes and reach the helpers.
  friend class WalletCoordinatorActorTestPeer;

  // ---- the dispatch table ----

  enum class Runs { awaited, inlined, detached };
  enum class Check { none, ensureReady };
  struct Route {
    Runs runs = Runs::awaited;
    Check check = Check::none;
    std::function<Future<void>(WalletCoordinatorActor&)> start;
  };
  using Routes = runtime::MessageTable<std::optional<Route>(WalletCoordinatorActor&)>;

  // Adds the entry of message class T. `handler` is called as
  // handler(actor, std::shared_ptr<const T>) (a member function pointer
  // works): awaited and detached handlers return Future<void>, inline ones
  // return nothing.
  template <class T, class F>
  void awaited(F handler, Check check = Check::none) {
    addRoute<T>(Runs::awaited, check, std::move(handler));
  }
  template <class T, class F>
  void inlined(F handler, Check check = Check::none) {
    addRoute<T>(Runs::inlined, check, std::move(handler));
  }
  template <class T, class F>
  void detached(F handler, Check check = Check::none) {
    addRoute<T>(Runs::detached, check, std::move(handler));
  }
  template <class T, class F>
  void addRoute(Runs runs, Check check, F handler) {
    routes_.on<T>([runs, check, handler = std::move(handler)](WalletCoordinatorActor&,
                                                               std::shared_ptr<const T> message) -> std::optional<Route> {
      Route route{runs, check, nullptr};
      route.start = [handler, message](WalletCoordinatorActor& self) -> Future<void> {
        if constexpr (std::is_void_v<std::invoke_result_t<const F&, WalletCoordinatorActor&, std::shared_ptr<const T>>>) {
          std::invoke(handler, self, message);
          return makeReadyFuture();
        } else {
          return std::invoke(handler, self, message);
        }
      };
      return route;
    });
  }
  // The entries of this file's own messages.
  void registerCoreHandlers();
  // Runs one message through the table (see the top of this file).
  Future<void> dispatch(runtime::MessagePtr message);
  // The "WalletError" answer of a failure that escaped the handling of a
  // message of class `className`.
  void answerFailure(const std::string& className, std::exception_ptr error);

  // ---- shared with every handler ----

  // Sends one message to the user-interface side.
  void sendToMain(std::shared_ptr<const WalletIsolateMessageBase> message) const;
  // StateError "VadUzored not initialized" unless initialized and the library
  // object exists; does not wait for it to start.
  void ensureReady() const;
  // Completes when the library takes commands; fails with the error of a
  // start that failed before that.
  Future<void> libraryReady() const { return libraryReady_.future(); }
  // Completes after the key preload that follows libraryReady; fails like it.
  Future<void> keysReady() const { return keysReady_.future(); }
  // The oldest wallet of the wallet database that is not deleted; none
  // without a database, without such a wallet, or when the query fails
  // (logged).
  Future<std::optional<std::string>> getFirstAvailableWallet();
  Logger& log() const { return Logger::get(kLoggerName); }
  // Releases what the actor owns, for shutdown: stops listening to the
  // library, stops the library (waiting for it), closes the wallet database
  // (the library closed it already; closing again is harmless) and drops the
  // key store and the block explorer; `initialized` is false afterwards.
  // Each step runs whatever an earlier one did: a failed one is logged
  // ("Shutdown error"), and the first failure is rethrown once everything
  // is released.
  Future<void> releaseResources();

  // ---- this file's handlers ----

  Future<void> initializeWallet(std::shared_ptr<const InitializeWalletMessage> message);
  void handleSecureStorageResponse(std::shared_ptr<const SecureStorageResponse> message);
  void handleSecureStorageWaiting(std::shared_ptr<const SecureStorageWaiting> message);
  void setActiveWallet(std::shared_ptr<const SetActiveWalletCommand> message);
  void updatePeerId(std::shared_ptr<const UpdatePeerIdCommand> message);
  void setHeaderBackfillAllowed(std::shared_ptr<const SetHeaderBackfillAllowedCommand> message);
  void triggerTransactionStatusCheck(std::shared_ptr<const TriggerTransactionStatusCheckCommand> message);
  Future<void> retryNetwork(std::shared_ptr<const RetryNetworkCommand> message);
  // The library's try of the header download and the node peers, and the
  // WalletStatus of what it connected ("p2p_connected" or
  // "p2p_unavailable"; nothing when it connects no node peers).
  Future<void> tryNetworkAgain();
  void sendTransaction(std::shared_ptr<const SendTransactionCommand> message);

  // Calls the library's initialize as a task of its own (see the .cc).
  Future<void> startLibrary(std::shared_ptr<WorkerLibrary> library, std::shared_ptr<wallet::VadUzoredOptions> options,
                            bool enableP2P);
  // Runs once when the library takes commands.
  Future<void> runReadySequence();
  // Preloads the keys of every wallet that is not deleted and restores the
  // active wallet; logs its failures and never fails.
  Future<void> preloadWalletKeys();

  // ---- state ----

  WalletCoordinatorOptions options_;
  Routes routes_{runtime::UnknownMessage::ignored};
  std::shared_ptr<WorkerLibrary> library_;
  std::shared_ptr<db::Database> walletDatabase_;
  std::shared_ptr<wallet::BlockchainDataSource> blockExplorer_;
  std::shared_ptr<IsolateSecureStorage> keyStore_;
  bool initialized_ = false;
  Completer<void> libraryReady_;
  Completer<void> keysReady_;
  std::string network_ = "test";
  std::string activeWalletId_;
  std::string peerId_;
  bool headerBackfillAllowed_ = true;
  std::optional<StreamSubscription<CoordinatorEventPtr>> eventSubscription_;
  std::unique_ptr<ScopedLogSink> consoleLog_;

  // Each section below belongs to the handlers it names: their own members
  // and helpers go inside it.

  // Event translation, lifecycle, query, broadcast-callback and header-sync handlers
  void registerLifecycleHandlers();
  // Translates one library event into catalogue messages; called for every
  // event of the library's coordinator.
  void onCoordinatorEvent(const wallet::coordinator::CoordinatorEvent& event);
  // Reports the outcome of the library's header download.
  void reportHeaderSyncResult(const wallet::CdnSyncResult& result);
  // Reports how the header service met a check or a download pass (the
  // WalletStatus of that kind), with a log line when the kind changes.
  void tellHeaderService(wallet::ServiceAnswer answer, const std::string& why);
  // Reports how the block explorer met one of the wallet's requests: when
  // the kind changes, else at most every 15 seconds.
  void explorerMet(wallet::ServiceAnswer answer, const std::string& why);
  // Asks the block explorer its light question once (its answer reaches
  // explorerMet as any request's does); ready at once without an explorer
  // or once stopped. Never fails.
  Future<void> askExplorer();
  // Starts the header-sync reports; called once by the ready sequence.
  void startHeaderSyncReports();

  // The requests in flight that the library's answers are matched against.
  EventTranslationState pending_;
  // Where channel events and the channel messages the library sends go, in
  // stream order: the channel tracking sets it; unset, they are dropped.
  std::function<void(const CoordinatorEventPtr&)> channelEventSink_;
  // Callback-token signatures asked of the user-interface side.
  std::shared_ptr<TokenSignatureRequests> tokenSignatures_;
  Timer syncHeightTimer_;
  // The header service's check, every 20 seconds from the ready sequence
  // on: how it met its last request (a check or a failed pass; none before
  // the first), and whether the download's last result was a failure.
  Timer serviceCheckTimer_;
  std::optional<wallet::ServiceAnswer> serviceAnswer_;
  bool downloadFailed_ = false;
  // The block explorer's last answer reported, and when (the loop's clock);
  // none from the start of the reports until one is told.
  std::optional<wallet::ServiceAnswer> explorerAnswer_;
  Duration explorerToldAt_;
  // The last heights report sent; an unchanged one is not sent again.
  std::shared_ptr<const HeaderSyncHeightsEvent> lastSyncHeights_;
  // Set when the actor stops: a heights report still waiting for its status
  // query then sends nothing.
  bool stopped_ = false;

  Future<void> createWallet(std::shared_ptr<const CreateWalletCommand> message);
  Future<void> importWallet(std::shared_ptr<const ImportWalletCommand> message);
  void deleteWallet(std::shared_ptr<const DeleteWalletCommand> message);
  // Follows a told delete into the read model and answers "WalletDeleted".
  static Future<void> answerDelete(std::shared_ptr<WalletCoordinatorActor> self, std::string walletId);
  Future<void> renameWallet(std::shared_ptr<const RenameWalletCommand> message);
  Future<void> generateAddress(std::shared_ptr<const GenerateAddressCommand> message);
  // Answers "QueryResponse" with what `read` gives from the wallet database,
  // or with the failure's text.
  void answerQuery(const std::string& queryId, const std::function<ValueMap(db::Database&)>& read);
  Future<void> getWalletBalance(std::shared_ptr<const GetWalletBalanceQuery> message);
  Future<void> getTransactions(std::shared_ptr<const GetTransactionsQuery> message);
  Future<void> getTransactionDetail(std::shared_ptr<const GetTransactionDetailQuery> message);
  Future<void> storeBlockHeaders(std::shared_ptr<const StoreBlockHeadersCommand> message);
  Future<void> importTransaction(std::shared_ptr<const ImportTransactionCommand> message);
  Future<void> registerWatchAddress(std::shared_ptr<const RegisterWatchAddressCommand> message);
  Future<void> shutdownWallet(std::shared_ptr<const ShutdownWalletCommand> message);
  void registerBroadcastHandlers();
  Future<void> setBroadcastCallbacks(std::shared_ptr<const SetBroadcastCallbacksCommand> message);
  Future<void> applyBroadcastStatus(std::shared_ptr<const ApplyBroadcastStatusCommand> message);
  void handleSignCallbackTokenResponse(std::shared_ptr<const SignCallbackTokenResponse> message);
  // The library of an actor that lives, has not stopped and whose library
  // runs; null otherwise.
  static std::shared_ptr<WorkerLibrary> runningLibraryOf(const std::weak_ptr<WalletCoordinatorActor>& weakSelf);
  // One heights report; `busy` keeps at most one in flight.
  static Future<void> reportSyncHeights(std::weak_ptr<WalletCoordinatorActor> weakSelf, std::shared_ptr<bool> busy);
  // One check of the header service, reported as the WalletStatus
  // "header_service_answered", "header_service_answered_error",
  // "header_service_slow" or "header_service_unanswered"; `busy` keeps at
  // most one in flight. Each answer while the last download failed tries
  // the network again, so that headers come once the service is back.
  static Future<void> checkHeaderService(std::weak_ptr<WalletCoordinatorActor> weakSelf, std::shared_ptr<bool> busy);
  // One check of the block explorer (askExplorer), unless an answer of it
  // was told within the report period; `busy` keeps at most one in flight.
  static Future<void> checkExplorer(std::weak_ptr<WalletCoordinatorActor> weakSelf, std::shared_ptr<bool> busy);

  // Channel, invoice, payment, held-payment, coin, key, token and archive handlers
  void registerPaymentHandlers();
  // The library's channel events (requests, openings, payments, closings)
  // and, once relayed as "SendChannelP2PMessage", the channel messages it
  // sends: a request is stored at once, every other step is queued in stream
  // order. Never waits; the event translation calls it.
  void onChannelLibraryEvent(const wallet::coordinator::CoordinatorEventPtr& event);
  // The handlers reach the actor's state as its friend (worker_payment_handlers.h).
  friend class PaymentHandlers;
  // Channel requests, tracks and the ordered queue of channel events.
  std::shared_ptr<class ChannelTracking> channelTracking_;
  // "CreateInvoice" requests (their messageId) the library has not answered
  // yet, and archive-stamp invoices (invoice id to archive id); the event
  // translation takes out the entries it answers.
  std::set<std::string> pendingInvoiceRequests_;
  std::map<std::string, std::string> timestampInvoices_;

  // Read-model reports
  // Starts following the wallet projection; called once by the ready
  // sequence. A projection already stopped is reported at once.
  void startReadModelReports();
  // Stops following it, for shutdown.
  void stopReadModelReports();
  // "read_model_behind" with the failure's text when the projection stops at
  // a failed event (again when the event or the text changes, not for each
  // further try); "read_model_resumed" once it moves again.
  void reportReadModel(const std::optional<runtime::ProjectionStall>& stall);
  std::optional<StreamSubscription<std::optional<runtime::ProjectionStall>>> stallSubscription_;
  // The stop last reported as "read_model_behind"; none when none is shown.
  std::optional<runtime::ProjectionStall> reportedStall_;
};

}  // namespace qm::app::worker
