#pragma once

// `WalletHistoryFollow`: what a screen shows of its wallets' histories while
// it is open, as the wallet facade tells each change (an import made, run,
// ended, or waiting out a back-off). A balance is shown only once the
// history is checked, and then only as a figure read after that: a figure
// read while the history was owed is what the keys had found so far, no
// figure of the wallet. So a history that turns checked reads as it was
// read until the screen has read its figures again (`read`); one that turns
// owed or checking reads so at once. A screen that does not read figures of
// its own (its list comes from elsewhere, already followed) calls `read` at
// each change and reads every state as it is now.
//
// Most screens follow one wallet, or all that they list, the same way: a
// change that asks for their figures to be read again reads them again, any
// other draws again, and a read that a change overtook is read once more.
// `follow` and `readSince` are that road, so that every screen takes it
// alike.
//
// Listening stops when the follow goes (or at `stop`), and nothing is told
// once the screen's life has ended. Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/core/lifetime.h"
#include "app/ui/widgets/model/wallet_history.h"
#include "platform/async/broadcast.h"

namespace qm::ui {

class Services;

// The ids of the wallets whose history changes, one at each change the
// facade tells; none while no facade is there.
using WalletHistoryChanges = std::function<std::optional<BroadcastStream<std::string>>()>;

// The registry's wallet facade's changes of pending imports, read at each
// call. `services` outlives what it returns.
WalletHistoryChanges walletHistoryChanges(Services& services);

class WalletHistoryFollow {
 public:
  enum class Change {
    // What the screen shows of the wallet is right once drawn again.
    redraw,
    // The history is checked and the screen's figures of the wallet were
    // read before: they are to be read again (then `read`).
    readAgain,
  };
  using Changed = std::function<void(const std::string& walletId, Change change)>;

  // Reads what is known through `history` (empty: every wallet checked).
  explicit WalletHistoryFollow(WalletHistoryReader history = {});
  WalletHistoryFollow(const WalletHistoryFollow&) = delete;
  WalletHistoryFollow& operator=(const WalletHistoryFollow&) = delete;

  // Tells `changed` of each change of a wallet's history from now on, while
  // `life` is alive; nothing is heard when `changes` is empty or gives none.
  // A second call replaces the first.
  void listen(const WalletHistoryChanges& changes, LifeRef life, Changed changed);
  // Hears nothing more.
  void stop() { heard_.cancel(); }

  // What the screen shows of the wallet's history: as it is now, but as it
  // was read while checked now and not yet read again.
  WalletHistoryState of(const std::string& walletId) const;
  // The screen has read its figures of these wallets now.
  void read(const std::vector<std::string>& walletIds);
  // How many changes were heard so far. A read of figures takes it as it
  // begins and gives it to `read`: a read begun before a change stands for
  // nothing after it, and false says so (the screen reads again).
  std::uint64_t heard() const { return heardCount_; }
  bool read(const std::vector<std::string>& walletIds, std::uint64_t heardAtStart);

  // Follows the histories of the screen's wallets from now on, while `life`
  // is alive (a second call replaces the first, as `listen` does): at each
  // change of a followed wallet, `readAgain` when the screen's figures of it
  // are to be read again (the read then ends at `readSince`), else
  // `redraw`. `followed` names the one wallet the screen shows, asked at
  // each change (none: no wallet yet, so nothing is told); left empty,
  // every wallet is followed. Nothing is heard when `changes` is empty or
  // gives none.
  void follow(const WalletHistoryChanges& changes, LifeRef life, std::function<void()> readAgain,
              std::function<void()> redraw, std::function<std::optional<std::string>()> followed = {});
  // The screen has read its figures of these wallets, in a read begun when
  // `heard()` was `heardAtStart`: they are marked read, unless a change was
  // heard meanwhile; then nothing is marked and `follow`'s readAgain runs
  // (while the screen's life lasts), so that they are read once more.
  void readSince(const std::vector<std::string>& walletIds, std::uint64_t heardAtStart);

 private:
  void heard(const std::string& walletId, const Changed& changed);

  WalletHistoryReader history_;
  // What was known of each wallet when its figures were read (or since, once
  // that was less).
  std::map<std::string, WalletHistoryState> read_;
  std::uint64_t heardCount_ = 0;
  StreamSubscription<std::string> heard_;
  // What `follow` was given: the read asked for when a read ends too old.
  std::function<void()> readAgain_;
  LifeRef followLife_;
};

}  // namespace qm::ui
