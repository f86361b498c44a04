#pragma once

// `SharedAddressBannerModel`: reminds the user of a wallet's plain receive
// addresses that were shown to someone and are neither paid nor dismissed,
// offers a scan of exactly those addresses and reports its outcome. It
// re-reads the store whenever the process-wide shared-address change
// counter moves.
//
// A scan that raises instead of returning a failed outcome (a database
// failure while reading what was received, say) leaves the scanning state
// with the failure's sentence under addressScanFailed and is logged, so the
// banner never stays "scanning".
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/services/address_scan.h"
#include "app/services/listenable_service.h"
#include "app/services/shared_address_store.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

class SharedAddressBannerModel : public app::ListenableService {
 public:
  struct Deps {
    std::function<Future<std::vector<app::SharedAddress>>(std::string walletId)> waiting;
    std::function<Future<void>(std::string walletId)> dismiss;
    std::function<Future<app::AddressScanOutcome>(std::vector<std::string> addresses, std::string walletId,
                                                  std::string walletName)>
        scan;
    // Subscribes to the store's change counter; the result unsubscribes.
    std::function<std::function<void()>(std::function<void()>)> watchChanges;
    // The snack bar for a found payment.
    std::function<void(std::string)> announce;
    std::function<l10n::Formats()> formats;
  };

  SharedAddressBannerModel(std::string walletId, std::string walletName, std::function<void()> onFound, Deps deps,
                           LifeRef life);
  ~SharedAddressBannerModel() override;

  // Subscribes and loads.
  Future<void> start();
  // Another wallet from the parent: the sentence goes and the list reloads.
  Future<void> setWallet(std::string walletId, std::string walletName);
  Future<void> load();
  Future<void> scan();
  Future<void> dismiss();

  const std::vector<app::SharedAddress>& waiting() const { return waiting_; }
  bool visible() const { return !waiting_.empty(); }
  bool scanning() const { return scanning_; }
  // The last scan's sentence, in the language shown now.
  std::optional<std::string> scanResult() const;
  bool canDismiss() const { return !scanning_; }

  std::string title(const l10n::Formats& formats) const;
  std::string body(const l10n::Formats& formats) const;
  // sharedAddressScan before a scan, sharedAddressScanAgain after.
  std::string scanLabel(const l10n::Formats& formats) const;

 private:
  std::string walletId_;
  std::string walletName_;
  std::function<void()> onFound_;
  Deps deps_;
  LifeRef life_;
  std::function<void()> unwatch_;
  std::vector<app::SharedAddress> waiting_;
  bool scanning_ = false;
  std::function<std::string(const l10n::Formats&)> result_;
  std::uint64_t loads_ = 0;
};

}  // namespace qm::ui
