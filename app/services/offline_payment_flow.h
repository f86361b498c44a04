#pragma once

// `payment_services::OfflinePaymentService`: offline payments of the active
// identity, on the user-interface loop.
//
// Sending: the payee's payment anchor is read from its relay document store
// (the request's document, the wallet's, then the usual one) and verified;
// the paying wallet derives a Type-42 destination towards it and records the
// payment as a held payment without broadcasting it; the send is stored
// ("built") with its recovery-ledger entry and the caller gets it back. The
// hand-off goes on without the caller: the package is exported when the row
// holds none, sealed for the payee with the peer sessions and left in the
// payee's mailbox ("wallet/offline-payments" + the network's suffix); the row
// becomes "handedOff" and drops the package.
//
// Follow-up: every 30-second tick resumes the sends of this network; a
// followed one is checked with the wallet when its back-off says it is due
// (30 seconds after the hand-off, doubling to 600). `checkNow` and `reclaim`
// take the payment exclusively, waiting (200 ms polls) while an advance,
// check or reclaim of it runs.
//
// Receiving: the offline-payments messages of the inbox are opened with the
// peer sessions; the payment is kept as a `PaymentReceived` row inside the
// opening, before the session moves on, so every later attempt works from
// the row. The wallet that issued the anchor the payment names validates,
// accepts and broadcasts it; the inbox message is then acknowledged, or
// reported failed when the refusal may pass. A payment whose wallet the
// wallet list rule keeps from being paid into (being deleted, none of its
// keys on this device, or the lists held) is not offered to it nor to any
// other wallet, as it pays that wallet's keys alone: it stays kept, its
// message reported failed, until that wallet can take it. The wallets asked
// whether they issued an anchor are those that can be paid into (the
// lister's). Messages that carry the same
// payment are imported one at a time: a later one finds the payment
// imported and is acknowledged, so the wallet validates it once.
//
// Lines begin "[OfflinePayment] "; they name peers, txids, wallets and
// anchor keys, never a package, a session key or a derivation secret.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/error_code.h"
#include "app/models/inbox_message.h"
#include "app/models/offline_payment_send.h"
#include "app/services/follow_backoff.h"
#include "app/services/offline_payment_sender.h"
#include "app/services/offline_payment_service.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"
#include "runtime/message_family.h"
#include "wallet/model/enum.h"

namespace qm::db {
class Database;
}

namespace qm::app {
class BitcoinWalletService;
class IdentityAccount;
class OfflinePaymentRelay;
class OfflinePaymentSeals;
class PaymentAnchorPublisher;
class PaymentAnchorRegistry;
class PaymentAnchorUpkeep;
struct OfflinePaymentMessage;
struct PaymentAnchorRecord;
struct PaymentReceived;
namespace inbox_services {
class SFInboxService;
}
}  // namespace qm::app

namespace qm::app::payment_services {

QM_ENUM(OfflinePaymentStatus, fetchingAddress, buildingTransaction, encrypting, sendingToMailbox, sent, collected,
        failed, received)

// "OfflinePaymentStatus." + the name.
std::string offlinePaymentStatusText(OfflinePaymentStatus status);

// One step of an offline payment, sent or received.
class OfflinePaymentEvent final : public runtime::MessageOf<OfflinePaymentEvent> {
 public:
  explicit OfflinePaymentEvent(OfflinePaymentStatus status) : status(status) {}
  OfflinePaymentStatus status;
};
using OfflinePaymentEventPtr = std::shared_ptr<const OfflinePaymentEvent>;

struct OfflinePaymentServiceOptions {
  // Random v4 UUIDs unless a test gives its own.
  std::function<std::string()> uuid = nullptr;
};

class OfflinePaymentService final : public app::OfflinePaymentService,
                                    public OfflinePaymentSender,
                                    public std::enable_shared_from_this<OfflinePaymentService> {
 public:
  static constexpr Duration kTick = Duration::seconds(30);
  static constexpr Duration kWalletAnswer = Duration::seconds(30);
  static constexpr Duration kStatusAnswer = Duration::seconds(60);
  static constexpr Duration kReclaimAnswer = Duration::seconds(90);
  static constexpr Duration kValidationAnswer = Duration::seconds(60);
  static constexpr Duration kAnchorAnswer = Duration::seconds(30);
  static constexpr Duration kExclusivePoll = Duration::milliseconds(200);
  static constexpr std::int64_t kMailboxPriority = 2;

  // The ids of every wallet of the wallet database.
  using WalletLister = std::function<Future<std::vector<std::string>>()>;
  using Options = OfflinePaymentServiceOptions;

  // Everything must outlive the service; `database` is the identity's open
  // database (sends, anchors and received payments).
  static std::shared_ptr<OfflinePaymentService> create(
      std::shared_ptr<const IdentityAccount> identity, std::shared_ptr<inbox_services::SFInboxService> inbox,
      std::shared_ptr<db::Database> database, std::shared_ptr<OfflinePaymentRelay> relay,
      std::shared_ptr<OfflinePaymentSeals> seals, std::shared_ptr<PaymentAnchorPublisher> publisher,
      std::shared_ptr<PaymentAnchorRegistry> registry, WalletLister wallets,
      std::shared_ptr<BitcoinWalletService> wallet, Options options = {});
  ~OfflinePaymentService() override;

  // Keeps our peer id, listens to the inbox, ticks every 30 seconds and on
  // every change of the active wallet, and runs one tick without waiting.
  Future<void> initialize(std::string peerId);
  // Cancels the subscriptions and the timer and closes the event stream.
  void dispose();

  // Pays `amountSats` to the payee's anchor from `walletId`; the stored
  // "built" send. OfflinePaymentFailure for every failure; the hand-off
  // runs after the return.
  Future<OfflinePaymentSend> sendOfflinePayment(std::int64_t amountSats, std::optional<std::string> memo,
                                                std::string payeePeerId, std::optional<std::string> payeeWalletId,
                                                std::string walletId);
  Future<OfflinePaymentSendResult> sendOfflinePayment(OfflinePaymentOrder order) override;

  // The sends to one peer on this network by txid (the later row read of
  // one txid wins).
  Future<std::map<std::string, OfflinePaymentSend>> sendsTo(std::string peerId);
  Future<std::vector<OfflinePaymentSend>> waitingSends() override;
  Future<std::optional<OfflinePaymentSend>> checkNow(std::string paymentId) override;
  Future<OfflinePaymentSend> reclaim(std::string paymentId) override;
  bool isStranded(const OfflinePaymentSend& send) const override;

  // Our anchor documents (see PaymentAnchorUpkeep).
  Future<void> republishAnchorIfMissing();
  Future<bool> publishAnchorForWallet(std::string walletId);
  Future<bool> publishAnchorForRequest(std::string walletId, std::string requestRef);

  // One round: the anchor upkeep, the mailbox pull, the pending sends. A
  // round that finds one running does nothing.
  Future<void> tick();
  // Hands off or follows one send when it needs it; skipped while the
  // payment is taken. Never fails: problems are logged.
  Future<void> advance(std::string paymentId);

  BroadcastStream<OfflinePaymentEventPtr> events() const { return events_.stream(); }
  const FollowBackoff& schedule() const { return backoff_; }
  const std::optional<std::string>& peerId() const { return peerId_; }

 private:
  struct AnchorFetch;
  struct Kept;
  struct ImportOutcome;

  OfflinePaymentService(std::shared_ptr<const IdentityAccount> identity,
                        std::shared_ptr<inbox_services::SFInboxService> inbox, std::shared_ptr<db::Database> database,
                        std::shared_ptr<OfflinePaymentRelay> relay, std::shared_ptr<OfflinePaymentSeals> seals,
                        std::shared_ptr<PaymentAnchorPublisher> publisher,
                        std::shared_ptr<PaymentAnchorRegistry> registry, WalletLister wallets,
                        std::shared_ptr<BitcoinWalletService> wallet, Options options);

  std::string newUuid() const;
  std::string network() const;
  std::string identityKey() const;
  void emit(OfflinePaymentStatus status);
  Future<OfflinePaymentSend> save(OfflinePaymentSend send);
  std::optional<OfflinePaymentSend> load(const std::string& paymentId);

  // Sending.
  Future<OfflinePaymentSend> sendSteps(std::string paymentId, std::int64_t amountSats,
                                       std::optional<std::string> memo, std::string payeePeerId,
                                       std::optional<std::string> payeeWalletId, std::string walletId);
  Future<AnchorFetch> fetchAnchor(std::string payeePeerId, std::optional<std::string> requestRef,
                                  std::optional<std::string> payeeWalletId);
  Future<AnchorFetch> fetchAnchorSteps(std::string payeePeerId, std::optional<std::string> requestRef,
                                       std::optional<std::string> payeeWalletId);
  Future<void> resumePending();
  Future<void> advanceSteps(std::string paymentId);
  Future<OfflinePaymentSend> handOff(OfflinePaymentSend send);

  // Follow-up and reclaim.
  Future<void> followUp(OfflinePaymentSend send);
  Future<void> settleReclaim(OfflinePaymentSend send, std::optional<OfflinePaymentSendStatus> mapped);
  Future<std::optional<OfflinePaymentSend>> checkNowInner(std::string paymentId);
  Future<OfflinePaymentSend> reclaimInner(std::string paymentId);
  Future<void> takeExclusively(std::string paymentId);

  // Receiving.
  Future<void> pullMailbox();
  Future<void> handleInboxMessage(InboxMessage message);
  Future<void> handlePayment(InboxMessage message);
  Future<void> importPayment(OfflinePaymentMessage message, std::string relayId, std::string sender);
  Future<void> keep(std::shared_ptr<Kept> kept, std::string relaySender, std::string relayMessageId,
                    crypto::Bytes plaintext);
  Future<void> keepRow(std::shared_ptr<Kept> kept, OfflinePaymentMessage message, std::string relaySender,
                       std::string relayMessageId);
  Future<std::string> chooseWallet(OfflinePaymentMessage message);
  Future<ImportOutcome> validate(OfflinePaymentMessage message, std::string walletId);
  Future<void> acknowledge(const std::string& relayMessageId);
  Future<void> reportFailed(const std::string& relayMessageId, std::string reason);

  std::shared_ptr<const IdentityAccount> identity_;
  std::shared_ptr<inbox_services::SFInboxService> inbox_;
  std::shared_ptr<db::Database> database_;
  std::shared_ptr<OfflinePaymentRelay> relay_;
  std::shared_ptr<OfflinePaymentSeals> seals_;
  std::shared_ptr<PaymentAnchorPublisher> publisher_;
  std::shared_ptr<PaymentAnchorRegistry> registry_;
  WalletLister wallets_;
  std::shared_ptr<BitcoinWalletService> wallet_;
  Options options_;
  std::shared_ptr<PaymentAnchorUpkeep> upkeep_;

  std::optional<std::string> peerId_;
  std::set<std::string> inFlight_;
  std::set<std::string> inFlightMessages_;
  // The payments being imported, by id, each with the turn the next message
  // of the same payment waits for.
  std::map<std::string, Completer<void>> receivingPayments_;
  FollowBackoff backoff_;
  StreamController<OfflinePaymentEventPtr> events_;
  bool busy_ = false;
  bool closed_ = false;
  StreamSubscription<InboxMessage> inboxSubscription_;
  StreamSubscription<std::string> walletSubscription_;
  Timer timer_;
};

}  // namespace qm::app::payment_services
