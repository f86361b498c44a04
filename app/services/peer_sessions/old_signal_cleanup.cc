/*
 * Deletes the old keychain entries first, then checks that the relay answers, then deletes the old
 * mailboxes and finally writes a done marker. Each early exit leaves the marker unwritten, so a
 * later call to runOnce starts again from the keys. The steps run one after another in a single
 * coroutine.
 */
#include "app/services/peer_sessions/old_signal_cleanup.h"

#include <set>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/network_folders.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "platform/async/event_loop.h"
#include "platform/value/hex.h"

namespace qm::app::peer_sessions {

OldSignalCleanup::OldSignalCleanup(double_ratchet::IdentityKey identity, std::string network,
                                   std::shared_ptr<OwnMailboxes> mailboxes, std::shared_ptr<KeychainSecrets> secrets)
    : identity_(std::move(identity)),
      network_(std::move(network)),
      mailboxes_(std::move(mailboxes)),
      secrets_(std::move(secrets)),
      probeFolder_(NetworkFolders::forNetwork(PeerSessionFolders::kApp, network_)) {}

// Identity and network are both in the key, so finishing on one network leaves the clean-up on
// another still due.
std::string OldSignalCleanup::doneKey() const { return peerSessionsPrefix(identity_) + "old_signal_cleared_" + network_; }

Future<int> OldSignalCleanup::deleteOldKeys() {
  // Holds the object alive across the awaits; it must therefore already be owned by a shared_ptr.
  auto self = shared_from_this();
  const std::string hex = hexEncode(identity_.bytes());
  // Sixteen hex digits cover the first 8 bytes of the identity key; the two prefix deletions use
  // this short form, the single deletion the full one.
  const std::string hex16 = hex.substr(0, 16);
  co_await secrets_->delete_("signal_identity_x25519_priv_" + hex);
  const int signedKeys = co_await secrets_->deleteWithPrefix("signal_signed_pre_key_priv_" + hex16 + "_");
  const int oneTimeKeys = co_await secrets_->deleteWithPrefix("signal_pre_key_priv_" + hex16 + "_");
  co_return signedKeys + oneTimeKeys;
}

Future<bool> OldSignalCleanup::runOnce() {
  auto self = shared_from_this();
  const auto done = co_await secrets_->read(doneKey());
  // The presence of a value is enough; the stored time is not examined.
  if (done) co_return true;
  const int removedKeys = co_await deleteOldKeys();
  // The loop below takes an empty info as nothing to delete, so without this probe a silent server
  // could lead to the marker being written.
  const auto probe = co_await mailboxes_->info(probeFolder_, "public");
  if (!probe) {
    consoleLine("[OldSignal] The server did not answer; trying again later");
    co_return false;
  }
  struct OldFolder {
    std::string folder;
    std::vector<std::string> types;
  };
  const std::vector<OldFolder> oldFolders = {
      {NetworkFolders::forNetwork("signal/prekeys", network_), {"public", "private"}},
      {NetworkFolders::forNetwork("signal/one-time-prekeys", network_), {"claim", "private"}},
  };
  int deleted = 0;
  int failures = 0;
  for (const auto& old : oldFolders) {
    std::set<std::string> deletedTypes;
    for (const auto& type : old.types) {
      const auto info = co_await mailboxes_->info(old.folder, type);
      if (!info) continue;
      // Deletion goes by the type the server reports, falling back to the requested one when that
      // is empty.
      const std::string found = info->mailboxType.empty() ? type : info->mailboxType;
      // If requests for "public" and "private" both report "public", the second is skipped once
      // the first was deleted.
      if (deletedTypes.count(found)) continue;
      const bool gone = co_await mailboxes_->delete_(old.folder, found);
      if (gone) {
        ++deleted;
        deletedTypes.insert(found);
      } else {
        ++failures;
      }
    }
  }
  if (failures > 0) {
    consoleLine("[OldSignal] " + std::to_string(failures) + " old mailboxes would not go; trying again later");
    co_return false;
  }
  const std::string when = EventLoop::currentOrThrow().wallNow().toUtc().toIso8601String();
  // Written last, so an interruption before this point means a full repeat.
  co_await secrets_->write(doneKey(), crypto::SecretBytes(crypto::ByteView(
                                          reinterpret_cast<const std::uint8_t*>(when.data()), when.size())));
  consoleLine("[OldSignal] Done: deleted " + std::to_string(deleted) + " old mailboxes and " +
              std::to_string(removedKeys) + " old keys");
  co_return true;
}

}  // namespace qm::app::peer_sessions
