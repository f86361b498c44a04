/*
 * Carries a relay message from arrival to confirmed delivery, with the database row as the lasting
 * state and memory holding only the queue and the timers. An arrival is recorded and announced;
 * the consumer's acknowledgement writes the row first and then queues it. A quiet-period timer
 * turns the queue into one relay request per folder, whose outcome either marks rows delivered or
 * counts a failure and sets a retry timer that leads back to the same queue. The periodic sync
 * refills that queue from the stored statuses, so work lost from memory is found again. Coroutines
 * hold the service strongly while they wait, whereas timers hold it weakly and check `disposed_`.
 */
#include "app/services/sf_inbox_service.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/services/identity_databases.h"
#include "app/services/notification_settings_service.h"
#include "app/services/p2p_coordinator_service.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"
#include "runtime/db_write_scope.h"

namespace qm::app::inbox_services {

namespace {

Logger& log() {
  static Logger& logger = Logger::get("SFInboxService");
  return logger;
}

// Row timestamps come from the loop's clock, as the timers do, so a test with a virtual clock
// controls both.
DateTime nowLocal() { return loopNow().toLocal(); }

std::string folderText(const std::optional<std::string>& folder) { return folder ? *folder : std::string("null"); }

// Adapts the coordinator to the narrow interface the inbox uses. Each call locks the weak pointer
// for its own duration, so the coordinator cannot vanish in the middle of starting a call, yet is
// not kept alive between calls.
class CoordinatorInboxRelay final : public InboxRelay {
 public:
  // Weak: the coordinator holds the inbox, which holds this.
  explicit CoordinatorInboxRelay(std::weak_ptr<p2p_service::TollamereP2PCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  Future<bool> bellwakeMarkDelivered(std::optional<std::string> folderPath,
                                     std::vector<std::string> bellwakeMessageIds) override {
    auto coordinator = coordinator_.lock();
    // With the coordinator gone the answer is false, which the inbox treats as a failed
    // confirmation: the rows stay pending and no relay copy is deleted.
    if (!coordinator) return makeReadyFuture(false);
    return coordinator->bellwakeMarkDelivered(folderPath.value_or(std::string()), std::move(bellwakeMessageIds));
  }
  void bellwakeDeleteMessages(std::vector<std::string> bellwakeMessageIds) override {
    // Nothing is reported when the coordinator is gone; the deletion request is simply dropped.
    if (auto coordinator = coordinator_.lock()) coordinator->bellwakeDeleteMessages(std::move(bellwakeMessageIds));
  }
  void setInboxService(std::shared_ptr<p2p_service::P2PInbox> inbox) override {
    if (auto coordinator = coordinator_.lock()) coordinator->setInboxService(std::move(inbox));
  }

 private:
  std::weak_ptr<p2p_service::TollamereP2PCoordinator> coordinator_;
};

// The row stored under `id` when it is still the same relay message.
std::optional<InboxMessage> sameRow(db::Database& database, const InboxMessage& message) {
  std::optional<InboxMessage> fresh = inboxMessages(database).get(message.id);
  // The local id alone is not enough, because another identity's database can hold a different
  // message under it. If the queued row is id 7 for relay message A and this database has id 7 for
  // B, the result is empty and the caller writes nothing.
  if (!fresh || fresh->bellwakeMessageId != message.bellwakeMessageId) return std::nullopt;
  return fresh;
}

}  // namespace

// Takes a shared pointer but stores only a weak one, so the adapter does not extend the
// coordinator's life.
std::shared_ptr<InboxRelay> coordinatorInboxRelay(std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator) {
  return std::make_shared<CoordinatorInboxRelay>(std::move(coordinator));
}

std::shared_ptr<SFInboxService> SFInboxService::create(std::shared_ptr<InboxRelay> relay,
                                                       std::shared_ptr<IdentityDatabases> databases) {
  // The constructor is private, so `make_shared` cannot reach it. Creating through here also
  // guarantees shared ownership, without which `shared_from_this` in the coroutines would throw.
  return std::shared_ptr<SFInboxService>(new SFInboxService(std::move(relay), std::move(databases)));
}

SFInboxService::SFInboxService(std::shared_ptr<InboxRelay> relay, std::shared_ptr<IdentityDatabases> databases)
    : relay_(std::move(relay)), databases_(std::move(databases)) {}

// A suspended coroutine owns a reference through `self`, so this runs only when none is waiting.
// What `dispose` does must not need `shared_from_this`, which is no longer usable in a destructor.
SFInboxService::~SFInboxService() { dispose(); }

// Read at each use, not cached, so a changed setting applies to the next failure or retry
// decision. The default covers both an absent service and a service whose settings are not there
// yet.
std::int64_t SFInboxService::maxRetryAttempts() const {
  if (settings_ && settings_->settings()) return settings_->settings()->maxDeliveryRetryAttempts;
  return kDefaultMaxRetryAttempts;
}

Duration SFInboxService::retryDelay(std::int64_t attempts) {
  std::int64_t seconds = kRetryBaseSeconds;
  // Doubling stops once the cap is reached, so a large count cannot overflow. 0 attempts give 5 s,
  // 3 give 40 s, and 6 reach 320 s, which the minimum below cuts to 300 s; a negative count gives
  // 5 s.
  for (std::int64_t i = 0; i < attempts && seconds < kRetryCapSeconds; ++i) seconds *= 2;
  return Duration::seconds(std::min(seconds, kRetryCapSeconds));
}

// ---- start, sync, reads ----

Future<void> SFInboxService::initialize() {
  // The coroutine frame keeps this reference across its waits, so the members stay valid even if
  // the last outside owner lets go meanwhile. The other coroutines here do the same.
  auto self = shared_from_this();
  log().info("Initializing S&F Inbox Service");
  std::int64_t minutes = kDefaultSyncIntervalMinutes;
  if (settings_ && settings_->settings()) minutes = settings_->settings()->deliverySyncIntervalMinutes;
  // A stored interval below one minute would give the timer no period.
  if (minutes < 1) minutes = kDefaultSyncIntervalMinutes;
  // A second call replaces the running timer instead of adding another one beside it.
  syncTimer_.cancel();
  // A strong capture would let the service own a timer that owns the service, and neither would be
  // released.
  std::weak_ptr<SFInboxService> weak = weak_from_this();
  syncTimer_ = Timer::periodic(Duration::minutes(minutes), [weak]() {
    auto inbox = weak.lock();
    if (!inbox || inbox->disposed_) return;
    Future<void> syncing = inbox->syncPendingDeliveries();
    // Nobody awaits a sync started by the timer, so its error is handed to the loop; otherwise it
    // would go unseen.
    syncing.onComplete([](const Future<void>& done) {
      if (done.hasError()) EventLoop::currentOrThrow().reportUncaughtError(done.error());
    });
  });
  // The timer is already armed here, so if this first sync fails the caller gets the error and
  // later periodic runs still take place.
  Future<void> syncing = syncPendingDeliveries();
  co_await syncing;
  log().info("S&F Inbox Service initialized");
}

Future<void> SFInboxService::syncPendingDeliveries() {
  auto self = shared_from_this();
  log().fine("Syncing pending deliveries");
  // The identity's name is taken before the first wait and compared again after the read; a
  // difference means the rows belong to an identity that is no longer current.
  const std::optional<std::string> name = databases_->identityDbName();
  Future<std::shared_ptr<db::Database>> opening = databases_->openDB();
  std::shared_ptr<db::Database> database = co_await opening;
  Future<std::int64_t> pruning = pruneDeliveredInboxMarkers(database, nowLocal());
  const std::int64_t pruned = co_await pruning;
  if (pruned > 0) log().fine("Pruned " + std::to_string(pruned) + " delivered ephemeral message marker(s)");
  auto rows = inboxMessages(*database);
  // Rows are chosen by status alone, without regard to `deliveryAttempts`. A row that has used up
  // its timed retries is therefore still queued by each sync while it stays `deliveryFailed`.
  std::vector<InboxMessage> pending = rows.findAll(
      rows.query().filter(inboxStatusEither(InboxMessageStatus::acknowledged, InboxMessageStatus::deliveryFailed)));
  if (databases_->identityDbName() != name) {
    log().fine("Pending deliveries of another identity dropped");
    co_return;
  }
  if (pending.empty()) {
    log().fine("No pending deliveries to sync");
    co_return;
  }
  log().info("Found " + std::to_string(pending.size()) + " pending deliveries to sync");
  // Each call restarts the batch timer, so the whole list is queued before the timer can fire and
  // goes out as one batch.
  for (InboxMessage& row : pending) queueForDelivery(std::move(row));
}

Future<std::vector<InboxMessage>> SFInboxService::getMessages(std::string folderPath) {
  auto self = shared_from_this();
  const std::optional<std::string> name = databases_->identityDbName();
  Future<std::shared_ptr<db::Database>> opening = databases_->openDB();
  std::shared_ptr<db::Database> database = co_await opening;
  auto rows = inboxMessages(*database);
  std::vector<InboxMessage> found =
      rows.findAll(rows.query().filter(inboxFolderPathEqualTo(folderPath)).sortBy("receivedAt", true));
  // An empty list here means the result was discarded, not that the folder is empty; only the log
  // line tells the two apart.
  if (databases_->identityDbName() != name) {
    log().fine("Messages of " + folderPath + " read across an identity switch dropped");
    co_return std::vector<InboxMessage>();
  }
  co_return found;
}

Future<SFInboxService::Lookup> SFInboxService::findCurrent(std::string bellwakeMessageId) {
  auto self = shared_from_this();
  const std::optional<std::string> name = databases_->identityDbName();
  Future<std::shared_ptr<db::Database>> opening = databases_->openDB();
  std::shared_ptr<db::Database> database = co_await opening;
  // The row is read before the identity check, so a switch that happened while the database was
  // opening is noticed and the row is not handed out.
  Lookup lookup{inboxMessageByBellwakeId(*database, bellwakeMessageId), false};
  if (databases_->identityDbName() != name) {
    log().fine("Message " + bellwakeMessageId + " read across an identity switch dropped");
    co_return Lookup{std::nullopt, true};
  }
  co_return lookup;
}

// ---- the consumer's answers ----

Future<void> SFInboxService::acknowledgeMessage(std::string bellwakeMessageId) {
  auto self = shared_from_this();
  log().fine("Acknowledging message: " + bellwakeMessageId);
  Future<std::shared_ptr<db::Database>> opening = databases_->openDB();
  std::shared_ptr<db::Database> database = co_await opening;
  const std::string id = bellwakeMessageId;
  const DateTime now = nowLocal();
  // Lookup and change share one write scope, so the row cannot change between them. The captures
  // are copies, with the database held by shared pointer, so the body does not depend on this
  // frame.
  std::function<Future<std::optional<InboxMessage>>()> body = [database, id, now]() {
    std::optional<InboxMessage> row = inboxMessageByBellwakeId(*database, id);
    if (row) {
      row->acknowledge(now);
      inboxMessages(*database).put(*row);
    }
    return makeReadyFuture(std::move(row));
  };
  Future<std::optional<InboxMessage>> writing = runtime::DbWriteScope::run(database, std::move(body));
  std::optional<InboxMessage> row = co_await writing;
  if (!row) {
    log().warning("Cannot acknowledge unknown message: " + bellwakeMessageId);
    co_return;
  }
  // Queued only after the write has completed. If the service stops before the batch runs, the
  // stored `acknowledged` status lets a later sync pick the row up.
  queueForDelivery(std::move(*row));
}

Future<void> SFInboxService::reportProcessingFailed(std::string bellwakeMessageId, std::string error) {
  auto self = shared_from_this();
  log().warning("Processing failed for message: " + bellwakeMessageId + " - " + error);
  Future<std::shared_ptr<db::Database>> opening = databases_->openDB();
  std::shared_ptr<db::Database> database = co_await opening;
  const std::string id = bellwakeMessageId;
  std::function<Future<bool>()> body = [database, id, error]() {
    std::optional<InboxMessage> row = inboxMessageByBellwakeId(*database, id);
    if (!row) return makeReadyFuture(false);
    // This status is not among those the sync selects, and the row is not queued here, so the
    // failure does not lead to a confirmation.
    row->status = InboxMessageStatus::processingFailed;
    row->lastError = error;
    inboxMessages(*database).put(*row);
    return makeReadyFuture(true);
  };
  Future<bool> writing = runtime::DbWriteScope::run(database, std::move(body));
  if (!co_await writing) log().warning("Cannot report failure for unknown message: " + bellwakeMessageId);
}

// ---- arrival ----

Future<std::optional<InboxMessage>> SFInboxService::processIncomingMessage(
    const p2p_worker::BellwakeMessageReceivedEvent& message) {
  auto self = shared_from_this();
  // Everything of `message` is copied out before the first wait.
  const std::string id = message.bellwakeMessageId;
  if (log().isLoggable(Level::FINE)) log().fine("Processing incoming message: " + id + " from " + message.senderPeerId);
  db::Bytes payload;
  // Bytes are taken as they are and text is decoded from base64; any other kind throws. This
  // happens before the database is opened, so an unusable payload leaves no row behind.
  if (message.payload.isBytes()) {
    payload = message.payload.asBytes();
  } else if (message.payload.isText()) {
    payload = base64Decode(message.payload.asText());
  } else {
    throw FormatError("The relay message " + id + " carries no payload text");
  }
  InboxMessage arrived = InboxMessage::arrived(id, message.senderPeerId, std::move(payload), message.folderPath,
                                               message.priority, nowLocal());
  // Opening stays outside the try block on purpose of the error's route: a database that cannot be
  // opened reaches the caller, while an error in recording the arrival ends as a warning and an
  // empty result.
  Future<std::shared_ptr<db::Database>> opening = databases_->openDB();
  std::shared_ptr<db::Database> database = co_await opening;
  std::optional<InboxArrival> arrival;
  std::string refusal;
  try {
    Future<InboxArrival> recording = recordInboxArrival(database, std::move(arrived));
    arrival = co_await recording;
  } catch (const std::exception& e) {
    refusal = errorText(e);
  }
  if (!arrival) {
    log().warning("Failed to persist message (likely duplicate race): " + refusal);
    co_return std::nullopt;
  }
  if (arrival->outcome != InboxArrivalOutcome::stored) {
    if (log().isLoggable(Level::FINE)) log().fine("Duplicate message ignored: " + id);
    // A marker means this message was already finished, so the relay is asked again to delete its
    // copy. A row still stuck in delivery gets its retry timer set anew, and any other duplicate
    // needs no action.
    if (arrival->outcome == InboxArrivalOutcome::duplicateMarker) {
      relay_->bellwakeDeleteMessages({id});
    } else if (arrival->outcome == InboxArrivalOutcome::duplicateRetry) {
      log().info("Retrying delivery for stuck message: " + id);
      scheduleDeliveryRetry(arrival->message);
    }
    co_return std::nullopt;
  }
  log().info("New message persisted: " + id + " (ephemeral: " + (arrival->message.ephemeral ? "true" : "false") +
             ")");
  // The stream is closed once the service is disposed, and disposal can happen during the waits
  // above. The row is stored either way and still returned.
  if (!disposed_) messages_.add(arrival->message);
  co_return std::move(arrival->message);
}

Future<bool> SFInboxService::processIncomingMessage(p2p_worker::P2PMessagePtr relayMessage) {
  auto self = shared_from_this();
  // The cast gives null both for a null pointer and for another message type, and both throw.
  // `event` shares ownership, which keeps the reference passed to the other overload valid until
  // that call is done.
  auto event = std::dynamic_pointer_cast<const p2p_worker::BellwakeMessageReceivedEvent>(relayMessage);
  if (!event) throw ArgumentError("Not a relay message: " + (relayMessage ? std::string(relayMessage->messageType()) : std::string("none")));
  Future<std::optional<InboxMessage>> processing = processIncomingMessage(*event);
  const std::optional<InboxMessage> stored = co_await processing;
  co_return stored.has_value();
}

// ---- the delivery queue ----

void SFInboxService::queueForDelivery(InboxMessage message) {
  if (disposed_) return;
  pending_.push_back(std::move(message));
  // Each new entry restarts the wait: messages queued at 0 ms and 400 ms leave together at 900 ms.
  // A steady flow with gaps under 500 ms keeps postponing the batch.
  batchTimer_.cancel();
  std::weak_ptr<SFInboxService> weak = weak_from_this();
  batchTimer_ = Timer::oneShot(kBatchDelay, [weak]() {
    auto inbox = weak.lock();
    if (!inbox || inbox->disposed_) return;
    Future<void> batch = inbox->processDeliveryBatch();
    batch.onComplete([](const Future<void>& done) {
      if (done.hasError()) EventLoop::currentOrThrow().reportUncaughtError(done.error());
    });
  });
}

Future<void> SFInboxService::processDeliveryBatch() {
  auto self = shared_from_this();
  if (pending_.empty()) co_return;
  // The queue is emptied before the first wait, so messages queued while the relay is being asked
  // collect for the next batch instead of changing this one. `clear` gives the moved-from vector a
  // definite empty state.
  std::vector<InboxMessage> batch = std::move(pending_);
  pending_.clear();
  log().info("Processing delivery batch of " + std::to_string(batch.size()) + " messages");
  // A vector searched linearly keeps the folders in the order they were first queued, which a
  // sorted map would not. A message without a folder forms its own group, distinct from one with
  // an empty folder text.
  std::vector<std::pair<std::optional<std::string>, std::vector<InboxMessage>>> groups;
  for (InboxMessage& message : batch) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.first == message.folderPath; });
    if (group == groups.end()) {
      groups.emplace_back(message.folderPath, std::vector<InboxMessage>());
      // Adding an element can invalidate the iterator, so it is taken again from the end.
      group = std::prev(groups.end());
    }
    group->second.push_back(std::move(message));
  }
  // Groups go one after another; the next request starts only when the previous group's rows,
  // including those of a failure, have been dealt with.
  for (auto& [folder, messages] : groups) {
    Future<void> marking = markDeliveredOnServer(std::move(messages), folder);
    co_await marking;
  }
}

Future<void> SFInboxService::markDeliveredOnServer(std::vector<InboxMessage> group, std::optional<std::string> folder) {
  auto self = shared_from_this();
  std::vector<std::string> ids;
  ids.reserve(group.size());
  for (const InboxMessage& message : group) ids.push_back(message.bellwakeMessageId);
  log().fine("Marking " + std::to_string(ids.size()) + " messages delivered (folder: " + folderText(folder) + ")");
  // A refusal and a thrown error both end up here and are handled after the try block, because
  // `co_await` is not allowed inside a catch handler.
  std::optional<std::string> failure;
  try {
    Future<bool> asking = relay_->bellwakeMarkDelivered(folder, ids);
    const bool confirmed = co_await asking;
    if (!confirmed) {
      failure = "Server returned false";
    } else {
      Future<std::shared_ptr<db::Database>> opening = databases_->openDB();
      std::shared_ptr<db::Database> database = co_await opening;
      // A copy, because `group` must remain whole for the failure path below.
      auto rows = std::make_shared<std::vector<InboxMessage>>(group);
      const DateTime now = nowLocal();
      // Each row is read again by its id: a row deleted meanwhile, or an id
      // of another identity's database, is not written.
      std::function<Future<std::vector<InboxMessage>>()> body = [database, rows, now]() {
        std::vector<InboxMessage> written;
        for (const InboxMessage& message : *rows) {
          // The fresh row is the one changed and written back, so changes made since it was queued
          // are kept; the queued copy serves only to identify it.
          std::optional<InboxMessage> fresh = sameRow(*database, message);
          if (!fresh) continue;
          fresh->status = InboxMessageStatus::delivered;
          fresh->deliveredAt = now;
          inboxMessages(*database).put(*fresh);
          // Only rows really written are passed on. A row that was skipped is therefore neither
          // deleted on the relay nor stripped of its payload.
          written.push_back(std::move(*fresh));
        }
        return makeReadyFuture(std::move(written));
      };
      Future<std::vector<InboxMessage>> recording = runtime::DbWriteScope::run(database, std::move(body));
      const std::vector<InboxMessage> delivered = co_await recording;
      log().info("Delivery confirmed for " + std::to_string(group.size()) + " messages");
      std::vector<InboxMessage> ephemeral;
      for (const InboxMessage& message : delivered) {
        if (message.ephemeral) ephemeral.push_back(message);
      }
      if (!ephemeral.empty()) {
        std::vector<std::string> ephemeralIds;
        for (const InboxMessage& message : ephemeral) ephemeralIds.push_back(message.bellwakeMessageId);
        // Relay copies are deleted only after the relay's yes and after `delivered` is stored; the
        // local payload goes last.
        relay_->bellwakeDeleteMessages(std::move(ephemeralIds));
        for (InboxMessage& message : ephemeral) {
          Future<void> expunging = expungeMessage(std::move(message));
          co_await expunging;
        }
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    Future<void> failing = handleDeliveryFailure(std::move(group), *failure);
    co_await failing;
  }
}

Future<void> SFInboxService::handleDeliveryFailure(std::vector<InboxMessage> group, std::string reason) {
  auto self = shared_from_this();
  log().warning("Delivery failed for " + std::to_string(group.size()) + " messages: " + reason);
  Future<std::shared_ptr<db::Database>> opening = databases_->openDB();
  std::shared_ptr<db::Database> database = co_await opening;
  for (const InboxMessage& message : group) {
    // Read again for each row, since the settings may change while the previous row is being
    // written.
    const std::int64_t maximum = maxRetryAttempts();
    // Shared with the body, which replaces it with the updated row. That is how the new attempt
    // count gets out of the write scope: a row with 2 stored attempts comes back with 3 and is
    // retried after 40 s.
    auto row = std::make_shared<InboxMessage>(message);
    std::function<Future<bool>()> body = [database, row, reason]() {
      std::optional<InboxMessage> fresh = sameRow(*database, *row);
      if (!fresh) return makeReadyFuture(false);
      fresh->deliveryAttempts += 1;
      fresh->lastError = reason;
      fresh->status = InboxMessageStatus::deliveryFailed;
      inboxMessages(*database).put(*fresh);
      *row = std::move(*fresh);
      return makeReadyFuture(true);
    };
    Future<bool> recording = runtime::DbWriteScope::run(database, std::move(body));
    // A row that is gone, or belongs to another identity's database, gets neither a count nor a
    // retry timer.
    if (!co_await recording) continue;
    if (row->deliveryAttempts >= maximum) log().severe("Max retry attempts reached for " + row->bellwakeMessageId);
    scheduleDeliveryRetry(*row);
  }
}

void SFInboxService::scheduleDeliveryRetry(const InboxMessage& message) {
  const std::string id = message.bellwakeMessageId;
  // With a limit of 10, a row with 9 failed attempts still gets a timer, at the 300 s cap, and one
  // with 10 does not. The limit governs these timers only.
  if (message.deliveryAttempts >= maxRetryAttempts()) {
    log().warning("Not scheduling retry - max attempts reached for " + id);
    return;
  }
  if (disposed_) return;
  // One pending retry per relay id: the older timer is cancelled before its entry is replaced, so
  // the id is not queued twice by overlapping timers.
  if (auto old = retryTimers_.find(id); old != retryTimers_.end()) old->second.cancel();
  const Duration delay = retryDelay(message.deliveryAttempts);
  log().fine("Scheduling retry for " + id + " in " + std::to_string(delay.inSeconds()) + "s");
  std::weak_ptr<SFInboxService> weak = weak_from_this();
  // Copied because `message` is a reference that need not live until the timer fires. The count
  // serves the retry's log line; the stored row supplies the real one.
  const std::int64_t attempts = message.deliveryAttempts;
  retryTimers_[id] = Timer::oneShot(delay, [weak, id, attempts]() {
    auto inbox = weak.lock();
    if (!inbox || inbox->disposed_) return;
    Future<void> retrying = inbox->retryDelivery(id, attempts);
    retrying.onComplete([](const Future<void>& done) {
      if (done.hasError()) EventLoop::currentOrThrow().reportUncaughtError(done.error());
    });
  });
}

Future<void> SFInboxService::retryDelivery(std::string bellwakeMessageId, std::int64_t attempts) {
  auto self = shared_from_this();
  log().info("Retrying delivery for " + bellwakeMessageId + " (attempt " + std::to_string(attempts + 1) + ")");
  Future<Lookup> finding = findCurrent(bellwakeMessageId);
  Lookup lookup = co_await finding;
  // `findCurrent` has already logged the switch, and warning about a missing message would be
  // wrong here.
  if (lookup.dropped) co_return;
  if (!lookup.row) {
    log().warning("Message no longer exists: " + bellwakeMessageId);
  } else if (lookup.row->status == InboxMessageStatus::delivered) {
    log().fine("Message already delivered: " + bellwakeMessageId);
  } else {
    // The row is queued as it is stored now, not as it was when the timer was set, since a sync
    // may have had it confirmed or failed again in between.
    queueForDelivery(std::move(*lookup.row));
  }
}

Future<void> SFInboxService::expungeMessage(InboxMessage message) {
  auto self = shared_from_this();
  log().fine("Expunging the payload of ephemeral message: " + message.bellwakeMessageId);
  Future<std::shared_ptr<db::Database>> opening = databases_->openDB();
  std::shared_ptr<db::Database> database = co_await opening;
  auto row = std::make_shared<InboxMessage>(std::move(message));
  std::function<Future<void>()> body = [database, row]() {
    // Reading the row again keeps the `delivered` status written just before; only the payload is
    // emptied, and the row remains as the marker. A row that no longer matches is left alone.
    if (std::optional<InboxMessage> fresh = sameRow(*database, *row)) {
      fresh->payload.clear();
      inboxMessages(*database).put(*fresh);
    }
    return makeReadyFuture();
  };
  Future<void> writing = runtime::DbWriteScope::run(database, std::move(body));
  co_await writing;
}

void SFInboxService::dispose() {
  if (disposed_) return;
  // Set before anything is cancelled. Coroutines still running may finish their database writes,
  // but `queueForDelivery` and `scheduleDeliveryRetry` then return without arming a timer. The
  // guard above makes the destructor's second call harmless.
  disposed_ = true;
  syncTimer_.cancel();
  batchTimer_.cancel();
  for (auto& [id, timer] : retryTimers_) timer.cancel();
  retryTimers_.clear();
  messages_.close();
}

}  // namespace qm::app::inbox_services
