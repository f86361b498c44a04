#pragma once

// The rig of the inbox and notification tests: the database service over a
// temporary folder on a virtual loop with an identity database open, a relay
// fake that records every call and answers as each test says, a database
// source that can hold its next opening until the test lets it go, and the
// inbox's records captured from the fine level up.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/db_service_test_support.h"
#include "app/models/inbox_message.h"
#include "app/p2p_worker/bellwake_mailbox_messages.h"
#include "app/services/identity_databases.h"
#include "app/services/sf_inbox_service.h"
#include "platform/db/database.h"
#include "platform/log/logger.h"
#include "platform/value/base64.h"

namespace qm::app::inbox_services::testing {

using app::testing::DbServiceRig;
using app::testing::kIdentityKey1;
using app::testing::kIdentityKey3;

class RecordingInboxRelay final : public InboxRelay {
 public:
  struct Mark {
    std::optional<std::string> folder;
    std::vector<std::string> ids;
    Duration at;
  };
  Future<bool> bellwakeMarkDelivered(std::optional<std::string> folderPath, std::vector<std::string> ids) override {
    marks.push_back({std::move(folderPath), std::move(ids), EventLoop::currentOrThrow().now()});
    return answer(marks.back());
  }
  void bellwakeDeleteMessages(std::vector<std::string> ids) override { deletes.push_back(std::move(ids)); }
  void setInboxService(std::shared_ptr<p2p_service::P2PInbox> inbox) override { routed = std::move(inbox); }

  // The relay's answer to each mark; yes unless a test says otherwise.
  std::function<Future<bool>(const Mark&)> answer = [](const Mark&) { return makeReadyFuture(true); };
  std::vector<Mark> marks;
  std::vector<std::vector<std::string>> deletes;
  std::shared_ptr<p2p_service::P2PInbox> routed;
};

// The database service's identity database; while `hold` is set, an opening
// waits until release() before it asks the service.
class HeldDatabases final : public IdentityDatabases {
 public:
  explicit HeldDatabases(DbService& service) : service_(&service) {}
  Future<std::shared_ptr<db::Database>> openDB() override {
    if (!hold) return service_->openDB();
    return heldOpen(gate_, service_);
  }
  std::optional<std::string> identityDbName() const override { return service_->identityDbName(); }
  void release() {
    hold = false;
    gate_->complete(true);
    gate_ = std::make_shared<Completer<bool>>();
  }
  bool hold = false;

 private:
  static Future<std::shared_ptr<db::Database>> heldOpen(std::shared_ptr<Completer<bool>> gate, DbService* service) {
    co_await gate->future();
    co_return co_await service->openDB();
  }
  DbService* service_;
  std::shared_ptr<Completer<bool>> gate_ = std::make_shared<Completer<bool>>();
};

// Lets the named loggers' fine records through for the life of the guard.
class FineLogs {
 public:
  explicit FineLogs(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) Logger::get(n).setLevel(Level::ALL);
  }
  ~FineLogs() {
    for (const auto& n : names_) Logger::get(n).setLevel(std::nullopt);
  }

 private:
  std::vector<std::string> names_;
};

inline std::shared_ptr<const p2p_worker::BellwakeMessageReceivedEvent> relayMail(
    const std::string& id, std::optional<std::string> folder, const db::Bytes& payload = {1, 2, 3},
    std::string sender = "12D3KooWSender") {
  return std::make_shared<const p2p_worker::BellwakeMessageReceivedEvent>(p2p_worker::BellwakeMessageReceivedKeys{
      .bellwakeMessageId = id,
      .senderPeerId = std::move(sender),
      .payload = Value(base64Encode(payload)),
      .folderPath = std::move(folder),
      .priority = 2});
}

class InboxRig : public DbServiceRig {
 public:
  InboxRig() {
    run(service.openIdentityDB(kIdentityKey1));
    console.clear();
    inbox = SFInboxService::create(relay, databases);
  }
  ~InboxRig() {
    relay->routed.reset();
    inbox->dispose();
    loop().runUntilIdle();
  }

  std::optional<InboxMessage> arrive(const std::string& id, std::optional<std::string> folder,
                                     const db::Bytes& payload = {1, 2, 3}) {
    return run(inbox->processIncomingMessage(*relayMail(id, std::move(folder), payload)));
  }
  std::optional<InboxMessage> row(const std::string& id) {
    return inboxMessageByBellwakeId(*service.identityDb(), id);
  }
  void put(InboxMessage& m) { inboxMessages(*service.identityDb()).put(m); }
  std::int64_t rows() { return inboxMessages(*service.identityDb()).count(); }
  void advance(Duration d) { loop().advance(d); }
  // The captured records of the inbox's logger, as "LEVEL message".
  bool logged(Level level, const std::string& message) const {
    for (const auto& r : logs.records()) {
      if (r.loggerName == "SFInboxService" && r.level == level && r.message == message) return true;
    }
    return false;
  }
  std::size_t countLogged(const std::string& message) const {
    std::size_t n = 0;
    for (const auto& r : logs.records()) n += r.loggerName == "SFInboxService" && r.message == message;
    return n;
  }

  FineLogs fine{{"SFInboxService", "NotificationService"}};
  LogCapture logs;
  std::shared_ptr<RecordingInboxRelay> relay = std::make_shared<RecordingInboxRelay>();
  std::shared_ptr<HeldDatabases> databases = std::make_shared<HeldDatabases>(service);
  std::shared_ptr<SFInboxService> inbox;
};

}  // namespace qm::app::inbox_services::testing
