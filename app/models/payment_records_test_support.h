#pragma once

// Helpers of the payment-record and recovery-ledger tests: an identity
// database with the payment collections and the payment anchors in a
// temporary folder, on a virtual-clock loop; sample rows; a TZ guard.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/offline_payment_send.h"
#include "app/models/payment_anchor.h"
#include "app/models/payment_received.h"
#include "app/models/recovery_entry.h"
#include "app/models/recovery_ledger.h"
#include "app/models/viru_duz_send.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/value/json.h"
#include "testing/tz_guard.h"

namespace qm::app::testing {

using PaymentTzGuard = qm::testing::TzGuard;

inline constexpr const auto& kPaymentZones = qm::testing::kZones;

inline std::vector<db::CollectionSchema> paymentSchemasForTest() {
  return {PaymentReceived::schema(), OfflinePaymentSend::schema(), ViruDuzSend::schema(), RecoveryEntry::schema(),
          PaymentAnchor::schema()};
}

// Compressed public keys as 66 hex digits (not checked by the ledger).
inline std::string paymentKey(char fill, const char* prefix = "02") { return prefix + std::string(64, fill); }

// A derivation map; `context` only when given.
inline Value derivationMap(const std::string& anchorKey, std::optional<std::string> context = std::nullopt,
                           const std::string& invoice = "2-3241645161d8-a b") {
  ValueMapBuilder b;
  b.set("anchorPublicKey", anchorKey);
  if (context) b.set("anchorContext", *context);
  b.set("senderPublicKey", paymentKey('5', "03")).set("invoiceNumber", invoice);
  return std::move(b).buildValue();
}

// 2024-05-01T12:30:00.123456Z plus `seconds`, local (as rows read back).
inline DateTime paymentLocalAt(std::int64_t seconds = 0) {
  return DateTime::fromMicrosecondsSinceEpoch(1714566600123456 + seconds * 1000000, false);
}

inline PaymentReceived sampleReceived(const std::string& paymentId, std::optional<std::string> derivationsJson) {
  auto p = PaymentReceived::fromOfflinePayment(1500, "beefhex", "for lunch", paymentId, "12D3KooWSender", "ab" + paymentId,
                                               paymentLocalAt());
  p.derivationsJson = std::move(derivationsJson);
  p.hostAmount = 1400;
  return p;
}

inline ViruDuzSend sampleViruDuzSend(const std::string& paymentId, DateTime now = paymentLocalAt()) {
  ViruDuzSend s;
  s.paymentId = paymentId;
  s.recipientIdentityKey = paymentKey('7');
  s.walletId = "w1";
  s.networkType = "main";
  s.amountSats = 2500;
  s.description = "rent";
  s.derivationPrefix = "cHJlZml4";
  s.derivationSuffix = "c3VmZml4";
  s.address = "1Derived";
  s.beefBase64 = "YmVlZg==";
  return ViruDuzSend::built(std::move(s), now);
}

inline OfflinePaymentSend sampleOfflineSend(const std::string& paymentId, DateTime now = paymentLocalAt()) {
  OfflinePaymentSend s;
  s.paymentId = paymentId;
  s.recipientPeerId = "12D3KooWPayee";
  s.walletId = "w1";
  s.networkType = "test";
  s.amountSats = 900;
  s.anchorPublicKey = paymentKey('a');
  s.address = "mDerived";
  s.derivationJson = jsonEncode(derivationMap(paymentKey('a'), std::string("c0ffee")));
  s.txid = std::string(64, 'e');
  s.beefBase64 = "YmVlZg==";
  return OfflinePaymentSend::built(std::move(s), now);
}

class PaymentDbTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = db::Database::open({dir_.path(), "identity_test", paymentSchemasForTest()}); }
  void TearDown() override {
    if (db_) db_->close();
  }

  template <class T>
  T run(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }

  std::vector<RecoveryEntry> entries() const {
    auto c = recoveryEntrys(*db_);
    return c.findAll(c.query());
  }
  std::optional<RecoveryEntry> entry(const std::string& key) const {
    auto c = recoveryEntrys(*db_);
    return c.findFirst(RecoveryEntry::keyEqualTo(c, key));
  }
  Value entryJson(const std::string& key) const {
    auto e = entry(key);
    if (!e) throw std::runtime_error("no entry " + key);
    return jsonDecode(e->json);
  }
  void putAnchor(const std::string& key, const std::string& network, const std::string& context) const {
    PaymentAnchor anchor;
    anchor.anchorPublicKey = key;
    anchor.networkType = network;
    anchor.anchorContextHex = context;
    anchor.identityPublicKey = std::string(64, '1');
    auto anchors = paymentAnchors(*db_);
    db_->writeTxnSync([&] { anchors.put(anchor); });
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  db::testing::TempDir dir_;
  std::shared_ptr<db::Database> db_;
};

}  // namespace qm::app::testing
