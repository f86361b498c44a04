#pragma once

// The routes of the message box, privacy, mailbox, blocked people and
// reports screens, the report sheet behind the shared widgets' report-sheet
// interface, and the blocking entries other screens call, each over the
// real services of the registry and the start-up's current instances.

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/settings/model/blocking.h"
#include "app/ui/settings/model/yes_no_question.h"
#include "app/ui/widgets/model/widget_services.h"

namespace qm::ui {

class AddressOpener;
class Services;
struct ShellRoutes;

struct TrustPageParts {
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<AddressOpener> opener;
};

// A yes/no dialog over `navigator`'s pane: true for the confirming button,
// false for Cancel, none when closed otherwise.
AskYesNo askOn(Navigator& navigator);

// What blocking needs, over the registry's block list; the dialog shows on
// `navigator`.
BlockingDeps blockingDepsOver(const TrustPageParts& parts, Navigator& navigator);

// The blocking entries other screens call: the menu label, the action and
// the blocked person's card (peer id, name).
struct BlockingEntries {
  std::function<std::string(const std::string& peerId, const std::string& name)> blockLabel;
  std::function<void(const std::string& peerId, const std::string& name)> toggleBlock;
  std::function<std::unique_ptr<Page>(const PageContext&, const std::string& peerId, const std::string& name)>
      blockedPersonCard;
};
// `navigator` gives the pane the dialog shows over (the current one when
// it answers null, the snack bars only then).
BlockingEntries blockingEntries(TrustPageParts parts, std::function<Navigator*()> navigator);

// The report sheet over the registry's content reports and block list.
std::shared_ptr<ReportSheet> makeReportSheet(TrustPageParts parts);

// The user's reports, pushed on a pane's navigator.
Route<NoResult> myReportsRoute(TrustPageParts parts);

// Fills the settings screens "messagebox", "privacy", "mailboxes",
// "blocked" and "reports".
void connectTrustAndPrivacyScreens(ShellRoutes& routes, TrustPageParts parts);

}  // namespace qm::ui
