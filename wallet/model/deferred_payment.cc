/*
 * Implements copying, merging, storing and printing of held payment records. Held inputs travel as
 * JSON: heldInputsJson writes the amounts as text, and heldInputsFromJson hands each object to
 * DeferredPaymentInput::fromMap, which reads them back and uses defaults for bad data. copyWith
 * and the merge functions leave their sources unchanged and return new values.
 */
#include "wallet/model/deferred_payment.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <unordered_set>

#include "platform/value/json.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

namespace {

template <class T, class F>
std::string listText(const std::vector<T>& items, F text) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += text(items[i]);
  }
  return out + "]";
}

}  // namespace

DeferredPaymentInput DeferredPaymentInput::fromMap(const Value& map) {
  DeferredPaymentInput input;
  const Value& key = map["utxoKey"];
  if (!key.isNull()) input.utxoKey = textOf(key);
  // Amounts are accepted as an integer or as text. Text that does not parse, such as "12x", gives
  // 0, and a number with a fraction, such as 7.5, takes neither branch and leaves the default.
  const Value& sats = map["satoshis"];
  if (sats.isInt()) {
    input.satoshis = sats.asInt();
  } else if (sats.isText()) {
    input.satoshis = BigInt::tryParse(sats.asText()).value_or(BigInt());
  }
  return input;
}

std::string DeferredPaymentInput::toString() const { return utxoKey + " (" + satoshis.toString() + " sat)"; }

std::ostream& operator<<(std::ostream& os, const DeferredPaymentInput& input) { return os << input.toString(); }

DeferredPayment DeferredPayment::copyWith(std::optional<DeferredPaymentState> newState, DateTime newUpdatedAt,
                                          const Changes& c) const {
  // Starting from a full copy carries over each field that no argument names. The tests on the two
  // lists ask whether a list was given, so a given empty list empties the field.
  DeferredPayment p = *this;
  p.updatedAt = newUpdatedAt;
  if (newState) p.state = *newState;
  if (c.heldInputs) p.heldInputs = *c.heldInputs;
  if (c.competingTxids) p.competingTxids = *c.competingTxids;
  p.lastNetworkStatus = c.lastNetworkStatus.orKeep(lastNetworkStatus);
  p.lastNetworkStatusSource = c.lastNetworkStatusSource.orKeep(lastNetworkStatusSource);
  p.lastCheckedAt = c.lastCheckedAt.orKeep(lastCheckedAt);
  p.resolvedAt = c.resolvedAt.orKeep(resolvedAt);
  p.resolutionReason = c.resolutionReason.orKeep(resolutionReason);
  p.deadline = c.deadline.orKeep(deadline);
  return p;
}

DeferredPayment DeferredPayment::copyWith(std::optional<DeferredPaymentState> newState,
                                          DateTime newUpdatedAt) const {
  return copyWith(newState, newUpdatedAt, Changes{});
}

// The instant of the deadline itself counts as due; without a deadline the && stops before the
// dereference.
bool DeferredPayment::isDue(const DateTime& now) const { return deadline && !deadline->isAfter(now); }

std::string DeferredPayment::heldInputsJson() const {
  ValueList list;
  list.reserve(heldInputs.size());
  for (const auto& input : heldInputs) {
    // Written as text, the amount keeps all its digits even for readers that hold JSON numbers as
    // doubles.
    list.push_back(Value::map({{"utxoKey", input.utxoKey}, {"satoshis", input.satoshis.toString()}}));
  }
  return jsonEncode(Value(std::move(list)));
}

std::vector<DeferredPaymentInput> DeferredPayment::heldInputsFromJson(std::string_view text) {
  // Empty text is caught before decoding because it is not valid JSON and would end in a
  // FormatError.
  if (text.empty()) return {};
  Value decoded = jsonDecode(text);
  if (!decoded.isList()) return {};
  std::vector<DeferredPaymentInput> inputs;
  for (const Value& element : decoded.asList()) {
    if (element.isMap()) inputs.push_back(DeferredPaymentInput::fromMap(element));
  }
  return inputs;
}

DeferredPaymentState DeferredPayment::stateFromName(std::string_view name) {
  return enumByName(name, DeferredPaymentState::outstanding);
}

namespace {

// The vector keeps the order; the set beside it only answers whether a txid is present, and takes
// in each new one so that a repeat in seen is dropped. Known [A] with seen [B, A, B] gives [A, B].
// Repeats already in known stay.
std::optional<std::vector<std::string>> merge(std::vector<std::string> merged,
                                              const std::vector<std::string>& seen) {
  std::unordered_set<std::string> present(merged.begin(), merged.end());
  bool added = false;
  for (const auto& txid : seen) {
    if (present.insert(txid).second) {
      merged.push_back(txid);
      added = true;
    }
  }
  if (!added) return std::nullopt;
  return merged;
}

}  // namespace

std::optional<std::vector<std::string>> DeferredPayment::mergeCompetingTxids(const Value& known,
                                                                            const std::vector<std::string>& seen) {
  std::vector<std::string> merged;
  if (!known.isNull()) {
    // Elements go through textOf before the comparison, so a stored 7 matches a seen "7".
    for (const Value& v : known.asList()) merged.push_back(textOf(v));
  }
  return merge(std::move(merged), seen);
}

std::optional<std::vector<std::string>> DeferredPayment::mergeCompetingTxids(
    const std::optional<std::vector<std::string>>& known, const std::vector<std::string>& seen) {
  return merge(known.value_or(std::vector<std::string>()), seen);
}

std::string DeferredPayment::completedBy(std::string_view txid) {
  return "Completed by the counterparty as " + std::string(txid) + ", which took over its inputs";
}

std::string DeferredPayment::reclaimedBy(std::string_view txid) {
  return "Reclaimed by the wallet's own transaction " + std::string(txid) +
         ", which spends its inputs back to the wallet";
}

std::string DeferredPayment::reclaimLostRace(std::string_view input, std::string_view spender) {
  return "The input " + std::string(input) + " it spends was spent by " + std::string(spender) +
         " first, so this reclaim can no longer be mined: first seen wins, and no fee changes that";
}

// Payments that differ only in other fields, say in fee, share a hash, which == then tells apart.
// Since state counts, a payment used as a key must not change state while it is in a hash
// container.
std::size_t DeferredPayment::hashCode() const {
  std::hash<std::string> h;
  return (h(walletId) * 31 + h(txid)) * 31 + enumIndex(state);
}

std::string DeferredPayment::toString() const {
  std::string out = "DeferredPayment(" + walletId + ", " + txid + ", " + std::string(enumName(state)) +
                    ", status: " + (lastNetworkStatus ? *lastNetworkStatus : "null");
  if (!competingTxids.empty()) {
    out += ", competing: " + listText(competingTxids, [](const std::string& s) { return s; });
  }
  out += ", inputs: " + listText(heldInputs, [](const DeferredPaymentInput& i) { return i.toString(); });
  return out + ")";
}

std::ostream& operator<<(std::ostream& os, const DeferredPayment& payment) { return os << payment.toString(); }

}  // namespace qm::wallet
