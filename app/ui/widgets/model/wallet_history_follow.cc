/*
 * Decides, when a wallet's history changes, whether a view must read its figures again or only
 * redraw. `read_` holds the state each wallet had when its figures were last read, and `heard`
 * compares the current state with it. `heardCount_` lets a slow read find out that a change came
 * in meanwhile. A view notes the count, reads, then reports through `read` or `readSince`; `of`
 * gives the state that fits the figures it holds.
 */
#include "app/ui/widgets/model/wallet_history_follow.h"

#include <utility>

#include "app/services/bitcoin_wallet_service.h"
#include "app/ui/core/services.h"

namespace qm::ui {

WalletHistoryChanges walletHistoryChanges(Services& services) {
  Services* registry = &services;
  return [registry]() -> std::optional<BroadcastStream<std::string>> {
    std::shared_ptr<app::BitcoinWalletService> wallet = registry->read<app::BitcoinWalletService>();
    if (!wallet) return std::nullopt;
    return wallet->pendingImportChanges();
  };
}

WalletHistoryFollow::WalletHistoryFollow(WalletHistoryReader history) : history_(std::move(history)) {}

void WalletHistoryFollow::listen(const WalletHistoryChanges& changes, LifeRef life, Changed changed) {
  // Cancelled before the checks, so an empty `changes` or a missing stream also ends the earlier
  // subscription.
  heard_.cancel();
  if (!changes) return;
  std::optional<BroadcastStream<std::string>> stream = changes();
  if (!stream) return;
  // The subscription goes with this follow, so `this` is there whenever a
  // change is delivered.
  heard_ = stream->listen([this, life = std::move(life), changed = std::move(changed)](const std::string& walletId) {
    if (life.alive()) heard(walletId, changed);
  });
}

void WalletHistoryFollow::heard(const std::string& walletId, const Changed& changed) {
  // Counted for every wallet and before `changed` runs, so a change to one wallet also turns away
  // a read under way for others.
  ++heardCount_;
  const WalletHistoryState now = historyIn(history_, walletId);
  if (!balanceKnown(now)) {
    // No figure is shown now, so none read before stands for the history
    // once it is checked.
    read_[walletId] = now;
    changed(walletId, Change::redraw);
    return;
  }
  // Figures read while the balance was known still stand. A wallet with no record, or one recorded
  // as not known, has to be read again.
  auto it = read_.find(walletId);
  if (it != read_.end() && balanceKnown(it->second)) {
    changed(walletId, Change::redraw);
    return;
  }
  changed(walletId, Change::readAgain);
}

WalletHistoryState WalletHistoryFollow::of(const std::string& walletId) const {
  const WalletHistoryState now = historyIn(history_, walletId);
  auto it = read_.find(walletId);
  // The history is checked now, but the figures held were read before that. The older state is
  // returned until `read` records the new one, so that stale figures are not shown as known.
  if (it != read_.end() && !balanceKnown(it->second) && balanceKnown(now)) return it->second;
  return now;
}

void WalletHistoryFollow::read(const std::vector<std::string>& walletIds) {
  for (const std::string& walletId : walletIds) read_[walletId] = historyIn(history_, walletId);
}

bool WalletHistoryFollow::read(const std::vector<std::string>& walletIds, std::uint64_t heardAtStart) {
  // A read begun at count 3 and finished at 4 is refused, and `read_` stays as it was.
  if (heardAtStart != heardCount_) return false;
  read(walletIds);
  return true;
}

void WalletHistoryFollow::follow(const WalletHistoryChanges& changes, LifeRef life, std::function<void()> readAgain,
                                 std::function<void()> redraw,
                                 std::function<std::optional<std::string>()> followed) {
  readAgain_ = std::move(readAgain);
  // Copied before `life` is moved into `listen`; `readSince` needs it later.
  followLife_ = life;
  listen(changes, std::move(life),
         [this, redraw = std::move(redraw), followed = std::move(followed)](const std::string& walletId,
                                                                            Change change) {
           // Asked at each change, so the view may switch wallets without subscribing again. While
           // it names none, changes are dropped.
           if (followed) {
             const std::optional<std::string> shown = followed();
             if (!shown || *shown != walletId) return;
           }
           if (change == Change::readAgain) {
             if (readAgain_) readAgain_();
           } else if (redraw) {
             redraw();
           }
         });
}

void WalletHistoryFollow::readSince(const std::vector<std::string>& walletIds, std::uint64_t heardAtStart) {
  if (read(walletIds, heardAtStart)) return;
  // What was read may be older than the change heard meanwhile.
  if (readAgain_ && followLife_.alive()) readAgain_();
}

}  // namespace qm::ui
