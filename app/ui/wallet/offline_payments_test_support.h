#pragma once

// An offline payment service for the wallet screens' tests that answers at
// once from the sends it is given.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/offline_payment_service.h"
#include "platform/async/event_loop.h"
#include "platform/async/future.h"

namespace qm::ui::testing {

class ReadyOfflinePayments final : public app::OfflinePaymentService {
 public:
  Future<std::vector<app::OfflinePaymentSend>> waitingSends() override { co_return waiting; }
  // The send of `sends` with that id.
  Future<std::optional<app::OfflinePaymentSend>> checkNow(std::string paymentId) override {
    for (const auto& s : sends) {
      if (s.paymentId == paymentId) co_return s;
    }
    co_return std::nullopt;
  }
  Future<app::OfflinePaymentSend> reclaim(std::string) override { co_return app::OfflinePaymentSend{}; }
  bool isStranded(const app::OfflinePaymentSend& send) const override { return send.isStranded(loopNow()); }

  std::vector<app::OfflinePaymentSend> sends;
  std::vector<app::OfflinePaymentSend> waiting;
};

// A send of 1000 satoshis from `walletId`, handed off `age` ago.
inline app::OfflinePaymentSend handedOffSend(std::string paymentId, std::string walletId, Duration age) {
  app::OfflinePaymentSend send;
  send.paymentId = std::move(paymentId);
  send.walletId = std::move(walletId);
  send.amountSats = 1000;
  send.status = "handedOff";
  send.createdAt = loopNow() - age;
  return send;
}

}  // namespace qm::ui::testing
