#pragma once

// The contacts pane's ports over the services of the registry, read at each
// use so a service started later is seen: the contacts (the registry's
// service, else one over the open identity database), the open wallet
// database, the ViruDuz and offline-payment services the start-up keeps,
// presence and the block list, payment notes, the payment service, device
// authentication and the wallet side's events. The views fill what opens
// pages, dialogs and the clipboard. The service headers stay in the source
// file.

#include "app/ui/people/model/contacts_pane_model.h"
#include "app/ui/people/model/conversation_composer.h"
#include "app/ui/people/model/conversation_model.h"
#include "app/ui/people/model/key_conversation_model.h"

namespace qm::ui {

class Services;

void fillContactsPanePorts(ContactsPaneModel::Deps& deps, Services& services);
void fillConversationPorts(ConversationModel::Deps& deps, Services& services);
void fillKeyConversationPorts(KeyConversationModel::Deps& deps, Services& services);
void fillComposerPorts(ConversationComposer::Deps& deps, Services& services);

}  // namespace qm::ui
