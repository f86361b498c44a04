/*
 * Orders held payments by the pair of creation time and txid, and cuts pages by that same pair. A
 * page that has more after it ends with a cursor naming its last payment, and the next call skips
 * everything up to that position. The list given to page has to be filtered and sorted already;
 * page applies neither states nor dueAt.
 */
#include "wallet/storage/deferred_payment_query.h"

#include <algorithm>
#include <charconv>

#include "platform/log/errors.h"

namespace qm::wallet {

namespace {

std::strong_ordering byPosition(std::int64_t aMicros, const std::string& aTxid, std::int64_t bMicros,
                                const std::string& bTxid) {
  if (auto c = aMicros <=> bMicros; c != 0) return c;
  int t = aTxid.compare(bTxid);
  return t < 0 ? std::strong_ordering::less : t > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering reversed(std::strong_ordering c) { return 0 <=> c; }

}  // namespace

std::int64_t DeferredPaymentQuery::effectiveLimit() const { return std::clamp<std::int64_t>(limit, 1, kMaxLimit); }

std::strong_ordering DeferredPaymentQuery::compare(const DeferredPayment& a, const DeferredPayment& b) const {
  auto c = byPosition(a.createdAt.microsecondsSinceEpoch(), a.txid, b.createdAt.microsecondsSinceEpoch(), b.txid);
  return oldestFirst ? c : reversed(c);
}

std::string DeferredPaymentQuery::cursorAfter(const DeferredPayment& payment) {
  return std::to_string(payment.createdAt.microsecondsSinceEpoch()) + "_" + payment.txid;
}

std::optional<std::pair<std::int64_t, std::string>> DeferredPaymentQuery::cursorPosition() const {
  if (!cursor) return std::nullopt;
  const std::string& text = *cursor;
  std::size_t cut = text.find('_');
  std::int64_t micros = 0;
  if (cut != std::string::npos && cut > 0) {
    auto [end, error] = std::from_chars(text.data(), text.data() + cut, micros);
    // The number has to reach right up to the underscore: "12_ab" gives (12, "ab"), while "12x_ab"
    // stops at the x and falls through to the throw.
    if (error == std::errc() && end == text.data() + cut) return std::make_pair(micros, text.substr(cut + 1));
  }
  throw ArgumentError::value(text, "cursor", "is not a deferred-payment cursor");
}

bool DeferredPaymentQuery::isAfterCursor(const DeferredPayment& payment) const {
  auto position = cursorPosition();
  if (!position) return true;
  auto c = byPosition(payment.createdAt.microsecondsSinceEpoch(), payment.txid, position->first, position->second);
  // Strictly greater leaves out the cursor's own payment, which ended the previous page.
  return (oldestFirst ? c : reversed(c)) > 0;
}

DeferredPaymentPage DeferredPaymentQuery::page(const std::vector<DeferredPayment>& sorted) const {
  const std::size_t n = static_cast<std::size_t>(effectiveLimit());
  DeferredPaymentPage result;
  bool more = false;
  for (const auto& payment : sorted) {
    if (!isAfterCursor(payment)) continue;
    // Only a further match past a full page sets more, so a caller that shortens the list has to
    // keep one payment beyond the limit.
    if (result.payments.size() == n) {
      more = true;
      break;
    }
    result.payments.push_back(payment);
  }
  // When more is set the page holds n payments, and n is at least 1, so back() is valid.
  if (more) result.nextCursor = cursorAfter(result.payments.back());
  return result;
}

}  // namespace qm::wallet
