#pragma once

// The wallet's time-locked coins: the summary lines on the wallet detail
// screen, the section that lists every lock with its state and unlock
// button, and the locked coins screen that reloads after every attempt.
//
// A coin is too small when a fee is quoted for its script length and its
// amount is at most that fee; such coins are grouped apart and never offer an
// unlock. A coin is ready when the chain height is known, the lock is mined
// and the height has reached the lock height. One unlock runs at a time in a
// section; its messages go to the window's queue taken when it started, so
// they still show after the section has gone.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/wallet/model/lock_coins_model.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"

namespace qm::ui {

using UnlockFees = std::map<std::int64_t, std::int64_t>;

// The quoted unlock fee for the coin's script length, or none.
std::optional<std::int64_t> unlockFeeOf(const UnlockFees& fees, const app::LockedCoin& coin);
bool lockTooSmall(const UnlockFees& fees, const app::LockedCoin& coin);
bool lockReady(const app::LockedCoin& coin, std::optional<std::int64_t> tip);
// "<amount> BSV" with all eight decimals.
std::string lockAmountText(const l10n::Formats& formats, std::int64_t sats);

// The summary's lines in order; empty without locks.
std::vector<std::string> lockedCoinsSummaryLines(const l10n::Formats& formats, const std::vector<app::LockedCoin>& locks,
                                                 std::optional<std::int64_t> tip, const UnlockFees& fees);
// The summary row takes three lines' height from two lines on.
inline bool lockedCoinsSummaryIsTall(const std::vector<std::string>& lines) { return lines.size() >= 2; }

enum class LockAction { none, spinner, button };

struct LockRow {
  // "lock-" and the coin's key.
  std::string id;
  app::LockedCoin coin;
  std::string amount;
  std::string state;
  LockAction action = LockAction::none;
  bool buttonEnabled = false;
};

using UnlockCallback = std::function<Future<std::shared_ptr<const app::worker::CoinsUnlockedEvent>>(std::string key)>;

class LockedCoinsSectionModel : public app::ListenableService {
 public:
  struct Deps {
    UnlockCallback onUnlock;
    // Called after every unlock attempt.
    std::function<void()> onChanged;
    SnackHandle snacks;
    ShowErrorSnack showError;
    std::function<l10n::Formats()> formats;
  };

  LockedCoinsSectionModel(LocksRecord data, Deps deps, LifeRef life);

  // The owner's new data.
  void setData(LocksRecord data);
  const std::optional<std::string>& unlocking() const { return unlocking_; }

  bool shows() const { return !data_.locks.empty(); }
  std::string totalText() const;
  // One row per lock that is not too small, in order.
  std::vector<LockRow> rows() const;
  // The too-small group: its rows (no button), title and explanation.
  std::vector<LockRow> tooSmallRows() const;
  std::string tooSmallTitle() const;
  std::string tooSmallWhy() const;
  std::string stateText(const app::LockedCoin& coin) const;

  Future<void> unlock(app::LockedCoin coin);

 private:
  LockRow rowOf(const app::LockedCoin& coin, const l10n::Formats& formats, bool withAction) const;

  LocksRecord data_;
  Deps deps_;
  LifeRef life_;
  std::optional<std::string> unlocking_;
};

class LockedCoinsScreenModel : public app::ListenableService {
 public:
  struct Deps {
    std::function<Future<LocksRecord>()> loadLocks;
  };

  LockedCoinsScreenModel(std::string walletName, Deps deps, LifeRef life);

  const std::string& walletName() const { return walletName_; }
  const std::optional<LocksRecord>& data() const { return data_; }
  // The screen's answer on every way back.
  bool changed() const { return changed_; }

  // Loads; a failure keeps what is shown.
  Future<void> reload();
  // The section's onChanged: marks the change and reloads.
  void attempted();

 private:
  std::string walletName_;
  Deps deps_;
  LifeRef life_;
  std::optional<LocksRecord> data_;
  bool changed_ = false;
};

}  // namespace qm::ui
