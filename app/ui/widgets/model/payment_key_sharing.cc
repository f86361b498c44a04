/*
 * Writes a payment key as shareable text and hands text to the share sheet, turning a failure into
 * a console line.
 */
#include "app/ui/widgets/model/payment_key_sharing.h"

#include "app/models/console_line.h"
#include "app/services/payment_key_text.h"
#include "app/ui/core/share_sheet.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/widgets/model/snack_messages.h"
#include "platform/log/errors.h"

namespace qm::ui {

std::string sharedPaymentKey(std::optional<std::string_view> network, std::string_view key) {
  return app::PaymentKeyText::format(key, network);
}

Future<void> shareTextThrough(std::shared_ptr<ShareSheet> sheet, SnackHandle snacks, std::string text,
                              std::string copiedMessage) {
  std::exception_ptr failure;
  ShareOutcome outcome = ShareOutcome::Dismissed;
  try {
    // Inside the try as well, so a throw from the call itself is handled like a failed future.
    Future<ShareOutcome> shared = sheet->shareText(std::move(text));
    outcome = co_await shared;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    app::consoleLine(std::string(kShareFailedLead) + errorText(failure));
    co_return;
  }
  // Other outcomes stay silent; only a copy leaves the user nothing to see.
  if (outcome == ShareOutcome::Copied) snacks.show(successMessage(std::move(copiedMessage)));
}

}  // namespace qm::ui
