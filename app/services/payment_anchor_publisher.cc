/*
 * Gets an anchor key from the wallet worker, signs a record around it, stores the record and only
 * then notes the anchor in the registry. The usual document and the wallet or request documents
 * take separate routes to one shared step that issues, signs and puts; the routes differ in epoch,
 * path and the registry call that follows. The upkeep half compares the store's copies and the
 * registry with the active wallet and calls the publishing half when they disagree. Its republish
 * flag links the two checks: the store check sets it, and the next successful sync clears it.
 * Publishing failures come back as an empty result, so a later pass can try again.
 */
#include "app/services/payment_anchor_publisher.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/identity_account.h"
#include "app/services/network_folders.h"
#include "app/services/payment_anchor_registry.h"
#include "app/services/payment_anchor_verifier.h"
#include "app/services/published_document_store.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

// 30 days.
constexpr std::int64_t kAnchorRenewWithinMs = 2'592'000'000;

// Changes ASCII capitals only; other bytes stay as they are, whatever the locale.
std::string anchorPublisherLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::int64_t anchorNowMillis() { return EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch(); }

// Takes the network as an argument because the static coroutines below hold the shared state, not
// a publisher whose usualPath they could call.
std::string anchorUsualPathOn(const std::string& network) {
  return NetworkFolders::forNetwork(NetworkFolders::kPaymentAnchor, network);
}

}  // namespace

PaymentAnchorPublisher::PaymentAnchorPublisher(std::shared_ptr<BitcoinWalletService> wallet,
                                               std::shared_ptr<PublishedDocumentStore> store,
                                               std::shared_ptr<PaymentAnchorRegistry> registry, UuidGenerator uuid)
    : state_(std::make_shared<State>()) {
  // The collaborators sit in a shared State so that a publication under way can keep them alive by
  // itself, even after the publisher is gone.
  state_->wallet = std::move(wallet);
  state_->store = std::move(store);
  state_->registry = std::move(registry);
  // An empty generator falls back to random UUIDs; passing one makes the request ids predictable.
  state_->uuid = uuid ? std::move(uuid) : UuidGenerator([] { return crypto::uuidV4(); });
}

std::string PaymentAnchorPublisher::usualPath() const { return anchorUsualPathOn(state_->wallet->network()); }

// publishOne builds the same "/w/" and "/r/" paths by hand. Change them together, or
// refreshWalletAnchors will look for wallet documents where none were put.
std::string PaymentAnchorPublisher::walletPath(const std::string& walletId) const {
  return usualPath() + "/w/" + walletId;
}

std::string PaymentAnchorPublisher::requestPath(const std::string& requestRef) const {
  return usualPath() + "/r/" + requestRef;
}

std::optional<std::string> PaymentAnchorPublisher::reasonToRepublish(const relay::DocumentResponse& answer,
                                                                     const std::string& network,
                                                                     std::int64_t nowMs) {
  // A 404 is the one failing status that counts as a loss. The others say nothing about the
  // document, so a store in trouble, answering 500 for instance, does not set off a new
  // publication.
  if (answer.status == 404) return std::string("the store has lost it");
  if (answer.status != 200 || !answer.content) return std::nullopt;
  // Checked before parsing, so an oversized body is never decoded.
  if (answer.content->size() > PaymentAnchorVerifier::kMaxDocumentBytes) return std::nullopt;
  PaymentAnchorRecord record;
  try {
    record = PaymentAnchorRecord::fromBytes(*answer.content);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Compares only mainnet or not: two differently named networks that are both not mainnet count
  // as the same kind and fall through to the next checks.
  if (bsv::NetworkName::isMainnet(record.networkType) != bsv::NetworkName::isMainnet(network)) {
    return "the store holds our " + record.networkType + " record";
  }
  if (record.version != PaymentAnchorRecord::kVersion) {
    return "the store holds version " + std::to_string(record.version);
  }
  // Exactly 30 days left (2,592,000,000 ms) still gives none, one millisecond less gives a reason,
  // and a record already expired gives a negative difference and so a reason too. With a lifetime
  // of 90 days, a document falls due once just over 60 days have passed.
  if (record.expiresAt - nowMs < kAnchorRenewWithinMs) return std::string("it expires soon");
  return std::nullopt;
}

// Shared by both publishing routes. It leaves the registry alone and lets exceptions through, so
// callers must catch them and write their row after a record comes back. The parameters are values
// because the coroutine still reads them after it has been suspended.
Future<std::optional<PaymentAnchorRecord>> PaymentAnchorPublisher::issueAndPut(
    std::shared_ptr<State> state, std::shared_ptr<const IdentityAccount> identity, std::string walletId,
    std::int64_t epoch, std::string path) {
  // Asked first, so that no key is issued in the wallet while there is no peer id to put in the
  // record.
  const std::optional<std::string> peerId = state->store->peerId();
  if (!peerId) {
    consoleLine("[PaymentAnchor] ❌ Cannot publish - P2P not ready");
    co_return std::nullopt;
  }
  const std::string network = state->wallet->network();
  // The registry derives the context of its row with this same function from identity, epoch and
  // network, which is what lets syncPublishedAnchor recompute and compare it later.
  const std::string contextHex = PaymentAnchorRegistry::anchorContextHex(identity->publicKey(), epoch, network);
  const std::string requestId = state->uuid();
  auto command = std::make_shared<const worker::IssueAnchorKeyCommand>(worker::IssueAnchorKeyCommandKeys{
      .walletId = walletId, .anchorContextHex = contextHex, .requestId = requestId});
  // Several issue commands may be waiting at once; matching on the request id keeps this one from
  // taking another's answer. The lambda holds its own copy of the id.
  std::function<bool(const worker::AnchorKeyIssuedEvent&)> match = [requestId](const worker::AnchorKeyIssuedEvent& e) {
    return e.requestId == requestId;
  };
  Future<std::shared_ptr<const worker::AnchorKeyIssuedEvent>> asking =
      state->wallet->request<worker::AnchorKeyIssuedEvent>(command, std::move(match));
  const std::shared_ptr<const worker::AnchorKeyIssuedEvent> issued = co_await asking;
  // An answer without a public key is passed on as lacking. The dereference of publicKey further
  // down relies on such an answer being refused here.
  if (std::optional<WorkerRefusal> refused =
          refusalOf(*issued, {.unnamed = "", .emptyIsUnnamed = false, .lacking = !issued->publicKey})) {
    consoleLine("[PaymentAnchor] ❌ Wallet did not issue an anchor: " + refused->message());
    co_return std::nullopt;
  }

  PaymentAnchorRecord record;
  record.peerId = *peerId;
  record.identityPublicKey = identity->publicKey();
  // Lower case, as issueOf in the registry also writes it, so that document and row spell the key
  // alike.
  record.anchorPublicKey = anchorPublisherLower(*issued->publicKey);
  record.anchorContextHex = contextHex;
  record.epoch = epoch;
  record.networkType = network;
  record.path = path;
  record.timestamp = anchorNowMillis();
  record.expiresAt = record.timestamp + kLifetimeMs;
  record.version = PaymentAnchorRecord::kVersion;
  // The payload is built from the record itself, so the fields above must be filled in before this
  // call; changing one of them afterwards could leave the signature not matching the document.
  Future<crypto::Bytes64> signing = identity->sign(record.signaturePayloadHex());
  const crypto::Bytes64 signature = co_await signing;
  record.signature = crypto::toHex(signature);

  Future<std::optional<relay::DocumentPutResponse>> putting = state->store->putDocument(
      record.toBytes(), "application/json", path, relay::DocumentVisibility::publicDoc);
  const std::optional<relay::DocumentPutResponse> put = co_await putting;
  // An empty put means no answer came at all, which is why the log line below adds a status only
  // when there is one.
  if (put && documentAccepted(put->status)) co_return record;
  consoleLine("[PaymentAnchor] ❌ Document store did not accept the anchor record at " + path +
              (put ? " (status " + std::to_string(put->status) + ")" : std::string()));
  co_return std::nullopt;
}

// Not a coroutine itself: it hands a copy of state_ to the static one, which therefore never
// touches this object.
Future<std::optional<PaymentAnchorRecord>> PaymentAnchorPublisher::publish(
    std::shared_ptr<const IdentityAccount> identity, std::string walletId) {
  return publishUsual(state_, std::move(identity), std::move(walletId));
}

Future<std::optional<PaymentAnchorRecord>> PaymentAnchorPublisher::publishUsual(
    std::shared_ptr<State> state, std::shared_ptr<const IdentityAccount> identity, std::string walletId) {
  try {
    const std::string network = state->wallet->network();
    Future<std::int64_t> reading = state->registry->latestEpoch(identity->publicKey());
    const std::int64_t highest = co_await reading;
    Future<std::optional<PaymentAnchor>> readingCurrent = state->registry->current(identity->publicKey(), network);
    const std::optional<PaymentAnchor> current = co_await readingCurrent;
    // Stays in the epoch of the current anchor if there is one. With a current anchor in epoch 3
    // the result is 3; with none and a highest epoch of 2 it is 2; a negative highest becomes 0.
    const std::int64_t epoch = current ? current->epoch : std::max<std::int64_t>(highest, 0);
    Future<std::optional<PaymentAnchorRecord>> putting =
        issueAndPut(state, identity, walletId, epoch, anchorUsualPathOn(network));
    std::optional<PaymentAnchorRecord> record = co_await putting;
    if (!record) co_return std::nullopt;
    // Reached only after the store has accepted the document, so a refused put leaves the previous
    // current anchor in place.
    Future<PaymentAnchor> recording =
        state->registry->publish(record->anchorPublicKey, epoch, identity->publicKey(), network, walletId);
    co_await recording;
    consoleLine("[PaymentAnchor] ✅ Published anchor " + record->anchorPublicKey + " (epoch " +
                std::to_string(epoch) + ", wallet " + walletId + ")");
    co_return record;
  } catch (const std::exception& e) {
    consoleLine("[PaymentAnchor] ❌ Error publishing anchor: " + errorText(e));
  }
  co_return std::nullopt;
}

Future<std::optional<PaymentAnchorRecord>> PaymentAnchorPublisher::publishForWallet(
    std::shared_ptr<const IdentityAccount> identity, std::string walletId, std::optional<std::string> requestRef) {
  return publishOne(state_, std::move(identity), std::move(walletId), std::move(requestRef));
}

Future<std::optional<PaymentAnchorRecord>> PaymentAnchorPublisher::publishOne(
    std::shared_ptr<State> state, std::shared_ptr<const IdentityAccount> identity, std::string walletId,
    std::optional<std::string> requestRef) {
  try {
    const std::string network = state->wallet->network();
    Future<std::int64_t> reading = state->registry->latestEpoch(identity->publicKey());
    // Uses the highest epoch without asking for the current anchor, and raises a negative answer
    // to 0.
    const std::int64_t epoch = std::max<std::int64_t>(co_await reading, 0);
    // A request reference takes precedence over the wallet id in the path: reference "abc" ends in
    // "/r/abc", none ends in "/w/" and the wallet id. The registry row below carries the wallet id
    // in both cases.
    const std::string path = anchorUsualPathOn(network) + (requestRef ? "/r/" + *requestRef : "/w/" + walletId);
    Future<std::optional<PaymentAnchorRecord>> putting = issueAndPut(state, identity, walletId, epoch, path);
    std::optional<PaymentAnchorRecord> record = co_await putting;
    if (!record) co_return std::nullopt;
    Future<PaymentAnchor> recording =
        state->registry->recordWalletAnchor(record->anchorPublicKey, epoch, identity->publicKey(), network, walletId);
    co_await recording;
    consoleLine("[PaymentAnchor] ✅ Published the anchor of wallet " + walletId + " at " + path + ": " +
                record->anchorPublicKey);
    co_return record;
  } catch (const std::exception& e) {
    consoleLine("[PaymentAnchor] ❌ Error publishing the anchor of wallet " + walletId + ": " + errorText(e));
  }
  co_return std::nullopt;
}

// ---- upkeep ----

PaymentAnchorUpkeep::PaymentAnchorUpkeep(std::shared_ptr<PaymentAnchorPublisher> publisher,
                                         std::shared_ptr<const IdentityAccount> identity, WalletLister wallets,
                                         Tick tick)
    : publisher_(std::move(publisher)),
      identity_(std::move(identity)),
      wallets_(std::move(wallets)),
      tick_(std::move(tick)) {}

Future<void> PaymentAnchorUpkeep::syncPublishedAnchor() {
  // Keeps the upkeep alive while the coroutine is suspended; the object must therefore be owned by
  // a shared_ptr. The other coroutines of this class do the same.
  auto self = shared_from_this();
  Future<std::optional<std::string>> readingActive = publisher_->wallet()->getActiveWalletId();
  const std::optional<std::string> active = co_await readingActive;
  // Leaves republishForced_ as it is, so a forced publication waits until there is an active
  // wallet and a peer id.
  if (!active || !publisher_->store()->peerId()) co_return;
  const std::string network = publisher_->wallet()->network();
  Future<std::optional<PaymentAnchor>> reading = publisher_->registry()->current(identity_->publicKey(), network);
  const std::optional<PaymentAnchor> current = co_await reading;
  bool stale = false;
  if (current) {
    try {
      // Recomputed with the anchor's own epoch, so a higher epoch elsewhere does not make it
      // stale; a different identity key, network or derivation does. A context that cannot be
      // computed counts as stale too.
      stale = current->anchorContextHex !=
              PaymentAnchorRegistry::anchorContextHex(identity_->publicKey(), current->epoch, network);
    } catch (const std::exception&) {
      stale = true;
    }
  }
  if (!republishForced_ && current && !stale && current->walletId == *active) co_return;
  Future<std::optional<PaymentAnchorRecord>> publishing = publisher_->publish(identity_, *active);
  const std::optional<PaymentAnchorRecord> record = co_await publishing;
  // Cleared only on success; after a failure the next call skips the early return above and tries
  // again.
  if (record) republishForced_ = false;
}

Future<void> PaymentAnchorUpkeep::republishAnchorIfMissing() {
  auto self = shared_from_this();
  const std::optional<std::string> peerId = publisher_->store()->peerId();
  if (!peerId) co_return;
  const std::string network = publisher_->wallet()->network();
  Future<std::optional<PaymentAnchor>> reading = publisher_->registry()->current(identity_->publicKey(), network);
  const std::optional<PaymentAnchor> current = co_await reading;
  // Ends the whole check, wallet documents included, since refreshWalletAnchors is called only at
  // the end.
  if (!current) {
    consoleLine("[OfflinePayment] Anchor not checked: none published yet");
    co_return;
  }
  Future<std::optional<relay::DocumentResponse>> fetching =
      publisher_->store()->getDocument(*peerId, publisher_->usualPath());
  const std::optional<relay::DocumentResponse> answer = co_await fetching;
  if (!answer) {
    consoleLine("[OfflinePayment] Anchor not checked: the store did not answer");
  } else if (const std::optional<std::string> reason =
                 PaymentAnchorPublisher::reasonToRepublish(*answer, network, anchorNowMillis())) {
    consoleLine("[OfflinePayment] ⚠️ Publishing our anchor again: " + *reason);
    // Must be set before the tick. The registry still shows a matching anchor for the active
    // wallet, so without the flag syncPublishedAnchor would return early and the store's copy
    // would stay as it is.
    republishForced_ = true;
    Future<void> ticking = tick_ ? tick_() : syncPublishedAnchor();
    co_await ticking;
  } else {
    consoleLine("[OfflinePayment] Anchor checked: the store's copy needs nothing");
  }
  // Runs whatever became of the usual document, even when the store did not answer for it.
  Future<void> refreshing = refreshWalletAnchors(*peerId);
  co_await refreshing;
}

Future<void> PaymentAnchorUpkeep::refreshWalletAnchors(std::string peerId) {
  auto self = shared_from_this();
  // Without a lister no wallet counts as existing, so the loop below skips them all.
  Future<std::vector<std::string>> listing = wallets_ ? wallets_() : makeReadyFuture(std::vector<std::string>{});
  const std::vector<std::string> walletIds = co_await listing;
  const std::set<std::string> existing(walletIds.begin(), walletIds.end());
  const std::string network = publisher_->wallet()->network();
  Future<std::vector<PaymentAnchor>> reading = publisher_->registry()->walletAnchors(identity_->publicKey(), network);
  const std::vector<PaymentAnchor> anchors = co_await reading;
  std::vector<std::string> anchored;
  for (const PaymentAnchor& a : anchors) {
    // Request documents are recorded under their wallet as well, so a wallet may appear more than
    // once. Each is kept once, in the registry's order.
    if (std::find(anchored.begin(), anchored.end(), a.walletId) == anchored.end()) anchored.push_back(a.walletId);
  }
  for (const std::string& walletId : anchored) {
    // A wallet that is no longer listed may still have rows here; no key is asked of it.
    if (!existing.contains(walletId)) continue;
    // Looks at the wallet's own document only; those under "/r/" are not fetched here.
    Future<std::optional<relay::DocumentResponse>> fetching =
        publisher_->store()->getDocument(peerId, publisher_->walletPath(walletId));
    const std::optional<relay::DocumentResponse> answer = co_await fetching;
    if (!answer) continue;
    const std::optional<std::string> reason = PaymentAnchorPublisher::reasonToRepublish(*answer, network, anchorNowMillis());
    if (!reason) continue;
    consoleLine("[OfflinePayment] ⚠️ Publishing the anchor of wallet " + walletId + " again: " + *reason);
    // One wallet at a time. The result is dropped because the publisher has already logged a
    // failure, and the loop goes on to the next wallet.
    Future<bool> publishing = publishAnchorForWallet(walletId);
    co_await publishing;
  }
}

Future<bool> PaymentAnchorUpkeep::publishAnchorForWallet(std::string walletId) {
  auto self = shared_from_this();
  Future<std::optional<PaymentAnchorRecord>> publishing = publisher_->publishForWallet(identity_, walletId);
  const std::optional<PaymentAnchorRecord> record = co_await publishing;
  co_return record.has_value();
}

Future<bool> PaymentAnchorUpkeep::publishAnchorForRequest(std::string walletId, std::string requestRef) {
  auto self = shared_from_this();
  // The reference is what sends this to the "/r/" path; the document at the wallet's "/w/" path is
  // not written.
  Future<std::optional<PaymentAnchorRecord>> publishing =
      publisher_->publishForWallet(identity_, walletId, std::move(requestRef));
  const std::optional<PaymentAnchorRecord> record = co_await publishing;
  co_return record.has_value();
}

}  // namespace qm::app
