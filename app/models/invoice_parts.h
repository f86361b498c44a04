#pragma once

// `InvoiceParts`: the rules of an invoice paid in several parts, one output
// per address. A payer asks for such an invoice by listing "split" among
// the capabilities of its payment request; the payee's side pairs the
// addresses its wallet gave with the part amounts; the payer checks the
// parts before it pays them. Pure functions, usable on any loop.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/value/bigint.h"
#include "platform/value/value.h"

namespace qm::app {

// One part of a split invoice: the address it pays and its whole satoshis.
struct InvoicePart {
  std::string address;
  std::int64_t sats = 0;

  // {"address": text, "sats": integer}, a new map.
  ValueMap toJson() const;
  bool operator==(const InvoicePart&) const = default;
};

class InvoiceParts {
 public:
  InvoiceParts() = delete;

  // Whether the request's "caps" is a list that holds the text "split";
  // never fails.
  static bool requested(const ValueMap& request);

  // The validated parts of an invoice: `parts` is the invoice's "outputs" as
  // it was decoded, `addresses` its address list and `total` its amount.
  // Throws FormatError with one of these messages, checked in this order
  // (each part in turn for the first four):
  //   "the invoice has no parts"                 (not a list, or empty)
  //   "a part has no address or amount"          (not a map with a text
  //                                               "address" and an integer
  //                                               "sats")
  //   "a part of <sats> sats"                    (fewer than 1)
  //   "a part pays an address the invoice does not name"
  //   "two parts pay the same address"
  //   "<count> parts for <address count> addresses"
  //   "the parts add up to <sum> sats, not <total>"
  // The parts are new values in their order; nothing of `parts` is kept.
  static std::vector<InvoicePart> check(const Value& parts, const std::vector<std::string>& addresses,
                                        const BigInt& total);

  // Pairs the i-th address with the i-th amount, in order. StateError "The
  // wallet gave <n> addresses for <m> parts" when the counts differ.
  static std::vector<InvoicePart> outputs(const std::vector<std::string>& addresses,
                                          const std::vector<std::int64_t>& amounts);

  // The parts as a list of their maps.
  static ValueList toList(const std::vector<InvoicePart>& parts);
};

}  // namespace qm::app
