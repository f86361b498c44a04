#pragma once

// `WalletBalanceProvider`: the total balance of all wallets for the screens
// (the overview's balance panel), with listeners told whenever it changes.
// `availableSats` and `pendingSats` are the sums of the plain coins of the
// listed wallets that can pay here (`WalletQueryService::getAllWallets`, less
// those none of whose keys is on this device: `walletsThatPay`; time-locked,
// reserved and plug-in coins are in neither), 0 until the first load ends;
// `isLoading`
// holds from creation until that first load has ended, with or without
// success.
//
// After the first load, whether or not it succeeded, the provider re-reads
// all wallets on every event of the wallet facade that can change a balance:
// a transaction imported, confirmed or its confirmation reverted, a balance
// update, a wallet created, a wallet import completed, and every event that
// changes which wallets are listed (`worker::changesWallets`: a wallet
// deleted, the deletions under way read after the lists were held). Until a
// load has succeeded the sums are not known (`sumsKnown`): a screen shows no
// figure for them, never the 0 they start at.
//
// Loads are neither serialised nor merged: events close together start
// overlapping loads. Each load is numbered when it starts, and a load that
// ends after a later-started one has written its sums is dropped, so the
// sums shown are always the newest read (an older load that ends last would
// otherwise put back what a newer one replaced). A failed refresh keeps the
// old sums and notifies nobody.
//
// Failures are printed as "[WalletBalance] ..." console lines. Everything
// runs on the user-interface loop; make it with create() and call dispose()
// when the screens let it go.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/listener_list.h"
#include "platform/value/bigint.h"

namespace qm::app {

class BitcoinWalletService;
struct WalletInfo;

namespace worker {
class WalletIsolateMessageBase;
}

class WalletBalanceProvider : public std::enable_shared_from_this<WalletBalanceProvider> {
 public:
  struct Options {
    // Reads every listed wallet with its balances; by default a wallet query
    // service over the process's open wallet database (failing as it does
    // when none is open).
    std::function<Future<std::vector<WalletInfo>>()> loadWallets;
  };

  // Starts the first load at once, without waiting for it.
  static std::shared_ptr<WalletBalanceProvider> create(std::shared_ptr<BitcoinWalletService> wallets,
                                                       Options options = {});
  ~WalletBalanceProvider();
  WalletBalanceProvider(const WalletBalanceProvider&) = delete;
  WalletBalanceProvider& operator=(const WalletBalanceProvider&) = delete;

  const BigInt& availableSats() const { return availableSats_; }
  const BigInt& pendingSats() const { return pendingSats_; }
  // The listed wallets as the load that wrote the sums read them (none until
  // the first load ends), those without their keys here among them: a place
  // that leaves some wallet out of a total, or says which it left out, sums
  // these.
  const std::vector<WalletInfo>& wallets() const { return walletsRead_; }
  bool isLoading() const { return isLoading_; }
  // Whether some load has read the wallets: false while none could (the
  // lists held until the deletions under way are read), when the sums are
  // not known rather than 0.
  bool sumsKnown() const { return sumsKnown_; }
  // Whether the facade's events are being watched.
  bool isSubscribed() const { return subscribed_; }

  // Re-reads the balances and notifies; never fails.
  Future<void> refresh();
  // Stops watching the facade's events and forgets every listener; nothing
  // is notified afterwards.
  void dispose();

  // `listener` runs after every change the provider announces, until removed.
  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

  // Whether the facade's message is one of the six balance events or one
  // that changes which wallets are listed, each of which causes a re-read.
  static bool causesRefresh(const worker::WalletIsolateMessageBase& message);

 private:
  WalletBalanceProvider(std::shared_ptr<BitcoinWalletService> wallets, Options options);

  // Reads and, unless a later-started load has written already, stores the
  // sums; true when it stored them. Failures reach the caller.
  Future<bool> load();
  Future<void> firstLoad();
  void subscribe();
  void notifyListeners();

  std::shared_ptr<BitcoinWalletService> wallets_;
  Options options_;
  BigInt availableSats_;
  BigInt pendingSats_;
  std::vector<WalletInfo> walletsRead_;
  bool isLoading_ = true;
  bool sumsKnown_ = false;
  bool subscribed_ = false;
  bool disposed_ = false;
  // The number of the latest load started, and of the one whose sums show.
  std::uint64_t loadsStarted_ = 0;
  std::uint64_t loadShown_ = 0;
  StreamSubscription<std::shared_ptr<const worker::WalletIsolateMessageBase>> subscription_;
  ListenerList listeners_;
};

}  // namespace qm::app
