#pragma once

// The send and pay link screens' ports for a two-identity test: filled from
// one identity's registry as the program's routes fill them, in English, the
// sent cards' routes recorded and a failed card (its message recorded when
// asked) closed.

#include <string>
#include <vector>

#include "app/ui/pay/model/pay_link_screen.h"
#include "app/ui/pay/model/send_payment_model.h"

namespace qm::ui {
class Services;
}

namespace qm::ui::testing {

// Every amount taken as valid.
SendPaymentModel::Deps recordingSendPorts(Services& services, std::vector<SentRoute>& sent,
                                          std::vector<std::string>* failed = nullptr);
// Without blocking or reporting (no such entries behind the screen).
PayLinkScreen::Deps recordingPayLinkPorts(Services& services, std::vector<SentRoute>* sent = nullptr,
                                          std::vector<std::string>* failed = nullptr);

}  // namespace qm::ui::testing
