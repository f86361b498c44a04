#pragma once

// `SFInboxService` (its lines say "S&F Inbox Service"): the store-and-forward
// inbox of the identity's relay mailbox. Every relay message the
// peer-to-peer side reads reaches it through the coordinator's routing; it
// stores each relay message id once as an `InboxMessage` row of the identity
// database current at that moment, announces the new row on `messages`, and
// once the consumer has acknowledged it, confirms the delivery back to the
// relay: acknowledgements wait 500 ms of quiet, then go out as one relay
// request per folder (in the order the folders were first queued); a refused
// or failed confirmation is retried after 5 × 2^attempts seconds (at most
// 300) until the retry limit (the notification settings' maximum, else 10).
// Confirmed messages of the ephemeral folders are then deleted on the relay
// and lose their payload; the row stays as a marker so a late second copy
// is recognised, and markers older than 30 days go at the periodic sync.
//
// The confirmation is believed only when the relay said yes: the relay
// operation answers false on a refusal, a time-out or before the
// peer-to-peer side runs, and false is a failed confirmation like any other:
// the rows become `deliveryFailed` with a retry, keep their payloads, and no
// relay copy is deleted.
//
// A committed row of the id makes an arrival a duplicate at once; otherwise
// whether the id is new is decided inside the arrival's write transaction
// (two arrivals of one id at once store one row), and a row written
// meanwhile by another connection makes the unique index refuse the write.
// Reads that return rows drop a result that finished after an identity
// switch, and every write of the delivery queue reads its row again by id,
// so a batch queued before a switch never writes into another identity's
// database.
//
// Payloads are outside bytes: stored and handed on as bytes, never logged.
// Records go to the logger "SFInboxService". Every timer runs on the loop's
// clock. User-interface loop only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/inbox_message.h"
#include "app/services/listenable_service.h"
#include "app/services/p2p_coordinator_sources.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"

namespace qm::app {
class IdentityDatabases;
}

namespace qm::app::p2p_service {
class TollamereP2PCoordinator;
}

namespace qm::app::p2p_worker {
class BellwakeMessageReceivedEvent;
}

namespace qm::app::inbox_services {

class NotificationSettingsService;

// What the inbox uses of the peer-to-peer coordinator.
class InboxRelay {
 public:
  virtual ~InboxRelay() = default;
  // True only when the relay marked the messages of the folder delivered.
  virtual Future<bool> bellwakeMarkDelivered(std::optional<std::string> folderPath,
                                             std::vector<std::string> bellwakeMessageIds) = 0;
  // Hands the deletion of the relay copies over; no answer.
  virtual void bellwakeDeleteMessages(std::vector<std::string> bellwakeMessageIds) = 0;
  // Makes the coordinator route relay mail to `inbox`.
  virtual void setInboxService(std::shared_ptr<p2p_service::P2PInbox> inbox) = 0;
};

// Over the coordinator service, which must outlive the result. A group
// without a folder is marked with an empty folder text, the only form the
// coordinator's operation takes.
std::shared_ptr<InboxRelay> coordinatorInboxRelay(std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator);

class SFInboxService final : public ListenableService,
                             public p2p_service::P2PInbox,
                             public std::enable_shared_from_this<SFInboxService> {
 public:
  static constexpr Duration kBatchDelay = Duration::milliseconds(500);
  static constexpr std::int64_t kDefaultMaxRetryAttempts = 10;
  static constexpr std::int64_t kDefaultSyncIntervalMinutes = 5;
  static constexpr std::int64_t kRetryBaseSeconds = 5;
  static constexpr std::int64_t kRetryCapSeconds = 300;

  static std::shared_ptr<SFInboxService> create(std::shared_ptr<InboxRelay> relay,
                                                std::shared_ptr<IdentityDatabases> databases);
  ~SFInboxService() override;

  // Attached by the start-up after construction; may stay absent.
  void setNotificationSettingsService(std::shared_ptr<NotificationSettingsService> settings) {
    settings_ = std::move(settings);
  }
  // Hands this inbox to the relay's routing.
  void connect() { relay_->setInboxService(shared_from_this()); }

  // Starts the periodic sync at the settings' interval (5 minutes without
  // settings; read once, here), runs one sync and waits for it.
  Future<void> initialize();
  // Prunes old markers, then queues every `acknowledged` and
  // `deliveryFailed` row for delivery. Database failures reach the caller.
  Future<void> syncPendingDeliveries();
  // The rows of one folder, newest arrival first; none when the identity
  // was switched while reading.
  Future<std::vector<InboxMessage>> getMessages(std::string folderPath);
  // The consumer handled the message: `acknowledged`, seen, no longer new,
  // queued for delivery. An unknown id only warns.
  Future<void> acknowledgeMessage(std::string bellwakeMessageId);
  // The consumer could not handle it: `processingFailed` with the reason;
  // not confirmed to the relay. An unknown id only warns.
  Future<void> reportProcessingFailed(std::string bellwakeMessageId, std::string error);

  // Stores a relay message; the new row, or none when its id was known or
  // the write was refused. Fails, storing nothing, on a payload that is not
  // base64 and when no identity database is open.
  Future<std::optional<InboxMessage>> processIncomingMessage(const p2p_worker::BellwakeMessageReceivedEvent& message);
  // The routing's entry: true when a new row was stored.
  Future<bool> processIncomingMessage(p2p_worker::P2PMessagePtr relayMessage) override;

  // Each newly stored row, once.
  BroadcastStream<InboxMessage> messages() const { return messages_.stream(); }

  // Stops every timer and closes the stream; a batch already running is not
  // waited for.
  void dispose();

  // The retry limit as it stands now.
  std::int64_t maxRetryAttempts() const;
  // The delay of the retry after `attempts` failed confirmations.
  static Duration retryDelay(std::int64_t attempts);

 private:
  SFInboxService(std::shared_ptr<InboxRelay> relay, std::shared_ptr<IdentityDatabases> databases);

  void queueForDelivery(InboxMessage message);
  Future<void> processDeliveryBatch();
  Future<void> markDeliveredOnServer(std::vector<InboxMessage> group, std::optional<std::string> folder);
  Future<void> handleDeliveryFailure(std::vector<InboxMessage> group, std::string reason);
  void scheduleDeliveryRetry(const InboxMessage& message);
  Future<void> retryDelivery(std::string bellwakeMessageId, std::int64_t attempts);
  Future<void> expungeMessage(InboxMessage message);
  // The row of a relay id in the current identity database, read under the
  // identity-switch rule: `found` false when there is none, `dropped` when
  // the identity changed meanwhile.
  struct Lookup {
    std::optional<InboxMessage> row;
    bool dropped = false;
  };
  Future<Lookup> findCurrent(std::string bellwakeMessageId);

  std::shared_ptr<InboxRelay> relay_;
  std::shared_ptr<IdentityDatabases> databases_;
  std::shared_ptr<NotificationSettingsService> settings_;
  StreamController<InboxMessage> messages_;
  std::map<std::string, Timer> retryTimers_;
  std::vector<InboxMessage> pending_;
  Timer batchTimer_;
  Timer syncTimer_;
  bool disposed_ = false;
};

}  // namespace qm::app::inbox_services
