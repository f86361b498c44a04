#pragma once

// `StartupStep`: the stage start-up has reached, in this order, as the
// start-up screen shows it; and `FirstRunChoice`, the answer to the
// first-run question.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/secret.h"

namespace qm::app {

enum class StartupStep {
  starting,
  openingVault,
  restoringBackup,
  openingInbox,
  startingWallet,
  connecting,
  settingUpPayments,
  settingUpEncryption,
};

// "starting", "openingVault", ...
std::string_view startupStepName(StartupStep step);

struct FirstRunChoice {
  // The recovery phrase of the identity to restore; none: a new identity.
  std::optional<crypto::SecretBytes> phrase;
  // An encrypted wallet backup to restore with that identity.
  std::optional<std::string> backupPath;
  // The backup's wallets that hold no keys (for the restore summary).
  std::vector<std::string> walletsWithoutKeys;
  // The person entered the phrase, typed or pasted (it is not the one the
  // keychain kept): the restored identity's phrase counts as written down
  // (PhraseSavedStore::markEnteredPhraseWrittenDown says why).
  bool phraseTyped = false;

  // The answer for a new identity: no phrase, no path, no wallets.
  static FirstRunChoice newIdentity() { return FirstRunChoice{}; }
};

}  // namespace qm::app
