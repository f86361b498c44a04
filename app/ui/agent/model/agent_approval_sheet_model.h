#pragma once

// The approval sheet's Qt-free half: the texts and meters of one agent
// payment that waits for the owner's yes or no, its one-second clock, and
// its four answers.
//
// The sheet's clock reads the loop's wall clock at each tick: while the
// request is unanswered and the answer-by time has not passed, the sheet
// redraws (its countdown, written minutes ":" two-digit seconds, never below
// zero); once the request was answered elsewhere (the requests screen, the
// time-out) or the current time is after the answer-by time, the sheet
// closes without giving an answer. An answer is given once: the first
// answer of any side wins, so a button pressed after another place answered
// changes nothing. "Pay" is a send like any other: the app lock's send
// confirmation with the request's amount comes first, and a refused or
// cancelled confirmation gives no answer (the sheet stays).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/agent/agent_approvals.h"
#include "app/l10n/formats.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::ui {

struct ApprovalMeter {
  std::string label;
  // "spent / limit" as the owner reads it.
  std::string value;
  // total ÷ limit held to 0..1; 1 when the limit is 0.
  double fill = 0;
};

struct ApprovalSheetTexts {
  std::string title;
  std::string subtitle;
  std::string countdown;
  std::string payeeName;
  std::string payeeDetail;
  std::string amount;
  std::string reasonLabel;
  std::string reason;
  // Both none when the request carries no note.
  std::optional<std::string> noteLabel;
  std::optional<std::string> note;
  // Today, this week, this hour.
  std::array<ApprovalMeter, 3> meters;
  std::string noAndPause;
  std::string decideLater;
  std::string no;
  std::string pay;
};

// The owner's yes to a payment that waits: `confirmSend` with the request's
// amount first, then the answer yes. True once answered yes; false, with no
// answer given, when the confirmation was refused or failed, when there is
// no way to confirm, or when the request was answered meanwhile.
Future<bool> confirmThenApprove(std::shared_ptr<app::agent::AgentApprovalRequest> request,
                                std::function<Future<bool>(std::int64_t amountSats)> confirmSend);

class AgentApprovalSheetModel {
 public:
  enum class Tick { redraw, close };

  // Asks the app lock to confirm a send of that many satoshis.
  using ConfirmSend = std::function<Future<bool>(std::int64_t amountSats)>;

  // `formats` is the language in use, read at each call of texts();
  // `now` is the current local time (the loop's wall clock when none).
  // Without `confirmSend` "Pay" never answers.
  AgentApprovalSheetModel(std::shared_ptr<app::agent::AgentApprovalRequest> request,
                          std::function<l10n::Formats()> formats, ConfirmSend confirmSend,
                          std::function<DateTime()> now = nullptr);

  const std::shared_ptr<app::agent::AgentApprovalRequest>& request() const { return request_; }
  // The sheet's texts at the current time.
  ApprovalSheetTexts texts() const;
  // What the sheet does at a tick of its clock.
  Tick tick() const;
  // Gives the request that answer (nothing when it has one already).
  void answer(app::agent::AgentApprovalAnswer answer) const;
  // "Pay": true once the confirmation passed and the request was answered
  // yes; false, with no answer given, when it was refused, failed or the
  // request was answered meanwhile.
  Future<bool> pay() const;

  // A meter's fill: total ÷ limit held to 0..1, full at a limit of 0 (or
  // below).
  static double meterFill(std::int64_t total, std::int64_t limit);

 private:
  DateTime now() const;

  std::shared_ptr<app::agent::AgentApprovalRequest> request_;
  std::function<l10n::Formats()> formats_;
  ConfirmSend confirmSend_;
  std::function<DateTime()> now_;
};

}  // namespace qm::ui
