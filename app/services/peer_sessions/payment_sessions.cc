/*
 * Seals a payment by checking that this application holds the identity, choosing the payee's
 * newest self-signed bundle, adding a claimed one-time key when a good one comes, then starting a
 * session and encrypting under one lock. Opening makes the same holding check and hands the bytes
 * to the cipher. Bundles and one-time keys come from the relay, so each is checked against the
 * peer's identity before use.
 */
#include "app/services/peer_sessions/payment_sessions.h"

#include <exception>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/peer_sessions/one_time_key_item.h"
#include "app/services/peer_sessions/peer_session_exception.h"
#include "platform/log/errors.h"

namespace qm::app::peer_sessions {

namespace dr = double_ratchet;

namespace {

// Whether `a` comes before `b` by their sequence numbers alone.
bool newerBySequence(const MailboxMessage& a, const MailboxMessage& b) {
  // False both ways when either number is missing or the two are equal, so such a pair keeps its
  // reading order.
  return a.sequence && b.sequence && *a.sequence > *b.sequence;
}

}  // namespace

// The size test comes first so that empty or one-byte input is never indexed; bytes after the
// second are not looked at.
bool isPeerSessionMessage(crypto::ByteView bytes) {
  return bytes.size() >= 2 && bytes[0] == 1 && (bytes[1] == 1 || bytes[1] == 2);
}

Future<dr::PreKeyBundle> verifiedBundleOf(std::shared_ptr<PeerMailboxes> mailboxes, std::string peerId,
                                          std::string bundleFolder) {
  std::vector<MailboxMessage> read = co_await mailboxes->retrieve(peerId, bundleFolder);
  // Newest first: the one read later first, then moved ahead of every
  // message it outranks by sequence number. The pairwise rule is not an
  // ordering when some messages lack a number, so each one moves on its own.
  std::vector<const MailboxMessage*> ordered;
  // Sequences read as [5, 3] are pushed as 3, then 5, and one swap gives 5, 3. The pointers stay
  // good because `read` is not changed afterwards.
  for (auto it = read.rbegin(); it != read.rend(); ++it) {
    ordered.push_back(&*it);
    for (std::size_t i = ordered.size() - 1; i > 0 && newerBySequence(*ordered[i], *ordered[i - 1]); --i) {
      std::swap(ordered[i], ordered[i - 1]);
    }
  }
  bool sawBad = false;
  for (const MailboxMessage* message : ordered) {
    // Neither another sender's message nor an undecodable one sets sawBad, so a folder of nothing
    // else ends as noBundle.
    if (message->sender != peerId) continue;
    std::optional<dr::PreKeyBundle> bundle;
    try {
      bundle.emplace(dr::PreKeyBundle::decode(message->payload));
    } catch (const std::exception&) {
      continue;
    }
    // A stranger's bundle can be correctly signed by the stranger's key, so the identity key must
    // also give this peer id.
    if (peerIdOf(bundle->identityKey()) == peerId && bundle->verify()) co_return *bundle;
    sawBad = true;
  }
  if (sawBad) throw PeerSessionException(PeerSessionFailure::badBundle, "no bundle of " + peerId + " is signed by its own key");
  throw PeerSessionException(PeerSessionFailure::noBundle, peerId + " has no peer-session bundle");
}

// The folders are read through the member guard_, as the parameter is already moved from; this
// relies on guard_ being declared before them.
PaymentSessions::PaymentSessions(std::shared_ptr<PeerSessions> sessions, std::shared_ptr<PeerMailboxes> mailboxes,
                                 std::shared_ptr<AppGuard> guard)
    : sessions_(std::move(sessions)),
      mailboxes_(std::move(mailboxes)),
      guard_(std::move(guard)),
      bundleFolder_(guard_->folders().bundle),
      oneTimeFolder_(guard_->folders().oneTime) {}

Future<void> PaymentSessions::ensureHere() {
  // Keeps the object alive while the coroutine is suspended, even if the caller drops its pointer.
  auto self = shared_from_this();
  const AppStanding standing = co_await guard_->ensureChecked();
  if (standing != AppStanding::here) {
    throw PeerSessionException(PeerSessionFailure::notHere,
                               "the app record is " + std::string(appStandingName(standing)));
  }
}

Future<dr::PreKeyBundle> PaymentSessions::withOneTimeKey(std::string peerId, dr::PreKeyBundle bundle) {
  auto self = shared_from_this();
  std::optional<MailboxMessage> claimed;
  std::string failure;
  try {
    claimed = co_await mailboxes_->claim(peerId, oneTimeFolder_);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) {
    consoleLine("[PaymentSessions] Claim from " + peerId + " failed: " + failure +
                "; starting without a one-time pre-key");
    co_return bundle;
  }
  std::optional<OneTimeKeyItem> item;
  if (claimed) item = OneTimeKeyItem::decode(claimed->payload);
  // The identity key here was already matched to the peer id, so a key signed by anyone else is
  // dropped and the bundle goes on without it.
  if (item && (co_await item->verify(bundle.identityKey()))) {
    co_return dr::PreKeyBundle(bundle.identityKey(), bundle.signedPreKeyId(), bundle.signedPreKey(),
                               bundle.signedPreKeySignature(), item->id(), item->key());
  }
  consoleLine(std::string("[PaymentSessions] ") + (claimed ? "A bad one-time pre-key from" : "No one-time pre-key from") +
              " " + peerId + "; starting without one");
  co_return bundle;
}

Future<crypto::Bytes> PaymentSessions::seal(std::string peerId, crypto::Bytes message) {
  auto self = shared_from_this();
  co_await ensureHere();
  dr::PreKeyBundle found = co_await verifiedBundleOf(mailboxes_, peerId, bundleFolder_);
  dr::PreKeyBundle bundle = co_await withOneTimeKey(peerId, std::move(found));
  // processBundle and encrypt must run as a pair: with another seal to the same peer between them,
  // both messages could use the later session.
  auto guard = co_await sealing_.lock();
  dr::SessionCipher& cipher = sessions_->cipher();
  co_await cipher.processBundle(peerId, std::move(bundle));
  crypto::Bytes sealed = co_await cipher.encrypt(peerId, std::move(message));
  co_return sealed;
}

Future<crypto::Bytes> PaymentSessions::open(std::string senderPeerId, crypto::Bytes sealed,
                                            dr::SessionCipher::PlaintextCallback onMessage) {
  auto self = shared_from_this();
  co_await ensureHere();
  crypto::Bytes opened = co_await sessions_->cipher().decrypt(std::move(senderPeerId), std::move(sealed), std::move(onMessage));
  co_return opened;
}

}  // namespace qm::app::peer_sessions
