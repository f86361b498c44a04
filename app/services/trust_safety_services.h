#pragma once

// The trust-and-safety services of the current identity:
//
//   - `IdentityBlockList`: blocked people and hidden items, the identity
//     database's BlockedEntry rows mirrored in memory so screens can ask
//     synchronously (the start-up's `BlockList`, and so `Blocks`);
//   - `IdentityReportOutbox`: the user's reports, kept as ReportMail rows and
//     sent to the Trust & Safety mailbox whenever possible (every 120 seconds,
//     on every start of the peer-to-peer side and on an identity switch);
//   - `IdentityContentReports`: turns what the user reports into a signed and
//     sealed report frame for the outbox, and hides a reported note at once;
//   - `IdentityTrustSafetyNotices`: the notices Trust & Safety sends to this
//     identity through the inbox folder "trust-safety", opened, checked and
//     kept once each.
//
// Everything runs on the user-interface loop. Each service follows the
// open identity database through the provider and drops the result of a
// read that finished after an identity switch, so entries of one identity
// never show under another.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/models/blocked_entry.h"
#include "app/models/inbox_message.h"
#include "app/models/report_mail.h"
#include "app/models/report_reason.h"
#include "app/models/trust_safety_notice.h"
#include "app/services/startup/later_services.h"
#include "app/services/trust_safety_format.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace qm::app::p2p_service {
class TollamereP2PCoordinator;
}

namespace qm::app {

class DbProvider;

// What keeping a report came to: reached the relay, kept to send later, or
// neither.
QM_ENUM(ReportMailState, sent, saved, failed)
// What a report answers the user.
QM_ENUM(ReportDelivery, sent, saved)

inline constexpr std::string_view kTrustSafetyFolder = "trust-safety";
inline constexpr std::string_view kReportsFolder = "reports";

// The relay operations these services use, taken from the peer-to-peer
// coordinator service (`coordinatorTrustSafetyRelay`) or a test's recording
// fake.
class TrustSafetyRelay {
 public:
  virtual ~TrustSafetyRelay() = default;
  // Leaves `payload` in `recipientPeerId`'s mailbox folder; whether the
  // relay stored it.
  virtual Future<bool> send(std::string folder, Bytes payload, std::int64_t priority, std::string recipientPeerId) = 0;
  // Asks the relay for the own mailbox's folder; the messages arrive
  // through the inbox.
  virtual Future<void> retrieve(std::string folder) = 0;
};
std::shared_ptr<TrustSafetyRelay> coordinatorTrustSafetyRelay(
    std::shared_ptr<p2p_service::TollamereP2PCoordinator> coordinator);

// What the notices service needs of the store-and-forward inbox.
class TrustSafetyInbox {
 public:
  virtual ~TrustSafetyInbox() = default;
  // Every message the inbox stores, as it stores it.
  virtual BroadcastStream<InboxMessage> messages() = 0;
  // The message was handled: it is confirmed to the relay, never retried.
  virtual Future<void> acknowledgeMessage(std::string bellwakeMessageId) = 0;
  // The message could not be handled now: kept and tried again later.
  virtual Future<void> reportProcessingFailed(std::string bellwakeMessageId, std::string error) = 0;
};

// ---- the vocabulary of the user's report list ----

// The stage of one report from its row and the notices about it.
MyReportStage stageOf(const ReportMail& report, const std::vector<TrustSafetyNotice>& notices);

// ---- the block list ----

class IdentityBlockList final : public BlockList, public std::enable_shared_from_this<IdentityBlockList> {
 public:
  // Listens to the provider at once (call `load` for the first read).
  static std::shared_ptr<IdentityBlockList> create(std::shared_ptr<DbProvider> databases);
  ~IdentityBlockList() override;

  Future<void> load() override;
  void dispose() override;

  bool isBlocked(std::string_view peerId) const override;
  bool isHidden(BlockedKind kind, std::string_view id) const override;
  std::vector<std::string> blockedPeerIds() const override;

  // Blocks a person (target and author the peer id).
  Future<void> block(std::string peerId, std::optional<std::string> name);
  // Writes one entry (replacing one of the same key). The provider's state
  // error when no identity database is open; memory changes only after the
  // write.
  Future<void> put(BlockedKind kind, std::string target, std::optional<std::string> authorPeerId,
                   std::optional<std::string> name);
  // Unblocks a person; nothing to delete is no error.
  Future<void> remove(std::string peerId);
  // The blocked people, newest first.
  std::vector<BlockedEntry> blockedPeople() const;

 private:
  explicit IdentityBlockList(std::shared_ptr<DbProvider> databases);
  void onProviderChanged();

  std::shared_ptr<DbProvider> databases_;
  std::uint64_t providerListener_ = 0;
  std::vector<std::string> order_;  // keys in load order
  std::unordered_map<std::string, BlockedEntry> entries_;
  std::optional<std::string> loadedFrom_;
  bool disposed_ = false;
};

// ---- the report outbox ----

class IdentityReportOutbox final : public ReportOutbox, public std::enable_shared_from_this<IdentityReportOutbox> {
 public:
  static constexpr std::int64_t kRetrySeconds = 120;

  // `maySend`: true only while the Trust & Safety peer id is set and the
  // peer-to-peer side is up. `started`: one event per start of the
  // peer-to-peer side.
  static std::shared_ptr<IdentityReportOutbox> create(std::function<bool()> maySend,
                                                      std::shared_ptr<DbProvider> databases,
                                                      BroadcastStream<RelayUpTick> started,
                                                      std::shared_ptr<TrustSafetyRelay> relay,
                                                      std::string trustSafetyPeerId);
  ~IdentityReportOutbox() override;

  void start() override;
  void dispose() override;

  // Keeps a new report and tries to send it at once.
  Future<ReportMailState> put(ReportMail mail);
  // Sends the waiting reports; callers during a flush share it (one more
  // pass is run for them).
  Future<void> flush();
  // Every stored report, newest first; empty with no identity database.
  std::vector<ReportMail> reports() const;

 private:
  IdentityReportOutbox(std::function<bool()> maySend, std::shared_ptr<DbProvider> databases,
                       BroadcastStream<RelayUpTick> started, std::shared_ptr<TrustSafetyRelay> relay,
                       std::string trustSafetyPeerId);
  Future<bool> tryOnce(ReportMail* row, std::shared_ptr<db::Database> database);
  Future<void> runFlush();
  Future<void> pass();
  std::shared_ptr<db::Database> openDatabase() const;
  bool maySendNow() const;

  std::shared_ptr<DbProvider> databases_;
  std::shared_ptr<TrustSafetyRelay> relay_;
  std::string trustSafetyPeerId_;
  std::function<bool()> maySend_;
  BroadcastStream<RelayUpTick> started_;
  std::optional<StreamSubscription<RelayUpTick>> subscription_;
  Timer timer_;
  std::uint64_t providerListener_ = 0;
  std::set<std::string> inFlight_;
  std::optional<Future<void>> running_;
  bool again_ = false;
  bool disposed_ = false;
};

// ---- content reports ----

// What the report sheet reports: a person, or a note (its id and text).
struct ReportSubject {
  BlockedKind kind = BlockedKind::person;
  std::string peerId;  // the person, or the note's author
  std::string name;
  std::optional<std::string> contentId;
  std::optional<std::string> text;
};

// A report that was neither sent nor kept: "Report not sent: " + reason.
class ReportNotSent : public Error {
 public:
  explicit ReportNotSent(std::string reason) : reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }
  std::string toString() const override { return "Report not sent: " + reason_; }

 private:
  std::string reason_;
};

class IdentityContentReports final : public ContentReports {
 public:
  IdentityContentReports(std::function<Future<ReportApp>()> app, std::shared_ptr<IdentityBlockList> blocks,
                         std::shared_ptr<IdentityReportOutbox> outbox,
                         std::function<Future<std::optional<Reporter>>()> reporter,
                         std::optional<Bytes> trustSafetySealKey);

  Future<ReportDelivery> report(ReportSubject subject, ReportReason reason, std::string note);

 private:
  std::function<Future<ReportApp>()> app_;
  std::shared_ptr<IdentityBlockList> blocks_;
  std::shared_ptr<IdentityReportOutbox> outbox_;
  std::function<Future<std::optional<Reporter>>()> reporter_;
  std::optional<Bytes> sealKey_;
};

// ---- notices ----

class IdentityTrustSafetyNotices final : public TrustSafetyNotices,
                                         public std::enable_shared_from_this<IdentityTrustSafetyNotices> {
 public:
  // `recipient`: the current identity's peer id and seal key pair, or none.
  static std::shared_ptr<IdentityTrustSafetyNotices> create(
      std::shared_ptr<DbProvider> databases, std::shared_ptr<TrustSafetyInbox> inbox,
      BroadcastStream<RelayUpTick> started, std::shared_ptr<TrustSafetyRelay> relay,
      std::function<Future<std::optional<NoticeRecipient>>()> recipient, std::string trustSafetyPeerId);
  ~IdentityTrustSafetyNotices() override;

  Future<void> start();
  void dispose() override;

  // Newest received first.
  const std::vector<TrustSafetyNotice>& notices() const { return notices_; }
  std::vector<TrustSafetyNotice> forReport(std::string_view reportId) const;
  Future<void> markAllRead();

 private:
  IdentityTrustSafetyNotices(std::shared_ptr<DbProvider> databases, std::shared_ptr<TrustSafetyInbox> inbox,
                             BroadcastStream<RelayUpTick> started, std::shared_ptr<TrustSafetyRelay> relay,
                             std::function<Future<std::optional<NoticeRecipient>>()> recipient,
                             std::string trustSafetyPeerId);
  Future<void> handle(InboxMessage message);
  Future<bool> keep(const Notice& notice);
  Future<void> loadList();
  Future<void> handleKeptRows();
  Future<void> readFolder();
  Future<void> onSwitch();
  void onProviderChanged();

  std::shared_ptr<DbProvider> databases_;
  std::shared_ptr<TrustSafetyInbox> inbox_;
  std::function<Future<std::optional<NoticeRecipient>>()> recipient_;
  std::string trustSafetyPeerId_;
  std::shared_ptr<TrustSafetyRelay> relay_;
  BroadcastStream<RelayUpTick> started_;
  std::optional<StreamSubscription<InboxMessage>> inboxSubscription_;
  std::optional<StreamSubscription<RelayUpTick>> startSubscription_;
  std::uint64_t providerListener_ = 0;
  std::vector<TrustSafetyNotice> notices_;
  std::optional<std::string> loadedFrom_;
  std::set<std::string> handling_;
  bool started_flag_ = false;
  bool disposed_ = false;
};

}  // namespace qm::app
