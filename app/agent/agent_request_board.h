#pragma once

// The model behind the agent requests screen: which payment requests the
// board's table shows for a tab, the three summary figures, the items that
// wait for the owner (approvals, then drafts), and the list beside an opened
// item. Everything here is a pure function of the lists the screen loaded
// and of the moment given; nothing is stored and nothing waits.
//
// The board's window is the seven days strictly after `now` minus 604,800
// seconds: an open request is always shown whatever its age, a paid, expired
// or cancelled one only while it lies inside the window, unless the owner
// chose to show all.
//
// Lists of requests are handed out as pointers into the caller's list, which
// must outlive them; the screen redraws every second while an approval waits
// and copying a thousand records at every redraw would be its largest cost.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/models/payment_request.h"
#include "platform/log/datetime.h"
#include "wallet/model/enum.h"

namespace qm::app::agent {

// The tabs of the payment-request table. `expired` also holds cancelled
// requests.
QM_ENUM(RequestTab, all, open, paid, expired)

// The filters of the list beside an opened item.
QM_ENUM(ListFilter, all, needsYou, open, done)

// How far back the board looks: seven days.
inline constexpr Duration kBoardWindow = Duration::seconds(604'800);

// The largest amount one request adds to the satoshis still asked.
inline constexpr std::int64_t kStillAskedTermMax = std::int64_t{1} << 62;

class RequestBoard {
 public:
  RequestBoard() = delete;

  // Whether a request of that status shows under the tab.
  static bool admits(RequestTab tab, PaymentRequestStatus status);

  // The requests the table shows for the tab, newest createdAt first (equal
  // times in no defined order): those the tab admits that are open, or made
  // strictly after now minus seven days, or any when showAll.
  static std::vector<const PaymentRequest*> filter(std::span<const PaymentRequest> requests, RequestTab tab,
                                                   DateTime now, bool showAll);
};

// The figures of the board's three tiles.
struct RequestSummary {
  // Approvals that wait for an answer and drafts that wait to be sent, as
  // the caller counted them.
  std::int64_t approvals = 0;
  std::int64_t drafts = 0;
  // Requests whose status is open.
  std::int64_t openRequests = 0;
  // Over the open requests, amountSats minus paidSats, each term held to
  // 0..2^62 (no amount and overpaid both add 0); the sum stops at the
  // largest 64-bit value rather than wrapping.
  std::int64_t stillAskedSats = 0;
  // Over the requests with a paidAt strictly after now minus seven days and
  // paidSats above 0, whatever their status: their paidSats and their number.
  std::int64_t receivedSats = 0;
  std::int64_t paidRequests = 0;

  static RequestSummary of(std::int64_t approvals, std::int64_t drafts, DateTime now,
                           std::span<const PaymentRequest> requests);

  bool operator==(const RequestSummary&) const = default;
};

// One open request's part of stillAskedSats.
std::int64_t stillAskedSats(const PaymentRequest& request);

// The text identity of a payment request on the screen: "r:" and its ref.
std::string requestItemId(const PaymentRequest& request);
// The text identity of a draft: "d:" and its draftId.
std::string draftItemId(std::string_view draftId);
// The text identity of an approval held in memory: "a:" and a number unique
// to that object while it lives (its address).
std::string approvalItemId(const void* request);

}  // namespace qm::app::agent
