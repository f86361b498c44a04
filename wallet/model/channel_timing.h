#pragma once

// `ChannelTiming`: the five durations that govern a payment channel's life.
// The wallet worker makes one when it initialises the wallet library and
// hands it to the channel actors.

#include <iosfwd>
#include <string>

#include "platform/log/duration.h"

namespace qm::wallet {

struct ChannelTiming {
  // A channel takes no more payments from its lock time minus this on.
  Duration settlementMargin;
  // A channel whose lock time is less than this after now is refused.
  Duration minimumLifetime;
  // First delay before an unanswered channel message is sent again; doubles
  // after each resend.
  Duration resendAfter;
  // Upper bound of that delay.
  Duration resendAtMost;
  // How long a recorded channel payment waits for the peer's confirmation.
  Duration confirmWithin;

  bool operator==(const ChannelTiming&) const = default;
  // "ChannelTiming(settlementMargin: <d>, minimumLifetime: <d>, resendAfter:
  // <d>, resendAtMost: <d>, confirmWithin: <d>)", each as h:mm:ss.ffffff.
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const ChannelTiming& timing);

}  // namespace qm::wallet
