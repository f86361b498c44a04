/*
 * Drives the first-run flow from one step value plus a few flags that tell which work is running.
 * press runs a control once enabled agrees, and the coroutines it starts take a lifetime reference
 * and look at it after a wait before they touch members again. A phrase, typed or taken from the
 * leftover identity, has to be accepted before pickBackup opens a file with it. When that phrase
 * changes, clearBackup drops the opened file and outdates an opening still running. The paths to a
 * choice meet in conclude, which calls finish or holds the choice for the password step.
 */
#include "app/ui/welcome/model/welcome_flow_model.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/services/backup_cipher.h"
#include "app/services/crypto_utils.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/file_panels.h"
#include "app/ui/widgets/model/backup_file_filter.h"
#include "platform/host/secure_storage.h"
#include "platform/host/wallet_password_authenticator.h"

namespace qm::ui {

namespace {

using Step = WelcomeFlowModel::Step;
using Control = WelcomeFlowModel::Control;

// The length of the white space at the start of `text` (0: none): ASCII
// white space, the no-break spaces, the typographic spaces and the
// ideographic space that input methods of East Asian languages type.
std::size_t whiteSpaceAt(std::string_view text) {
  // Reading the first byte below needs a text that is not empty.
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(0);
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && text.size() >= 2 && byte(1) == 0xA0) return 2;  // U+00A0
  if (text.size() >= 3) {
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    // The upper bound 0x8A leaves out the zero-width space U+200B (E2 80 8B), which therefore
    // counts as part of a word.
    if (c == 0xE2 && byte(1) == 0x80 && (byte(2) <= 0x8A || byte(2) == 0xAF)) return 3;  // U+2000..U+200A, U+202F
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  }
  return 0;
}

std::string_view textOf(const crypto::SecretBytes& bytes) { return host::secretTextView(bytes); }

// The bytes are overwritten first because clear only sets the length to zero and leaves the old
// characters in the buffer.
void wipeText(std::string& text) {
  crypto::wipe(text.data(), text.size());
  text.clear();
}

}  // namespace

// One pass over the bytes: a run of white space is only remembered, and its single space is
// written when the next word starts, so none is left at the end. "  Legal   WINNER\n" becomes
// "legal winner". The output never outgrows the input, since a written space stands for at least
// one byte that was skipped.
crypto::SecretBytes normalisePhrase(std::string_view typed) {
  crypto::SecretBytes out(typed.size());
  std::size_t n = 0;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < typed.size();) {
    if (const std::size_t space = whiteSpaceAt(typed.substr(i)); space > 0) {
      // With nothing written yet the run is leading white space and is dropped.
      pendingSpace = n > 0;
      i += space;
      continue;
    }
    if (pendingSpace) out.data()[n++] = ' ';
    pendingSpace = false;
    char c = typed[i++];
    // Only ASCII letters are lowered. Bytes of longer UTF-8 characters pass unchanged, so the
    // result does not depend on a locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.data()[n++] = static_cast<std::uint8_t>(c);
  }
  // The working buffer is as long as the typed text; this copy has exactly the n bytes written, so
  // comparing two phrases is not upset by unused bytes at the end.
  crypto::SecretBytes trimmed(crypto::ByteView(out.data(), n));
  return trimmed;
}

// Counts separators plus one, which is right only for text from normalisePhrase: "a b c" has two
// spaces and gives 3, while an unnormalised "a  b" would give 3 as well.
std::size_t phraseWordCount(std::string_view normalised) {
  if (normalised.empty()) return 0;
  std::size_t count = 1;
  for (char c : normalised) count += c == ' ' ? 1 : 0;
  return count;
}

// The initialisers depend on the order in which the header declares the members: inputs_ before
// leftover_, and leftover_ before step_, which picks the first step from it.
WelcomeFlowModel::WelcomeFlowModel(Inputs inputs, Ports ports)
    : inputs_(std::move(inputs)),
      ports_(std::move(ports)),
      leftover_(inputs_.leftover),
      step_(leftover_ ? Step::reinstall : Step::welcome) {
  if (!ports_.validateWords) {
    ports_.validateWords = [](const crypto::SecretBytes& phrase) {
      return app::CryptoUtils::validateWords(textOf(phrase));
    };
  }
  if (!ports_.derivePublicKey) {
    ports_.derivePublicKey = [](const crypto::SecretBytes& phrase) {
      return app::IdentityAccountManager::derivePublicKey(phrase);
    };
  }
  // Without an authenticator passwordForm_ stays null, and conclude takes that as the sign to
  // leave out the password step. The form's own changes are passed on to this model's listeners;
  // the callback holds this, so close removes it.
  if (ports_.passwords) {
    passwordForm_ = std::make_unique<WalletPasswordForm>(ports_.passwords);
    passwordFormListener_ = passwordForm_->addListener([this] { notify(); });
  }
}

WelcomeFlowModel::~WelcomeFlowModel() { close(); }

// The lifetime ends first, so a coroutine that resumes later finds it over and leaves the members
// alone. The destructor calls this again after an explicit close; opened_ is empty by then, so the
// backup is not closed twice.
void WelcomeFlowModel::close() {
  life_.end();
  if (passwordForm_) passwordForm_->removeListener(passwordFormListener_);
  wipeText(phraseText_);
  if (opened_) {
    // Nobody waits: the folder goes on its own, and a service made later
    // removes one left by a process that ended first.
    Future<void> closing = opened_->close();
    (void)closing;
    opened_.reset();
    facts_.reset();
  }
}

// Asked anew for each text rather than kept, so a message made after a language change uses the
// new language.
l10n::Catalogue WelcomeFlowModel::catalogue() const {
  if (ports_.catalogue) return ports_.catalogue();
  return *l10n::catalogueNamed("en");
}

// Compares the phrases themselves and not where they came from: typing the leftover identity's own
// words also counts as using it.
bool WelcomeFlowModel::withLeftover() const {
  return leftover_ != nullptr && acceptedPhrase_.has_value() && *acceptedPhrase_ == leftover_->seedWords();
}

bool WelcomeFlowModel::sameAsAccepted(const crypto::SecretBytes& phrase) const {
  return acceptedPhrase_.has_value() && *acceptedPhrase_ == phrase;
}

// False as long as no backup is open, since there are no facts to compare.
bool WelcomeFlowModel::otherNetwork() const { return facts_ && isOtherNetwork(*facts_, inputs_.appNetwork); }

// Ties each control to its step and to the work that must not overlap it. A closed model, or one
// asking whether a password is set, refuses all of them.
bool WelcomeFlowModel::enabled(Control control) const {
  if (!life_.alive() || askingPassword_) return false;
  switch (control) {
    case Control::create:
    case Control::restoreExisting:
      return step_ == Step::welcome && agreed_ && !busy_;
    case Control::restoreFromBackup:
    case Control::continueWithoutBackup:
    case Control::startFresh:
      return step_ == Step::reinstall && !busy_;
    case Control::startFreshBack:
    case Control::keepThem:
    case Control::deleteAndStartFresh:
      return step_ == Step::startFresh && !deleting_;
    case Control::topBack:
      return (step_ == Step::phrase || step_ == Step::backup || step_ == Step::noBackup) && !busy_;
    case Control::continuePhrase:
      return step_ == Step::phrase && !checking_;
    // Stays usable during a check, because checkPhrase works on its own normalised copy and not on
    // the field's text.
    case Control::paste:
      return step_ == Step::phrase;
    case Control::chooseFile:
      return step_ == Step::backup && !opening_;
    case Control::restore:
      return step_ == Step::backup && opened_.has_value() && !busy_ && !opening_;
    case Control::noBackup:
      return step_ == Step::backup && !busy_;
    case Control::otherIdentity:
      // Not while a file opens with the identity's phrase: the opening would
      // end after the phrase was forgotten.
      return step_ == Step::backup && withLeftover() && !busy_ && !opening_;
    case Control::lookForBackup:
      return step_ == Step::noBackup;
    case Control::continueWithout:
      return step_ == Step::noBackup && !busy_ && acceptedPhrase_.has_value();
    case Control::setPassword:
    case Control::skipPassword:
      // Both controls need a held choice, and they wait while the form is storing a password, so
      // Skip cannot hand the choice over under a running store.
      return step_ == Step::password && pendingChoice_.has_value() && !busy_ && passwordForm_ &&
             !passwordForm_->busy();
  }
  return false;
}

bool WelcomeFlowModel::shown(Control control) const {
  switch (control) {
    case Control::otherIdentity:
      return step_ == Step::backup && withLeftover();
    case Control::chooseFile:
      return step_ == Step::backup && !opening_;
    default:
      return true;
  }
}

// The single test of enabled comes before the action; the steps called from here are public too
// and carry the further guards they need.
Future<void> WelcomeFlowModel::press(Control control) {
  if (!enabled(control)) co_return;
  switch (control) {
    case Control::create: {
      Future<void> concluding = conclude(app::FirstRunChoice::newIdentity());
      co_await concluding;
      break;
    }
    case Control::restoreExisting:
      go(Step::phrase);
      break;
    case Control::restoreFromBackup: {
      Future<void> using_ = useLeftover(Step::backup);
      co_await using_;
      break;
    }
    case Control::continueWithoutBackup: {
      Future<void> using_ = useLeftover(Step::noBackup);
      co_await using_;
      break;
    }
    case Control::startFresh:
      go(Step::startFresh);
      break;
    case Control::startFreshBack:
    case Control::keepThem:
    case Control::topBack:
      back();
      break;
    case Control::deleteAndStartFresh: {
      Future<void> deleting = deleteLeftover();
      co_await deleting;
      break;
    }
    case Control::continuePhrase: {
      Future<void> checking = checkPhrase();
      co_await checking;
      break;
    }
    case Control::paste: {
      Future<void> pasting = paste();
      co_await pasting;
      break;
    }
    case Control::chooseFile: {
      Future<void> picking = pickBackup();
      co_await picking;
      break;
    }
    case Control::restore: {
      Future<void> restoring = restore();
      co_await restoring;
      break;
    }
    case Control::noBackup:
      go(Step::noBackup);
      break;
    case Control::otherIdentity: {
      Future<void> other = otherIdentity();
      co_await other;
      break;
    }
    case Control::lookForBackup:
      go(Step::backup);
      break;
    case Control::continueWithout: {
      app::FirstRunChoice choice;
      // Copied, not moved: the model goes on holding the accepted phrase while the password
      // question runs.
      choice.phrase = *acceptedPhrase_;
      choice.phraseTyped = acceptedTyped_;
      Future<void> concluding = conclude(std::move(choice));
      co_await concluding;
      break;
    }
    case Control::setPassword:
      // The fields' contents come through setWalletPassword.
      break;
    case Control::skipPassword: {
      // Taken out of the member before finish, which must be the last use of this object because
      // the callback may replace the flow.
      app::FirstRunChoice choice = std::move(*pendingChoice_);
      pendingChoice_.reset();
      finish(std::move(choice));
      break;
    }
  }
}

void WelcomeFlowModel::setAgreed(bool agreed) {
  if (agreed_ == agreed) return;
  agreed_ = agreed;
  notify();
}

// The same text again changes nothing, so a view that echoes its field does not erase the error
// shown; the incoming copy is still wiped. For new text listeners run only if an error goes away.
// fieldRevision_ stays as it is, since the text came from the view.
void WelcomeFlowModel::setPhraseText(std::string text) {
  if (text == phraseText_) {
    wipeText(text);
    return;
  }
  wipeText(phraseText_);
  phraseText_ = std::move(text);
  if (phraseError_) {
    phraseError_.reset();
    notify();
  }
}

void WelcomeFlowModel::openLegal(app::LegalDocumentKind kind) {
  if (ports_.openLegal) ports_.openLegal(kind);
}

void WelcomeFlowModel::back() {
  switch (step_) {
    case Step::reinstall:
    case Step::welcome:
      return;
    case Step::startFresh:
      go(Step::reinstall);
      return;
    case Step::phrase:
      // Looks at leftover_ and not at withLeftover: after otherIdentity no phrase is accepted, yet
      // the kept identity still exists and its step is the way back.
      go(leftover_ ? Step::reinstall : Step::welcome);
      return;
    case Step::backup:
      // An accepted phrase equal to the leftover's leads back past the phrase step, even if it was
      // typed there.
      go(withLeftover() ? Step::reinstall : Step::phrase);
      return;
    case Step::noBackup:
      go(Step::backup);
      return;
    case Step::password:
      // The choice is made; "Skip" is the way on without a password.
      return;
  }
}

// Changes the step and nothing else. An opened backup and the accepted phrase survive, so going to
// noBackup and back finds the file still open.
void WelcomeFlowModel::go(Step step) {
  step_ = step;
  notify();
}

// busy_ is set here and not cleared again, which makes the handover happen once: a second call
// returns at the guard, and choices_ stays at 1.
void WelcomeFlowModel::finish(app::FirstRunChoice choice) {
  if (busy_) return;
  busy_ = true;
  ++choices_;
  notify();
  // Start-up may replace the flow while it takes the answer: nothing of
  // this object is touched after the call.
  std::function<void(app::FirstRunChoice)> onChoice = inputs_.onChoice;
  if (onChoice) onChoice(std::move(choice));
}

// Asks the authenticator whether a password exists, then either finishes or parks the choice and
// shows the password step. The guard turns away a second ending while the first is being asked
// about, is parked or has been handed over.
Future<void> WelcomeFlowModel::conclude(app::FirstRunChoice choice) {
  if (busy_ || askingPassword_ || pendingChoice_) co_return;
  if (!passwordForm_) {
    finish(std::move(choice));
    co_return;
  }
  const LifeRef life = life_.ref();
  // Holding a share of its own keeps the authenticator alive through the wait even if the model is
  // destroyed meanwhile.
  const auto passwords = ports_.passwords;
  askingPassword_ = true;
  notify();
  bool isSet = false;
  try {
    Future<bool> asking = passwords->hasPassword();
    isSet = co_await asking;
  } catch (const std::exception&) {
    // A store that cannot answer would not keep a new password either; the
    // prompt offers it again once the store answers.
    isSet = true;
  }
  if (!life.alive()) co_return;
  askingPassword_ = false;
  if (isSet) {
    finish(std::move(choice));
    co_return;
  }
  // Set before the step is shown, because setPassword and skipPassword are enabled only while a
  // choice is held.
  pendingChoice_ = std::move(choice);
  passwordForm_->clear();
  step_ = Step::password;
  notify();
}

// Reached directly from the view and not through press, so it tests the control itself.
Future<void> WelcomeFlowModel::setWalletPassword(crypto::SecretBytes password, crypto::SecretBytes repeated) {
  if (!enabled(Control::setPassword)) co_return;
  const LifeRef life = life_.ref();
  Future<bool> setting = passwordForm_->set(std::move(password), std::move(repeated));
  const bool stored = co_await setting;
  // When nothing was stored the choice stays held, and the user can try again or skip.
  if (!life.alive() || !stored || !pendingChoice_) co_return;
  app::FirstRunChoice choice = std::move(*pendingChoice_);
  pendingChoice_.reset();
  finish(std::move(choice));
}

// Accepts the keychain's identity without a check of its words. If the same phrase was already
// accepted, the opened backup is kept: opening a file, going back and pressing "Continue without a
// backup" does not close it.
Future<void> WelcomeFlowModel::useLeftover(Step target) {
  const LifeRef life = life_.ref();
  if (!leftover_) co_return;
  if (!sameAsAccepted(leftover_->seedWords())) {
    Future<void> clearing = clearBackup();
    co_await clearing;
    // The leftover is tested again because it may have been dropped during the wait, and the lines
    // below read through it.
    if (!life.alive() || !leftover_) co_return;
    // Taken from the keychain: nobody typed it. The same phrase typed
    // earlier in this flow stays typed.
    acceptedTyped_ = false;
  }
  acceptedPhrase_ = leftover_->seedWords();
  acceptedKey_ = leftover_->publicKey();
  step_ = target;
  notify();
}

// Deletes first and forgets afterwards. If the deletion throws, leftover_ and the step are
// unchanged, so the error shows on the same step and the control works again.
Future<void> WelcomeFlowModel::deleteLeftover() {
  const LifeRef life = life_.ref();
  deleting_ = true;
  deleteError_.reset();
  notify();
  std::exception_ptr failure;
  try {
    if (inputs_.onStartFresh) {
      Future<void> deleting = inputs_.onStartFresh();
      co_await deleting;
    }
    if (!life.alive()) co_return;
    Future<void> clearing = clearBackup();
    co_await clearing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  deleting_ = false;
  if (failure) {
    const l10n::Catalogue words = catalogue();
    deleteError_ = l10n::errorSentence(words, failure, l10n::AppLocalizations(words).failedDeleteLeftovers());
    notify();
    co_return;
  }
  // With the leftover gone, back from the phrase step leads to welcome and no longer to reinstall.
  leftover_.reset();
  acceptedPhrase_.reset();
  acceptedKey_.reset();
  acceptedTyped_ = false;
  step_ = Step::welcome;
  notify();
}

// Accepts the typed phrase in three stages, cheapest first: word count, validity, public key. The
// accepted members change only after all three succeed, so a refused phrase leaves an earlier
// accepted one and its backup in place.
Future<void> WelcomeFlowModel::checkPhrase() {
  const LifeRef life = life_.ref();
  if (checking_) co_return;
  crypto::SecretBytes text = normalisePhrase(phraseText_);
  const std::size_t count = phraseWordCount(textOf(text));
  // An empty field reports 0 words and a phrase with one word too many reports 13; neither reaches
  // the validator.
  if (count != 12) {
    phraseError_ = l10n::AppLocalizations(catalogue()).welcomePhraseWrongCount(static_cast<std::int64_t>(count));
    notify();
    co_return;
  }
  checking_ = true;
  phraseError_.reset();
  notify();

  // A check that fails with an error instead of a verdict leaves the field
  // as typed and says what failed; the error's text never holds the phrase.
  std::exception_ptr failure;
  bool valid = false;
  std::string key;
  try {
    Future<bool> validating = ports_.validateWords(text);
    valid = co_await validating;
    if (valid && life.alive()) {
      Future<std::string> deriving = ports_.derivePublicKey(text);
      key = co_await deriving;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!life.alive()) co_return;
  if (failure || !valid) {
    checking_ = false;
    const l10n::Catalogue words = catalogue();
    phraseError_ = failure ? l10n::errorText(words, failure) : l10n::AppLocalizations(words).welcomePhraseInvalid();
    notify();
    co_return;
  }
  // A backup opened with another phrase must not be paired with this one. Submitting the same
  // phrase again keeps the file open. checking_ is still set during this wait, so no second check
  // can start.
  if (!sameAsAccepted(text)) {
    Future<void> clearing = clearBackup();
    co_await clearing;
    if (!life.alive()) co_return;
  }
  checking_ = false;
  acceptedPhrase_ = std::move(text);
  acceptedKey_ = std::move(key);
  acceptedTyped_ = true;
  step_ = Step::backup;
  notify();
}

// Lets the user pick a file, opens it with the accepted phrase and publishes the result only if
// nothing has replaced this attempt meanwhile.
Future<void> WelcomeFlowModel::pickBackup() {
  const LifeRef life = life_.ref();
  if (ports_.files == nullptr || !ports_.openBackup || opening_ || !acceptedPhrase_) co_return;
  const l10n::Catalogue words = catalogue();
  Future<std::optional<std::string>> picking =
      ports_.files->openFile(l10n::AppLocalizations(words).welcomeChooseBackupDialog(), {backupFileFilter(words, true)});
  const std::optional<std::string> path = co_await picking;
  // A cancelled panel ends here, before clearBackup, so a backup opened earlier stays.
  if (!path || !life.alive()) co_return;
  Future<void> clearing = clearBackup();
  co_await clearing;
  // opening_ is not set while the panel shows, so another pick may have begun opening by now; the
  // phrase may have been forgotten as well.
  if (!life.alive() || !acceptedPhrase_ || opening_) co_return;
  // Read after this attempt's own clearBackup, so only a later one can change it. If 3 is noted
  // here and a new phrase raises the counter to 4, the result of this opening is closed and
  // dropped.
  const std::uint64_t generation = backupGeneration_;
  opening_ = true;
  backupFileName_ = std::filesystem::path(*path).filename().string();
  notify();

  // A copy, because acceptedKey_ may be replaced or cleared while the file opens.
  const std::string publicKey = acceptedKey_.value_or("");
  std::optional<app::OpenedBackup> backup;
  std::optional<OpenedBackupFacts> facts;
  // The failure is carried out of the handler, since the cleanup below has to wait and co_await is
  // not allowed inside a catch block.
  std::exception_ptr failure;
  bool locked = false;
  try {
    Future<app::OpenedBackup> opening = ports_.openBackup(*path, *acceptedPhrase_);
    backup = co_await opening;
    // A backup whose wallets or profiles do not read fails here, as one
    // that does not open would.
    facts = OpenedBackupFacts::of(*backup, publicKey);
  } catch (const app::BackupLockedException& e) {
    // Only a seal that did not open says anything about the phrase; a file
    // that is no backup, a newer one or a damaged one says what it is.
    if (e.code() == app::ErrorCode::backupOtherIdentity) {
      locked = true;
    } else {
      failure = std::current_exception();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The lifetime is tested first: once it is over, backupGeneration_ may belong to a destroyed
  // object and must not be read.
  const bool overtaken = !life.alive() || generation != backupGeneration_;
  // Also covers a backup that opened but whose facts could not be read; its temporary folder would
  // otherwise stay open with nobody to close it.
  if (backup && (overtaken || !facts)) {
    Future<void> closing = backup->close();
    try {
      co_await closing;
    } catch (...) {
      // The service removes a folder nobody holds when it is made again.
    }
    backup.reset();
  }
  // Tested afresh because closing waited. An overtaken attempt leaves opening_ alone: clearBackup
  // has reset it already, and a newer opening may have set it again.
  if (!life.alive() || generation != backupGeneration_) co_return;
  opening_ = false;
  if (locked || failure) {
    const l10n::Catalogue words = catalogue();
    const l10n::AppLocalizations l10n(words);
    if (locked && withLeftover()) {
      backupError_ = l10n.welcomeBackupLockedLeftover(l10n.welcomeOtherIdentity());
    } else if (locked) {
      // The words typed are a valid phrase (the phrase step checked them)
      // whose key does not open this seal, or the sealed bytes are damaged:
      // nothing tells which. A wallet's recovery phrase is the likely
      // mistake, so the refusal says which phrase a backup wants.
      backupError_ = l10n.welcomeBackupLockedPhrase() + "\n\n" +
                     l10n.welcomeBackupLockedWalletPhrase(l10n.desktopSidebarProfile(), l10n.identityMenuExport());
    } else {
      backupError_ = l10n::errorText(words, failure, l10n.failedOpenBackup());
    }
    notify();
    co_return;
  }
  // The backup, its facts and its path are set together, and restore needs all three. After a
  // failure only the file name remains beside the error.
  opened_ = std::move(backup);
  facts_ = std::move(facts);
  backupPath_ = *path;
  notify();
}

// Members are emptied before the wait and not touched after it, so callers can test the lifetime
// once this returns. Raising the counter and resetting opening_ also releases the step from an
// opening still under way.
Future<void> WelcomeFlowModel::clearBackup() {
  const LifeRef life = life_.ref();
  ++backupGeneration_;
  opening_ = false;
  // Moving from an optional leaves it engaged with a moved-from value; exchange makes opened_
  // truly empty, and the enabling of Restore depends on that.
  std::optional<app::OpenedBackup> backup = std::exchange(opened_, std::nullopt);
  facts_.reset();
  backupPath_.reset();
  backupFileName_.reset();
  backupError_.reset();
  if (backup) {
    Future<void> closing = backup->close();
    try {
      co_await closing;
    } catch (...) {
      // Forgotten all the same: a folder that could not go now is removed
      // by the restore service the next time it is made.
    }
  }
  (void)life;
}

// Forgets the accepted phrase and the field's text but not leftover_, so the user can still go
// back and take up the kept identity.
Future<void> WelcomeFlowModel::otherIdentity() {
  const LifeRef life = life_.ref();
  Future<void> clearing = clearBackup();
  co_await clearing;
  if (!life.alive()) co_return;
  acceptedPhrase_.reset();
  acceptedKey_.reset();
  acceptedTyped_ = false;
  wipeText(phraseText_);
  phraseError_.reset();
  ++fieldRevision_;
  step_ = Step::phrase;
  notify();
}

// Gathers the choice, closes the opened folder and then concludes. The facts are read before they
// are reset, and nothing is restored here: the choice carries only the path, the phrase and what
// start-up needs to know.
Future<void> WelcomeFlowModel::restore() {
  const LifeRef life = life_.ref();
  if (!opened_ || !facts_ || !backupPath_ || !acceptedPhrase_ || busy_) co_return;
  app::FirstRunChoice choice;
  choice.phrase = *acceptedPhrase_;
  choice.phraseTyped = acceptedTyped_;
  choice.backupPath = *backupPath_;
  choice.walletsWithoutKeys = facts_->walletsWithoutKeys;
  app::OpenedBackup backup = std::move(*opened_);
  // The move alone would leave has_value true; the reset is what disables Restore while the folder
  // closes.
  opened_.reset();
  facts_.reset();
  Future<void> closing = backup.close();
  try {
    co_await closing;
  } catch (...) {
    // The staged restore reads the file itself, not this folder.
  }
  if (!life.alive()) co_return;
  Future<void> concluding = conclude(std::move(choice));
  co_await concluding;
}

// Puts the clipboard's text in the field without its outer white space. Inner spacing and capitals
// stay as pasted, and checkPhrase normalises them later.
Future<void> WelcomeFlowModel::paste() {
  const LifeRef life = life_.ref();
  if (ports_.clipboard == nullptr) co_return;
  Future<std::string> reading = ports_.clipboard->readText();
  std::string text = co_await reading;
  if (!life.alive()) {
    wipeText(text);
    co_return;
  }
  std::size_t start = 0;
  std::size_t end = text.size();
  // Each round removes one white-space character, which may be one to three bytes long.
  while (start < end) {
    const std::size_t space = whiteSpaceAt(std::string_view(text).substr(start, end - start));
    if (space == 0) break;
    start += space;
  }
  while (end > start) {
    // Trailing white space: step back over the longest white-space form
    // that ends here.
    std::size_t space = 0;
    // The whole width has to be one white-space character. For two trailing spaces, width 2 finds
    // a form of length 1 and is refused, so width 1 removes them one by one; a trailing U+00A0
    // matches at width 2.
    for (std::size_t width : {std::size_t{3}, std::size_t{2}, std::size_t{1}}) {
      if (end - start >= width && whiteSpaceAt(std::string_view(text).substr(end - width, width)) == width) {
        space = width;
        break;
      }
    }
    if (space == 0) break;
    end -= space;
  }
  // A clipboard with nothing but white space leaves the field and its error as they were.
  if (start == end) {
    wipeText(text);
    co_return;
  }
  wipeText(phraseText_);
  phraseText_ = text.substr(start, end - start);
  // The field now has its own copy, so the full clipboard text is wiped here.
  wipeText(text);
  phraseError_.reset();
  // Tells the view that the text did not come from its field and has to be copied into it.
  ++fieldRevision_;
  notify();
}

std::uint64_t WelcomeFlowModel::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void WelcomeFlowModel::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

void WelcomeFlowModel::notify() { listeners_.notify(); }

}  // namespace qm::ui
