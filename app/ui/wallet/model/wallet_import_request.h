#pragma once

// What crosses from the import forms to the import progress screen, and the
// confirmation every form asks before an import starts. Key material stays
// in `SecretBytes` from the form to the wallet facade: nothing here has a
// text form that could show it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/texts/wallet_setup_text.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::ui {

struct WalletImportRequest {
  std::string walletName;
  // The extended private key to import (for a phrase import the account key
  // derived from the phrase).
  std::optional<crypto::SecretBytes> xpriv;
  std::optional<crypto::SecretBytes> wif;
  std::int64_t gapLimit = 20;
  // Only for a phrase import: the cleaned phrase, the pass phrase as typed
  // (possibly empty) and the account path under the phrase's master key.
  std::optional<crypto::SecretBytes> mnemonic;
  std::optional<crypto::SecretBytes> passphrase;
  std::optional<std::string> accountPath;
  // An existing wallet to rescan or resume; when present nothing new is
  // imported.
  std::optional<std::string> walletId;

  app::WalletImportSource source() const {
    if (walletId) return app::WalletImportSource::rescan;
    if (wif) return app::WalletImportSource::wif;
    if (!mnemonic) return app::WalletImportSource::xpriv;
    return app::WalletImportSource::mnemonic;
  }
};

// The "Restore this wallet?" confirmation: the wallet and network rows, the
// given details in order (repeated labels kept), then the first address.
struct ImportConfirmation {
  std::string addressLabel;
  std::string address;
  std::string networkName;
  std::string walletName;
  std::vector<std::pair<std::string, std::string>> details;
  // The key is a single key (a WIF): one address, no derivation scheme.
  bool singleKey = false;
  // The same confirmation written in the language now in use, so an open
  // dialog follows a change of language; unset, its caller's texts stay.
  std::function<ImportConfirmation()> again = nullptr;
};

// Shows the confirmation; true only for "Start Import".
using ConfirmImport = std::function<Future<bool>(ImportConfirmation)>;
// Pushes the import progress screen with the request on the caller's
// navigator and completes when that page (or the result page that replaced
// it) is closed: true when it closed with true.
using RunImport = std::function<Future<bool>(WalletImportRequest)>;

}  // namespace qm::ui
