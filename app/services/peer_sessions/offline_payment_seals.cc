/*
 * Adapts a PaymentSessions object to the OfflinePaymentSeals port that the offline payment service
 * uses. Sealing and opening take the same path: copy the shared pointer, start the session call,
 * await it inside a try block and translate one exception type. Recognising a sealed message needs
 * no session, since isSealed looks at the bytes alone.
 */
#include "app/services/peer_sessions/offline_payment_seals.h"

#include <exception>
#include <utility>

#include "app/services/peer_sessions/payment_sessions.h"
#include "app/services/peer_sessions/peer_session_exception.h"

namespace qm::app::peer_sessions {

namespace offline_payment_seals {

class SessionSeals final : public OfflinePaymentSeals {
 public:
  explicit SessionSeals(std::shared_ptr<PaymentSessions> sessions) : sessions_(std::move(sessions)) {}

  bool isSealed(crypto::ByteView bytes) const override { return isPeerSessionMessage(bytes); }

  Future<crypto::Bytes> seal(std::string peerId, crypto::Bytes message) override {
    // This copy lives in the coroutine frame, so the sessions survive the await even if this
    // object is released meanwhile.
    auto sessions = sessions_;
    try {
      Future<crypto::Bytes> sealing = sessions->seal(std::move(peerId), std::move(message));
      // Awaited inside the try, so a failure delivered through the future is translated too.
      co_return co_await sealing;
    } catch (const PeerSessionException& e) {
      throw OfflineSessionUnavailable(e.toString());
    }
  }

  Future<crypto::Bytes> open(std::string senderPeerId, crypto::Bytes sealed, PlaintextCallback onPlaintext) override {
    auto sessions = sessions_;
    try {
      Future<crypto::Bytes> opening = sessions->open(std::move(senderPeerId), std::move(sealed), std::move(onPlaintext));
      co_return co_await opening;
    } catch (const PeerSessionException& e) {
      throw OfflineSessionUnavailable(e.toString());
    }
  }

 private:
  std::shared_ptr<PaymentSessions> sessions_;
};

}  // namespace offline_payment_seals

std::shared_ptr<OfflinePaymentSeals> offlinePaymentSealsOf(std::shared_ptr<PaymentSessions> sessions) {
  return std::make_shared<offline_payment_seals::SessionSeals>(std::move(sessions));
}

}  // namespace qm::app::peer_sessions
