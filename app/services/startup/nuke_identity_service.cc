/*
 * Deletes one identity: what it left on the peer-to-peer network if asked, then its keys,
 * databases, profile summary and settings on the device, and last an audit for leftovers.
 * nukeIdentity drives the order: the remote part needs the identity active and the local part
 * needs it inactive, so a switch away stands between them and ends the run if it fails. The parts
 * share one NukeResult, lent by reference, to which they add what was done and what went wrong.
 * Most failures are recorded there and the run goes on.
 */
#include "app/services/startup/nuke_identity_service.h"

#include <exception>
#include <set>
#include <string_view>
#include <utility>

#include "app/models/db_service.h"
#include "app/models/identity_profile_summary.h"
#include "app/services/crypto_utils.h"
#include "app/services/directory_service.h"
#include "app/services/identity_account_manager.h"
#include "app/p2p_worker/bellwake_store_messages.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/peer_sessions/keychain_secrets.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "app/services/pending_restore.h"
#include "app/services/secure_storage_service.h"
#include "platform/db/database.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/hex.h"
#include "runtime/db_write_scope.h"

namespace qm::app {

namespace nuke_identity {

// The rest of an entry's name differs by prefix: the whole identity key after this one, the key
// part and an underscore after the two pre-key ones. removeKeys and audit both rely on that.
constexpr std::string_view kIdentityX25519Prefix = "signal_identity_x25519_priv_";
constexpr std::string_view kSignedPreKeyPrefix = "signal_signed_pre_key_priv_";
constexpr std::string_view kPreKeyPrefix = "signal_pre_key_priv_";
// Serves the audit's listing; the removal of these entries goes through PeerSessions::deleteAll.
constexpr std::string_view kPeerSessionsPrefix = "peer_sessions_";

// The text form of a 32-byte key, two digits a byte. Upper case is refused, so the same bytes
// written with "AB" instead of "ab" do not pass.
bool isLowerHex64(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The peer id of a hex Ed25519 public key, or none for a key that is none.
std::optional<std::string> peerIdOfKey(const std::string& identityKey) {
  if (!isLowerHex64(identityKey)) return std::nullopt;
  // Text of the right form may still be refused by the conversion; that too reads as no peer id.
  try {
    return p2p::PeerId::fromEd25519PublicKey(hexDecode(identityKey)).toText();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Adapts the coordinator service to the operations the deletion needs. The service is held weakly,
// and each call locks it into a local that lives across the await, so it cannot go while its
// answer is pending. Once it is gone the methods answer differently: not started, no documents, a
// thrown error for the mailbox list, false for a mailbox deletion.
class CoordinatorOperations final : public NukeCoordinator {
 public:
  explicit CoordinatorOperations(std::weak_ptr<p2p_service::TollamereP2PCoordinator> coordinator)
      : coordinator_(std::move(coordinator)) {}

  bool isStarted() const override {
    auto c = coordinator_.lock();
    return c && c->isStarted();
  }
  Future<std::optional<OwnDocuments>> deleteOwnDocuments() override {
    auto c = coordinator_.lock();
    if (!c) co_return std::nullopt;
    auto answered = c->bellwakeDeleteOwnDocuments();
    auto event = co_await answered;
    // No answer is passed on as none, which remoteCleanup reports as documents that could not be
    // listed.
    if (!event) co_return std::nullopt;
    OwnDocuments out;
    out.listed = event->listed;
    // The report needs the number of the documents deleted, but the names of those that failed.
    out.deleted = static_cast<std::int64_t>(event->deleted.size());
    out.failed = event->failed;
    co_return out;
  }
  Future<std::vector<Mailbox>> listMailboxes() override {
    auto c = coordinator_.lock();
    // An empty list here would be reported as zero mailboxes deleted, a success; the throw makes
    // it a problem instead.
    if (!c) throw StateError("The peer-to-peer side is gone");
    auto listed = c->listBellwakeMailboxes();
    std::vector<ValueMap> entries = co_await listed;
    std::vector<Mailbox> out;
    for (const ValueMap& entry : entries) {
      Mailbox m;
      // A path or type that is absent or not text stays empty, and remoteCleanup passes over such
      // a mailbox.
      if (const Value* v = entry.find("folderPath"); v && v->isText()) m.folderPath = v->asText();
      if (const Value* v = entry.find("type"); v && v->isText()) m.type = v->asText();
      out.push_back(std::move(m));
    }
    co_return out;
  }
  Future<bool> deleteMailbox(std::string folderPath, std::string type) override {
    auto c = coordinator_.lock();
    if (!c) co_return false;
    auto deleted = c->deleteBellwakeMailbox(std::move(folderPath), std::move(type));
    co_return co_await deleted;
  }

 private:
  std::weak_ptr<p2p_service::TollamereP2PCoordinator> coordinator_;
};

}  // namespace nuke_identity

std::shared_ptr<NukeCoordinator> nukeCoordinatorOver(std::weak_ptr<p2p_service::TollamereP2PCoordinator> coordinator) {
  return std::make_shared<nuke_identity::CoordinatorOperations>(std::move(coordinator));
}

NukeIdentityService::NukeIdentityService(Options options) : options_(std::move(options)) {}

// The part of an identity key that the pre-key entries are named by: a key of 64 characters gives
// its first 16, one of 20 characters is used whole. removeKeys builds prefixes from it and audit
// searches by it, so a change here must suit both, and the names already stored.
std::string NukeIdentityService::keyPart(const std::string& identityKey) {
  return identityKey.size() >= 32 ? identityKey.substr(0, 16) : identityKey;
}

void NukeIdentityService::step(NukeStep s) {
  if (options_.onStep) options_.onStep(s);
}

// The key is taken by value, so the coroutine's frame owns it and can lend it, with the result, to
// the parts it awaits. A switch that throws before the remote part leaves as an exception; later
// failures of the parts are recorded in the result.
Future<NukeResult> NukeIdentityService::nukeIdentity(std::string identityKey, bool remote) {
  NukeResult result;
  std::optional<std::string> activeAtStart;
  // Noted before any switch, since the remote part may make the identity to be deleted the active
  // one; identityToKeep goes back to this one.
  if (const auto& current = options_.identities->currentIdentity()) activeAtStart = current->publicKey();
  step(NukeStep::remoteCleanup);

  // Asks the manager anew at each call, because the switches below change the answer.
  auto isActive = [this](const std::string& key) {
    const auto& current = options_.identities->currentIdentity();
    return current && current->publicKey() == key;
  };

  if (remote) {
    // A throwing switch here is not caught: nothing has been deleted yet.
    if (!isActive(identityKey)) {
      // The switch's own answer is not used; what counts is which identity is active afterwards,
      // asked next.
      Future<bool> switching = options_.switchToIdentity(identityKey);
      co_await switching;
    }
    if (isActive(identityKey)) {
      // A failure of the remote part does not stop the local one, so an unreachable network does
      // not keep the identity on the device.
      std::exception_ptr failure;
      try {
        Future<void> cleaning = remoteCleanup(result);
        co_await cleaning;
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) result.problems.push_back({NukeProblemKind::remoteCleanup, "", errorText(failure)});
    } else {
      result.problems.push_back({NukeProblemKind::remoteCleanup, "", "the identity could not be made active"});
    }
  }

  step(NukeStep::switchingAway);
  std::exception_ptr switchFailure;
  try {
    Future<std::string> choosing = identityToKeep(activeAtStart, identityKey);
    std::string keep = co_await choosing;
    if (!isActive(keep)) {
      Future<bool> switching = options_.switchToIdentity(keep);
      co_await switching;
    }
    // The switch is judged by its effect. Going on with the identity still active would delete the
    // keys and database in use.
    if (isActive(identityKey)) throw StateError("could not switch away from the identity");
  } catch (...) {
    switchFailure = std::current_exception();
  }
  // Returns before any local deletion, so the identity's data on the device stays. What the remote
  // part has already deleted is not brought back.
  if (switchFailure) {
    result.problems.push_back({NukeProblemKind::switchAway, "", errorText(switchFailure)});
    result.complete = false;
    result.identitiesRemaining = static_cast<std::int64_t>(options_.identities->identities().size());
    co_return result;
  }
  result.done.push_back({NukeDone::switched, 0});

  Future<void> deleting = deleteLocally(result, identityKey);
  co_await deleting;

  // One problem of a kind that nukeProblemIncomplete names is enough to make the run incomplete;
  // problems of other kinds are listed without changing the outcome.
  result.complete = true;
  for (const NukeProblem& p : result.problems) {
    if (nukeProblemIncomplete(p.kind)) result.complete = false;
  }
  result.identitiesRemaining = static_cast<std::int64_t>(options_.identities->identities().size());
  co_return result;
}

// None of the calls here names an identity, so the caller must have made the right one active
// first. The mailbox and directory parts catch their own failures; a throw from the documents part
// ends the whole cleanup and is recorded by nukeIdentity.
Future<void> NukeIdentityService::remoteCleanup(NukeResult& result) {
  const std::shared_ptr<NukeCoordinator> coordinator = options_.coordinator;
  if (!coordinator || !coordinator->isStarted()) {
    // One problem stands for the whole remote part: the mailboxes and the directory are not tried
    // either.
    result.problems.push_back({NukeProblemKind::p2pNotRunning, "", ""});
    co_return;
  }

  Future<std::optional<NukeCoordinator::OwnDocuments>> deletingDocuments = coordinator->deleteOwnDocuments();
  std::optional<NukeCoordinator::OwnDocuments> documents = co_await deletingDocuments;
  if (!documents || !documents->listed) {
    result.problems.push_back({NukeProblemKind::listDocuments, "", ""});
  } else {
    // A partial deletion gives both entries: with three documents deleted and "a" and "b" failed,
    // 3 is listed as done and "a, b" as the problem.
    result.done.push_back({NukeDone::documents, documents->deleted});
    if (!documents->failed.empty()) {
      std::string names;
      for (const std::string& name : documents->failed) names += (names.empty() ? "" : ", ") + name;
      result.problems.push_back({NukeProblemKind::deleteDocuments, names, ""});
    }
  }

  std::exception_ptr mailboxFailure;
  try {
    Future<std::vector<NukeCoordinator::Mailbox>> listing = coordinator->listMailboxes();
    std::vector<NukeCoordinator::Mailbox> mailboxes = co_await listing;
    std::int64_t deleted = 0;
    for (NukeCoordinator::Mailbox& m : mailboxes) {
      if (!m.folderPath || !m.type) continue;
      // Counts the deletions that answered true: of five mailboxes, one without a type and one
      // answered with false, 3 is reported.
      Future<bool> deleting = coordinator->deleteMailbox(*m.folderPath, *m.type);
      if (co_await deleting) ++deleted;
    }
    result.done.push_back({NukeDone::mailboxes, deleted});
  } catch (...) {
    mailboxFailure = std::current_exception();
  }
  if (mailboxFailure) result.problems.push_back({NukeProblemKind::deleteMailboxes, "", errorText(mailboxFailure)});

  std::exception_ptr leaveFailure;
  try {
    // Thrown so that a missing function is recorded on the same path as a leave that failed.
    if (!options_.leaveDirectory) throw StateError("The directory is not available");
    Future<bool> leaving = options_.leaveDirectory();
    // The relay saying no leaves the listing in place: not done.
    if (!co_await leaving) throw StateError("The relay did not remove the listing");
    result.done.push_back({NukeDone::leftDirectory, 0});
  } catch (...) {
    leaveFailure = std::current_exception();
  }
  if (leaveFailure) result.problems.push_back({NukeProblemKind::leaveDirectory, "", errorText(leaveFailure)});
}

// Chooses the identity that is active after the deletion: the one active at the start unless it is
// the one to go, else the first other in the manager's list, else a new one, so that deleting the
// last identity still leaves one to switch to. With A active, deleting B gives A; deleting A from
// the list A, B gives B; deleting A when it is alone gives a new identity.
Future<std::string> NukeIdentityService::identityToKeep(const std::optional<std::string>& activeAtStart,
                                                        const std::string& identityKey) {
  if (activeAtStart && *activeAtStart != identityKey) co_return *activeAtStart;
  for (const auto& identity : options_.identities->identities()) {
    if (identity->publicKey() != identityKey) co_return identity->publicKey();
  }
  Future<crypto::SecretBytes> generating =
      options_.generatePhrase ? options_.generatePhrase() : CryptoUtils::generateMnemonic();
  crypto::SecretBytes phrase = co_await generating;
  // The phrase is moved into the new account, so no second copy is made here.
  Future<std::shared_ptr<const IdentityAccount>> creating =
      options_.identities->createIdentityAccount(std::move(phrase), false);
  std::shared_ptr<const IdentityAccount> created = co_await creating;
  co_return created->publicKey();
}

// Expects the identity to be inactive already, which nukeIdentity checks. The audit must stay
// last, since it looks for what the deletions before it left behind.
Future<void> NukeIdentityService::deleteLocally(NukeResult& result, const std::string& identityKey) {
  // Each part is tried whatever happened to the one before.
  auto record = [&result](NukeProblemKind kind, const std::exception_ptr& failure) {
    result.problems.push_back({kind, "", errorText(failure)});
  };

  step(NukeStep::removingKeys);
  std::exception_ptr failure;
  try {
    Future<std::int64_t> removing = removeKeys(identityKey);
    const std::int64_t count = co_await removing;
    result.done.push_back({NukeDone::keys, count});
  } catch (...) {
    failure = std::current_exception();
  }
  // The exchange empties the shared variable; a failure left in it would be recorded again under
  // the next part, even if that one succeeded.
  if (failure) record(NukeProblemKind::keys, std::exchange(failure, nullptr));

  step(NukeStep::deletingDatabase);
  try {
    Future<void> deleting = options_.databases->deleteIdentityDB(identityKey);
    co_await deleting;
    result.done.push_back({NukeDone::database, 0});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) record(NukeProblemKind::database, std::exchange(failure, nullptr));

  step(NukeStep::removingProfile);
  try {
    Future<void> deleting = options_.databases->deleteLegacyDB();
    co_await deleting;
    result.done.push_back({NukeDone::legacyDatabase, 0});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) record(NukeProblemKind::legacyDatabase, std::exchange(failure, nullptr));

  try {
    std::shared_ptr<db::Database> config = options_.configDb;
    if (!config) throw StateError("The configuration database is not open");
    // The write holds the database and the key by value, so it does not lean on this frame when
    // the write scope runs it.
    std::function<Future<void>()> write = [config, identityKey]() {
      auto summaries = identityProfileSummarys(*config);
      summaries.query().filter(identityProfileSummaryPublicKeyEqualTo(identityKey)).deleteAll();
      return makeReadyFuture();
    };
    Future<void> written = runtime::DbWriteScope::run(config, std::move(write));
    co_await written;
    result.done.push_back({NukeDone::profileSummary, 0});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) record(NukeProblemKind::profileSummary, std::exchange(failure, nullptr));

  try {
    Future<std::int64_t> removing = removeSettings(identityKey);
    const std::int64_t count = co_await removing;
    result.done.push_back({NukeDone::settings, count});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) record(NukeProblemKind::settings, std::exchange(failure, nullptr));

  step(NukeStep::auditing);
  try {
    Future<void> auditing = audit(result, identityKey);
    co_await auditing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) record(NukeProblemKind::audit, std::exchange(failure, nullptr));
}

// Returns the sum of what the two prefix deletions and the peer sessions report: 1, 100 and 2 give
// 103. The identity entry, the X25519 entry and the active mark are not in it. A throw skips the
// steps after it, and deleteLocally records it.
Future<std::int64_t> NukeIdentityService::removeKeys(const std::string& identityKey) {
  SecureStorageService& keychain = *options_.keychain;
  Future<void> deletingIdentity = keychain.deleteIdentity(identityKey);
  co_await deletingIdentity;
  Future<void> deletingX25519 = keychain.deleteEntry(std::string(nuke_identity::kIdentityX25519Prefix) + identityKey);
  co_await deletingX25519;

  const std::string part = keyPart(identityKey);
  std::int64_t count = 0;
  // The closing underscore ends the key part: without it a short key "ab" would also match the
  // entries of a key "abc".
  Future<int> signedKeys =
      keychain.deleteKeysWithPrefix(std::string(nuke_identity::kSignedPreKeyPrefix) + part + "_");
  count += co_await signedKeys;
  Future<int> preKeys = keychain.deleteKeysWithPrefix(std::string(nuke_identity::kPreKeyPrefix) + part + "_");
  count += co_await preKeys;

  // Peer-session entries exist only under a real identity key; a key that
  // is none cannot have any.
  std::optional<double_ratchet::IdentityKey> sessionKey;
  if (nuke_identity::isLowerHex64(identityKey)) {
    // A key that the conversion refuses leaves sessionKey empty, and the session step is skipped.
    try {
      sessionKey.emplace(hexDecode(identityKey));
    } catch (const std::exception&) {
    }
  }
  if (sessionKey) {
    auto secrets = std::make_shared<peer_sessions::KeychainSecrets>(keychain);
    Future<int> sessions = peer_sessions::PeerSessions::deleteAll(secrets, *sessionKey);
    count += co_await sessions;
  }

  Future<std::optional<crypto::SecretBytes>> reading =
      keychain.getEntry(std::string(IdentityAccountManager::kActiveIdentityKey));
  std::optional<crypto::SecretBytes> active = co_await reading;
  // The mark is removed if it still names this identity; one that names the identity switched to
  // must stay.
  if (active && host::secretTextView(*active) == identityKey) {
    Future<void> deletingActive = keychain.deleteEntry(std::string(IdentityAccountManager::kActiveIdentityKey));
    co_await deletingActive;
  }
  co_return count;
}

// Removes the preferences whose names contain the identity key or its peer id, and the directory
// flag, and returns how many went. Cancelling a pending restore is not counted.
Future<std::int64_t> NukeIdentityService::removeSettings(const std::string& identityKey) {
  host::Preferences& preferences = *options_.preferences;
  const std::optional<std::string> peerId = nuke_identity::peerIdOfKey(identityKey);

  // The directory flag is kept under the first 8 characters of the key: it
  // goes only when no other identity shares them.
  const std::string directoryFlag = identity_services::DirectoryService::prefKeyForIdentity(identityKey);
  bool flagShared = false;
  for (const auto& other : options_.identities->identities()) {
    // The identity being deleted may still be in the manager's list, as audit takes it out later,
    // so it must not count as sharing its own flag.
    if (other->publicKey() != identityKey &&
        identity_services::DirectoryService::prefKeyForIdentity(other->publicKey()) == directoryFlag)
      flagShared = true;
  }

  std::int64_t removed = 0;
  for (std::string& key : preferences.keys()) {
    // An empty key would be found in every name and clear all the preferences, hence the test. A
    // key without a peer id likewise matches nothing by peer.
    const bool ofIdentity = !identityKey.empty() && key.find(identityKey) != std::string::npos;
    const bool ofPeer = peerId && key.find(*peerId) != std::string::npos;
    const bool flag = key == directoryFlag && !flagShared;
    if (!ofIdentity && !ofPeer && !flag) continue;
    Future<void> removing = preferences.remove(std::move(key));
    co_await removing;
    ++removed;
  }
  // The loop goes by the names of the preferences; here the identity stands in the value, so it
  // needs a test of its own.
  if (options_.pendingRestore && preferences.getString(PendingRestore::kIdentityPreference) == identityKey) {
    Future<void> cancelling = options_.pendingRestore->cancelFor(identityKey);
    co_await cancelling;
  }
  co_return removed;
}

// Takes the identity out of the manager, then checks the key store in two passes: the identity
// entries tell which identities remain, and the other key entries are matched against those.
// Leftovers are reported, not deleted.
Future<void> NukeIdentityService::audit(NukeResult& result, const std::string& identityKey) {
  Future<bool> deleting = options_.identities->deleteIdentity(identityKey);
  co_await deleting;

  host::SecureStorage& store = options_.keychain->store();
  Future<std::vector<std::string>> listing = store.listKeys(std::string(SecureStorageService::kIdentityPrefix));
  std::vector<std::string> identityEntries = co_await listing;
  std::vector<std::string> remaining;
  for (const std::string& entry : identityEntries) {
    // The legacy entry is passed over so that the rest of its name is not taken for an identity
    // key.
    if (!entry.starts_with(SecureStorageService::kIdentityPrefix) || entry == SecureStorageService::kLegacyIdentityKey)
      continue;
    std::string key = entry.substr(SecureStorageService::kIdentityPrefix.size());
    // The report shows the first 8 characters of a key of 16 or more, and a shorter one whole.
    const std::string id = key.size() >= 16 ? key.substr(0, 8) : key;
    // The database is named by the whole key (a key of another form can
    // have none).
    const std::filesystem::path file =
        options_.documents / (std::string(db_constants::kIdentityDbPrefix) + key +
                              std::string(db_constants::dataFileExtension()));
    std::error_code error;
    // With an error code the lookup does not throw; one that fails reads as no file, and the
    // identity is reported as orphaned.
    if (!nuke_identity::isLowerHex64(key) || !std::filesystem::exists(file, error))
      result.problems.push_back({NukeProblemKind::orphanedIdentity, id, ""});
    // An orphaned identity is kept in the list too, so the entries that carry its key are not
    // reported as well.
    remaining.push_back(std::move(key));
  }

  const std::string_view prefixes[] = {nuke_identity::kSignedPreKeyPrefix, nuke_identity::kPreKeyPrefix,
                                       nuke_identity::kIdentityX25519Prefix, nuke_identity::kPeerSessionsPrefix};
  std::set<std::string> seen;
  for (std::string_view prefix : prefixes) {
    Future<std::vector<std::string>> listingKeys = store.listKeys(std::string(prefix));
    std::vector<std::string> keys = co_await listingKeys;
    for (std::string& entry : keys) {
      // An entry listed twice is reported once.
      if (!entry.starts_with(prefix) || !seen.insert(entry).second) continue;
      bool owned = false;
      for (const std::string& key : remaining) {
        // An empty key would be found in every entry and make it look owned.
        if (key.empty()) continue;
        // Pre-key entries carry just the key part, so that is enough to own an entry: a remaining
        // 64-character key beginning 0123456789abcdef owns any entry with those 16 characters in
        // its name.
        if (entry.find(key) != std::string::npos || entry.find(keyPart(key)) != std::string::npos) owned = true;
      }
      if (!owned) result.problems.push_back({NukeProblemKind::orphanedSignalKey, entry, ""});
    }
  }
  (void)identityKey;
  result.done.push_back({NukeDone::audited, static_cast<std::int64_t>(remaining.size())});
}

}  // namespace qm::app
