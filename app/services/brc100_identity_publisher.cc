/*
 * Keeps a signed record of the account's BRC-100 key in the document store, in step with the
 * user's choice, and reads the keys other peers publish. Publishing and withdrawing go through
 * `pass()`; callers queue in `waiting_`, and `runPasses()` serves the queue one pass at a time. A
 * marker in the preferences notes what the store last accepted, which lets a pass skip work
 * already done, and `republishIfMissing()` drops it when the store no longer agrees. The object
 * must be owned by a `shared_ptr`, because its coroutines hold on to it while they wait.
 */
#include "app/services/brc100_identity_publisher.h"

#include <exception>
#include <utility>

#include "app/models/brc100_identity_record.h"
#include "app/models/console_line.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/brc100_identity_service.h"
#include "app/services/identity_account.h"
#include "app/services/network_folders.h"
#include "app/services/payment_anchor_verifier.h"
#include "app/services/published_document_store.h"
#include "app/wallet_worker/key_messages.h"
#include "platform/async/event_loop.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/crypto/random.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

// Changes ASCII letters only and ignores the locale. Keys are lowered before they are compared or
// stored, so hex case never makes one key look like two.
std::string brc100PublishLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Any network that is neither main nor regtest adds nothing, so the test network's preference for
// key `02ab` is `brc100_identity_publish_02ab`.
std::string brc100PublishNetworkPart(std::string_view network) {
  if (bsv::NetworkName::isMainnet(network)) return "main_";
  if (bsv::NetworkName::isRegtest(network)) return "regtest_";
  return "";
}

}  // namespace

Brc100IdentityPublisher::Brc100IdentityPublisher(Options options) : options_(std::move(options)) {
  if (!options_.uuid) options_.uuid = [] { return crypto::uuidV4(); };
}

Brc100IdentityPublisher::~Brc100IdentityPublisher() { dispose(); }

// Holds the user's choice as a bool. `publishedPrefKey` below names the separate string that marks
// what the store has accepted.
std::string Brc100IdentityPublisher::publishPrefKey(std::string_view network, std::string_view identityKey) {
  return "brc100_identity_publish_" + brc100PublishNetworkPart(network) + std::string(identityKey);
}

std::string Brc100IdentityPublisher::publishedPrefKey(std::string_view network, std::string_view identityKey) {
  return "brc100_identity_published_" + brc100PublishNetworkPart(network) + std::string(identityKey);
}

Future<bool> Brc100IdentityPublisher::isEnabled(host::Preferences& preferences, std::string identityKey,
                                                std::optional<std::string> network) {
  // Without a network the current folders' network is used. A choice never stored counts as on,
  // the same default that `pass()` applies.
  const std::string net = network ? *network : NetworkFolders::current().network();
  co_return preferences.getBool(publishPrefKey(net, identityKey)).value_or(true);
}

// `fetchKey` uses this path for other peers too, so a peer's key is looked up under this wallet's
// own network.
std::string Brc100IdentityPublisher::recordPath() const {
  return NetworkFolders::forNetwork(NetworkFolders::kBrc100Identity, options_.wallet->network());
}

void Brc100IdentityPublisher::start() {
  // The counter is static and outlives this object, so its listener holds a weak pointer and does
  // not keep the publisher alive.
  std::weak_ptr<Brc100IdentityPublisher> weak = weak_from_this();
  listener_ = Brc100IdentityService::designations().addListener([weak] {
    if (auto self = weak.lock()) self->syncInBackground();
  });
  // Catches a designation made before the listener was in place.
  syncInBackground();
}

// Can run twice, by hand and again from the destructor. A pass under way is not stopped, but
// `disposed_` keeps it from setting a new retry timer.
void Brc100IdentityPublisher::dispose() {
  disposed_ = true;
  if (listener_) Brc100IdentityService::designations().removeListener(*listener_);
  listener_.reset();
  retry_.cancel();
}

// A trigger (designation, retry, start) has no caller to hand an error to:
// it is logged, and the next trigger tries again.
void Brc100IdentityPublisher::syncInBackground() {
  // The lambda takes `self` as a parameter and captures nothing: parameters are kept in the
  // coroutine's frame, while captures would vanish with the temporary closure at the end of this
  // statement.
  [](std::shared_ptr<Brc100IdentityPublisher> self) -> Future<void> {
    try {
      Future<void> syncing = self->sync();
      co_await syncing;
    } catch (const std::exception& e) {
      consoleLine("[Brc100Publish] Sync failed: " + errorText(e));
    }
  }(shared_from_this());
}

// Whether the pass landed is dropped here, as `runPasses()` has already set a retry for it. Only
// an exception reaches the caller.
Future<void> Brc100IdentityPublisher::sync() {
  auto self = shared_from_this();
  Future<bool> passing = passBegunNow();
  co_await passing;
}

Future<bool> Brc100IdentityPublisher::passBegunNow() {
  auto self = shared_from_this();
  // A pass under way may have read the preferences before this call's
  // change: the caller is served by the next pass to begin.
  Completer<bool> answer;
  // Queued before the busy check, because `runPasses()` ends at once on an empty queue. When a
  // loop is already running, it picks this waiter up on its next round.
  waiting_.push_back(answer);
  Future<bool> landed = answer.future();
  if (!busy_) unawaited(runPasses());
  co_return co_await landed;
}

Future<void> Brc100IdentityPublisher::runPasses() {
  auto self = shared_from_this();
  // Set before the first `co_await`, so a caller arriving during a pass only queues and no second
  // loop runs beside this one.
  busy_ = true;
  while (!waiting_.empty()) {
    // Those who asked before this pass began.
    std::vector<Completer<bool>> served = std::exchange(waiting_, {});
    bool landed = false;
    std::exception_ptr error;
    try {
      Future<bool> passing = pass();
      landed = co_await passing;
    } catch (...) {
      error = std::current_exception();
    }
    // Only a pass that answered false is retried on a timer; one that threw hands its error to the
    // waiters instead. Cancelling first keeps a single timer pending.
    if (!error && !landed && !disposed_) {
      retry_.cancel();
      std::weak_ptr<Brc100IdentityPublisher> weak = self;
      retry_ = Timer::oneShot(Duration::seconds(kRetrySeconds), [weak] {
        if (auto p = weak.lock()) p->syncInBackground();
      });
    }
    for (Completer<bool>& waiter : served) {
      if (error) {
        waiter.completeError(error);
      } else {
        waiter.complete(landed);
      }
    }
  }
  busy_ = false;
}

// The choice is stored before the pass because the pass reads it from the preferences. If the pass
// does not land, the old choice is put back and the caller gets an error.
Future<void> Brc100IdentityPublisher::setEnabled(bool enabled) {
  auto self = shared_from_this();
  const std::string key = publishPrefKey(options_.wallet->network(), options_.identity->publicKey());
  // Kept as an optional so that "never chosen" can be restored as such, by removing the entry, and
  // not as a stored true or false.
  const std::optional<bool> before = options_.preferences->getBool(key);
  Future<void> storing = options_.preferences->setBool(key, enabled);
  co_await storing;
  bool landed = false;
  // The exception is held until the preference is restored, since `co_await` is not allowed inside
  // a catch block.
  std::exception_ptr failure;
  try {
    Future<bool> passing = passBegunNow();
    landed = co_await passing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (landed) co_return;
  // The store still holds what it held: so does the preference, and a retry
  // later carries on with the choice that stands.
  if (before) {
    Future<void> restoring = options_.preferences->setBool(key, *before);
    co_await restoring;
  } else {
    Future<void> restoring = options_.preferences->remove(key);
    co_await restoring;
  }
  if (failure) std::rethrow_exception(failure);
  throw StateError(enabled ? "The BRC-100 key could not be published now"
                           : "The published BRC-100 key could not be withdrawn now");
}

// Answers true when the store needs nothing more, including when there was nothing to do, and
// false when the work should be tried again later.
Future<bool> Brc100IdentityPublisher::pass() {
  auto self = shared_from_this();
  ++passes_;
  const std::optional<std::string> peerId = options_.store->peerId();
  if (!peerId || !options_.store->isStarted()) co_return false;
  const std::string network = options_.wallet->network();
  const std::string identityKey = options_.identity->publicKey();
  const std::string publishedKey = publishedPrefKey(network, identityKey);
  const std::optional<std::string> published = options_.preferences->getString(publishedKey);
  const bool enabled = options_.preferences->getBool(publishPrefKey(network, identityKey)).value_or(true);

  // Left empty when publishing is turned off, so the withdrawal branch below handles that case as
  // well as having no key.
  std::optional<Brc100Identity> brc100;
  if (enabled) {
    try {
      Future<std::optional<Brc100Identity>> finding = options_.identityService->current();
      brc100 = co_await finding;
    } catch (const std::exception& e) {
      consoleLine("[Brc100Publish] No BRC-100 key to publish: " + errorText(e));
      brc100.reset();
    }
  }

  if (!brc100) {
    // No marker means nothing was published, so there is nothing to withdraw.
    if (!published) co_return true;
    Future<std::optional<relay::DocumentPutResponse>> putting = options_.store->putDocument(
        Brc100IdentityRecord::withdrawnBytes(), "application/json", recordPath(), relay::DocumentVisibility::publicDoc);
    const std::optional<relay::DocumentPutResponse> put = co_await putting;
    if (!put || !documentAccepted(put->status)) co_return false;
    // The marker goes only after the store has accepted the withdrawal. Removed earlier, a refused
    // withdrawal would look like "nothing published" to the next pass and would not be tried
    // again.
    Future<void> removing = options_.preferences->remove(publishedKey);
    co_await removing;
    consoleLine("[Brc100Publish] ✅ Withdrew the published BRC-100 key");
    co_return true;
  }

  const std::string key = brc100PublishLower(brc100->identityKey);
  // For example `02ab|test|peer1`. A change of key, network or peer id makes it differ from the
  // stored marker, and the record is published anew.
  const std::string marker = key + "|" + network + "|" + *peerId;
  if (published == marker) co_return true;

  Brc100IdentityRecord record;
  record.peerId = *peerId;
  record.identityPublicKey = identityKey;
  record.brc100IdentityKey = key;
  record.networkType = network;
  record.timestamp = EventLoop::currentOrThrow().wallNow().millisecondsSinceEpoch();
  record.version = kRecordVersion;
  // Taken once the fields above are filled in. The identity and the BRC-100 key both sign this
  // same text, so a field changed afterwards would no longer match the signatures.
  const std::string payloadHex = record.signaturePayloadHex();

  // A signing error becomes a plain false, which sets the timed retry; an exception leaving
  // `pass()` would not.
  bool identitySigned = false;
  try {
    Future<crypto::Bytes64> signing = options_.identity->sign(payloadHex);
    const crypto::Bytes64 identitySignature = co_await signing;
    record.identitySignature = crypto::toHex(identitySignature);
    identitySigned = true;
  } catch (const std::exception&) {
  }
  if (!identitySigned) {
    consoleLine("[Brc100Publish] ❌ The identity could not sign the record");
    co_return false;
  }

  const std::string requestId = options_.uuid();
  auto command = std::make_shared<const worker::SignWithAnchorKeyCommand>(worker::SignWithAnchorKeyCommandKeys{
      .walletId = brc100->walletId,
      .anchorContextHex = brc100->anchorContextHex,
      .messageHex = payloadHex,
      .requestId = requestId});
  // Accepts only the event with this request's id, so the answer to another signing request is not
  // taken for ours.
  std::function<bool(const worker::AnchorSignedEvent&)> match = [requestId](const worker::AnchorSignedEvent& e) {
    return e.requestId == requestId;
  };
  Future<std::shared_ptr<const worker::AnchorSignedEvent>> asking =
      options_.wallet->request<worker::AnchorSignedEvent>(command, std::move(match));
  const std::shared_ptr<const worker::AnchorSignedEvent> signedAnswer = co_await asking;
  // The worker must return a signature and name the designated key as its signer, in any case.
  // Otherwise `lacking` is set and the answer is handled as a refusal, which is why `signatureDer`
  // can be dereferenced further down.
  const bool signedByKey = signedAnswer->signatureDer && signedAnswer->publicKey &&
                           brc100PublishLower(*signedAnswer->publicKey) == key;
  if (std::optional<WorkerRefusal> refused =
          refusalOf(*signedAnswer, {.unnamed = "", .emptyIsUnnamed = false, .lacking = !signedByKey})) {
    consoleLine("[Brc100Publish] ❌ The BRC-100 key did not sign the record: " + refused->message());
    co_return false;
  }
  record.keySignature = *signedAnswer->signatureDer;

  Future<std::optional<relay::DocumentPutResponse>> putting =
      options_.store->putDocument(record.toBytes(), "application/json", recordPath(), relay::DocumentVisibility::publicDoc);
  const std::optional<relay::DocumentPutResponse> put = co_await putting;
  // No answer at all is logged without a status; a refusal such as 409 adds " (status 409)".
  // Either way the marker stays as it was and the pass is retried.
  if (!put || !documentAccepted(put->status)) {
    consoleLine(std::string("[Brc100Publish] ❌ Document store did not accept the record") +
                (put ? " (status " + std::to_string(put->status) + ")" : std::string()));
    co_return false;
  }
  // Stored last, so the marker never claims a record the store has not accepted. If storing it
  // fails, the next pass puts the record again.
  Future<void> storing = options_.preferences->setString(publishedKey, marker);
  co_await storing;
  consoleLine("[Brc100Publish] ✅ Published BRC-100 key " + key + " (wallet " + brc100->walletId + ")");
  co_return true;
}

// Compares the store with the marker. Without a marker nothing is expected in the store, so a
// record that was withdrawn or never published is not brought back.
Future<void> Brc100IdentityPublisher::republishIfMissing() {
  auto self = shared_from_this();
  const std::optional<std::string> peerId = options_.store->peerId();
  const std::string network = options_.wallet->network();
  const std::string publishedKey = publishedPrefKey(network, options_.identity->publicKey());
  if (!peerId || !options_.preferences->getString(publishedKey)) co_return;
  Future<std::optional<relay::DocumentResponse>> fetching = options_.store->getDocument(*peerId, recordPath());
  const std::optional<relay::DocumentResponse> answer = co_await fetching;
  // Silence does not show that the record is lost, so nothing is changed.
  if (!answer) co_return;
  if (answer->status == 404) {
    consoleLine("[Brc100Publish] ⚠️ The store has lost our record; publishing it again");
  } else if (answer->status == 200 && answer->content) {
    std::optional<Brc100IdentityRecord> record;
    try {
      // An oversized or unreadable document is left as it is, and so is one that parses to no
      // record, such as a withdrawal.
      if (answer->content->size() > PaymentAnchorVerifier::kMaxDocumentBytes) co_return;
      record = Brc100IdentityRecord::fromBytes(*answer->content);
    } catch (const std::exception&) {
      co_return;
    }
    if (!record) co_return;
    // Compares only main against not main: a main record found by a test wallet is replaced, while
    // a regtest one goes on to the version check.
    if (bsv::NetworkName::isMainnet(record->networkType) != bsv::NetworkName::isMainnet(network)) {
      consoleLine("[Brc100Publish] ⚠️ The store holds our " + record->networkType +
                  " record; publishing this network's");
    } else if (record->version == kRecordVersion) {
      co_return;
    } else {
      consoleLine("[Brc100Publish] ⚠️ The store holds version " + std::to_string(record->version) +
                  " of our record; publishing it again");
    }
  } else {
    co_return;
  }
  // Must come before `sync()`: with the old marker in place the pass would find it equal and
  // return without a put.
  Future<void> removing = options_.preferences->remove(publishedKey);
  co_await removing;
  Future<void> syncing = sync();
  co_await syncing;
}

// Answers none for every failure, so callers need no error handling. A missing or withdrawn record
// is silent; an unreadable or rejected one is logged.
Future<std::optional<std::string>> Brc100IdentityPublisher::fetchKey(std::string peerId) {
  auto self = shared_from_this();
  try {
    Future<std::optional<relay::DocumentResponse>> fetching = options_.store->getDocument(peerId, recordPath());
    const std::optional<relay::DocumentResponse> answer = co_await fetching;
    if (!answer || answer->status != 200 || !answer->content) co_return std::nullopt;
    if (answer->content->size() > PaymentAnchorVerifier::kMaxDocumentBytes) {
      // Thrown before any parsing and caught by this method's own handler, so it ends as a "Could
      // not read" line and no key.
      throw FormatError("the record is larger than 16 KiB");
    }
    const std::optional<Brc100IdentityRecord> record = Brc100IdentityRecord::fromBytes(*answer->content);
    if (!record) co_return std::nullopt;
    // Checked against the peer id that was asked for, so a record copied from another peer is
    // refused. The answer is the reason for refusal, and none means the record holds.
    Future<std::optional<std::string>> verifying = record->verify(options_.wallet->network(), peerId);
    const std::optional<std::string> reason = co_await verifying;
    if (!reason) co_return brc100PublishLower(record->brc100IdentityKey);
    consoleLine("[Brc100Publish] ⚠️ Rejected the BRC-100 key published by " + peerId + ": " + *reason);
  } catch (const std::exception& e) {
    consoleLine("[Brc100Publish] Could not read the BRC-100 key of " + peerId + ": " + errorText(e));
  }
  co_return std::nullopt;
}

}  // namespace qm::app
