/*
 * Keeps the keys that others fetch while this identity is away published and fresh. The first run,
 * the hourly timer and the coordinator's started event all enter through run(), which gives
 * callers the pass already in flight or begins one. A pass settles who holds the identity before
 * it writes to the mailboxes, then works through the signed pre-key, its bundle, pruning and the
 * one-time keys, in that order. Each coroutine holds a shared pointer to the object, so it lives
 * until they finish.
 */
#include "app/services/peer_sessions/owner_keys.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/services/peer_sessions/one_time_key_item.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::peer_sessions {

namespace dr = double_ratchet;

// folders_ reads the member guard_, because the parameter guard has been moved from by then. This
// needs guard_ to be declared before folders_ in the class, and guard not to be null.
OwnerKeys::OwnerKeys(std::shared_ptr<PeerSessions> sessions, std::shared_ptr<OwnMailboxes> mailboxes,
                     std::shared_ptr<AppGuard> guard, std::shared_ptr<OldSignalCleanup> cleanup)
    : sessions_(std::move(sessions)),
      mailboxes_(std::move(mailboxes)),
      guard_(std::move(guard)),
      cleanup_(std::move(cleanup)),
      folders_(guard_->folders()) {}

OwnerKeys::~OwnerKeys() { timer_.cancel(); }

void OwnerKeys::start(BroadcastStream<p2p_service::P2PCoordinatorEventPtr> coordinatorEvents) {
  // The timer and the subscription are members, so a strong pointer in their callbacks would keep
  // the object alive through itself.
  std::weak_ptr<OwnerKeys> weak = weak_from_this();
  run();
  timer_ = Timer::periodic(kPassPeriod, [weak] {
    if (auto self = weak.lock()) self->run();
  });
  subscription_.emplace(coordinatorEvents.listen([weak](const p2p_service::P2PCoordinatorEventPtr& event) {
    if (event && event->type == p2p_service::P2PCoordinatorEventType::started) {
      if (auto self = weak.lock()) self->run();
    }
  }));
}

Future<void> OwnerKeys::run() {
  if (pass_) return *pass_;
  Future<void> flight = sharedPass();
  // A pass can finish without suspending, for instance while P2P is not started, and sharedPass()
  // has then already reset pass_. Storing that finished flight would make every later run() return
  // it, and no pass would run again.
  if (!flight.isCompleted()) pass_ = flight;
  return flight;
}

Future<void> OwnerKeys::sharedPass() {
  auto self = shared_from_this();
  // pass() has to swallow its errors: an exception here would skip the reset and leave a stored
  // flight in pass_ for good.
  co_await pass();
  pass_.reset();
}

Future<void> OwnerKeys::dispose() {
  auto self = shared_from_this();
  // Set before waiting, so a later pass() ends at its first check. The flag is read only there, so
  // a pass already under way goes on to its end.
  disposed_ = true;
  timer_.cancel();
  subscription_.reset();
  if (pass_) {
    // Copied because sharedPass() resets pass_ while this coroutine is still waiting.
    Future<void> running = *pass_;
    co_await running;
  }
}

Future<void> OwnerKeys::pass() {
  auto self = shared_from_this();
  if (disposed_) co_return;
  if (!mailboxes_->isStarted()) {
    consoleLine("[OwnerKeys] Waiting for P2P to start");
    co_return;
  }
  consoleLine("[OwnerKeys] Checking the keys");
  std::string failure;
  try {
    const AppStanding standing = co_await guard_->check();
    if (standing != AppStanding::here) {
      consoleLine("[OwnerKeys] Done: nothing published, the app record is " +
                  std::string(appStandingName(standing)));
      co_return;
    }
    if (cleanup_) co_await cleanup_->runOnce();

    auto& preKeys = *sessions_->preKeyStore();
    const dr::IdentityKeyPair& identity = sessions_->identityKeyPair();
    std::optional<dr::SignedPreKey> current = co_await preKeys.newestSignedPreKey();
    bool rotate = !current.has_value();
    if (current && !current->verify(identity.identityKey())) {
      consoleLine("[OwnerKeys] Signed pre-key " + std::to_string(current->id()) +
                  " is signed without the label; replacing it");
      rotate = true;
    }
    const DateTime now = EventLoop::currentOrThrow().wallNow();
    // The end of the life counts as expired: at 604799 seconds the key stays, at 604800 it is
    // rotated.
    if (current && !rotate && !(now < current->createdAt().add(kSignedPreKeyLife))) rotate = true;
    if (rotate) {
      current = co_await preKeys.rotateSignedPreKey(identity);
      consoleLine("[OwnerKeys] New signed pre-key " + std::to_string(current->id()));
    }

    std::string bundle;
    // bundlePublished() asks whether the mailbox holds a message, not which key it carries, so a
    // new signed pre-key goes straight to publishing. current has a value from here on, since a
    // missing key set rotate.
    if (!rotate && (co_await bundlePublished())) {
      bundle = "already published";
    } else {
      const bool published = co_await publishBundle(*current);
      bundle = published ? "published" : "NOT published";
    }
    const int pruned = co_await preKeys.prune();
    const std::optional<std::int64_t> held = co_await stockOneTimeKeys();
    consoleLine("[OwnerKeys] Done: signed pre-key " + std::to_string(current->id()) + ", bundle " + bundle +
                ", pruned " + std::to_string(pruned) + ", claim mailbox " +
                (held ? "held " + std::to_string(*held) : std::string("unavailable")));
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (!failure.empty()) consoleLine("[OwnerKeys] Pass failed: " + failure);
}

Future<bool> OwnerKeys::bundlePublished() {
  auto self = shared_from_this();
  const auto info = co_await mailboxes_->info(folders_.bundle, "public");
  co_return info && info->mailboxType == "public" && info->messageCount > 0;
}

Future<bool> OwnerKeys::publishBundle(dr::SignedPreKey signedPreKey) {
  auto self = shared_from_this();
  co_await mailboxes_->create(folders_.bundle, "public", AppGuard::kRecordRetentionCount);
  std::optional<std::string> type;
  // The folder may already hold a private mailbox, so the type is looked up after creating. With
  // no answer for either type the bundle is sent all the same.
  if (auto asPublic = co_await mailboxes_->info(folders_.bundle, "public")) {
    type = asPublic->mailboxType;
  } else if (auto asPrivate = co_await mailboxes_->info(folders_.bundle, "private")) {
    type = "private";
  }
  if (type && *type != "public") {
    consoleLine("[OwnerKeys] Bundle mailbox is " + *type + "; making it public");
    co_await mailboxes_->delete_(folders_.bundle, *type);
    co_await mailboxes_->create(folders_.bundle, "public", AppGuard::kRecordRetentionCount);
  }
  const dr::PreKeyBundle bundle = dr::PreKeyBundle::of(sessions_->identityKeyPair().identityKey(), signedPreKey);
  const bool sent = co_await mailboxes_->sendToSelf(folders_.bundle, bundle.encode());
  co_return sent;
}

Future<std::optional<std::int64_t>> OwnerKeys::claimCount() {
  auto self = shared_from_this();
  // A relay refuses to create the claim mailbox where a private one of the
  // earlier layout sits in the folder, so a refusal is only final when no
  // private mailbox is found to turn into a claim one.
  const bool created = co_await mailboxes_->create(folders_.oneTime, "claim", std::nullopt);
  std::optional<MailboxInfo> found = co_await mailboxes_->info(folders_.oneTime, "claim");
  if (found && found->mailboxType == "claim") co_return found->messageCount;
  found = co_await mailboxes_->info(folders_.oneTime, "private");
  if (found && found->mailboxType == "private") {
    consoleLine("[OwnerKeys] One-time key mailbox is private; making it a claim mailbox");
    co_await mailboxes_->delete_(folders_.oneTime, "private");
    const bool remade = co_await mailboxes_->create(folders_.oneTime, "claim", std::nullopt);
    if (remade) co_return std::int64_t{0};
    co_return std::nullopt;
  }
  if (!created) consoleLine("[OwnerKeys] No claim mailbox on this server");
  co_return std::nullopt;
}

Future<std::optional<std::int64_t>> OwnerKeys::stockOneTimeKeys() {
  auto self = shared_from_this();
  const std::optional<std::int64_t> held = co_await claimCount();
  if (!held) co_return std::nullopt;
  if (*held >= kClaimRefillBelow) co_return held;
  auto& preKeys = *sessions_->preKeyStore();
  const int stored = co_await preKeys.oneTimePreKeyCount();
  // held is below 25 here, so the first term is at least 26 and only the local limit can bring n
  // to 0 or less. With 10 held and 390 stored, min(40, 10) gives 10.
  const std::int64_t n = std::min<std::int64_t>(kClaimTarget - *held, kStoredOneTimeKeysMax - stored);
  if (n <= 0) {
    consoleLine("[OwnerKeys] Holding " + std::to_string(stored) +
                " one-time pre-keys already; none added until old ones go");
    co_return held;
  }
  // Keys are stored before they are sent, so a claimed key has its private half here. After a
  // failed send the rest of the batch stays stored without being in the mailbox.
  const std::vector<dr::OneTimePreKey> keys = co_await preKeys.addOneTimePreKeys(static_cast<std::uint32_t>(n));
  int sent = 0;
  for (const auto& key : keys) {
    const OneTimeKeyItem item = co_await OneTimeKeyItem::sign(sessions_->identityKeyPair(), key);
    const bool put = co_await mailboxes_->sendToSelf(folders_.oneTime, item.encode());
    if (!put) break;
    ++sent;
  }
  consoleLine("[OwnerKeys] Put " + std::to_string(sent) + " one-time pre-keys in the claim mailbox");
  co_return held;
}

}  // namespace qm::app::peer_sessions
