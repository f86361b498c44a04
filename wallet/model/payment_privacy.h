#pragma once

// `PaymentPrivacy`: the sending-privacy options of a payment, as the payment
// coordinator applies them.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform/value/value.h"

namespace qm::wallet {

struct PaymentPrivacy {
  // The largest number of change outputs; 1 means one change output.
  std::int64_t maxChangeParts = 1;
  // Pick the number of change outputs at random between 2 and maxChangeParts.
  bool randomChangeParts = false;
  // The smallest change output, in satoshis.
  std::int64_t minChangePartSats = 1000;
  // Select coins by the coordinator's spreading strategy.
  bool spreadInputs = false;
  // The largest number of inputs that strategy may use.
  std::int64_t maxInputs = 6;

  // The five keys in this order, always all present.
  Value toMap() const;
  // Each key that is present (an integer or a boolean as above), the default
  // for each absent or null one. TypeError for a value of another kind.
  static PaymentPrivacy fromMap(const Value& map);

  bool operator==(const PaymentPrivacy&) const = default;
  // "PaymentPrivacy({maxChangeParts: 1, randomChangeParts: false, ...})".
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const PaymentPrivacy& privacy);

}  // namespace qm::wallet
