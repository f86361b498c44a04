#pragma once

// Why the user reported a person or a payment note (`ReportReason`, sent
// and stored by its wire name), and where a report of the user's stands
// (`MyReportStage`).

#include <optional>
#include <string_view>

#include "wallet/model/enum.h"

namespace qm::app {

QM_ENUM(ReportReason, spam, harassment, hate, sexual, child_safety, violence, illegal, impersonation, other)

// The reason whose wire name is exactly `wire`, or none.
inline std::optional<ReportReason> reportReasonFromWire(std::string_view wire) {
  return wallet::enumByName<ReportReason>(wire);
}

QM_ENUM(MyReportStage, waiting, delivered, received, actioned, noBreach)

}  // namespace qm::app
