#pragma once

// The privacy switches: the four ways the active identity shows itself to
// others, each acting at once (no save step):
//   1. listed in the relay network's public directory, under the profile's
//      display name and bio;
//   2. showing when the user is online, through the presence document
//      "settings/presence" in the identity's relay document store;
//   3. publishing the BRC-100 payment key (the signed identity record);
//   4. advertising the chosen message box on the overlay (a small
//      transaction from the identity's default wallet).
//
// Busy (switches 1 to 3) and advertising (switch 4) are separate, so an
// advertisement change may run beside one of the others, never two of the
// first three at once. Every switch is disabled until the first read ends.
// Both flags are cleared in every outcome: a directory call that throws
// shows `privacyJoinFailed` or `privacyLeaveFailed`, a publisher that throws
// the error snack bar with the lead `failedSaveSettings`; the switch then
// shows the stored value.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/services/message_box_advertiser.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"

namespace qm::ui {

inline constexpr const char* kPresencePreference = "presence_visible";
inline constexpr const char* kPresencePath = "settings/presence";
inline constexpr const char* kPresenceContentType = "application/json";
// The report after an advertisement change shows this long.
inline constexpr Duration kAdvertiseMessageDuration = Duration::seconds(3);

// The presence document: {"visibility":"everyone"} or {"visibility":"nobody"}
// as UTF-8.
crypto::Bytes presenceDocument(bool visible);

// Which subtitle the advertisement row shows.
enum class AdvertiseSubtitle { mainnetOnly, needPaymentKey, needFunds, hint };

class PrivacySwitchesModel : public app::ListenableService {
 public:
  struct Advertiser {
    std::function<Future<app::MessageBoxAdvertisement>()> status;
    std::function<Future<std::string>()> advertise;
    std::function<Future<std::optional<std::string>>()> withdraw;
  };
  struct Publisher {
    // Whether publication is on for the identity key on this network.
    std::function<Future<bool>(std::string identityKey)> isEnabled;
    std::function<Future<void>(bool on)> setEnabled;
  };
  struct Profile {
    std::optional<std::string> displayName;
    std::optional<std::string> bio;
  };
  struct Deps {
    // The active identity's public key; none without one.
    std::function<std::optional<std::string>()> identityKey;
    // The running publisher and advertiser; none when absent.
    std::function<std::optional<Publisher>()> publisher;
    std::function<std::optional<Advertiser>()> advertiser;
    // The chosen message-box host's name.
    std::function<std::string()> hostName;
    std::function<bool()> listed;
    std::function<Future<bool>(std::string displayName, std::optional<std::string> bio)> joinDirectory;
    std::function<Future<bool>()> leaveDirectory;
    // The stored profile of the identity key; none without one.
    std::function<Future<std::optional<Profile>>(std::string identityKey)> profile;
    // Puts the presence document; the store's status, none without an
    // answer.
    std::function<Future<std::optional<std::int64_t>>(crypto::Bytes content, std::string contentType,
                                                      std::string path)>
        putDocument;
    std::function<std::optional<bool>()> readPresencePreference;
    std::function<Future<void>(bool)> writePresencePreference;
    SnackHandle snacks;
    std::function<SnackMessage(const std::exception_ptr&, const std::string& lead)> errorSnack;
    std::function<l10n::Formats()> formats;
  };

  PrivacySwitchesModel(Deps deps, LifeRef life);

  // The first read of every switch.
  Future<void> load();

  // ---- state ----
  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  bool advertising() const { return advertising_; }
  bool listed() const { return listed_; }
  bool presenceVisible() const { return presenceVisible_; }
  bool paymentKeyPublished() const { return paymentKeyPublished_; }
  const std::optional<app::MessageBoxAdvertisement>& status() const { return status_; }
  bool advertised() const { return status_ && status_->advertised(); }
  bool progressShown() const { return busy_ || advertising_; }

  // ---- which switch may change ----
  bool directoryEnabled() const { return !loading_ && !busy_; }
  bool presenceEnabled() const { return !loading_ && !busy_; }
  bool paymentKeyEnabled() const;
  bool advertiseEnabled() const;

  // ---- texts ----
  std::string title() const;
  std::string directoryTitle() const;
  std::string directoryHint() const;
  std::string onlineTitle() const;
  std::string onlineHint() const;
  std::string paymentKeyTitle() const;
  std::string paymentKeyHint() const;
  std::string advertiseTitle() const;
  AdvertiseSubtitle advertiseSubtitleKind() const;
  std::string advertiseSubtitle() const;
  // Whether the subtitle is drawn in the error colour.
  bool advertiseSubtitleIsError() const { return advertiseSubtitleKind() != AdvertiseSubtitle::hint; }

  // ---- the switches ----
  Future<void> toggleDirectoryListing(bool on);
  Future<void> togglePresenceVisibility(bool on);
  Future<void> togglePaymentKeyPublished(bool on);
  Future<void> toggleAdvertised(bool on);

 private:
  Future<std::optional<app::MessageBoxAdvertisement>> readAdvertisement();
  l10n::Catalogue words() const { return deps_.formats().words(); }

  Deps deps_;
  LifeRef life_;
  bool listed_ = false;
  bool presenceVisible_ = true;
  bool paymentKeyPublished_ = true;
  std::optional<app::MessageBoxAdvertisement> status_;
  bool advertising_ = false;
  bool loading_ = true;
  bool busy_ = false;
};

}  // namespace qm::ui
