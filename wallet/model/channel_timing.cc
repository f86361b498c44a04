/*
 * Gives ChannelTiming its text form: each field's name beside its duration's own text, joined on
 * one line, with the stream operator writing exactly that string.
 */
#include "wallet/model/channel_timing.h"

#include <ostream>

namespace qm::wallet {

std::string ChannelTiming::toString() const {
  return "ChannelTiming(settlementMargin: " + settlementMargin.toString() +
         ", minimumLifetime: " + minimumLifetime.toString() + ", resendAfter: " + resendAfter.toString() +
         ", resendAtMost: " + resendAtMost.toString() + ", confirmWithin: " + confirmWithin.toString() + ")";
}

std::ostream& operator<<(std::ostream& os, const ChannelTiming& timing) { return os << timing.toString(); }

}  // namespace qm::wallet
