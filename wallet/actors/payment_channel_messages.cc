/*
 * Defines the text form of the manager's replies: a macro gives each listed class a `toString`
 * that passes its own fields to one shared formatter.
 */
#include "wallet/actors/payment_channel_messages.h"

namespace qm::wallet {

namespace payment_channel_messages_detail {

std::string replyText(const char* className, const std::string& channelId, bool success,
                      const std::optional<std::string>& error) {
  // An error left on a successful reply is not printed, and a failure without one ends after the
  // flag: `X(c1, success: false)`, against `X(c1, success: false, error: timeout)`.
  std::string out = std::string(className) + "(" + channelId + ", success: " + (success ? "true" : "false");
  if (!success && error) out += ", error: " + *error;
  return out + ")";
}

}  // namespace payment_channel_messages_detail

// `channelId`, `success` and `error` resolve to members inherited from the reply's Fields struct,
// so a listed class must have all three, with these types.
#define QM_CHANNEL_REPLY_TEXT(Name)                                                                   \
  std::string Name::toString() const {                                                                 \
    return payment_channel_messages_detail::replyText(#Name, channelId, success, error);               \
  }

// The header's reply macro only declares `toString`, so a reply added there needs a line here or
// the program does not link.
QM_CHANNEL_REPLY_TEXT(ChannelInitiatedResponse)
QM_CHANNEL_REPLY_TEXT(ChannelAcceptedResponse)
QM_CHANNEL_REPLY_TEXT(ServerAcceptanceRecordedResponse)
QM_CHANNEL_REPLY_TEXT(RefundTransactionBuiltResponse)
QM_CHANNEL_REPLY_TEXT(RefundTransactionSignedResponse)
QM_CHANNEL_REPLY_TEXT(RefundSignatureRecordedResponse)
QM_CHANNEL_REPLY_TEXT(ChannelOpenedResponse)
QM_CHANNEL_REPLY_TEXT(ServerOpenRecordedResponse)
QM_CHANNEL_REPLY_TEXT(ChannelOpenResentResponse)
QM_CHANNEL_REPLY_TEXT(PaymentRecordedResponse)
QM_CHANNEL_REPLY_TEXT(PaymentAcknowledgedResponse)
QM_CHANNEL_REPLY_TEXT(ChannelClosedResponse)
QM_CHANNEL_REPLY_TEXT(ChannelExpiredResponse)
QM_CHANNEL_REPLY_TEXT(ChannelRefundClaimedResponse)

#undef QM_CHANNEL_REPLY_TEXT

}  // namespace qm::wallet
