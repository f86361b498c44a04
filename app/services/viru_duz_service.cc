/*
 * Pays satoshis to a recipient's identity key and takes in payments sent to the user's own key;
 * the wallet derives, builds, broadcasts and validates, and a message box carries the payment
 * token. A send is stored as built, then moves on to broadcast and delivered, or to failed, and a
 * periodic round picks up whatever is unfinished. The same round reads the inboxes, where a
 * message is acknowledged only when its payment is held as imported. The guards against
 * overlapping work are plain members without a lock, so calls belong on one event loop.
 */
#include "app/services/viru_duz_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/models/error_classifier.h"
#include "app/models/payment_received.h"
#include "app/models/text_trim.h"
#include "app/models/worker_answer.h"
#include "app/services/auth_fetch.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/blocked_sender_keys.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/message_box_client.h"
#include "app/services/viru_duz_token.h"
#include "app/services/wallet_query_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/random.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "platform/value/base64.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "wallet/model/type42_derivation.h"

namespace qm::app {

namespace viru_duz_service_detail {

Logger& viruDuzLog() { return Logger::get("ViruDuzService"); }

constexpr const char* kNoIdentity = "Set up a BRC-100 identity before using ViruDuz";
// Put before a send's payment id to name its invoice, and before a message id to name a receipt.
constexpr const char* kPaymentPrefix = "viruduz-";

// Changes ASCII letters only and does not depend on the locale; other bytes pass through as they
// are.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Expects lower case, so callers convert first: "02" or "03" followed by 64 characters of 0-9 and
// a-f. The length is tested first, which makes the indexing valid. Only the form is checked, not
// whether the key is a point on the curve.
bool isIdentityKey(const std::string& key) {
  if (key.size() != 66 || key[0] != '0' || (key[1] != '2' && key[1] != '3')) return false;
  return std::all_of(key.begin() + 2, key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// 32 secure random bytes as padded base64 (44 characters).
std::string derivationText() { return base64Encode(crypto::secureRandomBytes(32)); }

DateTime now() { return EventLoop::currentOrThrow().wallNow(); }

bool isMainnet(const std::string& network) { return bsv::NetworkName::isMainnet(network); }

// Whatever is not mainnet gets testnet addresses, so an unfamiliar network name does not produce a
// mainnet address.
bsv::Network addressNetwork(const std::string& network) {
  return isMainnet(network) ? bsv::Network::mainnet : bsv::Network::testnet;
}

}  // namespace viru_duz_service_detail

using namespace viru_duz_service_detail;

// Keeps the client together with the identity it was chosen for, so a caller need not ask for the
// current identity again after an await, when it may have changed.
struct ViruDuzService::ClientAndIdentity {
  std::shared_ptr<MessageBoxClient> client;
  Brc100Identity identity;
};

// Instances must be owned by a shared_ptr, because the coroutines call shared_from_this, which
// throws on an object without such an owner.
std::shared_ptr<ViruDuzService> ViruDuzService::create(std::shared_ptr<BlockedSenderKeys> blocked, HostGetter host,
                                                       std::shared_ptr<Brc100IdentityService> identity,
                                                       std::shared_ptr<db::Database> database,
                                                       std::shared_ptr<BitcoinWalletService> wallet, Options options) {
  return std::shared_ptr<ViruDuzService>(new ViruDuzService(std::move(blocked), std::move(host), std::move(identity),
                                                            std::move(database), std::move(wallet),
                                                            std::move(options)));
}

ViruDuzService::ViruDuzService(std::shared_ptr<BlockedSenderKeys> blocked, HostGetter host,
                               std::shared_ptr<Brc100IdentityService> identity,
                               std::shared_ptr<db::Database> database, std::shared_ptr<BitcoinWalletService> wallet,
                               Options options)
    : blocked_(std::move(blocked)),
      host_(std::move(host)),
      identity_(std::move(identity)),
      database_(std::move(database)),
      wallet_(std::move(wallet)),
      options_(std::move(options)) {}

// Can run while the timer is still active, since the timer's callback holds only a weak pointer
// and does not keep the service alive.
ViruDuzService::~ViruDuzService() {
  if (timer_) timer_->cancel();
}

std::string ViruDuzService::newUuid() const { return options_.uuid ? options_.uuid() : crypto::uuidV4(); }

// May be called repeatedly; the event stream is closed once. Coroutines already running hold the
// service and carry on with their work, but emit drops their events from here on.
void ViruDuzService::dispose() {
  if (timer_) timer_->cancel();
  timer_.reset();
  if (!closed_) {
    closed_ = true;
    events_.close();
  }
}

void ViruDuzService::emit(std::string paymentId, ViruDuzStatus status, std::optional<std::string> txid,
                          std::optional<ErrorCode> problem) {
  if (closed_) return;
  events_.add(std::make_shared<const ViruDuzEvent>(std::move(paymentId), status, std::move(txid), problem));
}

// Rows of several networks can share the database. The rounds and the activity lists pass over
// sends that belong to another network than the wallet's present one.
bool ViruDuzService::onThisNetwork(const ViruDuzSend& send) const { return send.isOn(wallet_->network()); }

// ---- paying ----

Future<ViruDuzSend> ViruDuzService::pay(std::int64_t amount, std::optional<std::string> memo, std::string identityKey,
                                        std::string walletId) {
  // Keeps the service alive while the coroutine is suspended, even if its owner lets go. The other
  // awaiting methods take the same hold.
  auto self = shared_from_this();
  // Trimmed and lower-cased before anything else, so that the form check, the comparison with our
  // own key and the stored recipient all use one spelling.
  const std::string key = lowerCase(trimmedText(identityKey));
  if (!isIdentityKey(key)) {
    throw ViruDuzFailure("That is not a BRC-100 identity key (66 hex characters starting 02 or 03)",
                         ErrorCode::viruDuzBadKey);
  }
  if (amount < 1) throw ViruDuzFailure("The amount must be at least 1 satoshi", ErrorCode::amountTooSmall);
  Future<std::optional<Brc100Identity>> finding = identity_->current();
  const std::optional<Brc100Identity> identity = co_await finding;
  if (!identity) throw ViruDuzFailure(kNoIdentity, ErrorCode::viruDuzNoIdentity);
  if (key == identity->identityKey) throw ViruDuzFailure("That is your own identity key", ErrorCode::viruDuzOwnKey);

  const std::string paymentId = newUuid();
  // Both random texts go into the invoice number from which the address is derived, so two
  // payments to the same key go to different addresses.
  const std::string prefix = derivationText();
  const std::string suffix = derivationText();
  const std::string requestId = newUuid();

  worker::DeriveType42DestinationCommandKeys derive;
  // The address is derived by the identity's wallet, while the coins come from the `walletId`
  // argument further down; the two may be different wallets.
  derive.walletId = identity->walletId;
  derive.anchorPublicKey = key;
  derive.invoiceNumber = wallet::Type42Derivation::brc29InvoiceNumber(prefix, suffix);
  derive.payerAnchorContextHex = identity->anchorContextHex;
  derive.requestId = requestId;
  Future<std::shared_ptr<const worker::Type42DestinationDerivedEvent>> deriving =
      wallet_->request<worker::Type42DestinationDerivedEvent>(
          std::make_shared<const worker::DeriveType42DestinationCommand>(std::move(derive)),
          [requestId](const worker::Type42DestinationDerivedEvent& e) { return e.requestId == requestId; },
          kWalletAnswer);
  const auto derived = co_await deriving;
  // An answer without an address, or with an empty one, counts as a refusal through `lacking`, so
  // the address can be dereferenced after this check.
  accepted<ViruDuzFailure>(*derived, {.context = "Could not derive the payment address",
                                     .unnamed = "",
                                     .emptyIsUnnamed = false,
                                     .code = ErrorCode::viruDuzCannotDerive,
                                     .classify = false,
                                     .lacking = !derived->address || derived->address->empty()});
  const std::string address = *derived->address;

  const std::string invoiceId = kPaymentPrefix + paymentId;
  // This step only builds the payment; sending it to the network is a separate command, issued by
  // broadcast once the row is stored.
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> paying =
      wallet_->payAddress(walletId, invoiceId, address, BigInt(amount), key, memo, kWalletAnswer);
  const auto built = co_await paying;
  accepted<ViruDuzFailure>(*built, {.context = "The payment could not be built",
                                   .unnamed = "",
                                   .emptyIsUnnamed = false,
                                   .code = ErrorCode::paymentCannotBuild});

  // The prefix and suffix have to be stored, because the token made at delivery carries them and
  // the recipient needs them to derive the same key. With wallet, txid and package also in the
  // row, a later round can go on from the database alone.
  ViruDuzSend row;
  row.paymentId = paymentId;
  row.recipientIdentityKey = key;
  row.walletId = walletId;
  row.networkType = wallet_->network();
  row.amountSats = amount;
  row.description = memo;
  row.derivationPrefix = prefix;
  row.derivationSuffix = suffix;
  row.address = address;
  row.txid = built->txid;
  row.beefBase64 = built->beefBytesBase64;
  row.status = std::string(ViruDuzSend::kStatusBuilt);
  // The row is stored before the event and before any broadcast, so a send interrupted after this
  // point is found again by status.
  Future<ViruDuzSend> saving = save(ViruDuzSend::built(std::move(row), now()));
  ViruDuzSend stored = co_await saving;

  viruDuzLog().info("[ViruDuz] ✅ Built " + built->txid + " paying " + std::to_string(amount) + " sats to " + key);
  emit(paymentId, ViruDuzStatus::built, built->txid, std::nullopt);
  // Broadcasting and delivery go on without the caller.
  (void)self->advance(paymentId);
  // The caller gets the row in its built state; later progress shows in the events and in the
  // database.
  co_return stored;
}

Future<ViruDuzSend> ViruDuzService::save(ViruDuzSend send) {
  return ViruDuzSend::store(database_, std::move(send), now());
}

// ---- advancing ----

Future<void> ViruDuzService::advance(std::string paymentId) {
  auto self = shared_from_this();
  // pay starts an advance itself, and a round may reach the same payment while that one is
  // suspended. The second call returns at once and does not wait for the first. There is no await
  // between the test and the insert, so both cannot pass.
  if (advancing_.contains(paymentId)) co_return;
  advancing_.insert(paymentId);
  // Errors stop here, so the id is erased below and a later round can try again; an id left in the
  // set would block the payment for this instance.
  try {
    Future<void> steps = advanceSteps(paymentId);
    co_await steps;
  } catch (const std::exception& e) {
    viruDuzLog().warning("[ViruDuz] ⚠️ Could not advance " + paymentId + ": " + errorText(e));
  }
  advancing_.erase(paymentId);
}

Future<void> ViruDuzService::advanceSteps(std::string paymentId) {
  auto sends = viruDuzSends(*database_);
  // Read afresh by id, because the status may have moved on since the caller made its list.
  std::optional<ViruDuzSend> send = sends.findFirst(ViruDuzSend::paymentIdEqualTo(sends, paymentId));
  if (!send) co_return;
  // The two ifs run in sequence: a built send that is broadcast now is also delivered in this
  // call, while one that is still built or has failed matches neither test afterwards and stops.
  if (send->status == ViruDuzSend::kStatusBuilt) {
    Future<ViruDuzSend> broadcasting = broadcast(std::move(*send));
    send = co_await broadcasting;
  }
  if (send->status == ViruDuzSend::kStatusBroadcast) {
    Future<void> delivering = deliver(std::move(*send));
    co_await delivering;
  }
}

Future<ViruDuzSend> ViruDuzService::broadcast(ViruDuzSend send) {
  auto self = shared_from_this();
  const std::string requestId = newUuid();
  worker::BroadcastDeferredPaymentCommandKeys keys;
  keys.walletId = send.walletId;
  keys.txid = send.txid.value_or("");
  keys.requestId = requestId;
  Future<std::shared_ptr<const worker::DeferredPaymentBroadcastEvent>> broadcasting =
      wallet_->request<worker::DeferredPaymentBroadcastEvent>(
          std::make_shared<const worker::BroadcastDeferredPaymentCommand>(std::move(keys)),
          [requestId](const worker::DeferredPaymentBroadcastEvent& e) { return e.requestId == requestId; },
          kBroadcastAnswer);
  const auto answer = co_await broadcasting;
  // The row decides its new status from whether the wallet refused, the network status and the
  // error text. If the result is neither broadcast nor failed, no event goes out, and a row still
  // marked built is broadcast again in a later round.
  send.applyBroadcast(!refusalOf(*answer), answer->networkStatus, answer->error);
  if (send.status == ViruDuzSend::kStatusBroadcast) {
    emit(send.paymentId, ViruDuzStatus::broadcast, send.txid, std::nullopt);
  } else if (send.status == ViruDuzSend::kStatusFailed) {
    emit(send.paymentId, ViruDuzStatus::failed, send.txid, ErrorCode::networkRefused);
  }
  // The event above is emitted before this write, so at that moment the event carries the new
  // status and not the stored row.
  Future<ViruDuzSend> saving = save(std::move(send));
  co_return co_await saving;
}

// Gives none when the wallet refuses or returns an empty package, and logs that without throwing.
// The send is taken by reference, so the caller must keep it alive until the future completes;
// deliver does so with its own copy.
Future<std::optional<std::string>> ViruDuzService::exportBeef(const ViruDuzSend& send) {
  auto self = shared_from_this();
  const std::string queryId = newUuid();
  const std::string txid = send.txid.value_or("");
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
    viruDuzLog().info("[ViruDuz] Export of " + txid + " not available: " + refused->message());
    co_return std::nullopt;
  }
  co_return exported->beefBase64;
}

Future<void> ViruDuzService::deliver(ViruDuzSend send) {
  auto self = shared_from_this();
  // Uses the stored package unless the send asks for a fresh export; an absent stored package
  // leads to an export too.
  std::optional<std::string> beef = send.needsBeefExport() ? std::nullopt : send.beefBase64;
  if (!beef) {
    Future<std::optional<std::string>> exporting = exportBeef(send);
    beef = co_await exporting;
  }
  if (!beef) {
    // Only the error is recorded. The status stays as it was, so the next round tries the delivery
    // again.
    send.lastError = std::string(ViruDuzSend::kErrorBeefUnavailable);
    Future<ViruDuzSend> saving = save(std::move(send));
    co_await saving;
    co_return;
  }
  // A token that cannot be built, or no identity, reaches the caller: the
  // send is left as it was for the next cycle.
  const ViruDuzToken token = ViruDuzToken::forPayment(send.address, send.amountSats, base64Decode(*beef),
                                                      send.derivationPrefix, send.derivationSuffix, send.description,
                                                      send.txid.value_or(""));
  Future<ClientAndIdentity> choosing = client(std::nullopt);
  ClientAndIdentity chosen = co_await choosing;
  // pay made the same test, but the identity may have been changed between building and
  // delivering.
  if (send.recipientIdentityKey == chosen.identity.identityKey) {
    throw ViruDuzFailure("Paying ourselves", ErrorCode::viruDuzOwnKey);
  }
  // Message-box and authentication failures are noted in the row, which keeps its status and is
  // therefore retried. Other exceptions pass to the caller, and nothing is saved.
  try {
    Future<std::string> sending = chosen.client->send(token.toJson(), send.recipientIdentityKey);
    std::string messageId = co_await sending;
    send.markDelivered(std::move(messageId), now());
    viruDuzLog().info("[ViruDuz] ✅ Delivered " + send.txid.value_or("") + " to " + send.recipientIdentityKey);
    emit(send.paymentId, ViruDuzStatus::delivered, send.txid, std::nullopt);
  } catch (const MessageBoxException& e) {
    send.lastError = e.message();
  } catch (const AuthFetchException& e) {
    send.lastError = e.message();
  }
  Future<ViruDuzSend> saving = save(std::move(send));
  co_await saving;
}

Future<ViruDuzService::ClientAndIdentity> ViruDuzService::client(std::optional<std::string> host) {
  auto self = shared_from_this();
  Future<std::optional<Brc100Identity>> finding = identity_->current();
  const std::optional<Brc100Identity> identity = co_await finding;
  if (!identity) throw ViruDuzFailure(kNoIdentity, ErrorCode::viruDuzNoIdentity);
  // Deliveries pass no host and use the configured one; the inbox polling names the host it wants
  // to read.
  const std::string chosenHost = host ? *host : host_();
  // Identity and host together form the key, so a change of either gets a client of its own and a
  // return to an earlier pair reuses the old one. No await lies between the lookup and the insert,
  // so two callers cannot both create a client for one pair.
  const std::string cacheKey = identity->identityKey + "|" + chosenHost;
  auto found = clients_.find(cacheKey);
  if (found == clients_.end()) {
    std::shared_ptr<Brc100KeyOps> keyOps = identity_->keyOps(*identity);
    std::shared_ptr<net::HttpClient> http =
        options_.httpClient ? options_.httpClient() : std::make_shared<net::HttpClient>();
    auto fetch = std::make_shared<AuthFetch>(chosenHost, keyOps, std::move(http),
                                             AuthFetch::Options{.allowLoopbackHttp = options_.allowLoopbackHttp});
    found = clients_.emplace(cacheKey, std::make_shared<MessageBoxClient>(std::move(fetch), keyOps)).first;
  }
  co_return ClientAndIdentity{found->second, *identity};
}

// ---- the cycle ----

void ViruDuzService::start() {
  // A repeated start keeps the existing timer, but the call below still runs a round at once
  // instead of waiting for the first period.
  if (!timer_) {
    std::weak_ptr<ViruDuzService> weak = weak_from_this();
    timer_ = EventLoop::currentOrThrow().startPeriodicTimer(kCycle, [weak] {
      if (auto self = weak.lock()) (void)self->tick();
    });
  }
  (void)tick();
}

Future<void> ViruDuzService::tick() {
  auto self = shared_from_this();
  // A round that outlasts the timer period is not overlapped; the tick that finds it running is
  // dropped, not queued.
  if (busy_) co_return;
  busy_ = true;
  try {
    Future<std::optional<Brc100Identity>> finding = identity_->current();
    const std::optional<Brc100Identity> identity = co_await finding;
    // Without an identity the round does nothing, and unfinished sends wait in the database.
    if (identity) {
      auto sends = viruDuzSends(*database_);
      // Copied into a list before the first await, because advancing changes the status that these
      // queries select by. Built sends come before broadcast ones.
      std::vector<ViruDuzSend> unfinished;
      for (const std::string_view status : {ViruDuzSend::kStatusBuilt, ViruDuzSend::kStatusBroadcast}) {
        for (ViruDuzSend& send : sends.findAll(ViruDuzSend::statusEqualTo(sends.query(), std::string(status)))) {
          if (onThisNetwork(send)) unfinished.push_back(std::move(send));
        }
      }
      for (const ViruDuzSend& send : unfinished) {
        Future<void> advancing = advance(send.paymentId);
        co_await advancing;
      }
      // Delivered sends whose output is not marked as indexed are sent again. The receiving side
      // recognises the repeated txid in handle and acknowledges it without importing twice.
      const std::vector<ViruDuzSend> again = sends.findAll(ViruDuzSend::outputIndexedEqualTo(
          ViruDuzSend::statusEqualTo(sends.query(), std::string(ViruDuzSend::kStatusDelivered)), false));
      for (const ViruDuzSend& send : again) {
        if (!onThisNetwork(send)) continue;
        viruDuzLog().info("[ViruDuz] Delivering " + send.txid.value_or("") + " again with its payment output named");
        Future<void> delivering = deliver(send);
        co_await delivering;
      }
      Future<void> polling = pollInbox();
      co_await polling;
    }
  } catch (const std::exception& e) {
    viruDuzLog().warning("[ViruDuz] ⚠️ Round failed: " + errorText(e));
  }
  // Reached after a failed round too, because the errors are caught above; otherwise later ticks
  // would return at once.
  busy_ = false;
}

Future<void> ViruDuzService::pollInbox() {
  auto self = shared_from_this();
  const std::string current = host_();
  // A failure at the current host goes up to tick and ends the round before the earlier hosts are
  // read.
  Future<void> polling = pollHost(current);
  co_await polling;
  const std::vector<std::string> earlier = options_.readAlso ? options_.readAlso() : std::vector<std::string>{};
  for (const std::string& host : earlier) {
    // The list of earlier hosts may still contain the current one, which has just been read.
    if (host == current) continue;
    // Each earlier host has its own try, so one that cannot be reached does not keep the others
    // from being read.
    try {
      Future<void> pollingEarlier = pollHost(host);
      co_await pollingEarlier;
    } catch (const std::exception& e) {
      viruDuzLog().warning("[ViruDuz] Could not read the inbox at " + host + ": " + errorText(e));
    }
  }
}

Future<void> ViruDuzService::pollHost(std::string host) {
  auto self = shared_from_this();
  Future<ClientAndIdentity> choosing = client(host);
  ClientAndIdentity chosen = co_await choosing;
  Future<std::vector<MessageBoxMessage>> listing = chosen.client->list();
  const std::vector<MessageBoxMessage> messages = co_await listing;
  // Messages are handled one after another, so a repeat of a payment in the same listing already
  // finds the row its predecessor stored.
  for (const MessageBoxMessage& message : messages) {
    // A message that throws stays in the box for a later round, and the rest of the list goes on.
    try {
      Future<void> handling = handle(chosen.client, chosen.identity, message);
      co_await handling;
    } catch (const std::exception& e) {
      viruDuzLog().warning("[ViruDuz] ⚠️ Payment message " + message.messageId + " not handled: " + errorText(e));
    }
  }
}

// Takes one message from lookup to acknowledgement: find its row, parse the token, derive the
// expected address, check the payment against it, store the row, let the wallet validate and
// import, store the outcome, acknowledge. Each early return without an acknowledgement leaves the
// message in the box.
Future<void> ViruDuzService::handle(std::shared_ptr<MessageBoxClient> box, Brc100Identity identity,
                                    MessageBoxMessage message) {
  auto self = shared_from_this();
  auto received = paymentReceiveds(*database_);
  std::optional<PaymentReceived> row =
      received.findFirst(PaymentReceived::bellwakeMessageIdEqualTo(received, message.messageId));
  // The payment was imported but its message is still in the box, as happens when an
  // acknowledgement fails; only that step is repeated.
  if (row && row->imported) {
    Future<void> acknowledging = box->acknowledge({message.messageId});
    co_await acknowledging;
    co_return;
  }
  // Held in memory only, so this instance does not check a refused message again, while a new
  // instance will.
  if (refused_.contains(message.messageId)) co_return;
  // A payment to the key pays its wallet's keys alone: while the wallet
  // list rule keeps that wallet from being paid into (being deleted, none
  // of its keys here, the lists held), the message stays in the box for a
  // later cycle, and the wallet is asked nothing.
  if (const std::optional<std::string> why = WalletQueryService::whyNotPaidInto(identity.walletId)) {
    viruDuzLog().warning("[ViruDuz] Payment message " + message.messageId + " left: " + *why);
    co_return;
  }
  if (!message.body) {
    viruDuzLog().warning("[ViruDuz] ⚠️ Payment message " + message.messageId + " from " + message.sender +
                         " does not decrypt; left");
    co_return;
  }
  const std::optional<ViruDuzToken> token = ViruDuzToken::parse(*message.body, message.sender);
  if (!token) {
    viruDuzLog().warning("[ViruDuz] ⚠️ Message " + message.messageId + " from " + message.sender +
                         " is not a payment token; left");
    co_return;
  }
  // Built from the message id, so it stays the same over retries: message "m1" gives "viruduz-m1".
  const std::string paymentId = kPaymentPrefix + message.messageId;
  std::optional<std::string> note;
  // A retry keeps the note chosen the first time. For a new row the note of a blocked sender is
  // left out, but the payment itself is still processed. Without a block list no sender counts as
  // blocked.
  if (row) {
    note = row->description;
  } else {
    Future<bool> checking = blocked_ ? blocked_->isBlocked(message.sender) : makeReadyFuture(false);
    const bool isBlocked = co_await checking;
    if (!isBlocked) note = token->description();
  }
  // Ties our key, the token's invoice number and the sender together; it is stored with the row
  // and later handed to the wallet with the package.
  const wallet::Type42Derivation derivation(identity.identityKey, token->invoiceNumber(), message.sender,
                                            hexDecode(identity.anchorContextHex));
  const std::string network = wallet_->network();
  // The row exists only in memory at this point. It is first stored with a refusal or after the
  // check, so an exception while deriving the key leaves no row behind.
  if (!row) {
    PaymentReceived fresh = PaymentReceived::fromOfflinePayment(token->amount(), "", note, paymentId, message.sender, "");
    fresh.source = std::string(PaymentReceived::kSourceViruDuz);
    fresh.networkType = network;
    fresh.bellwakeMessageId = message.messageId;
    fresh.derivationsJson = jsonEncode(Value::list({derivation.toMap()}));
    row = std::move(fresh);
  }

  // The key derived for this payment, and the check of what pays it.
  wallet::Brc100KeyRequest request({.operation = wallet::Brc100KeyOperation::getPublicKey,
                                    .securityLevel = 2,
                                    .protocolName = ViruDuzToken::kProtocolId,
                                    .keyID = token->keyID(),
                                    .counterparty = message.sender,
                                    .forSelf = true});
  Future<wallet::Brc100KeyResult> deriving = identity_->keyOps(identity)->run(std::move(request));
  const wallet::Brc100KeyResult derived = co_await deriving;
  // Caught per message in pollHost, so the message stays and is tried again.
  if (!derived.publicKey) throw StateError("The wallet derived no payment key");
  const std::string address =
      bsv::Address::fromPublicKey(crypto::PublicKey::fromHex(*derived.publicKey), addressNetwork(network)).toString();
  std::optional<ViruDuzPayment> payment;
  // Carried out of the handler because C++ does not allow co_await inside a catch block, and
  // recording the refusal has to await.
  std::optional<ViruDuzRefusal> refusal;
  try {
    payment = ViruDuzPayment::check(*token, address);
  } catch (const ViruDuzRefusal& e) {
    refusal = e;
  }
  // A refusal by the check is final for this instance: the reason is stored, the id is remembered
  // and the message is not acknowledged. The event has no txid, because no checked payment exists.
  if (refusal) {
    row->importError = "Refused: " + refusal->message();
    row->imported = false;
    Future<PaymentReceived> writing = PaymentReceived::store(database_, *row);
    co_await writing;
    refused_.insert(message.messageId);
    viruDuzLog().warning("[ViruDuz] ⚠️ Payment from " + message.sender + " refused: " + refusal->message());
    emit(paymentId, ViruDuzStatus::failed, std::nullopt, refusal->code());
    co_return;
  }
  // A payer delivers a payment again when its first token did not name the
  // output; the payment already taken in is not taken (nor listed) twice.
  if (!row->imported) {
    const std::vector<PaymentReceived> same = received.findAll(PaymentReceived::txidEqualTo(
        PaymentReceived::importedEqualTo(
            PaymentReceived::sourceEqualTo(received.query(), std::string(PaymentReceived::kSourceViruDuz)), true),
        payment->txid));
    // Counts only rows of other messages on the same network; the same txid recorded for another
    // network does not match.
    const bool already = std::any_of(same.begin(), same.end(), [&](const PaymentReceived& r) {
      return r.bellwakeMessageId != message.messageId && r.isOn(network);
    });
    if (already) {
      // A fresh row is dropped unsaved here, so the payment keeps its single entry in the activity
      // lists.
      Future<void> acknowledging = box->acknowledge({message.messageId});
      co_await acknowledging;
      viruDuzLog().info("[ViruDuz] Payment " + payment->txid + " from " + message.sender +
                        " already received; message " + message.messageId + " acknowledged");
      co_return;
    }
  }
  // Txid and package are stored before the wallet is asked, so they are kept if it does not
  // answer. The stored row is taken back, and the second store below works on it.
  row->txid = payment->txid;
  row->beefHex = payment->beefHex;
  Future<PaymentReceived> writingChecked = PaymentReceived::store(database_, *row);
  *row = co_await writingChecked;

  // The import: the wallet validates the package itself before it takes
  // the output.
  worker::ValidateBEEFCommandKeys keys;
  keys.walletId = identity.walletId;
  keys.beefBytesBase64 = base64Encode(hexDecode(payment->beefHex));
  keys.fromCounterparty = message.sender;
  catalogue::TextMap derivationMap;
  // Named so that the map stays alive while the loop runs over it.
  const Value derivationValue = derivation.toMap();
  for (const auto& [name, value] : derivationValue.asMap()) {
    // Entries that are not text are left out, since the command takes pairs of texts.
    if (value.isText()) derivationMap.emplace_back(name, value.asText());
  }
  keys.type42Derivations = {derivationMap};
  keys.memo = note;
  // Copied for the answer filter, which needs its own values once `keys` has been moved into the
  // command.
  const std::string txid = payment->txid;
  const std::string walletId = identity.walletId;
  bool imported = false;
  bool permanent = false;
  std::optional<std::string> error;
  std::optional<std::string> networkStatus;
  try {
    Future<std::shared_ptr<const worker::BEEFValidationResultEvent>> validating =
        wallet_->request<worker::BEEFValidationResultEvent>(
            std::make_shared<const worker::ValidateBEEFCommand>(std::move(keys)),
            [txid, walletId](const worker::BEEFValidationResultEvent& e) {
              // The command is given no request id, so the answer is recognised by its txid; one
              // that carries no txid is matched by wallet alone.
              return e.txid ? *e.txid == txid : e.walletId == walletId;
            },
            kValidationAnswer);
    const auto result = co_await validating;
    if (result->valid) {
      imported = true;
      // The wallet's own status wins; without one, a broadcast package is recorded as "BROADCAST",
      // and otherwise the status stays empty.
      networkStatus = result->networkStatus ? result->networkStatus
                      : result->broadcasted ? std::optional<std::string>("BROADCAST")
                                            : std::nullopt;
    } else {
      error = result->error.value_or("payment refused");
      // A missing block header or an error classed as transient may pass, so the message is tried
      // again in a later round. The other errors are treated as permanent.
      const bool transient = result->awaitingHeader || ErrorClassifier::isTransient(result->errorCode, result->error);
      permanent = !transient;
    }
  } catch (const TimeoutError&) {
    // Not marked permanent: a missing answer says nothing about the payment, so the next round
    // asks again.
    error = "wallet did not answer";
  }
  row->imported = imported;
  // `error` is set whenever `imported` is false, so the dereference holds. With the default text,
  // a permanent failure is stored as "Refused: payment refused" and a transient one as "payment
  // refused".
  row->importError = imported ? std::nullopt : std::optional<std::string>(permanent ? "Refused: " + *error : *error);
  row->networkStatus = networkStatus;
  if (imported) row->networkType = network;
  // The outcome is stored before the acknowledgement. If acknowledging fails, the next round finds
  // the row imported and only acknowledges; in the reverse order a failed write would lose both
  // message and result.
  Future<PaymentReceived> writingOutcome = PaymentReceived::store(database_, *row);
  co_await writingOutcome;
  if (imported) {
    Future<void> acknowledging = box->acknowledge({message.messageId});
    co_await acknowledging;
    viruDuzLog().info("[ViruDuz] ✅ Received " + std::to_string(token->amount()) + " sats from " + message.sender);
    emit(paymentId, ViruDuzStatus::received, txid, std::nullopt);
    co_return;
  }
  // Only permanent failures are remembered and announced. A transient one leaves a log line and
  // the stored error, and the message stays in the box.
  if (permanent) refused_.insert(message.messageId);
  viruDuzLog().warning("[ViruDuz] ⚠️ Payment " + txid + " not " + (permanent ? "accepted" : "accepted yet") + ": " +
                       *error);
  if (permanent) emit(paymentId, ViruDuzStatus::failed, txid, ErrorCode::viruDuzInvalidPayment);
}

// ---- activity ----

std::vector<ViruDuzActivity> ViruDuzService::allActivity() const {
  std::vector<ViruDuzActivity> all;
  const std::string network = wallet_->network();
  auto sends = viruDuzSends(*database_);
  for (const ViruDuzSend& send : sends.findAll(sends.query())) {
    if (!onThisNetwork(send)) continue;
    all.push_back(ViruDuzActivity{lowerCase(send.recipientIdentityKey), false, send.amountSats, send.txid,
                                  send.walletId, send.createdAt, send.status, send.description});
  }
  auto received = paymentReceiveds(*database_);
  for (const PaymentReceived& r : received.findAll(PaymentReceived::importedEqualTo(
           PaymentReceived::sourceEqualTo(received.query(), std::string(PaymentReceived::kSourceViruDuz)), true))) {
    // A receipt without a sender cannot be listed under a counterparty, so it is passed over.
    if (!r.isOn(network) || !r.senderPeerId) continue;
    all.push_back(ViruDuzActivity{lowerCase(*r.senderPeerId), true, r.totalAmount,
                                  r.txid.empty() ? std::nullopt : std::optional<std::string>(r.txid), std::nullopt,
                                  r.receivedAt, "received", r.description});
  }
  return all;
}

Future<std::vector<ViruDuzActivity>> ViruDuzService::counterparties() {
  auto self = shared_from_this();
  Future<std::optional<std::string>> designating = identity_->designatedWallet();
  const std::optional<std::string> designated = co_await designating;
  std::vector<ViruDuzActivity> kept;
  for (ViruDuzActivity& entry : allActivity()) {
    if (entry.incoming) entry.walletId = designated;
    // Keeps the latest entry for each counterparty. A send at 10:00 and a receipt at 10:05 with
    // the same key leave the receipt; at equal times the first one found stays, which is the send,
    // since sends are listed first.
    auto found = std::find_if(kept.begin(), kept.end(),
                              [&](const ViruDuzActivity& k) { return k.counterpartyKey == entry.counterpartyKey; });
    if (found == kept.end()) {
      kept.push_back(std::move(entry));
    } else if (entry.at > found->at) {
      *found = std::move(entry);
    }
  }
  // Newest counterparty first; the stable sort keeps entries of equal time in the order they were
  // found.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
  co_return kept;
}

Future<std::vector<ViruDuzActivity>> ViruDuzService::activityWith(std::string identityKey) {
  auto self = shared_from_this();
  // Lower-cased to match the entries, whose keys are lower-cased too. Spaces are not trimmed, so a
  // key with spaces around it finds nothing.
  const std::string key = lowerCase(std::move(identityKey));
  Future<std::optional<std::string>> designating = identity_->designatedWallet();
  const std::optional<std::string> designated = co_await designating;
  std::vector<ViruDuzActivity> with;
  for (ViruDuzActivity& entry : allActivity()) {
    if (entry.counterpartyKey != key) continue;
    if (entry.incoming) entry.walletId = designated;
    with.push_back(std::move(entry));
  }
  // Oldest first, the opposite of the counterparty list.
  std::stable_sort(with.begin(), with.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  co_return with;
}

}  // namespace qm::app
