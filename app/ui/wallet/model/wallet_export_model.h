#pragma once

// `WalletExportModel`: the screen that shows one wallet's secret keys (its
// recovery phrase, extended private key and WIF key, each when the device
// holds it) so the user can write them down.
//
// Nothing is read before the user accepted the warning; nothing is shown
// before device authentication, asked again for every reveal and refused when
// the computer has no way to authenticate; a shown key stays only until the
// user hides it, picks another kind or leaves. The keys stay in SecretBytes
// here: `revealedText` is the one place a key becomes text, for the view to
// draw while revealed.
//
// A copy goes to the clipboard as a secret: marked for clipboard managers
// not to keep it, and cleared after 60 seconds when the clipboard still holds
// it, so a key does not linger there after the user pasted it.
//
// The pass phrase of an imported phrase is read only to know whether there
// is one; its value is dropped at once and never shown.
//
// Use on the user-interface loop's thread.

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "platform/log/duration.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::app {
class AppLockService;
}

namespace qm::ui {

class Clipboard;

// The texts of the warning shown before anything is read.
struct ExportWarningTexts {
  std::string title;
  std::string lead;
  std::vector<std::string> lines;
  std::string paper;
  std::string cancel;
  std::string proceed;
  // The same texts in the language now in use (for an open warning after a
  // change of language); none when they stay as they are.
  std::function<ExportWarningTexts()> again;
};

class WalletExportModel : public app::ListenableService {
 public:
  static constexpr Duration kCopiedNotice = Duration::seconds(2);

  enum class KeyKind { mnemonic = 0, xpriv = 1, wif = 2 };
  enum class Page { waiting, noKeys, keys };

  struct KindInfo {
    std::string title;
    std::string body;
  };

  struct Deps {
    // The secure store the keychain layers read (must outlive the model).
    host::SecureStorage* keychain = nullptr;
    std::shared_ptr<app::AppLockService> lock;
    std::shared_ptr<Clipboard> clipboard;
    SnackHandle snacks;
    // The warning; completes with true only when the user accepted it.
    std::function<Future<bool>(ExportWarningTexts texts)> showWarning;
    // Closes the screen.
    std::function<void()> close;
    std::function<void(const std::exception_ptr& error, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
  };

  WalletExportModel(std::string walletId, std::string walletName, Deps deps, LifeRef life);
  ~WalletExportModel() override;

  // After the first frame: the warning, then the keys when accepted.
  Future<void> showWarningDialog();
  // Reads the keys (after the warning was accepted).
  Future<void> loadWalletKeys();

  bool accepted() const { return accepted_; }
  bool loading() const { return loading_; }
  bool revealed() const { return revealed_; }
  KeyKind selected() const { return selected_; }
  Page page() const;
  // The kinds the wallet has, in the segments' order.
  std::vector<KeyKind> kinds() const;
  bool has(KeyKind kind) const { return keys_[static_cast<int>(kind)].has_value(); }
  const std::optional<std::string>& customPath() const { return customPath_; }
  bool hasPassphrase() const { return hasPassphrase_; }

  // Choosing a segment selects that kind and hides the key.
  void select(KeyKind kind);
  // The hidden area: asks for authentication, reveals on success.
  Future<void> reveal();
  void hide();
  // The copy button: the selected key to the clipboard as a secret.
  void copySelected();
  // A copy taken from the shown key's text (all of it or a selection): to
  // the clipboard as a secret too. Nothing while the key is hidden.
  void copyText(const std::string& text);
  // The no-keys page's back button.
  void closeScreen() {
    if (deps_.close) deps_.close();
  }

  // The selected key as text while revealed ("" otherwise or when none).
  std::string revealedText() const;

  std::string title() const;
  std::string currentKeyLabel() const;
  std::string segmentLabel(KeyKind kind) const;
  // The path note of an imported phrase with a custom path; empty otherwise.
  std::string importedMnemonicNote() const;
  // The about card's entries for the kinds the wallet has.
  std::vector<KindInfo> keyTypeInfo() const;

 private:
  std::string labelOf(KeyKind kind) const;

  std::string walletId_;
  std::string walletName_;
  Deps deps_;
  LifeRef life_;
  std::array<std::optional<crypto::SecretBytes>, 3> keys_;
  std::optional<std::string> customPath_;
  bool hasPassphrase_ = false;
  bool loading_ = true;
  bool accepted_ = false;
  bool revealed_ = false;
  KeyKind selected_ = KeyKind::mnemonic;
};

}  // namespace qm::ui
