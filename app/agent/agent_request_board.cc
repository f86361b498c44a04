/*
 * Arranges agent approvals, drafts and payment requests into the lists and totals of a board.
 * Unanswered approvals and the drafts form the needs-you list first; listItems then puts that list
 * ahead of the filtered requests, and findItem resolves an id against it and the unfiltered
 * requests. Nothing is stored between calls: items point into the caller's drafts and requests,
 * which must outlive them, while approvals are held by shared pointer.
 */
#include "app/agent/agent_request_board.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "app/agent/agent_approvals.h"
#include "app/models/agent_draft.h"

namespace qm::app::agent {

namespace agent_request_board {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum overflows only when both terms have the same sign, so the sign of b alone tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<std::int64_t>::min()
                                                       : std::numeric_limits<std::int64_t>::max();
  return out;
}

}  // namespace agent_request_board

bool RequestBoard::admits(RequestTab tab, PaymentRequestStatus status) {
  switch (tab) {
    case RequestTab::all:
      return true;
    case RequestTab::open:
      return status == PaymentRequestStatus::open;
    case RequestTab::paid:
      return status == PaymentRequestStatus::paid;
    case RequestTab::expired:
      // Cancelled requests have no tab of their own and share this one.
      return status == PaymentRequestStatus::expired || status == PaymentRequestStatus::cancelled;
  }
  return false;
}

std::vector<const PaymentRequest*> RequestBoard::filter(std::span<const PaymentRequest> requests, RequestTab tab,
                                                        DateTime now, bool showAll) {
  const DateTime start = now - kBoardWindow;
  std::vector<const PaymentRequest*> kept;
  kept.reserve(requests.size());
  for (const auto& request : requests) {
    const auto status = request.requestStatus();
    if (!admits(tab, status)) continue;
    // Open requests stay however old they are; the others must be created strictly after the
    // window's start unless showAll is set.
    if (showAll || status == PaymentRequestStatus::open || request.createdAt.isAfter(start)) kept.push_back(&request);
  }
  // Newest first. The sort is not stable, so requests created at the same moment may come in
  // either order.
  std::sort(kept.begin(), kept.end(),
            [](const PaymentRequest* a, const PaymentRequest* b) { return a->createdAt.isAfter(b->createdAt); });
  return kept;
}

std::int64_t stillAskedSats(const PaymentRequest& request) {
  if (!request.amountSats) return 0;
  // Both may be anything a stored row holds; the difference is taken wide.
  const __int128 rest = static_cast<__int128>(*request.amountSats) - static_cast<__int128>(request.paidSats);
  // Asked 1000 with 400 paid leaves 600; asked 1000 with 1200 paid gives 0, so an overpaid request
  // never lowers a total.
  if (rest <= 0) return 0;
  // The cap comes before the cast, since the wide difference may not fit 64 bits.
  if (rest >= kStillAskedTermMax) return kStillAskedTermMax;
  return static_cast<std::int64_t>(rest);
}

RequestSummary RequestSummary::of(std::int64_t approvals, std::int64_t drafts, DateTime now,
                                  std::span<const PaymentRequest> requests) {
  RequestSummary summary;
  summary.approvals = approvals;
  summary.drafts = drafts;
  const DateTime start = now - kBoardWindow;
  for (const auto& request : requests) {
    // Open requests count whatever their age; the window applies only to received money below.
    if (request.requestStatus() == PaymentRequestStatus::open) {
      ++summary.openRequests;
      summary.stillAskedSats = agent_request_board::saturatingAdd(summary.stillAskedSats, agent::stillAskedSats(request));
    }
    // This test ignores the status, so one request can add to both totals: open, asked 1000, with
    // 400 paid inside the window, it adds 600 still asked and 400 received.
    if (request.paidAt && request.paidAt->isAfter(start) && request.paidSats > 0) {
      summary.receivedSats = agent_request_board::saturatingAdd(summary.receivedSats, request.paidSats);
      ++summary.paidRequests;
    }
  }
  return summary;
}

std::string requestItemId(const PaymentRequest& request) { return "r:" + request.ref; }

std::string draftItemId(std::string_view draftId) { return "d:" + std::string(draftId); }

// The id is the object's address in hex, so it is unique only while the approval lives; a later
// one may get the same address.
std::string approvalItemId(const void* request) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "a:%" PRIxPTR, reinterpret_cast<std::uintptr_t>(request));
  return buffer;
}

BoardItem BoardItem::of(std::shared_ptr<AgentApprovalRequest> approval) {
  // The id is taken before the pointer is moved from; after the move, approval is null. The item's
  // share keeps the object, and so its id, alive.
  BoardItem item(Kind::approval, approvalItemId(approval.get()));
  item.approval_ = std::move(approval);
  return item;
}

BoardItem BoardItem::of(const AgentDraft& draft) {
  BoardItem item(Kind::draft, draftItemId(draft.draftId));
  item.draft_ = &draft;
  return item;
}

BoardItem BoardItem::of(const PaymentRequest& request) {
  BoardItem item(Kind::request, requestItemId(request));
  item.request_ = &request;
  return item;
}

std::int64_t waitingApprovalCount(std::span<const std::shared_ptr<AgentApprovalRequest>> pending) {
  std::int64_t count = 0;
  for (const auto& request : pending) {
    // The same test as in needsYouItems, so the count matches the approvals listed there; change
    // both together.
    if (request && !request->answered()) ++count;
  }
  return count;
}

std::vector<BoardItem> needsYouItems(std::span<const std::shared_ptr<AgentApprovalRequest>> pending,
                                     std::span<const AgentDraft> drafts) {
  std::vector<BoardItem> items;
  items.reserve(pending.size() + drafts.size());
  for (const auto& request : pending) {
    if (request && !request->answered()) items.push_back(BoardItem::of(request));
  }
  for (const auto& draft : drafts) items.push_back(BoardItem::of(draft));
  return items;
}

std::vector<BoardItem> listItems(ListFilter filter, const std::vector<BoardItem>& needsYou,
                                 std::span<const PaymentRequest> requests, DateTime now, bool showAll) {
  std::vector<BoardItem> items;
  // The needs-you items keep their given order and come before the requests, whatever the dates.
  if (filter == ListFilter::all || filter == ListFilter::needsYou) items = needsYou;
  if (filter == ListFilter::needsYou) return items;
  // The window and the newest-first order come from this call, so done requests older than the
  // window appear only with showAll.
  for (const auto* request : RequestBoard::filter(requests, RequestTab::all, now, showAll)) {
    const bool open = request->requestStatus() == PaymentRequestStatus::open;
    if (filter == ListFilter::open && !open) continue;
    // Done means any status but open: paid, expired and cancelled alike.
    if (filter == ListFilter::done && open) continue;
    items.push_back(BoardItem::of(*request));
  }
  return items;
}

std::optional<BoardItem> findItem(std::string_view id, const std::vector<BoardItem>& needsYou,
                                  std::span<const PaymentRequest> requests) {
  // Approvals and drafts are found only here, so an id whose approval has left the list gives
  // none.
  for (const auto& item : needsYou) {
    if (item.id() == id) return item;
  }
  // For an id shorter than two characters substr gives what there is, so it fails the match
  // instead of throwing. The search covers all the requests given, including those the window
  // hides from the list.
  if (id.substr(0, 2) == "r:") {
    const std::string_view ref = id.substr(2);
    for (const auto& request : requests) {
      if (request.ref == ref) return BoardItem::of(request);
    }
  }
  return std::nullopt;
}

}  // namespace qm::app::agent
