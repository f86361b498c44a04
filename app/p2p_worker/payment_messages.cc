#include "app/p2p_worker/payment_messages.h"

namespace qm::app::p2p_worker {
namespace {

const P2PMessageType kPaymentMessageTypes[] = {
    p2pMessageTypeOf<InitiatePaymentCommand>(),
    p2pMessageTypeOf<PaymentInvoiceReceivedEvent>(),
    p2pMessageTypeOf<PaymentBeefSentEvent>(),
    p2pMessageTypeOf<PaymentValidatingEvent>(),
    p2pMessageTypeOf<PaymentSentEvent>(),
    p2pMessageTypeOf<PaymentCompletedEvent>(),
    p2pMessageTypeOf<PaymentFailedEvent>(),
    p2pMessageTypeOf<PaymentNetworkResult>(),
    p2pMessageTypeOf<PaymentNetworkNoticeCommand>(),
    // the older exchange
    p2pMessageTypeOf<SendPaymentRequestCommand>(),
    p2pMessageTypeOf<SendInvoiceResponseCommand>(),
    p2pMessageTypeOf<SendBEEFPaymentCommand>(),
    p2pMessageTypeOf<SendPaymentStatusCommand>(),
    p2pMessageTypeOf<IncomingPaymentRequestEvent>(),
    p2pMessageTypeOf<IncomingInvoiceResponseEvent>(),
    p2pMessageTypeOf<IncomingBEEFPaymentEvent>(),
    p2pMessageTypeOf<IncomingPaymentStatusEvent>(),
    p2pMessageTypeOf<PaymentProtocolErrorEvent>(),
};

}  // namespace

std::span<const P2PMessageType> paymentMessageTypes() { return kPaymentMessageTypes; }

ValueMap PaymentNetworkResult::frame(const std::string& sessionId) const {
  ValueMapBuilder out;
  out.reserve(6);
  out.set("type", Value("payment_network"));
  out.set("sessionId", Value(sessionId));
  out.set("txid", Value(txid));
  out.set("onNetwork", Value(onNetwork));
  if (networkStatus) out.set("networkStatus", Value(*networkStatus));
  if (error) out.set("error", Value(*error));
  return std::move(out).build();
}

}  // namespace qm::app::p2p_worker
