/*
 * Turns the decoded values of a split invoice into InvoicePart records and back. check reads a
 * list of maps and throws FormatError at the first rule broken, outputs pairs two parallel lists,
 * and toList goes through toJson to write the same two keys that check reads. No state is kept
 * between calls.
 */
#include "app/models/invoice_parts.h"

#include <set>
#include <string_view>

#include "platform/log/errors.h"

namespace qm::app {

ValueMap InvoicePart::toJson() const {
  ValueMapBuilder out;
  out.set("address", Value(address));
  out.set("sats", Value(sats));
  return std::move(out).build();
}

bool InvoiceParts::requested(const ValueMap& request) {
  const Value* caps = request.find("caps");
  if (caps == nullptr || !caps->isList()) return false;
  for (const Value& cap : caps->asList()) {
    if (cap.isText() && cap.asText() == "split") return true;
  }
  return false;
}

std::vector<InvoicePart> InvoiceParts::check(const Value& parts, const std::vector<std::string>& addresses,
                                             const BigInt& total) {
  if (!parts.isList() || parts.size() == 0) throw FormatError("the invoice has no parts");
  // The views point into the strings of addresses, which stay alive for the whole call. A set
  // folds repeats, so a repeated address is caught further down: {"a1", "a1"} can have only one
  // part, and 1 is not 2.
  const std::set<std::string_view> named(addresses.begin(), addresses.end());
  std::set<std::string> paid;
  std::vector<InvoicePart> out;
  out.reserve(parts.size());
  // A BigInt, since amounts that each fit 64 bits may not fit when added: two parts of 2^62 sats
  // already reach 2^63.
  BigInt sum;
  for (const Value& part : parts.asList()) {
    const Value* address = part.isMap() ? part.asMap().find("address") : nullptr;
    const Value* sats = part.isMap() ? part.asMap().find("sats") : nullptr;
    if (address == nullptr || !address->isText() || sats == nullptr || !sats->isInt()) {
      throw FormatError("a part has no address or amount");
    }
    if (sats->asInt() < 1) throw FormatError("a part of " + std::to_string(sats->asInt()) + " sats");
    if (!named.contains(address->asText())) throw FormatError("a part pays an address the invoice does not name");
    if (!paid.insert(address->asText()).second) throw FormatError("two parts pay the same address");
    sum = sum + BigInt(sats->asInt());
    out.push_back(InvoicePart{address->asText(), sats->asInt()});
  }
  // By now every part pays a distinct named address, so equal counts mean that no address is left
  // without a part.
  if (out.size() != addresses.size()) {
    throw FormatError(std::to_string(out.size()) + " parts for " + std::to_string(addresses.size()) + " addresses");
  }
  if (sum != total) throw FormatError("the parts add up to " + sum.toString() + " sats, not " + total.toString());
  return out;
}

std::vector<InvoicePart> InvoiceParts::outputs(const std::vector<std::string>& addresses,
                                               const std::vector<std::int64_t>& amounts) {
  if (addresses.size() != amounts.size()) {
    throw StateError("The wallet gave " + std::to_string(addresses.size()) + " addresses for " +
                     std::to_string(amounts.size()) + " parts");
  }
  std::vector<InvoicePart> out;
  out.reserve(addresses.size());
  // The count check above keeps amounts[i] in range.
  for (std::size_t i = 0; i < addresses.size(); ++i) out.push_back(InvoicePart{addresses[i], amounts[i]});
  return out;
}

ValueList InvoiceParts::toList(const std::vector<InvoicePart>& parts) {
  ValueList out;
  out.reserve(parts.size());
  for (const InvoicePart& part : parts) out.emplace_back(part.toJson());
  return out;
}

}  // namespace qm::app
