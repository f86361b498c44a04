#pragma once

// The collections each kind of application database is opened with, in the
// order the database service passes them. Each call builds a new list, so a
// caller may extend it.

#include <vector>

#include "platform/db/schema.h"

namespace qm::app {

// The configuration database: node configuration, peer-to-peer settings,
// identity summaries, wallet policies, the agent call log and drafts,
// payment requests.
std::vector<db::CollectionSchema> configSchemas();

// A wallet database of one network: exactly the wallet library's collections
// (read model, journal, durable queue), in that library's order, so the
// wallet worker and the user-interface side open the same files alike.
std::vector<db::CollectionSchema> walletSchemas();

// An identity database: inbox, profiles, contacts, payments received,
// payment anchors, offline and direct sends, recovery entries,
// notifications, blocked entries, report mail, trust-and-safety notices and
// notification settings.
std::vector<db::CollectionSchema> identitySchemas();

}  // namespace qm::app
