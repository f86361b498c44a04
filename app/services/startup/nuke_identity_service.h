#pragma once

// `NukeIdentityService`: removes one identity from this device and, on
// request, what it published. Made for one deletion and dropped afterwards.
//
// 1. When `remote` is asked for, the application first runs as the identity
//    to delete, so that the peer-to-peer side deletes that identity's relay
//    documents, its own mailboxes and its directory listing.
// 2. It then switches to the identity to keep (the one active at the start,
//    else the first other loaded one, else a new identity from a freshly
//    generated phrase). When that fails nothing local is deleted and the
//    result is returned at once.
// 3. Then the keys, the database, the old single database, the profile
//    summary and the settings of the identity go, and what remains is
//    audited. Every part is tried even when an earlier one failed.
//
// Besides the preferences whose key holds the identity key, the ones keyed
// by the identity's peer id go too, and its directory flag (kept under the
// first 8 characters of the key) unless a remaining identity shares those 8
// characters. The audit looks for each remaining identity's database under
// the name the database service gives it, and for peer-session entries
// without an identity as well as the older pre-key entries.
//
// No line names a phrase, a seed or a key's value: only keychain entry names
// and public keys. User-interface loop only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/identity_deletion_steps.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::db {
class Database;
}
namespace qm::host {
class Preferences;
}

namespace qm::app {

class DbService;
class IdentityAccountManager;
class PendingRestore;
class SecureStorageService;

namespace p2p_service {
class TollamereP2PCoordinator;
}

// The coordinator's operations the remote clean-up uses.
class NukeCoordinator {
 public:
  struct OwnDocuments {
    // False when the documents could not be listed.
    bool listed = false;
    std::int64_t deleted = 0;
    std::vector<std::string> failed;
  };
  struct Mailbox {
    std::optional<std::string> folderPath;
    std::optional<std::string> type;
  };

  virtual ~NukeCoordinator() = default;
  virtual bool isStarted() const = 0;
  // None when the coordinator answered nothing.
  virtual Future<std::optional<OwnDocuments>> deleteOwnDocuments() = 0;
  virtual Future<std::vector<Mailbox>> listMailboxes() = 0;
  virtual Future<bool> deleteMailbox(std::string folderPath, std::string type) = 0;
};

// The operations over the coordinator service (held weakly; gone counts as
// not started).
std::shared_ptr<NukeCoordinator> nukeCoordinatorOver(std::weak_ptr<p2p_service::TollamereP2PCoordinator> coordinator);

class NukeIdentityService {
 public:
  struct Options {
    // Each must outlive the service.
    SecureStorageService* keychain = nullptr;
    IdentityAccountManager* identities = nullptr;
    DbService* databases = nullptr;
    host::Preferences* preferences = nullptr;
    // Null: no restore can be staged.
    PendingRestore* pendingRestore = nullptr;
    // The configuration database holding the profile summaries.
    std::shared_ptr<db::Database> configDb;
    // The application documents directory, where the identity databases are.
    std::filesystem::path documents;
    // Null: the peer-to-peer side is not running.
    std::shared_ptr<NukeCoordinator> coordinator;
    // The directory service's leave (false: the relay did not unlist).
    std::function<Future<bool>()> leaveDirectory;
    // The identity switch (false: no loaded identity has the key).
    std::function<Future<bool>(std::string publicKey)> switchToIdentity;
    // A new recovery phrase; CryptoUtils::generateMnemonic when null.
    std::function<Future<crypto::SecretBytes>()> generatePhrase;
    // Progress, the six steps in order.
    std::function<void(NukeStep)> onStep;
  };

  explicit NukeIdentityService(Options options);

  // Deletes the identity of that public key (hex); see the top of this file.
  // Only a failure of the first switch (to the identity being deleted) that
  // throws reaches the caller.
  Future<NukeResult> nukeIdentity(std::string identityKey, bool remote = true);

  // The part of the key the older pre-key entries are named with: its first
  // 16 characters when it has 32 or more, else the whole key.
  static std::string keyPart(const std::string& identityKey);

 private:
  void step(NukeStep s);
  Future<void> remoteCleanup(NukeResult& result);
  Future<std::string> identityToKeep(const std::optional<std::string>& activeAtStart, const std::string& identityKey);
  Future<void> deleteLocally(NukeResult& result, const std::string& identityKey);
  Future<std::int64_t> removeKeys(const std::string& identityKey);
  Future<std::int64_t> removeSettings(const std::string& identityKey);
  Future<void> audit(NukeResult& result, const std::string& identityKey);

  Options options_;
};

}  // namespace qm::app
