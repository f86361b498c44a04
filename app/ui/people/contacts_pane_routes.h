#pragma once

// The contacts pane as the shell's "contacts" pane root, over the services of
// the registry read at each use: the contacts, the open wallet database, the
// ViruDuz and offline-payment services the start-up keeps, presence and the
// block list, the payment service and device authentication. It follows the
// shell's wallets view and selection notifier; its add button opens the
// add-contact page and its rows and headers the contact detail, both through
// the shell's routes.

#include <functional>
#include <string>

#include "app/ui/people/model/conversation_model.h"
#include "app/ui/people/people_routes.h"
#include "app/ui/shell/model/shell_routes.h"

namespace qm::ui {

ShellRoutes::PaneRoot contactsPaneRoot(PeoplePageParts parts);

// The conversation header's Block and Report: blocking through `toggleBlock`
// (the shell's entry; empty: not offered), reporting the contact as a person
// through the registry's report sheet on `navigator` while a real one is
// registered, under the name the conversation shows when Report is pressed.
void offerBlockAndReport(ConversationModel::Deps& deps, Services& services, Navigator* navigator,
                         std::function<void(const std::string& peerId, const std::string& name)> toggleBlock);

}  // namespace qm::ui
