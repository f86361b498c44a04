#pragma once

// `OfflinePaymentService`: what the screens call of the service that hands
// offline payments to the payee's relay mailbox and follows them. Start-up
// keeps the one running instance in its current-instance slot; while none
// runs, screens offer no check and no reclaim.
//
// A send is stranded when it has waited (since its hand-off, else its
// creation) longer than three days; the service owns that test because it
// owns the clock the sends are judged by.

#include <optional>
#include <string>
#include <vector>

#include "app/models/app_error.h"
#include "app/models/offline_payment_send.h"
#include "platform/async/future.h"

namespace qm::app {

// A reclaim or check that did not happen; its code says why
// (reclaimCannotCheck, reclaimNothingHeld, reclaimNotWaiting, ...).
class OfflinePaymentFailure : public CodedException {
 public:
  OfflinePaymentFailure(std::string message, ErrorCode code) : CodedException(std::move(message), code) {}
};

// The payee collected the payment before the reclaim could.
class OfflinePaymentCollected : public OfflinePaymentFailure {
 public:
  explicit OfflinePaymentCollected(std::string message)
      : OfflinePaymentFailure(std::move(message), ErrorCode::reclaimCollected) {}
};

// The wallet no longer knows the payment.
class OfflinePaymentUntracked : public OfflinePaymentFailure {
 public:
  explicit OfflinePaymentUntracked(std::string message)
      : OfflinePaymentFailure(std::move(message), ErrorCode::reclaimNotWaiting) {}
};

class OfflinePaymentService {
 public:
  virtual ~OfflinePaymentService() = default;
  // The "handedOff" sends of the current network, the most recently handed
  // off (or created) first.
  virtual Future<std::vector<OfflinePaymentSend>> waitingSends() = 0;
  // Follows the payment on the network once; the stored send afterwards,
  // or none when no send has that id.
  virtual Future<std::optional<OfflinePaymentSend>> checkNow(std::string paymentId) = 0;
  // Spends the payment back to the payer; the updated send ("reclaimed").
  // Fails with OfflinePaymentCollected, OfflinePaymentUntracked or another
  // OfflinePaymentFailure.
  virtual Future<OfflinePaymentSend> reclaim(std::string paymentId) = 0;
  // Waiting more than three days.
  virtual bool isStranded(const OfflinePaymentSend& send) const = 0;
};

}  // namespace qm::app
