#pragma once

// What the three import forms (recovery phrase, WIF key, extended private
// key) share: the wallet-name field and its rule, the busy flag that covers
// a whole submit (the progress page's time included), the preview that is
// changed only after the current frame, the clipboard's paste and the
// confirmation and progress ports.
//
// Forms validate on submit and on explicit triggers only (a paste, a key
// field reaching the length of a whole key), never while typing; a
// validation judges every field, so every error shows at once, and the
// errors stay as they were judged until the next validation, each written in
// the language in use when it is read.
//
// Key material typed into a form is held as text only while the form is
// open: it becomes `crypto::SecretBytes` at submit, and the fields are wiped
// when the model goes. No log line and no text the model gives shows it.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/wallet/model/screen_messages.h"
#include "app/ui/wallet/model/wallet_import_request.h"
#include "platform/async/future.h"

namespace qm::app {
class NetworkStateSource;
}

namespace qm::ui {

class Clipboard;

struct ImportFormDeps {
  // The wallet facade's network name, read once when the form opens.
  std::string networkName = "main";
  ConfirmImport confirm;
  RunImport run;
  std::shared_ptr<Clipboard> clipboard;
  SnackHandle snacks;
  ShowErrorSnack showError;
  std::function<l10n::Formats()> formats;
  // The network's one state; none: something always answers. While nothing
  // answers (canCheckHistory fails) the network card says the history waits
  // for the network, as a progress page started then does; the form tells
  // its listeners when that changes while it is open.
  std::shared_ptr<app::NetworkStateSource> network;
};

// A field's error as judged, written in the language of the catalogue given.
using FieldError = std::function<std::string(const l10n::Catalogue&)>;
// The error's text in that language; none without an error.
std::optional<std::string> writtenError(const std::optional<FieldError>& error, const l10n::Catalogue& words);

class ImportFormModel : public app::ListenableService {
 public:
  static constexpr std::size_t kMinNameLength = 3;
  // The gap slider's range and step.
  static constexpr std::int64_t kGapMin = 10;
  static constexpr std::int64_t kGapMax = 50;
  static constexpr std::int64_t kGapStep = 5;

  ~ImportFormModel() override;

  const std::string& networkName() const { return deps_.networkName; }
  const std::string& name() const { return name_; }
  void setName(std::string text);
  bool busy() const { return busy_; }
  std::optional<std::string> nameError() const;

  // The shared wallet-name rule: blank, then fewer than three characters
  // after trimming.
  static std::optional<FieldError> nameRule(std::string_view text);
  // The slider's value as a gap limit: rounded to a whole number within the
  // slider's range.
  static std::int64_t gapFromSlider(double value);

  // Judges every field; true when all are valid.
  virtual bool validate() = 0;
  virtual Future<void> submit() = 0;
  // Wipes every field (the screen is closing).
  virtual void clearFields();

 protected:
  ImportFormModel(ImportFormDeps deps, LifeRef life);

  l10n::Formats formats() const;
  // The clipboard's plain text ("" without a clipboard).
  Future<std::string> clipboardText();
  // Runs `apply` after the current frame, while the form is shown.
  void later(std::function<void()> apply);
  // Shows the failure of a submit led by failedDeriveKeys.
  void showFailure(const std::exception_ptr& error);
  void setBusy(bool busy);
  // Whether nothing answers a lookup of the history now (the network's one
  // test, canCheckHistory, over its facts now): an import started now makes
  // the wallet and its history waits.
  bool historyWaitsNow() const;
  // While it waits, why (historyWaitsReason), in the form's language.
  std::optional<std::string> waitsReasonNow() const;
  // The network card's body: the form's own sentence about its key (none:
  // empty), then, while the history waits, what it waits for, and that the
  // wallet is made now and its history checked once that answers.
  std::string bannerWith(std::string keyHint) const;

  // What a form's submit asks the user to confirm, and the import it runs
  // on yes.
  struct ImportPlan {
    ImportConfirmation dialog;
    WalletImportRequest request;
  };
  // The end every form's submit shares, called with the form busy: `plan`
  // (called at once, before anything is awaited) derives what to confirm and
  // may throw; the user is asked (no, without a port to ask); on yes, while
  // the form is still shown, the import runs. A failure of any step is shown
  // (showFailure). The busy state ends unless the form went away.
  Future<void> confirmAndImport(LifeRef life, const std::function<ImportPlan()>& plan);

  ImportFormDeps deps_;
  LifeRef life_;
  // False once the model is gone: a later task may outlast it.
  std::shared_ptr<bool> here_ = std::make_shared<bool>(true);
  std::string name_;
  std::optional<FieldError> nameError_;
  bool busy_ = false;
  // What the network card last said the history waits for (none: it does
  // not wait), and the listener on the network's state.
  std::optional<std::string> waitsShown_;
  std::uint64_t networkListener_ = 0;
};

// Overwrites the text's bytes, then empties it.
void wipeText(std::string& text);

}  // namespace qm::ui
