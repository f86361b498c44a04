#pragma once

// A fixture for the worker's payment, channel, coin and key handlers: the
// coordinator actor on a scripted library, ready (or never initialized),
// with helpers that store wallet and channel rows and read what was told,
// asked and sent.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/channel_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/worker_coordinator_test_support.h"
#include "app/wallet_worker/worker_payment_handlers.h"
#include "wallet/storage/payment_channel_entity.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app::worker::testing {

namespace lib = wallet::coordinator;

constexpr const char* kAnchorKey = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* kSenderKey = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
// A one-input, one-output transaction, for the refund check.
constexpr const char* kSomeTransactionHex =
    "0100000001000000000000000000000000000000000000000000000000000000000000000000000000"
    "00ffffffff0100000000000000000000000000";

// A map of the given entries, in order.
inline ValueMap mapOf(std::vector<std::pair<std::string, Value>> entries) {
  ValueMapBuilder out;
  for (auto& [key, value] : entries) out.set(key, std::move(value));
  return std::move(out).build();
}

class PaymentHandlersTest : public WorkerCoordinatorTest {
 public:
  // The tables' cases reach the fixture through a reference.
  using WorkerCoordinatorTest::initialize;
  using WorkerCoordinatorTest::initKeys;
  using WorkerCoordinatorTest::instance;
  using WorkerCoordinatorTest::library;
  using WorkerCoordinatorTest::logs;
  using WorkerCoordinatorTest::loop;
  using WorkerCoordinatorTest::sent;
  using WorkerCoordinatorTest::sentOf;
  using WorkerCoordinatorTest::sentTypes;
  using WorkerCoordinatorTest::tell;
  using WorkerCoordinatorTest::walletDb;

  void SetUp() override { ready(); }


  // A fresh worker whose library takes commands; nothing sent so far.
  void ready() {
    reset();
    start();
    initializeAndReady();
    sent.clear();
  }
  // A fresh worker that was never given "InitializeWallet".
  void uninitialized() {
    reset();
    start();
  }
  // Runs one library event through the channel tracking, as the event
  // translation hands it on.
  void libraryEvent(lib::CoordinatorEventPtr event) {
    PaymentHandlers::onChannelLibraryEvent(*instance, event);
    loop->runUntilIdle();
  }
  void setActive(std::string walletId) { tell(std::make_shared<SetActiveWalletCommand>(SetActiveWalletKeys{.walletId = walletId})); }
  void addWallet(std::string walletId, int ageDays, bool deleted = false) {
    wallet::WalletMetadataEntity row;
    row.walletId = std::move(walletId);
    row.name = row.walletId;
    row.isDeleted = deleted;
    row.createdAt = loop->wallNow() - Duration::hours(24 * ageDays);
    row.lastAccessedAt = row.createdAt;
    wallet::walletMetadataEntitys(*walletDb()).put(row);
  }
  void addChannel(std::string channelId, std::string walletId, std::string role,
                  std::optional<std::string> latestPaymentTxHex) {
    wallet::PaymentChannelEntity row;
    row.channelId = std::move(channelId);
    row.walletId = std::move(walletId);
    row.role = std::move(role);
    row.clientPeerId = "peer-client";
    row.serverPeerId = "peer-server";
    row.fundingAmountSats = "10000";
    row.clientPubKeyHex = kSenderKey;
    row.state = "open";
    row.clientBalanceSats = "7000";
    row.serverBalanceSats = "3000";
    row.latestPaymentTxHex = std::move(latestPaymentTxHex);
    row.createdAt = loop->wallNow();
    wallet::paymentChannelEntitys(*walletDb()).put(row);
  }
  template <class T>
  std::shared_ptr<const T> lastSent() const {
    auto all = sentOf<T>();
    return all.empty() ? nullptr : all.back();
  }
  template <class T>
  std::shared_ptr<const T> lastTold() const {
    auto all = library->sentOf<T>();
    return all.empty() ? nullptr : all.back();
  }
};

}  // namespace qm::app::worker::testing
