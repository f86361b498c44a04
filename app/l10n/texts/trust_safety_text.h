#pragma once

// The trust-and-safety screens' texts: report reasons, what a report was
// about, where it stands, and what a notice is about.

#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/catalogue.h"
#include "app/models/report_mail.h"
#include "app/models/report_reason.h"
#include "app/models/trust_safety_notice.h"

namespace qm::l10n {

std::string reportReasonText(const Catalogue& l10n, app::ReportReason reason);
// The reason of a wire name; an unknown name reads as `other`.
std::string reportReasonWireText(const Catalogue& l10n, std::string_view wire);
// A payment note (kind "message") or a person, named when the report names
// the target.
// What a report is about: the target's name (isolated, as outsideIsolate
// writes it) alone or in its kind's sentence, or the kind's unnamed text.
std::string reportedText(const Catalogue& l10n, const app::ReportMail& report);
std::string reportStageText(const Catalogue& l10n, app::MyReportStage stage);
std::string reportStageShortText(const Catalogue& l10n, app::MyReportStage stage);
// The notice's subject line (a name in it isolated, as outsideIsolate writes
// it); none when the notice names no subject kind.
std::optional<std::string> noticeAboutText(const Catalogue& l10n, const app::TrustSafetyNotice& notice);

}  // namespace qm::l10n
