#pragma once

// `HeldPaymentPanelModel`: the notice on a sent payment that the wallet still
// holds because its payee never confirmed it and it is not on the network,
// with the way to take the money back.
//
// It decides once whether to show anything: only a payment held as an
// outstanding deferred payment for at least ten minutes (on the loop's
// clock), and never one that went as an offline payment (the stranded
// payments sheet deals with those). Any failure while deciding keeps it
// hidden. A confirmed reclaim ends reclaimed, with the payee having had the
// payment after all, or back at held with an error text and the button
// again; a reclaim that was built but not taken by the network yet brings
// the coins nowhere, so it counts as a failure too. An outcome's sentence is
// handed to the caller, which shows it and reloads.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/wallet/model/reclaim_confirmation.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::db {
class Database;
}
namespace qm::app {
class BitcoinWalletService;
class WalletQueryService;
}  // namespace qm::app

namespace qm::ui {

enum class HeldPanelState { hidden, held, reclaiming, reclaimed, payeeHadIt };

class HeldPaymentPanelModel : public app::ListenableService {
 public:
  static constexpr Duration kShownAfter = Duration::seconds(600);

  struct Deps {
    // Over the open wallet database; may throw (none open).
    std::function<app::WalletQueryService()> query;
    // The open identity database; may throw (none open).
    std::function<std::shared_ptr<db::Database>()> identityDb;
    // The wallet facade (null: none runs).
    std::function<std::shared_ptr<app::BitcoinWalletService>()> wallet;
    ConfirmReclaim confirm;
    std::function<l10n::Formats()> formats;
  };

  HeldPaymentPanelModel(std::string walletId, std::string txid, std::int64_t amountSats, std::string payeeName,
                        std::function<void(std::string)> onOutcome, Deps deps, LifeRef life);

  HeldPanelState state() const { return state_; }
  const std::optional<std::string>& errorText() const { return error_; }

  // What the panel shows while not hidden.
  std::string title() const;
  std::string body() const;
  // Whether the button shows (no outcome yet), its text and whether it
  // takes a press.
  bool showsButton() const { return state_ == HeldPanelState::held || state_ == HeldPanelState::reclaiming; }
  std::string buttonText() const;
  bool buttonEnabled() const { return state_ == HeldPanelState::held; }

  // Decides whether the payment is held; once.
  Future<void> load();
  // Asks, then reclaims; nothing unless held.
  Future<void> reclaim();

 private:
  std::string amountText() const;

  std::string walletId_;
  std::string txid_;
  std::int64_t amountSats_;
  std::string payee_;
  std::function<void(std::string)> onOutcome_;
  Deps deps_;
  LifeRef life_;
  HeldPanelState state_ = HeldPanelState::hidden;
  std::optional<std::string> error_;
  bool loaded_ = false;
};

}  // namespace qm::ui
