#pragma once

// `ViruDuzService`: pays BRC-100 identity keys directly and collects what
// others paid ours, through message boxes ("payment_inbox").
//
// Sending: `pay` derives the payee's address (BRC-29 under a random prefix
// and suffix), has the wallet build the payment, stores the send with its
// recovery-ledger entry in one write transaction, and starts advancing it
// without the caller: broadcast (90 seconds), then delivery of the payment
// token to the payee's box. A step that fails keeps the send as it was, with
// `lastError`, for the next cycle; only a "REJECTED" broadcast ends it.
//
// Receiving: every 30 seconds (`start`, `tick`; a cycle that finds one
// running does nothing) the unfinished sends of this network are advanced,
// delivered sends whose output was not named are delivered again, and the
// box is read on the current host and on the earlier hosts still read. Each
// message is read as a token of its sender, its payment checked against the
// key derived for it, and imported into the designated wallet through the
// wallet's own BEEF validation (60 seconds); imported messages are
// acknowledged, refused ones recorded once and left, waiting ones retried.
// A payment already taken in under another message (a payer's second
// delivery of it) is acknowledged without being taken in again.
// A blocked sender's payment is imported without its note.
//
// Events (`events`): one `ViruDuzEvent` per change, for any number of
// listeners; dropped after `dispose`.
//
// Everything runs on the user-interface loop.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/error_code.h"
#include "app/models/viru_duz_send.h"
#include "app/services/viru_duz_activity.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "runtime/message_family.h"
#include "wallet/model/enum.h"

namespace qm::db {
class Database;
}
namespace qm::net {
class HttpClient;
}

namespace qm::app {

class BitcoinWalletService;
class BlockedSenderKeys;
class Brc100IdentityService;
class MessageBoxClient;
struct Brc100Identity;
struct MessageBoxMessage;

QM_ENUM(ViruDuzStatus, built, broadcast, delivered, received, failed)

// One change of a send or a receipt. A receipt's payment id is "viruduz-"
// followed by its message id.
class ViruDuzEvent final : public runtime::MessageOf<ViruDuzEvent> {
 public:
  ViruDuzEvent(std::string paymentId, ViruDuzStatus status, std::optional<std::string> txid,
               std::optional<ErrorCode> problem)
      : paymentId(std::move(paymentId)), status(status), txid(std::move(txid)), problem(problem) {}

  std::string paymentId;
  ViruDuzStatus status;
  std::optional<std::string> txid;
  std::optional<ErrorCode> problem;
};
using ViruDuzEventPtr = std::shared_ptr<const ViruDuzEvent>;


// How a ViruDuz service reaches earlier hosts, ids and HTTP.
struct ViruDuzServiceOptions {
  // The earlier hosts still read (the host store's readAlso); none: none.
  std::function<std::vector<std::string>()> readAlso = nullptr;
  // Random v4 UUIDs unless a test gives its own.
  std::function<std::string()> uuid = nullptr;
  // The HTTP client of new message-box clients; a new one when empty.
  std::function<std::shared_ptr<net::HttpClient>()> httpClient = nullptr;
  // Plain http to a loopback host (tests' fake servers only).
  bool allowLoopbackHttp = false;
};

class ViruDuzService : public std::enable_shared_from_this<ViruDuzService> {
 public:
  static constexpr Duration kCycle = Duration::seconds(30);
  static constexpr Duration kWalletAnswer = Duration::seconds(30);
  static constexpr Duration kBroadcastAnswer = Duration::seconds(90);
  static constexpr Duration kValidationAnswer = Duration::seconds(60);

  using HostGetter = std::function<std::string()>;
  using HostsGetter = std::function<std::vector<std::string>()>;

  using Options = ViruDuzServiceOptions;

  static std::shared_ptr<ViruDuzService> create(std::shared_ptr<BlockedSenderKeys> blocked, HostGetter host,
                                                std::shared_ptr<Brc100IdentityService> identity,
                                                std::shared_ptr<db::Database> database,
                                                std::shared_ptr<BitcoinWalletService> wallet, Options options = {});
  ~ViruDuzService();

  // Pays `amount` satoshis from `walletId` to the identity key (trimmed,
  // lower-cased). Returns once the payment is built and stored. ViruDuzFailure
  // viruDuzBadKey, amountTooSmall, viruDuzNoIdentity, viruDuzOwnKey,
  // viruDuzCannotDerive or the build's code; the wallet's time-out passes.
  Future<ViruDuzSend> pay(std::int64_t amount, std::optional<std::string> memo, std::string identityKey,
                          std::string walletId);

  // Starts the 30-second cycle (once) and runs one cycle now.
  void start();
  // One cycle; never fails.
  Future<void> tick();
  // Reads the box on the current host (its failure passes) and on the
  // earlier hosts (their failures logged).
  Future<void> pollInbox();
  // Advances one send (broadcast, then delivery); overlapping calls for one
  // payment return at once. Never fails: problems are logged.
  Future<void> advance(std::string paymentId);

  // For each counterparty its newest send or receipt, newest first.
  Future<std::vector<ViruDuzActivity>> counterparties();
  // Every send and receipt with one counterparty, oldest first.
  Future<std::vector<ViruDuzActivity>> activityWith(std::string identityKey);

  BroadcastStream<ViruDuzEventPtr> events() const { return events_.stream(); }
  // Cancels the timer and closes the event stream.
  void dispose();

 private:
  struct ClientAndIdentity;
  ViruDuzService(std::shared_ptr<BlockedSenderKeys> blocked, HostGetter host,
                 std::shared_ptr<Brc100IdentityService> identity, std::shared_ptr<db::Database> database,
                 std::shared_ptr<BitcoinWalletService> wallet, Options options);

  Future<void> advanceSteps(std::string paymentId);
  Future<ViruDuzSend> broadcast(ViruDuzSend send);
  Future<void> deliver(ViruDuzSend send);
  Future<std::optional<std::string>> exportBeef(const ViruDuzSend& send);
  Future<ViruDuzSend> save(ViruDuzSend send);
  void emit(std::string paymentId, ViruDuzStatus status, std::optional<std::string> txid,
            std::optional<ErrorCode> problem);
  Future<ClientAndIdentity> client(std::optional<std::string> host);
  Future<void> pollHost(std::string host);
  Future<void> handle(std::shared_ptr<MessageBoxClient> box, Brc100Identity identity, MessageBoxMessage message);
  std::vector<ViruDuzActivity> allActivity() const;
  bool onThisNetwork(const ViruDuzSend& send) const;
  std::string newUuid() const;

  std::shared_ptr<BlockedSenderKeys> blocked_;
  HostGetter host_;
  std::shared_ptr<Brc100IdentityService> identity_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<BitcoinWalletService> wallet_;
  Options options_;
  std::set<std::string> advancing_;
  std::map<std::string, std::shared_ptr<MessageBoxClient>> clients_;
  StreamController<ViruDuzEventPtr> events_;
  bool closed_ = false;
  std::optional<Timer> timer_;
  bool busy_ = false;
  std::set<std::string> refused_;
};

}  // namespace qm::app
