#pragma once

// `LockCoinsModel`: time-locks part of a wallet's balance. The user gives an
// amount and a number of blocks; the lock height is counted from the chain
// height read once when the screen opened, confirmed, and handed to the
// wallet. The amount and height in the confirmation and in the success
// message are exactly those handed on. An amount the wallet's coins do not
// cover is said before anything is confirmed: above the coins found so far
// of a wallet whose history is not checked, in the pay screens' words.
//
// A lock height is a block height only below 500,000,000 (from there the
// same field is read as a time), so the blocks field takes at most nine
// digits and a count whose lock height would reach that bound reads as no
// count at all.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_history_state.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/wallet/model/screen_messages.h"
#include "app/ui/wallet/model/reclaim_confirmation.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "platform/async/future.h"
#include "platform/value/bigint.h"

namespace qm::ui {

enum class LockHeightLine { reading, noChainHeight, unlocksAt, nothing };

class LockCoinsModel : public app::ListenableService {
 public:
  static constexpr std::size_t kMaxBlockDigits = 9;
  // From here a lock height would read as a time.
  static constexpr std::int64_t kLockTimeThreshold = 500'000'000;

  struct Deps {
    std::function<Future<std::optional<std::int64_t>>()> chainTipHeight;
    std::function<Future<std::shared_ptr<const app::worker::CoinsLockedEvent>>(std::int64_t sats,
                                                                               std::int64_t lockHeight)>
        onLock;
    // The wallet's coins as the screen opened and what was known of its
    // history then: an amount is judged against them
    // (app/services/amount_judgement.h) before it is confirmed, and a
    // shortfall the wallet answers is said as the judge says it.
    app::WalletHistoryState history;
    BigInt spendable;
    BigInt onTheWay;
    ConfirmReclaim confirm;
    // The amount field's own checks, as the view's form runs them.
    std::function<bool()> amountValid;
    // Closes the screen with its answer.
    std::function<void(bool)> close;
    SnackHandle snacks;
    ShowErrorSnack showError;
    std::function<l10n::Formats()> formats;
  };

  LockCoinsModel(std::string walletName, Deps deps, LifeRef life);

  const std::string& walletName() const { return walletName_; }
  const std::string& blocksText() const { return blocks_; }
  std::optional<std::int64_t> sats() const { return sats_; }
  std::optional<std::int64_t> tip() const { return tip_; }
  bool tipLoaded() const { return tipLoaded_; }
  bool busy() const { return busy_; }

  // Reads the chain height once.
  Future<void> open();
  // The blocks field's text; digits beyond the ninth are refused.
  void setBlocksText(std::string text);
  // The amount the amount field reports (none: empty or unreadable).
  void setSats(std::optional<std::int64_t> sats);

  // The trimmed text as a whole number of 1 or more whose lock height stays
  // below the threshold; else none.
  std::optional<std::int64_t> blockCount() const;
  std::optional<std::int64_t> lockHeight() const;
  std::optional<std::string> blocksError() const;
  LockHeightLine heightLine() const;
  // The "unlocks at" sentence when the line is unlocksAt.
  std::string heightText() const;
  bool canLock() const { return !busy_ && tip_ && lockHeight() && sats_; }

  // Validates, confirms and locks.
  Future<void> submit();

 private:
  std::string walletName_;
  Deps deps_;
  LifeRef life_;
  std::string blocks_ = "144";
  std::optional<std::int64_t> sats_;
  std::optional<std::int64_t> tip_;
  bool tipLoaded_ = false;
  bool busy_ = false;
};

}  // namespace qm::ui
