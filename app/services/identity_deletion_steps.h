#pragma once

// What deleting an identity reports: its steps, the problems it met (a kind
// and an optional detail) and what it did (a kind and a count). Plain data.

#include <cstdint>
#include <string>

#include "wallet/model/enum.h"

namespace qm::app {

QM_ENUM(NukeStep, remoteCleanup, switchingAway, removingKeys, deletingDatabase, removingProfile, auditing)

QM_ENUM(NukeProblemKind, listDocuments, deleteDocuments, deleteMailboxes, leaveDirectory, p2pNotRunning,
        remoteCleanup, switchAway, keys, database, legacyDatabase, profileSummary, settings, orphanedIdentity,
        orphanedSignalKey, audit)

struct NukeProblem {
  NukeProblemKind kind = NukeProblemKind::audit;
  // The empty text when there is none.
  std::string detail;
};

QM_ENUM(NukeDone, documents, mailboxes, leftDirectory, switched, keys, database, legacyDatabase, profileSummary,
        settings, audited)

struct NukeDoneStep {
  NukeDone kind = NukeDone::audited;
  std::int64_t count = 0;
};

}  // namespace qm::app
