#pragma once

// `NotificationSettingsScreen`: the state of the notification settings
// page: the payment notices with their minimum amount, how long notices are
// kept, the inbox delivery's retry limit and sync interval, and, from the
// peer-to-peer settings, the relay mailbox's automatic retrieval. A save
// writes the notification record first and then the two retrieval values;
// deleting every notice acts at once. The dirty flag, the save, the leave
// guard and the reset are the settings edit guard's. Use on the
// user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/settings/model/settings_edit_guard.h"
#include "platform/async/future.h"

namespace qm::app {
class P2PSettingsService;
namespace inbox_services {
class NotificationSettingsService;
}
}  // namespace qm::app

namespace qm::ui {

// The sliders: the minimum from 0 to 10,000 satoshis in steps of 100, the
// retention from 7 to 90 days by whole days.
inline constexpr int kMinimumSatsMax = 10000;
inline constexpr int kMinimumSatsStep = 100;
inline constexpr int kRetentionDaysMin = 7;
inline constexpr int kRetentionDaysMax = 90;

// The edited values.
struct NotificationSettingsCopy {
  bool enablePaymentNotifications = true;
  // Not shown; written back as loaded.
  bool enableAudioSpaceNotifications = true;
  bool enableChannelNotifications = true;
  double paymentMinimumSats = 0;
  double notificationRetentionDays = 30;
  std::int64_t maxDeliveryRetryAttempts = 10;
  std::int64_t deliverySyncIntervalMinutes = 5;
  bool autoRetrieval = false;
  std::int64_t retrievalIntervalMinutes = 5;
  bool operator==(const NotificationSettingsCopy&) const = default;
};

class NotificationSettingsScreen : public app::ListenableService {
 public:
  struct Deps {
    std::shared_ptr<app::inbox_services::NotificationSettingsService> settings;
    std::shared_ptr<app::P2PSettingsService> p2p;
    // Deletes every stored notice; answers how many there were.
    std::function<Future<std::int64_t>()> deleteAll;
    std::function<Future<bool>(SettingsAlert)> ask;
    std::function<void()> leave;
    SnackHandle snacks;
    std::function<void(const std::exception_ptr& error, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
  };

  NotificationSettingsScreen(Deps deps, LifeRef life);
  ~NotificationSettingsScreen() override;
  NotificationSettingsScreen(const NotificationSettingsScreen&) = delete;
  NotificationSettingsScreen& operator=(const NotificationSettingsScreen&) = delete;

  // Fills every value from the two services (their defaults where they hold
  // nothing); the dirty flag is left alone.
  void loadFromServices();

  const NotificationSettingsCopy& copy() const { return copy_; }
  SettingsEditGuard& guard() { return guard_; }
  const SettingsEditGuard& guard() const { return guard_; }

  // ---- what the page shows ----
  // The minimum row and slider show only while payment notices are on.
  bool showsMinimum() const { return copy_.enablePaymentNotifications; }
  // "All payments" for 0, else the amount in satoshis.
  std::string minimumText() const;
  // The slider's drag label: "All" for 0, else the amount.
  std::string minimumDragLabel() const;
  std::string retentionText() const;
  bool showsRetrievalInterval() const { return copy_.autoRetrieval; }

  // ---- edits (each marks the screen dirty) ----
  void setPaymentNotifications(bool on);
  // Clamped to the slider's range.
  void setPaymentMinimum(double sats);
  void setRetentionDays(double days);
  void setAutoRetrieval(bool on);
  // The three inputs take a text that reads as an integer above 0.
  void setRetrievalIntervalText(const std::string& text);
  void setMaxRetriesText(const std::string& text);
  void setSyncIntervalText(const std::string& text);

  Future<void> save() { return guard_.save(); }
  // Asks, then deletes every notice and says how many there were.
  Future<void> confirmClearAll();

 private:
  static SettingsGuardTexts guardTexts(const l10n::Formats& formats);
  Future<void> write();
  void edited();
  void changed() { notifyListeners(); }

  Deps deps_;
  LifeRef life_;
  NotificationSettingsCopy copy_;
  SettingsEditGuard guard_;
};

}  // namespace qm::ui
