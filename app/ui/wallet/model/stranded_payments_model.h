#pragma once

// The stranded payments banner and sheet, without widgets.
//
// Offline payments wait in the payee's relay mailbox until the payee's
// wallet collects them; until then their money is held. The banner names
// the waiting sends of one wallet and what they hold, and opens the sheet;
// after the sheet closes it loads again and tells its owner to reload. The
// sheet checks every send with the network once, side by side, shows where
// each stands, and lets the user reclaim a send that has waited more than
// three days, one reclaim at a time.
//
// The offline payment service may not run (it is read afresh at each use):
// the banner then keeps what it had (nothing at first) and the sheet marks
// every row uncheckable, with no reclaim. Results that arrive after the
// sheet closed change nothing. Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/models/counterparty.h"
#include "app/models/offline_payment_send.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/wallet/model/reclaim_confirmation.h"
#include "platform/async/future.h"

namespace qm::app {
class OfflinePaymentService;
}

namespace qm::ui {

// The running offline payment service, or null.
using OfflinePaymentsNow = std::function<std::shared_ptr<app::OfflinePaymentService>()>;

// The days after which a waiting payment counts as never collected.
inline constexpr std::int64_t kStrandedDays = 3;

class StrandedPaymentsBannerModel : public app::ListenableService {
 public:
  struct Deps {
    OfflinePaymentsNow offline;
    std::function<l10n::Formats()> formats;
    // Shows the sheet with the sends; completes when it closed.
    std::function<Future<void>(std::vector<app::OfflinePaymentSend>)> openSheet;
  };

  StrandedPaymentsBannerModel(std::string walletId, std::function<void()> onChanged, Deps deps, LifeRef life);

  const std::vector<app::OfflinePaymentSend>& sends() const { return sends_; }
  bool shows() const { return !sends_.empty(); }
  bool anyStranded() const { return stranded_ > 0; }
  // "hourglass" when any send is stranded, else "unread-mail".
  std::string icon() const;
  std::string title() const;
  std::string subtitle() const;

  // Reads the wallet's waiting sends while the service runs.
  Future<void> load();
  // The sheet, then a new load, then the change callback.
  Future<void> open();

 private:
  std::string walletId_;
  std::function<void()> onChanged_;
  Deps deps_;
  LifeRef life_;
  std::vector<app::OfflinePaymentSend> sends_;
  std::int64_t stranded_ = 0;
};

// In this order; the last four are settled.
enum class StrandedRowState { checking, waiting, uncheckable, reclaiming, reclaimed, collected, failed, untracked };

// The row state a stored send status gives (none: waiting).
StrandedRowState strandedStateOf(const std::optional<std::string>& status);
bool isSettled(StrandedRowState state);

enum class StrandedRowEnd { nothing, spinner, errorMark, infoMark, checkMark, reclaimButton };

struct StrandedRow {
  std::string paymentId;
  StrandedRowState state = StrandedRowState::checking;
  std::string title;
  std::string sentLine;
  std::string statusText;
  // Settled: shown in the primary colour, semi-bold.
  bool settled = false;
  std::optional<std::string> error;
  StrandedRowEnd end = StrandedRowEnd::nothing;
  // For the reclaim button: its text and whether it takes a press.
  std::string reclaimLabel;
  bool reclaimEnabled = false;
};

class StrandedPaymentsSheetModel : public app::ListenableService {
 public:
  struct Deps {
    OfflinePaymentsNow offline;
    std::shared_ptr<app::CounterpartyResolver> names;
    ConfirmReclaim confirm;
    std::function<l10n::Formats()> formats;
  };

  StrandedPaymentsSheetModel(std::vector<app::OfflinePaymentSend> sends, Deps deps, LifeRef life);

  std::string title() const;
  std::string body() const;
  std::string closeText() const;
  std::vector<StrandedRow> rows() const;
  StrandedRowState stateOf(const std::string& paymentId) const;

  // Resolves the payees' names and checks every send, side by side;
  // completes when all checks ended.
  Future<void> start();
  // Follows one send on the network once.
  Future<void> checkOne(app::OfflinePaymentSend send);
  // Asks, then reclaims the send; nothing unless the service runs.
  Future<void> reclaim(std::string paymentId);

 private:
  bool stranded(const app::OfflinePaymentSend& send) const;
  std::string payeeOf(const app::OfflinePaymentSend& send) const;
  const app::OfflinePaymentSend* find(const std::string& paymentId) const;
  bool anyReclaiming() const;

  std::vector<app::OfflinePaymentSend> sends_;
  Deps deps_;
  LifeRef life_;
  std::map<std::string, app::Counterparty> payees_;
  std::map<std::string, StrandedRowState> states_;
  std::set<std::string> coinSpent_;
  std::map<std::string, std::string> errors_;
};

}  // namespace qm::ui
