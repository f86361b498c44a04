#pragma once

// The send screen's ports for a two-identity test: filled from one
// identity's registry as the program's route fills them, in English, every
// amount taken as valid, the sent cards' routes recorded and a failed card
// (its message recorded when asked) closed.

#include <string>
#include <vector>

#include "app/ui/pay/model/send_payment_model.h"

namespace qm::ui {
class Services;
}

namespace qm::ui::testing {

SendPaymentModel::Deps recordingSendPorts(Services& services, std::vector<SentRoute>& sent,
                                          std::vector<std::string>* failed = nullptr);

}  // namespace qm::ui::testing
