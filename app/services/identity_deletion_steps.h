#pragma once

// What deleting an identity reports: its steps, the problems it met (a kind,
// an optional subject and an optional detail) and what it did (a kind and a
// count), and the result of the whole deletion. Plain data.

#include <cstdint>
#include <string>
#include <vector>

#include "wallet/model/enum.h"

namespace qm::app {

QM_ENUM(NukeStep, remoteCleanup, switchingAway, removingKeys, deletingDatabase, removingProfile, auditing)

QM_ENUM(NukeProblemKind, listDocuments, deleteDocuments, deleteMailboxes, leaveDirectory, p2pNotRunning,
        remoteCleanup, switchAway, keys, database, legacyDatabase, profileSummary, settings, orphanedIdentity,
        orphanedSignalKey, audit)

// Whether a problem of that kind leaves the deletion incomplete (the other
// kinds are warnings).
inline bool nukeProblemIncomplete(NukeProblemKind kind) {
  switch (kind) {
    case NukeProblemKind::remoteCleanup:
    case NukeProblemKind::switchAway:
    case NukeProblemKind::keys:
    case NukeProblemKind::database:
    case NukeProblemKind::legacyDatabase:
    case NukeProblemKind::profileSummary:
    case NukeProblemKind::settings:
    case NukeProblemKind::audit: return true;
    default: return false;
  }
}

struct NukeProblem {
  NukeProblemKind kind = NukeProblemKind::audit;
  // What the problem is about (the documents not deleted, an identity
  // prefix, a key name); the empty text when there is none.
  std::string subject;
  // The error's text form; the empty text when there is none.
  std::string detail;

  // The kind's name, then the subject and the detail when present, joined
  // by ": ".
  std::string text() const {
    std::string out(wallet::enumName(kind));
    if (!subject.empty()) out += ": " + subject;
    if (!detail.empty()) out += ": " + detail;
    return out;
  }
  bool operator==(const NukeProblem&) const = default;
};

QM_ENUM(NukeDone, documents, mailboxes, leftDirectory, switched, keys, database, legacyDatabase, profileSummary,
        settings, audited)

struct NukeDoneStep {
  NukeDone kind = NukeDone::audited;
  std::int64_t count = 0;
  bool operator==(const NukeDoneStep&) const = default;
};

struct NukeResult {
  // No problem of an incomplete kind was met.
  bool complete = false;
  // In the order achieved.
  std::vector<NukeDoneStep> done;
  // In the order found.
  std::vector<NukeProblem> problems;
  // The identities the identity manager holds at the end.
  std::int64_t identitiesRemaining = 0;
};

}  // namespace qm::app
