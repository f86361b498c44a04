/*
 * Finds the English text of a catalogue key by scanning a small constant table, and returns an
 * unknown key unchanged, so a missing entry shows as its key and not as an empty text.
 */
#include "app/models/notification_texts.h"

#include <utility>

namespace qm::app {

std::string notificationText(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kNotificationEnglish[] = {
      {kRestoreNotificationTitle, "Backup restored"},
      {kRestoreNotificationPartlyTitle, "Backup partly restored"},
      {kNotificationPaymentRefusedTitle, "Payment refused"},
      {kErrorPaymentRefusedByNetwork,
       "The network refused this payment, so your contact was not paid. The funds stay in this wallet."},
  };
  for (const auto& [k, text] : kNotificationEnglish) {
    if (k == key) return std::string(text);
  }
  return std::string(key);
}

}  // namespace qm::app
