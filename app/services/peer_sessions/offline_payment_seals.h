#pragma once

// The offline payments' sealing and opening over the peer sessions: the
// layer's failures that may pass (PeerSessionException) reach the offline
// payment service as OfflineSessionUnavailable with the same text; the
// cipher's own failures pass as they are.

#include <memory>

#include "app/services/offline_payment_ports.h"

namespace qm::app::peer_sessions {

class PaymentSessions;

// Over `sessions`, which must outlive the result.
std::shared_ptr<OfflinePaymentSeals> offlinePaymentSealsOf(std::shared_ptr<PaymentSessions> sessions);

}  // namespace qm::app::peer_sessions
