#include "app/ui/pay/model/send_confirmation.h"

#include <exception>

#include "app/models/console_line.h"

namespace qm::ui {

Future<bool> confirmedToSend(std::function<Future<bool>(std::int64_t)> confirm, std::int64_t amountSats,
                             std::string tag) {
  if (!confirm) co_return false;
  bool confirmed = false;
  try {
    Future<bool> asked = confirm(amountSats);
    confirmed = co_await asked;
  } catch (const std::exception& error) {
    app::consoleLine("[" + tag + "] authentication: " + error.what());
  }
  co_return confirmed;
}

}  // namespace qm::ui
