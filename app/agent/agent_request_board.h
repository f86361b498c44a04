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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/models/payment_request.h"
#include "platform/log/datetime.h"
#include "wallet/model/enum.h"

namespace qm::app {
struct AgentDraft;
}

namespace qm::app::agent {

class AgentApprovalRequest;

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

// One thing the screen lists: an approval held in memory, a waiting draft or
// a payment request, with its text identity. An item points into the lists
// it was made from (the approval it shares), which must outlive it.
class BoardItem {
 public:
  enum class Kind { approval, draft, request };

  static BoardItem of(std::shared_ptr<AgentApprovalRequest> approval);
  static BoardItem of(const AgentDraft& draft);
  static BoardItem of(const PaymentRequest& request);

  Kind kind() const { return kind_; }
  // "a:", "d:" or "r:" and the object's identity.
  const std::string& id() const { return id_; }
  // The wrapped object of the item's kind; null for the other kinds.
  const std::shared_ptr<AgentApprovalRequest>& approval() const { return approval_; }
  const AgentDraft* draft() const { return draft_; }
  const PaymentRequest* request() const { return request_; }

 private:
  BoardItem(Kind kind, std::string id) : kind_(kind), id_(std::move(id)) {}
  Kind kind_;
  std::string id_;
  std::shared_ptr<AgentApprovalRequest> approval_;
  const AgentDraft* draft_ = nullptr;
  const PaymentRequest* request_ = nullptr;
};

// The approvals of `pending` not yet answered, in asking order.
std::int64_t waitingApprovalCount(std::span<const std::shared_ptr<AgentApprovalRequest>> pending);

// What waits for the owner: every approval of `pending` not yet answered,
// in asking order, then every draft of `drafts` in the order given (the
// waiting drafts, oldest first). An answered approval is left out even while
// it is still in the pending list.
std::vector<BoardItem> needsYouItems(std::span<const std::shared_ptr<AgentApprovalRequest>> pending,
                                     std::span<const AgentDraft> drafts);

// The list beside an opened item: all (the needs-you items, then the board's
// requests of the `all` tab), needsYou (the needs-you items only), open and
// done (only the requests of that list whose status is, or is not, open).
std::vector<BoardItem> listItems(ListFilter filter, const std::vector<BoardItem>& needsYou,
                                 std::span<const PaymentRequest> requests, DateTime now, bool showAll);

// The item of that identity among the needs-you items and all the requests
// (whatever the board's window), or none: an answered approval or a draft
// that stopped waiting is gone.
std::optional<BoardItem> findItem(std::string_view id, const std::vector<BoardItem>& needsYou,
                                  std::span<const PaymentRequest> requests);

}  // namespace qm::app::agent
