#pragma once

// `AddressCodeModel`: the address code page, for a payer whose wallet
// cannot pay a person. Every opening, every press of New address and every
// change of wallet asks the wallet for a fresh receive address and records
// it among the shared addresses before it is shown, so the wallet's banner
// can later offer a scan. A request that is still under way when the page
// closes finishes in the wallet and in the store (recorded, not shown). A
// failure keeps an earlier address on the card and makes nothing new: an
// address the wallet made but the store could not record is the one the
// next try of the same wallet records and shows, never one more of the
// wallet's use-once addresses.
//
// Use on the user-interface loop's thread.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

class AddressCodeModel : public app::ListenableService {
 public:
  struct Deps {
    std::function<std::string()> network;
    std::function<Future<std::optional<std::string>>()> activeWalletId;
    // Any failure (the database not open included) counts as no row.
    std::function<Future<std::optional<app::WalletInfo>>(std::string walletId)> getWallet;
    // Waits at most 15 seconds (walletNoAnswer after).
    std::function<Future<std::string>(std::string walletId)> newReceiveAddress;
    std::function<Future<void>(std::string walletId, std::string address)> record;
    std::function<Future<std::vector<app::WalletInfo>>()> allWallets;
    std::function<void(std::string)> copy;
    std::function<l10n::Formats()> formats;
  };

  AddressCodeModel(std::optional<std::string> walletId, Deps deps, LifeRef life);

  // Finds the wallet and makes the first address.
  Future<void> start();
  // A new address for the wallet shown, unless one is being made.
  Future<void> fresh();
  // A wallet from the chooser; the wallet shown already changes nothing.
  Future<void> choose(app::WalletInfo wallet);
  void copyAddress();

  const std::optional<std::string>& walletId() const { return walletId_; }
  const std::optional<std::string>& walletName() const { return walletName_; }
  const std::optional<std::string>& address() const { return address_; }
  const std::optional<std::string>& message() const { return message_; }
  bool busy() const { return busy_; }
  std::string network() const { return deps_.network ? deps_.network() : std::string(); }

  bool canCopy() const { return address_.has_value(); }
  bool canRenew() const { return walletId_.has_value() && !busy_; }
  bool canChoose() const { return walletId_.has_value() && !busy_; }

  // The card's texts.
  std::string cardName(const l10n::Formats& formats) const;
  std::string subtitle(const l10n::Formats& formats) const;
  std::string cardMessage(const l10n::Formats& formats) const;
  // The wallet chip's label, none without a wallet.
  std::optional<std::string> chipLabel(const l10n::Formats& formats) const;
  std::string hint(const l10n::Formats& formats) const;

 private:
  std::optional<std::string> initialWalletId_;
  Deps deps_;
  LifeRef life_;
  std::optional<std::string> walletId_;
  std::optional<std::string> walletName_;
  std::optional<std::string> address_;
  std::optional<std::string> message_;
  // Per wallet, the address it made whose recording failed: kept while
  // another wallet is chosen, so coming back makes nothing new either.
  std::map<std::string, std::string> unrecorded_;
  bool noWallet_ = false;
  bool busy_ = false;
};

}  // namespace qm::ui
