#pragma once

// `DeferredPaymentQuery`: which of a wallet's held payments one listing
// wants (states, due at a time), in which order (by `createdAt`, then txid;
// oldest or newest first) and which page (a size clamped to 1..1000 and the
// cursor where the previous page ended). `DeferredPaymentPage` is one page
// of the answer. Both back ends cut their pages with `page`, so a page after
// the first is the same in each.
//
// A cursor is the text "<microseconds since the epoch of createdAt>_<txid>"
// (`cursorAfter`); it is read back at its first "_".

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/datetime.h"
#include "wallet/model/deferred_payment.h"

namespace qm::wallet {

struct DeferredPaymentPage {
  // In the query's order.
  std::vector<DeferredPayment> payments;
  // Where the next page starts; none when no further payment matched.
  std::optional<std::string> nextCursor;
};

struct DeferredPaymentQuery {
  static constexpr std::int64_t kMaxLimit = 1000;

  // Only payments in one of these states.
  std::set<DeferredPaymentState> states = {DeferredPaymentState::outstanding};
  // When set, only payments due then (a deadline set and not after it).
  std::optional<DateTime> dueAt;
  // The `nextCursor` of the previous page; none for the first page.
  std::optional<std::string> cursor;
  std::int64_t limit = 100;
  bool oldestFirst = true;

  // `limit` clamped to 1..1000.
  std::int64_t effectiveLimit() const;
  // Orders by `createdAt` (microseconds), then txid (text order); reversed
  // when not `oldestFirst`.
  std::strong_ordering compare(const DeferredPayment& a, const DeferredPayment& b) const;
  // "<microseconds of createdAt>_<txid>".
  static std::string cursorAfter(const DeferredPayment& payment);
  // The (microseconds, txid) position the cursor names, or none without a
  // cursor. ArgumentError for a cursor that is not of cursorAfter's form.
  std::optional<std::pair<std::int64_t, std::string>> cursorPosition() const;
  // True without a cursor; otherwise whether the payment comes after the
  // cursor's position in the order of `compare`. ArgumentError for an
  // unreadable cursor.
  bool isAfterCursor(const DeferredPayment& payment) const;
  // One page of a list already sorted by `compare`: the payments after the
  // cursor, at most effectiveLimit of them, and a nextCursor (cursorAfter of
  // the page's last payment) when more followed.
  DeferredPaymentPage page(const std::vector<DeferredPayment>& sorted) const;
};

}  // namespace qm::wallet
