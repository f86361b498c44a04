#pragma once

// The catalogue texts of the in-app notices, looked up by their catalogue
// key. English until the localization subsystem replaces this lookup with
// the application's current language; callers go through it, never through
// literals of their own.

#include <string>
#include <string_view>

namespace qm::app {

inline constexpr std::string_view kRestoreNotificationTitle = "restoreNotificationTitle";
inline constexpr std::string_view kRestoreNotificationPartlyTitle = "restoreNotificationPartlyTitle";
inline constexpr std::string_view kNotificationPaymentRefusedTitle = "notificationPaymentRefusedTitle";
inline constexpr std::string_view kErrorPaymentRefusedByNetwork = "errorPaymentRefusedByNetwork";

// The text of a catalogue key; the key itself for a key it does not know.
std::string notificationText(std::string_view key);

}  // namespace qm::app
