#pragma once

// The timelines at the end of an item's detail on the agent requests
// screen: what has happened to a payment request, a draft or an approval so
// far (`done`), what it waits for (`now`) and what is still to come
// (`todo`). Each function builds a fresh list from the item, the loaded
// transactions and the moment given; nothing is stored. Times are written as
// day times relative to `now`.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/payment_request.h"
#include "platform/log/datetime.h"
#include "wallet/model/enum.h"

namespace qm::l10n {
class Formats;
}

namespace qm::app {
struct TransactionInfo;
struct AgentDraft;
}  // namespace qm::app

namespace qm::app::agent {

class AgentApprovalRequest;

QM_ENUM(StepStage, done, now, todo)

struct TimelineStep {
  std::string title;
  // When, or further facts; may be empty.
  std::string detail;
  StepStage stage = StepStage::done;

  bool operator==(const TimelineStep&) const = default;
};

// A wallet id's name for the owner: the wallet's name, or the removed-wallet
// text when it is no longer on this computer.
using WalletNamer = std::function<std::string(std::string_view walletId)>;

// A txid longer than 14 characters as its first 4, "…" and its last 4;
// a shorter one whole.
std::string shortTxid(std::string_view txid);

// The request's steps: made (with its agent), one per paying txid (those not
// among `transactions` first, then by the transaction's time; the running
// sum counts only the loaded ones), then the last step by status.
std::vector<TimelineStep> requestTimeline(const l10n::Formats& formats, const PaymentRequest& request,
                                          std::span<const TransactionInfo> transactions, const WalletNamer& walletName,
                                          DateTime now);

// Prepared (done), waiting for the owner to send (now), sent (todo),
// whatever the draft's status.
std::vector<TimelineStep> draftTimeline(const l10n::Formats& formats, const AgentDraft& draft, DateTime now);

// Asked (done, 600 seconds before the answer-by time), waiting for the
// answer (now: "Time is up" only once the answer-by time lies before now,
// else the countdown, 0:00 exactly at it), paid (todo).
std::vector<TimelineStep> approvalTimeline(const l10n::Formats& formats, const AgentApprovalRequest& request,
                                           DateTime now);

}  // namespace qm::app::agent
