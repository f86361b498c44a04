#pragma once

// `ExportIdentityModel`: the screen that shows an identity's recovery
// phrase so the user can write it down, and records that they did.
//
// The same twelve words unlock the user's backups and with them every
// wallet, so the screen leads through a warning (Cancel closes it), then
// keeps the phrase hidden until the device's owner is confirmed: every
// reveal asks the app lock service again, and a refused or unavailable
// authentication keeps it hidden (the refusal handler may then offer to set
// a wallet password). A copy goes to the clipboard as a secret: marked for
// clipboard managers not to keep it, and cleared after 60 seconds unless the
// clipboard holds something else by then.
//
// While open the screen holds the secure window. The words stay in the
// identity's wiped memory; `revealedWords` is the one place they become
// text, for the view to draw while revealed. Nothing here logs them.
//
// Every command checks the screen's lifetime after each wait: answers that
// come after it closed change nothing and show nothing (a written-down time
// being recorded is still recorded). Use on the user-interface loop's
// thread.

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
#include "platform/log/datetime.h"
#include "platform/log/duration.h"

namespace qm::app {
class AppLockService;
class IdentityAccount;
class PhraseSavedStore;
}  // namespace qm::app

namespace qm::ui {

class Clipboard;
class GuidedTour;

// The warning shown before anything else.
struct IdentityExportWarning {
  std::string title;
  std::string lead;
  std::vector<std::string> warnings;
  std::string closing;
  std::string cancel;
  std::string understand;
  // The same warning written in the language now in use, so an open dialog
  // follows a change of language; unset, its texts stay.
  std::function<IdentityExportWarning()> again = nullptr;
};

// The warning's texts in the language of `formats`.
IdentityExportWarning identityExportWarning(const l10n::Formats& formats);

class ExportIdentityModel : public app::ListenableService {
 public:
  static constexpr Duration kCopiedNotice = Duration::seconds(2);

  enum class Body { waiting, noPhrase, phrase };

  struct Deps {
    std::shared_ptr<app::AppLockService> lock;
    std::shared_ptr<app::PhraseSavedStore> phraseStore;
    std::shared_ptr<Clipboard> clipboard;
    // The warning dialog: true for "I Understand", false or none otherwise.
    std::function<Future<std::optional<bool>>(IdentityExportWarning)> showWarning;
    // Closes the screen.
    std::function<void()> close;
    // After a refused reveal: whether nothing on this computer can prompt
    // (so a wallet password could be offered).
    std::function<void(bool nothingCanPrompt)> onRevealRefused;
    // The guided tour (GuidedTour::instance() when null).
    GuidedTour* tour = nullptr;
    SnackHandle snacks;
    std::function<l10n::Formats()> formats;
  };

  ExportIdentityModel(std::shared_ptr<const app::IdentityAccount> identity, Deps deps, LifeRef life);
  ~ExportIdentityModel() override;
  ExportIdentityModel(const ExportIdentityModel&) = delete;
  ExportIdentityModel& operator=(const ExportIdentityModel&) = delete;

  // Opening: holds the secure window and reads the written-down time.
  void open();
  // After the first frame: the warning; Cancel closes the screen.
  Future<void> showWarningDialog();
  // The hidden box: asks for authentication, reveals on success.
  Future<void> reveal();
  // The hide button.
  void hide();
  // The copy button: the words to the clipboard as a secret.
  void copyToClipboard();
  // A copy taken from the shown words (all or a selection): as a secret too.
  // Nothing while hidden.
  void copyText(const std::string& text);
  // The written-down button; records a new time on each press.
  Future<void> markWrittenDown();
  // The no-phrase view's button and the close button.
  void closeScreen();
  // The screen closed (any way): gives the secure window back. Idempotent;
  // the destructor does it too.
  void closed();

  // ---- State ----
  bool acknowledged() const { return acknowledged_; }
  bool revealed() const { return revealed_; }
  bool revealing() const { return revealing_; }
  bool holdsSecureWindow() const { return holding_; }
  const std::optional<DateTime>& writtenDownAt() const { return writtenDownAt_; }
  Body body() const;
  // The words as text while revealed; "" otherwise.
  std::string revealedWords() const;
  // "You said you wrote it down on {date}." when a time is known, else "".
  std::string writtenDownLine() const;

 private:
  GuidedTour& tour() const;

  std::shared_ptr<const app::IdentityAccount> identity_;
  Deps deps_;
  LifeRef life_;
  bool acknowledged_ = false;
  bool revealed_ = false;
  bool revealing_ = false;
  bool holding_ = false;
  std::optional<DateTime> writtenDownAt_;
};

}  // namespace qm::ui
