// The offline payment service: construction, the tick, sending, the
// hand-off and the records' views.

#include <algorithm>
#include <exception>
#include <utility>

#include "app/models/app_error.h"
#include "app/models/console_line.h"
#include "app/models/offline_payment_message.h"
#include "app/models/payment_anchor_record.h"
#include "app/models/payment_request_ref.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/identity_account.h"
#include "app/services/network_folders.h"
#include "app/services/offline_payment_flow.h"
#include "app/services/offline_payment_ports.h"
#include "app/services/payment_anchor_publisher.h"
#include "app/services/payment_anchor_registry.h"
#include "app/services/payment_anchor_verifier.h"
#include "app/services/sf_inbox_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/random.h"
#include "platform/db/database.h"
#include "platform/db/query.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"

namespace qm::app::payment_services {

namespace offline_payment_sending {

// Time comes from the current event loop and not from the system clock, so a test that runs a
// virtual loop also controls creation times, hand-off times and the stranded check. It throws when
// called outside a running loop.
DateTime wallNow() { return EventLoop::currentOrThrow().wallNow(); }

// "mainnet" or "testnet", as the problem texts name a network.
std::string kindOf(const std::string& network) { return bsv::NetworkName::isMainnet(network) ? "mainnet" : "testnet"; }

// Turns the derivation the wallet returned into a value that jsonEncode can store in the row;
// handOff later decodes that same JSON into the message for the payee.
Value valueOfTextMap(const catalogue::TextMap& map) {
  ValueMapBuilder builder;
  for (const auto& [key, value] : map) builder.set(key, Value(value));
  return std::move(builder).buildValue();
}

}  // namespace offline_payment_sending

// Outcome of an anchor lookup. Success is told by record being set, not by code, which stays
// unknown with an empty problem in that case. Without a record, sendSteps throws problem and code
// as they stand, so both must be fit for the user. The path is empty when no candidate document
// gave a more exact failure.
struct OfflinePaymentService::AnchorFetch {
  ErrorCode code = ErrorCode::unknown;
  std::string problem;
  std::optional<PaymentAnchorRecord> record;
  std::string path;
};

std::string offlinePaymentStatusText(OfflinePaymentStatus status) {
  return "OfflinePaymentStatus." + std::string(wallet::enumName(status));
}

// Construction takes two steps because the upkeep's callback needs a weak pointer to a service
// that a shared pointer already owns. The constructor leaves upkeep_ unset, and tick and the
// publish methods dereference it, so a service has to come from here.
std::shared_ptr<OfflinePaymentService> OfflinePaymentService::create(
    std::shared_ptr<const IdentityAccount> identity, std::shared_ptr<inbox_services::SFInboxService> inbox,
    std::shared_ptr<db::Database> database, std::shared_ptr<OfflinePaymentRelay> relay,
    std::shared_ptr<OfflinePaymentSeals> seals, std::shared_ptr<PaymentAnchorPublisher> publisher,
    std::shared_ptr<PaymentAnchorRegistry> registry, WalletLister wallets, std::shared_ptr<BitcoinWalletService> wallet,
    Options options) {
  auto service = std::shared_ptr<OfflinePaymentService>(new OfflinePaymentService(
      std::move(identity), std::move(inbox), std::move(database), std::move(relay), std::move(seals),
      std::move(publisher), std::move(registry), std::move(wallets), std::move(wallet), std::move(options)));
  std::weak_ptr<OfflinePaymentService> weak = service;
  // The callback holds the service weakly because the service owns the upkeep; a strong capture
  // kept there would make a cycle and neither would be freed. Once the service is gone the
  // callback yields a finished future.
  service->upkeep_ = std::make_shared<PaymentAnchorUpkeep>(service->publisher_, service->identity_, service->wallets_,
                                                           [weak]() -> Future<void> {
                                                             if (auto self = weak.lock()) return self->tick();
                                                             return makeReadyFuture();
                                                           });
  return service;
}

OfflinePaymentService::OfflinePaymentService(std::shared_ptr<const IdentityAccount> identity,
                                             std::shared_ptr<inbox_services::SFInboxService> inbox,
                                             std::shared_ptr<db::Database> database,
                                             std::shared_ptr<OfflinePaymentRelay> relay,
                                             std::shared_ptr<OfflinePaymentSeals> seals,
                                             std::shared_ptr<PaymentAnchorPublisher> publisher,
                                             std::shared_ptr<PaymentAnchorRegistry> registry, WalletLister wallets,
                                             std::shared_ptr<BitcoinWalletService> wallet, Options options)
    : identity_(std::move(identity)),
      inbox_(std::move(inbox)),
      database_(std::move(database)),
      relay_(std::move(relay)),
      seals_(std::move(seals)),
      publisher_(std::move(publisher)),
      registry_(std::move(registry)),
      wallets_(std::move(wallets)),
      wallet_(std::move(wallet)),
      options_(std::move(options)) {}

// The timer is stopped here as well as in dispose, so a service dropped without dispose leaves no
// periodic timer behind.
OfflinePaymentService::~OfflinePaymentService() { timer_.cancel(); }

// Serves payment ids and request ids alike. A generator given through the options must return a
// new value on each call, since worker answers are matched to their requests by these ids.
std::string OfflinePaymentService::newUuid() const { return options_.uuid ? options_.uuid() : crypto::uuidV4(); }

std::string OfflinePaymentService::network() const { return wallet_->network(); }

std::string OfflinePaymentService::identityKey() const {
  // Lower-cases a copy of the key, for example 02AB to 02ab, so comparisons do not depend on the
  // case of the hex. The lambda takes unsigned char because tolower is undefined for negative char
  // values.
  std::string key = identity_->publicKey();
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

// Work under way when dispose runs may still get here afterwards; the check drops its events,
// because the stream is closed by then.
void OfflinePaymentService::emit(OfflinePaymentStatus status) {
  if (closed_) return;
  events_.add(std::make_shared<const OfflinePaymentEvent>(status));
}

// Takes the send by value and gives back the stored row. Callers that move their send in must go
// on with the returned one.
Future<OfflinePaymentSend> OfflinePaymentService::save(OfflinePaymentSend send) {
  return OfflinePaymentSend::store(database_, std::move(send), offline_payment_sending::wallNow());
}

// Reads the row afresh from the database and yields nothing when no send has this id.
std::optional<OfflinePaymentSend> OfflinePaymentService::load(const std::string& paymentId) {
  auto sends = offlinePaymentSends(*database_);
  return sends.findFirst(OfflinePaymentSend::paymentIdEqualTo(sends, paymentId));
}

// ---- life ----

Future<void> OfflinePaymentService::initialize(std::string peerId) {
  auto self = shared_from_this();
  // Setting the peer id is what enables sending: until then sendOfflinePayment refuses with
  // offlineUnavailable. It is also the sender id written into the messages that handOff builds.
  peerId_ = std::move(peerId);
  std::weak_ptr<OfflinePaymentService> weak = weak_from_this();
  // Subscribed before the first tick below, so a message that reaches the inbox during that round
  // already finds a listener. The callbacks here hold the service weakly, so that neither the
  // streams nor the timer keep it alive.
  inboxSubscription_ = inbox_->messages().listen([weak](const InboxMessage& message) {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    // The expected folder is worked out for each message, so it follows the wallet's present
    // network. A message without a folder counts as the empty path and is passed over.
    if (message.folderPath.value_or("") != NetworkFolders::forNetwork(NetworkFolders::kOfflinePayments,
                                                                       self->network())) {
      return;
    }
    (void)self->handleInboxMessage(message);
  });
  // The timer may fire while a round is still running; tick then returns at once, so slow rounds
  // do not pile up.
  timer_ = Timer::periodic(kTick, [weak] {
    if (auto self = weak.lock()) (void)self->tick();
  });
  // A change of the active wallet starts a round without waiting for the timer. The new wallet id
  // is ignored because the round reads what it needs, such as the network, for itself.
  walletSubscription_ = wallet_->activeWalletChanges().listen([weak](const std::string&) {
    if (auto self = weak.lock()) (void)self->tick();
  });
  (void)tick();
  consoleLine("[OfflinePayment] ✅ Listening on " +
              NetworkFolders::forNetwork(NetworkFolders::kOfflinePayments, network()));
  co_return;
}

// May be called more than once, as closed_ guards the closing of the stream. It does not interrupt
// a round or hand-off in progress: that work runs on and still saves its rows, only its events are
// dropped. The flag is set before the stream closes, so an emit reached during closing already
// finds it.
void OfflinePaymentService::dispose() {
  inboxSubscription_.cancel();
  walletSubscription_.cancel();
  timer_.cancel();
  if (!closed_) {
    closed_ = true;
    events_.close();
  }
}

// Runs one round: sync the published anchor, pull the mailbox, then move the stored sends on. A
// call that comes while another round runs is neither queued nor joined; it completes at once, so
// its completion does not mean that a round was done.
Future<void> OfflinePaymentService::tick() {
  auto self = shared_from_this();
  if (busy_) co_return;
  busy_ = true;
  // An exception ends the round where it happened. If pullMailbox throws, for instance,
  // resumePending is skipped this time, and the next tick starts again from the anchor. Catching
  // it here also lets busy_ be cleared, without which later ticks would all return early.
  try {
    Future<void> syncing = upkeep_->syncPublishedAnchor();
    co_await syncing;
    Future<void> pulling = pullMailbox();
    co_await pulling;
    Future<void> resuming = resumePending();
    co_await resuming;
  } catch (const std::exception& e) {
    consoleLine("[OfflinePayment] ⚠️ Round failed: " + errorText(e));
  }
  busy_ = false;
}

// Works in two passes: the scan only gathers payment ids, and the sends are advanced after it
// ends. Advancing awaits and saves rows, which must not happen while the table is being walked.
Future<void> OfflinePaymentService::resumePending() {
  auto self = shared_from_this();
  auto sends = offlinePaymentSends(*database_);
  std::vector<std::string> ids;
  const std::string ours = network();
  const std::string canonical = bsv::NetworkName::canonical(ours);
  // Read in place: the tick runs every 30 seconds over every waiting send,
  // and needs three of its fields. Most stored sends are waiting ones, so
  // walking the table in id order beats looking each up by its status and
  // sorting them.
  db::Query waiting = OfflinePaymentSend::resumable(sends);
  // Taken once, so that the rows of this scan are judged against the same moment.
  const Duration now = backoff_.now();
  waiting.scanInIdOrder().forEachRow(
      {"paymentId", "networkType", "status"}, [&](const db::RowView& row) {
        const std::string_view rowNetwork = row.text(1);
        // The plain comparison comes first and spares the canonical lookup for rows spelled like
        // the current network; the second test accepts other spellings of the same one. Rows of
        // another network stay untouched until the wallet is on that network again.
        if (rowNetwork != ours && bsv::NetworkName::canonical(rowNetwork) != canonical) return;
        const std::string_view status = row.text(2);
        const std::string_view paymentId = row.text(0);
        // A followed send whose check is not due yet would be loaded only to
        // be left as it is.
        const bool handOff = status == OfflinePaymentSend::kStatusBuilt || status == OfflinePaymentSend::kStatusBroadcast;
        // Sends still to be handed over skip the backoff and are tried in each round; it only
        // spaces out the checks of sends that are being followed.
        if (!handOff && !backoff_.due(paymentId, now)) return;
        // The id is copied into a string because the view refers to the row being read.
        ids.emplace_back(paymentId);
      });
  // One send at a time. Since advance logs its exceptions and does not pass them on, a send that
  // fails does not hold up those after it.
  for (const std::string& id : ids) {
    Future<void> advancing = advance(id);
    co_await advancing;
  }
}

// ---- anchors ----

Future<void> OfflinePaymentService::republishAnchorIfMissing() { return upkeep_->republishAnchorIfMissing(); }

Future<bool> OfflinePaymentService::publishAnchorForWallet(std::string walletId) {
  return upkeep_->publishAnchorForWallet(std::move(walletId));
}

Future<bool> OfflinePaymentService::publishAnchorForRequest(std::string walletId, std::string requestRef) {
  return upkeep_->publishAnchorForRequest(std::move(walletId), std::move(requestRef));
}

// Turns an exception during the lookup, such as a failed relay request, into an ordinary result.
// The payer then gets the same offlineNotEnabled code and text as when no document exists; the
// console line tells the two cases apart. The peer id is copied into the inner call because the
// handler still needs it.
Future<OfflinePaymentService::AnchorFetch> OfflinePaymentService::fetchAnchor(
    std::string payeePeerId, std::optional<std::string> requestRef, std::optional<std::string> payeeWalletId) {
  auto self = shared_from_this();
  try {
    Future<AnchorFetch> fetching = fetchAnchorSteps(payeePeerId, std::move(requestRef), std::move(payeeWalletId));
    co_return co_await fetching;
  } catch (const std::exception& e) {
    consoleLine("[OfflinePayment] ❌ Error fetching anchor record for " + payeePeerId + ": " + errorText(e));
  }
  co_return AnchorFetch{ErrorCode::offlineNotEnabled, "Contact has not published an offline payment key",
                        std::nullopt, {}};
}

Future<OfflinePaymentService::AnchorFetch> OfflinePaymentService::fetchAnchorSteps(
    std::string payeePeerId, std::optional<std::string> requestRef, std::optional<std::string> payeeWalletId) {
  auto self = shared_from_this();
  const std::string ours = network();
  NetworkFolders folders(ours);
  // Candidates go from the most specific to the most general: the anchor for this payment request,
  // the one for the chosen wallet, then the usual one. The first that verifies is used. With a
  // request reference and a wallet id three paths are tried, with neither only the usual one.
  std::vector<std::string> candidates;
  if (requestRef) candidates.push_back(folders.requestAnchorDocument(*requestRef));
  if (payeeWalletId) candidates.push_back(folders.walletAnchorDocument(*payeeWalletId));
  const std::string usual = NetworkFolders::forNetwork(NetworkFolders::kPaymentAnchor, ours);
  candidates.push_back(usual);
  // Holds the latest unreadable or rejected document while the search goes on. A later valid
  // anchor still wins, and a later missing document does not clear it: if the request's anchor is
  // unreadable and the usual one is absent, the payer hears of a bad key and not of offline
  // payments being off.
  std::optional<AnchorFetch> remembered;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& path = candidates[i];
    if (path == usual && i > 0) consoleLine("[OfflinePayment] Using the usual anchor of " + payeePeerId);
    Future<std::optional<relay::DocumentResponse>> reading = relay_->getDocument(payeePeerId, path);
    const std::optional<relay::DocumentResponse> answer = co_await reading;
    // No answer, a status other than 200 and an empty body all count as nothing published here,
    // and the next candidate is tried.
    if (!answer || answer->status != 200 || !answer->content || answer->content->empty()) {
      consoleLine("[OfflinePayment] No payment anchor of " + payeePeerId + " at " + path);
      continue;
    }
    PaymentAnchorRecord record;
    try {
      // The size is checked before parsing, so an oversized document is never decoded. The throw
      // lands in the handler just below and is treated like other unreadable records.
      if (answer->content->size() > PaymentAnchorVerifier::kMaxDocumentBytes) {
        throw FormatError("document is larger than 16 KiB");
      }
      record = PaymentAnchorRecord::fromBytes(*answer->content);
    } catch (const std::exception& e) {
      consoleLine("[OfflinePayment] ⚠️ Unreadable anchor record of " + payeePeerId + " at " + path + ": " +
                  errorText(e));
      remembered = AnchorFetch{ErrorCode::offlineBadKey, "Could not read the contact's offline payment key",
                               std::nullopt, path};
      continue;
    }
    // A record for the other kind of network ends the search at once, even with candidates left or
    // an earlier failure remembered. It is tested before verification so that the payer gets the
    // precise reason: a testnet wallet that meets a mainnet record reports paymentPayeeOnMainnet.
    if (bsv::NetworkName::isMainnet(record.networkType) != bsv::NetworkName::isMainnet(ours)) {
      consoleLine("[OfflinePayment] ⚠️ Anchor from " + payeePeerId + " is for " + record.networkType +
                  ", we are on " + ours);
      const bool theirsMain = bsv::NetworkName::isMainnet(record.networkType);
      co_return AnchorFetch{theirsMain ? ErrorCode::paymentPayeeOnMainnet : ErrorCode::paymentPayeeOnTestnet,
                            "Contact's offline payment key is for " + offline_payment_sending::kindOf(record.networkType) +
                                "; this wallet is on " + offline_payment_sending::kindOf(ours),
                            std::nullopt, path};
    }
    // The verifier answers with the reason for a rejection, so an empty optional means the record
    // was accepted. It is given the peer id and path the record was read from along with the
    // network.
    Future<std::optional<std::string>> verifying = PaymentAnchorVerifier::verify(record, ours, payeePeerId, path);
    const std::optional<std::string> reason = co_await verifying;
    if (!reason) co_return AnchorFetch{ErrorCode::unknown, {}, record, path};
    consoleLine("[OfflinePayment] ⚠️ Rejected anchor record from " + payeePeerId + " at " + path + ": " + *reason);
    remembered = AnchorFetch{ErrorCode::offlineBadKey,
                             "Could not derive from the contact's offline payment key: " + *reason, std::nullopt, path};
  }
  if (remembered) co_return *remembered;
  consoleLine("[OfflinePayment] No payment anchor published by " + payeePeerId);
  co_return AnchorFetch{ErrorCode::offlineNotEnabled, "Contact has not published an offline payment key",
                        std::nullopt, {}};
}

// ---- sending ----

Future<OfflinePaymentSendResult> OfflinePaymentService::sendOfflinePayment(OfflinePaymentOrder order) {
  auto self = shared_from_this();
  Future<OfflinePaymentSend> sending = sendOfflinePayment(order.amountSats, std::move(order.memo),
                                                          std::move(order.recipientPeerId), std::move(order.toWallet),
                                                          std::move(order.walletId));
  const OfflinePaymentSend send = co_await sending;
  // This result means that the payment was built and stored, not that the relay has taken it; the
  // hand-off may still be running or may be retried in later rounds.
  co_return OfflinePaymentSendResult{send.txid.value_or(""), send.paymentId};
}

// Gives callers a single failure type: a standard exception from the steps leaves here as an
// OfflinePaymentFailure, after a failed event for the listeners. The payment id is made here,
// before the first step, and names the invoice, the row and the message alike.
Future<OfflinePaymentSend> OfflinePaymentService::sendOfflinePayment(std::int64_t amountSats,
                                                                     std::optional<std::string> memo,
                                                                     std::string payeePeerId,
                                                                     std::optional<std::string> payeeWalletId,
                                                                     std::string walletId) {
  auto self = shared_from_this();
  const std::string paymentId = newUuid();
  if (!peerId_) {
    consoleLine("[OfflinePayment] ❌ Cannot send - not configured");
    emit(OfflinePaymentStatus::failed);
    throw OfflinePaymentFailure("Offline payments are not configured", ErrorCode::offlineUnavailable);
  }
  try {
    Future<OfflinePaymentSend> sending =
        sendSteps(paymentId, amountSats, std::move(memo), std::move(payeePeerId), std::move(payeeWalletId),
                  std::move(walletId));
    co_return co_await sending;
  } catch (const OfflinePaymentFailure&) {
    // This handler comes before the general one so that failures with a code of their own, such as
    // offlineBadKey, keep it; the general one replaces the code with offlineFailed and prefixes
    // the text.
    emit(OfflinePaymentStatus::failed);
    throw;
  } catch (const std::exception& e) {
    consoleLine("[OfflinePayment] ❌ Error sending offline payment: " + errorText(e));
    emit(OfflinePaymentStatus::failed);
    throw OfflinePaymentFailure("Payment failed: " + errorText(e), ErrorCode::offlineFailed);
  }
}

Future<OfflinePaymentSend> OfflinePaymentService::sendSteps(std::string paymentId, std::int64_t amountSats,
                                                            std::optional<std::string> memo, std::string payeePeerId,
                                                            std::optional<std::string> payeeWalletId,
                                                            std::string walletId) {
  auto self = shared_from_this();
  emit(OfflinePaymentStatus::fetchingAddress);
  // A payment request reference found in the note steers the lookup to the anchor published for
  // that request. Without a memo there is nothing to search and the lookup starts with the
  // wallet's or the usual anchor.
  const std::optional<std::string> requestRef =
      PaymentRequestRef::inNote(memo ? std::optional<std::string_view>(*memo) : std::nullopt);
  Future<AnchorFetch> fetching = fetchAnchor(payeePeerId, requestRef, payeeWalletId);
  const AnchorFetch fetched = co_await fetching;
  if (!fetched.record) throw OfflinePaymentFailure(fetched.problem, fetched.code);
  const PaymentAnchorRecord& anchor = *fetched.record;
  consoleLine("[OfflinePayment] Paying " + payeePeerId + " at anchor " + anchor.anchorPublicKey + " (epoch " +
              std::to_string(anchor.epoch) + ", published " +
              DateTime::fromMillisecondsSinceEpoch(anchor.timestamp).toLocal().toIso8601String() + ")");

  emit(OfflinePaymentStatus::buildingTransaction);
  // This id pairs the worker's answer with this request, since events of the same type may belong
  // to other derivations. The predicate captures it by value because the answer comes later.
  const std::string requestId = newUuid();
  worker::DeriveType42DestinationCommandKeys derive;
  derive.walletId = walletId;
  derive.anchorPublicKey = anchor.anchorPublicKey;
  derive.anchorContextHex = anchor.anchorContextHex;
  derive.requestId = requestId;
  Future<std::shared_ptr<const worker::Type42DestinationDerivedEvent>> deriving =
      wallet_->request<worker::Type42DestinationDerivedEvent>(
          std::make_shared<const worker::DeriveType42DestinationCommand>(std::move(derive)),
          [requestId](const worker::Type42DestinationDerivedEvent& e) { return e.requestId == requestId; },
          kWalletAnswer);
  const auto derived = co_await deriving;
  // A reply that claims success but lacks the address or the derivation is refused too. This is
  // what allows both optionals to be dereferenced further down.
  accepted<OfflinePaymentFailure>(
      *derived, {.context = "Could not derive a payment address",
                 .unnamed = "",
                 .emptyIsUnnamed = false,
                 .code = ErrorCode::offlineBadKey,
                 .classify = false,
                 .lacking = !derived->address || derived->address->empty() || !derived->derivation});
  const std::string address = *derived->address;

  // The invoice id is built from the payment id, so payment p1 is known to the wallet as
  // offline-p1.
  const std::string invoiceId = "offline-" + paymentId;
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> paying =
      wallet_->payAddress(walletId, invoiceId, address, BigInt(amountSats), payeePeerId, memo, kWalletAnswer);
  const auto built = co_await paying;
  accepted<OfflinePaymentFailure>(*built, {.context = "Transaction failed",
                                           .unnamed = "",
                                           .emptyIsUnnamed = false,
                                           .code = ErrorCode::offlineFailed});

  // The row holds what handOff needs, including the package and the derivation, so a hand-off can
  // be resumed after a restart without asking for the anchor again. Nothing is stored before this
  // point: a failure in an earlier step leaves no row behind.
  OfflinePaymentSend row;
  row.paymentId = paymentId;
  row.recipientPeerId = payeePeerId;
  row.walletId = walletId;
  row.networkType = network();
  row.amountSats = amountSats;
  row.description = memo;
  row.anchorPublicKey = anchor.anchorPublicKey;
  row.address = address;
  row.derivationJson = jsonEncode(offline_payment_sending::valueOfTextMap(*derived->derivation));
  row.txid = built->txid;
  row.beefBase64 = built->beefBytesBase64;
  row.status = std::string(OfflinePaymentSend::kStatusBuilt);
  // The save has to finish before advance is called below, because advance loads the send by its
  // id and does nothing when there is no row.
  Future<OfflinePaymentSend> saving = save(OfflinePaymentSend::built(std::move(row), offline_payment_sending::wallNow()));
  OfflinePaymentSend stored = co_await saving;
  consoleLine("[OfflinePayment] ✅ Built " + built->txid + " paying " + address);
  // The hand-off goes on without the caller.
  (void)advance(paymentId);
  // The returned row is the send as built. Changes made by the hand-off show up in the events or
  // in a fresh read, not in this copy.
  co_return stored;
}

// ---- advancing ----

Future<void> OfflinePaymentService::advance(std::string paymentId) {
  auto self = shared_from_this();
  // The advance started by sendSteps and one from a tick can meet on the same payment. The second
  // returns at once; otherwise both could load the row as built and deliver the payment twice. The
  // id is inserted before the first await, so no other work on the loop can slip in between.
  if (inFlight_.contains(paymentId)) co_return;
  inFlight_.insert(paymentId);
  // Errors stop here so that the id is released afterwards. The row keeps the state it was last
  // saved in, and a later round takes the payment up from there.
  try {
    Future<void> steps = advanceSteps(paymentId);
    co_await steps;
  } catch (const std::exception& e) {
    consoleLine("[OfflinePayment] ⚠️ Could not advance " + paymentId + ": " + errorText(e));
  }
  inFlight_.erase(paymentId);
}

Future<void> OfflinePaymentService::advanceSteps(std::string paymentId) {
  auto self = shared_from_this();
  // Loaded again rather than passed in, since the row may have changed between the scan and this
  // point.
  std::optional<OfflinePaymentSend> send = load(paymentId);
  if (!send) co_return;
  if (send->needsHandOff()) {
    Future<OfflinePaymentSend> handing = handOff(std::move(*send));
    send = co_await handing;
  }
  // Judged on the row as handOff returned it, so a payment handed over just now can be followed in
  // the same pass if the backoff allows. Following also needs a txid. The due test is repeated
  // here because sendSteps gets here without going through the scan.
  const bool followed = send->status == OfflinePaymentSend::kStatusHandedOff ||
                        send->status == OfflinePaymentSend::kStatusCollected || send->isUnsettledReclaim();
  if (followed && send->txid && backoff_.due(paymentId)) {
    Future<void> following = followUp(std::move(*send));
    co_await following;
  }
}

// Gets the package, builds and seals the message, gives it to the relay and saves the outcome. The
// caller receives the row as it stands afterwards, whether or not the delivery worked.
Future<OfflinePaymentSend> OfflinePaymentService::handOff(OfflinePaymentSend send) {
  auto self = shared_from_this();
  const std::string txid = send.txid.value_or("");
  std::optional<std::string> beef;
  // A row that has no package, or an empty one, has it exported from the wallet again by txid.
  if (send.beefBase64 && !send.beefBase64->empty()) {
    beef = send.beefBase64;
  } else {
    const std::string queryId = newUuid();
    worker::ExportTransactionKeys keys;
    keys.walletId = send.walletId;
    keys.txid = txid;
    keys.queryId = queryId;
    Future<std::shared_ptr<const worker::TransactionExportedEvent>> exporting =
        wallet_->request<worker::TransactionExportedEvent>(
            std::make_shared<const worker::ExportTransactionQuery>(std::move(keys)),
            [queryId](const worker::TransactionExportedEvent& e) { return e.queryId == queryId; }, kWalletAnswer);
    const auto exported = co_await exporting;
    if (std::optional<WorkerRefusal> refused = refusalOf(
            *exported, {.unnamed = "",
                        .emptyIsUnnamed = false,
                        .lacking = !exported->beefBase64 || exported->beefBase64->empty()})) {
      // A refused export changes nothing in the row: it is returned as it came and not saved, so a
      // later round meets it in the same state.
      consoleLine("[OfflinePayment] Export of " + txid + " not available: " + refused->message());
      co_return send;
    }
    beef = exported->beefBase64;
  }

  OfflinePaymentMessage message;
  message.paymentId = send.paymentId;
  message.senderPeerId = peerId_.value_or("");
  // The row keeps the package in base64 while the message carries hex; the stored text vu8=, for
  // example, becomes beef.
  message.beefHex = hexEncode(base64Decode(*beef));
  message.txid = txid;
  message.type42Derivations = {jsonDecode(send.derivationJson)};
  message.amountSats = send.amountSats;
  message.description = send.description;
  // The time is when the send was created and not when this attempt is made, so repeated attempts
  // carry the same timestamp.
  message.timestamp = send.createdAt.millisecondsSinceEpoch();

  emit(OfflinePaymentStatus::encrypting);
  std::optional<crypto::Bytes> sealed;
  std::optional<std::string> sealError;
  // Caught here rather than left to advance, so that the reason is recorded on the row. C++ does
  // not allow co_await inside a catch handler, hence only the text is kept and the save follows
  // after the block.
  try {
    Future<crypto::Bytes> sealing = seals_->seal(send.recipientPeerId, message.toBytes());
    sealed = co_await sealing;
  } catch (const std::exception& e) {
    sealError = errorText(e);
  }
  if (!sealed) {
    consoleLine("[OfflinePayment] Payment " + send.paymentId + " not sealed for " + send.recipientPeerId + ": " +
                *sealError);
    send.markSealFailed(*sealError);
    Future<OfflinePaymentSend> saving = save(std::move(send));
    co_return co_await saving;
  }

  emit(OfflinePaymentStatus::sendingToMailbox);
  const std::string folder = NetworkFolders::forNetwork(NetworkFolders::kOfflinePayments, network());
  // A false answer is recorded on the row as a failed delivery. An exception takes another way: it
  // passes through to advance, which logs it and leaves the row as last saved.
  Future<bool> delivering = relay_->sendMessage(folder, std::move(*sealed), kMailboxPriority, send.recipientPeerId, true);
  const bool accepted = co_await delivering;
  if (!accepted) {
    send.markDeliveryFailed();
    Future<OfflinePaymentSend> saving = save(std::move(send));
    co_return co_await saving;
  }
  // Marked only once the relay has accepted the message. The time given here is the start of the
  // wait by which a send is later judged stranded.
  send.markHandedOff(offline_payment_sending::wallNow());
  Future<OfflinePaymentSend> saving = save(std::move(send));
  OfflinePaymentSend stored = co_await saving;
  consoleLine("[OfflinePayment] ✅ Handed " + txid + " to " + stored.recipientPeerId);
  // Sent out after the save, so a listener that reads the row on this event finds it handed off.
  emit(OfflinePaymentStatus::sent);
  backoff_.delivered(stored.paymentId);
  co_return stored;
}

// ---- views ----

Future<std::map<std::string, OfflinePaymentSend>> OfflinePaymentService::sendsTo(std::string peerId) {
  auto self = shared_from_this();
  // Builds a view keyed by txid for one payee on the current network. Sends without a txid are
  // left out, and if two rows share one, the later in the query's order replaces the earlier.
  auto sends = offlinePaymentSends(*database_);
  std::map<std::string, OfflinePaymentSend> byTxid;
  const std::string canonical = bsv::NetworkName::canonical(network());
  for (OfflinePaymentSend& send :
       sends.findAll(OfflinePaymentSend::recipientPeerIdEqualTo(sends.query(), peerId))) {
    if (!send.txid || bsv::NetworkName::canonical(send.networkType) != canonical) continue;
    // The txid is copied out first because the send it belongs to is moved into the map in the
    // next step.
    const std::string txid = *send.txid;
    byTxid.insert_or_assign(txid, std::move(send));
  }
  co_return byTxid;
}

Future<std::vector<OfflinePaymentSend>> OfflinePaymentService::waitingSends() {
  auto sends = offlinePaymentSends(*database_);
  return makeReadyFuture(OfflinePaymentSend::waitingOn(sends, network()));
}

bool OfflinePaymentService::isStranded(const OfflinePaymentSend& send) const {
  return send.isStranded(offline_payment_sending::wallNow());
}

}  // namespace qm::app::payment_services
