#pragma once
// The owner's say-so before money leaves, asked the one way every pay
// screen asks it.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/async/future.h"

namespace qm::ui {

// True only when `confirm` says yes: no confirmer, a refusal and a failed
// prompt (logged as "[<tag>] authentication: …") all mean no.
Future<bool> confirmedToSend(std::function<Future<bool>(std::int64_t)> confirm, std::int64_t amountSats,
                             std::string tag);

}  // namespace qm::ui
