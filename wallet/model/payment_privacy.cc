#include "wallet/model/payment_privacy.h"

#include <ostream>

namespace qm::wallet {

Value PaymentPrivacy::toMap() const {
  return Value::map({{"maxChangeParts", maxChangeParts},
                     {"randomChangeParts", randomChangeParts},
                     {"minChangePartSats", minChangePartSats},
                     {"spreadInputs", spreadInputs},
                     {"maxInputs", maxInputs}});
}

PaymentPrivacy PaymentPrivacy::fromMap(const Value& map) {
  PaymentPrivacy p;
  p.maxChangeParts = map.optionalInt("maxChangeParts").value_or(p.maxChangeParts);
  p.randomChangeParts = map.optionalBool("randomChangeParts").value_or(p.randomChangeParts);
  p.minChangePartSats = map.optionalInt("minChangePartSats").value_or(p.minChangePartSats);
  p.spreadInputs = map.optionalBool("spreadInputs").value_or(p.spreadInputs);
  p.maxInputs = map.optionalInt("maxInputs").value_or(p.maxInputs);
  return p;
}

std::string PaymentPrivacy::toString() const {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return "PaymentPrivacy({maxChangeParts: " + std::to_string(maxChangeParts) +
         ", randomChangeParts: " + flag(randomChangeParts) +
         ", minChangePartSats: " + std::to_string(minChangePartSats) + ", spreadInputs: " + flag(spreadInputs) +
         ", maxInputs: " + std::to_string(maxInputs) + "})";
}

std::ostream& operator<<(std::ostream& os, const PaymentPrivacy& privacy) { return os << privacy.toString(); }

}  // namespace qm::wallet
