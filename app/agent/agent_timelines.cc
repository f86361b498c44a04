/*
 * Turns a payment request, an approval or a draft into the list of steps shown for it, with the
 * words taken from the localizations and the times from the formats. requestTimeline does most of
 * the work: it looks up each paying txid among the loaded transactions, sorts the payments by
 * time, keeps a running sum to word each one, and closes with steps chosen by the request's
 * status. approvalTimeline and draftTimeline return a fixed set of three steps. The functions
 * share no state, and the helpers above them handle amounts, joining and short txids.
 */
#include "app/agent/agent_timelines.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "app/agent/agent_approvals.h"
#include "app/l10n/app_localizations.h"
#include "app/models/agent_draft.h"
#include "app/l10n/formats.h"
#include "app/services/wallet_query_service.h"

namespace qm::app::agent {

namespace agent_timelines {

std::int64_t satsOf(const TransactionInfo& tx) {
  // The list keeps the net amount's absolute value; one beyond 64 bits is
  // held at the largest.
  return tx.amount.tryToInt64().value_or(std::numeric_limits<std::int64_t>::max());
}

// Holds the sum at the largest 64-bit value instead of wrapping. A wrapped sum would turn
// negative, and a request already covered would read as part paid again.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

// The separator goes in only once there is text before it, so {"a", "b"} gives "a · b" and an
// empty first part leaves no leading separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace agent_timelines

std::string shortTxid(std::string_view txid) {
  // Returning short ids whole also keeps both substr calls below in range, as they need at least 4
  // characters.
  if (txid.size() <= 14) return std::string(txid);
  std::string out(txid.substr(0, 4));
  out += "…";
  out += txid.substr(txid.size() - 4);
  return out;
}

std::vector<TimelineStep> requestTimeline(const l10n::Formats& formats, const PaymentRequest& request,
                                          std::span<const TransactionInfo> transactions, const WalletNamer& walletName,
                                          DateTime now) {
  const l10n::AppLocalizations l10n(formats.words());
  std::vector<TimelineStep> steps;

  const std::string made = formats.dayTime(request.createdAt, now);
  steps.push_back({l10n.timelineRequestMade(),
                   request.clientName ? l10n.timelineRequestMadeBy(made, *request.clientName) : made, StepStage::done});

  // The keys are views of the txid strings inside transactions, so the map must not outlive that
  // span. emplace keeps the first entry when a txid is there twice.
  std::unordered_map<std::string_view, const TransactionInfo*> byTxid;
  byTxid.reserve(transactions.size());
  for (const auto& tx : transactions) byTxid.emplace(tx.txid, &tx);
  struct Payment {
    const std::string* txid;
    const TransactionInfo* tx;  // null: not among the loaded transactions
  };
  std::vector<Payment> payments;
  payments.reserve(request.paidTxids.size());
  // One entry per listed txid, without removing repeats: a txid listed twice makes two steps and
  // counts twice in the running sum.
  for (const auto& txid : request.paidTxids) {
    const auto found = byTxid.find(txid);
    payments.push_back({&txid, found == byTxid.end() ? nullptr : found->second});
  }
  // A payment whose transaction is not loaded has no time and sorts as if made at the epoch, ahead
  // of the dated ones. The sort is stable, so equal times keep the order of paidTxids.
  const DateTime epoch = DateTime::fromMicrosecondsSinceEpoch(0);
  std::stable_sort(payments.begin(), payments.end(), [&](const Payment& a, const Payment& b) {
    return (a.tx ? a.tx->time : epoch).isBefore(b.tx ? b.tx->time : epoch);
  });

  // The sum has to be built in time order, after the sort, because each title depends on what came
  // before. With 1,000 asked and payments of 400, 300 and 600, the titles give 400 of 1,000, then
  // 700 of 1,000, then 600 received.
  std::int64_t sum = 0;
  for (const auto& payment : payments) {
    TimelineStep step;
    step.stage = StepStage::done;
    std::vector<std::string> detail;
    if (!payment.tx) {
      step.title = l10n.timelinePaymentReceived();
    } else {
      const std::int64_t sats = agent_timelines::satsOf(*payment.tx);
      sum = agent_timelines::saturatingAdd(sum, sats);
      // Once the sum reaches the amount, or when no amount was asked, the title gives this
      // payment's own sats instead of the running sum.
      if (!request.amountSats || sum >= *request.amountSats) {
        step.title = l10n.timelineReceived(sats);
      } else {
        step.title = l10n.timelinePartPaid(sum, *request.amountSats);
      }
      detail.push_back(formats.dayTime(payment.tx->time, now));
    }
    detail.push_back(l10n.timelineTxid(shortTxid(*payment.txid)));
    // The wallet is named only when the money went somewhere other than the request's own wallet.
    if (payment.tx && payment.tx->walletId != request.walletId) {
      detail.push_back(l10n.timelineIntoWallet(walletName(payment.tx->walletId)));
    }
    step.detail = agent_timelines::joined(detail, " · ");
    steps.push_back(std::move(step));
  }

  // The closing steps follow the request's own status, not the sum above, so a paid request reads
  // as paid even when none of its transactions are loaded.
  switch (request.requestStatus()) {
    case PaymentRequestStatus::paid: {
      const bool late = request.paidLate();
      std::string detail;
      if (request.paidAt) {
        const std::string paid = formats.dayTime(*request.paidAt, now);
        if (!late) {
          // When a late request was both cancelled and expired, the cancellation is the reason
          // given.
          detail = paid;
        } else if (request.cancelledAt) {
          detail = l10n.timelinePaidAfterCancelled(paid);
        } else {
          detail = l10n.timelinePaidAfterExpired(paid);
        }
      }
      steps.push_back({late ? l10n.timelinePaidInFullLate() : l10n.timelinePaidInFull(), detail, StepStage::done});
      break;
    }
    case PaymentRequestStatus::open:
      // A request with some payment already skips the waiting step, so its list has no step at
      // stage now.
      if (request.paidTxids.empty()) steps.push_back({l10n.timelineWaitingForPayer(), "", StepStage::now});
      steps.push_back({request.amountSats ? l10n.timelinePaidInFull() : l10n.timelinePaid(),
                       l10n.timelineExpires(formats.dayTime(request.expiresAt, now)), StepStage::todo});
      break;
    case PaymentRequestStatus::expired:
      // This reads the request's recorded paidSats rather than the running sum, which misses
      // payments that are not loaded.
      steps.push_back({request.paidSats < 1 ? l10n.timelineExpiredUnpaid() : l10n.timelineExpiredPartPaid(),
                       formats.dayTime(request.expiresAt, now), StepStage::todo});
      break;
    case PaymentRequestStatus::cancelled:
      steps.push_back({l10n.timelineCancelled(),
                       request.cancelledAt ? formats.dayTime(*request.cancelledAt, now) : std::string(),
                       StepStage::todo});
      break;
  }
  return steps;
}

}  // namespace qm::app::agent

namespace qm::app::agent {

std::vector<TimelineStep> approvalTimeline(const l10n::Formats& formats, const AgentApprovalRequest& request,
                                           DateTime now) {
  const l10n::AppLocalizations l10n(formats.words());
  // The asking time is worked back from the answer-by time: 12:10 less ten minutes gives 12:00. It
  // holds only while expiresAt is set exactly kAnswerTime after the asking.
  const DateTime asked = request.expiresAt - AgentApprovals::kAnswerTime;
  std::vector<TimelineStep> steps;
  steps.push_back({l10n.timelineAskedBy(request.clientName), formats.dayTime(asked, now), StepStage::done});
  // Testing for time up first means the countdown never gets a negative duration.
  steps.push_back({l10n.timelineWaitingForAnswer(),
                   request.expiresAt.isBefore(now) ? l10n.timelineTimeUp()
                                                   : l10n.timelineAnswerWithin(formats.countdown(request.expiresAt - now)),
                   StepStage::now});
  steps.push_back({l10n.timelinePaid(), "", StepStage::todo});
  return steps;
}

}  // namespace qm::app::agent

namespace qm::app::agent {

std::vector<TimelineStep> draftTimeline(const l10n::Formats& formats, const AgentDraft& draft, DateTime now) {
  const l10n::AppLocalizations l10n(formats.words());
  return {
      {l10n.timelinePreparedBy(draft.clientName), formats.dayTime(draft.createdAt, now), StepStage::done},
      {l10n.timelineWaitingToSend(), l10n.timelineWaitsUntil(formats.dayTime(draft.expiresAt, now)), StepStage::now},
      {l10n.timelineSent(), "", StepStage::todo},
  };
}

}  // namespace qm::app::agent
