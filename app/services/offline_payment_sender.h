#pragma once

// `OfflinePaymentSender`: the one call the payment service makes on the
// offline-payment service when a direct payment cannot reach the payee.
// The offline-payment service implements it; while none runs, the payment
// service has no fall-back. A send that fails throws OfflinePaymentFailure
// (offline_payment_service.h); any other error is a fault of its own.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/future.h"

namespace qm::app {

struct OfflinePaymentSendResult {
  std::string txid;
  std::string paymentId;
};

struct OfflinePaymentOrder {
  std::int64_t amountSats = 0;
  std::optional<std::string> memo;
  std::string recipientPeerId;
  std::optional<std::string> toWallet;
  std::string walletId;
};

class OfflinePaymentSender {
 public:
  virtual ~OfflinePaymentSender() = default;
  virtual Future<OfflinePaymentSendResult> sendOfflinePayment(OfflinePaymentOrder order) = 0;
};

}  // namespace qm::app
