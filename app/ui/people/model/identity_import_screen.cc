/*
 * Takes a recovery phrase from typed or pasted text to a stored identity. The field check and the
 * import both split text with the same function, so they agree on what a word is. The import runs
 * as a coroutine in a fixed order: form check, word check, key derivation, duplicate check, then
 * storing. The page may close during a wait, so the screen's coroutines consult a life reference
 * before they touch members again. The sheet is a separate, shorter coroutine that routes the
 * person's choice to one of two callbacks.
 */
#include "app/ui/people/model/identity_import_screen.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "platform/crypto/bytes.h"

namespace qm::ui {

namespace identity_import_screen {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Leading, trailing and repeated white space produce no empty words: "  a\t b " gives "a" and "b",
// and white space alone gives an empty list.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    if (isSpace(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next word is
      // collected.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The last word has no white space after it to push it when the text ends on a letter.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Overwrites first because clear() need not erase the characters it drops.
void wipeText(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

crypto::SecretBytes secretOf(const std::string& text) {
  return crypto::SecretBytes(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace identity_import_screen

std::optional<MnemonicProblem> mnemonicProblem(const std::string& text) {
  // Only a zero-length text counts as empty; a text of three spaces goes on to the count and is
  // reported as wordCount with 0.
  if (text.empty()) return MnemonicProblem{MnemonicProblem::Kind::empty, 0};
  std::vector<std::string> words = identity_import_screen::wordsOf(text);
  const std::size_t count = words.size();
  // The split words are further copies of the phrase, and only their count is needed from here on.
  for (std::string& word : words) identity_import_screen::wipeText(word);
  if (count != 12) return MnemonicProblem{MnemonicProblem::Kind::wordCount, count};
  return std::nullopt;
}

std::string mnemonicProblemText(const l10n::Catalogue& words, const MnemonicProblem& problem) {
  const l10n::AppLocalizations texts(words);
  switch (problem.kind) {
    case MnemonicProblem::Kind::empty:
      return texts.identityImportEmpty();
    case MnemonicProblem::Kind::wordCount:
      return texts.identityImportWordCount(static_cast<std::int64_t>(problem.words));
  }
  // Both kinds return above; this covers a value outside the enumerators.
  return texts.identityImportEmpty();
}

std::optional<std::string> validateMnemonic(const l10n::Catalogue& words, const std::string& text) {
  const std::optional<MnemonicProblem> problem = mnemonicProblem(text);
  if (!problem) return std::nullopt;
  return mnemonicProblemText(words, *problem);
}

std::string normalisedPhrase(const std::string& text) {
  std::string out;
  for (std::string& word : identity_import_screen::wordsOf(text)) {
    if (!out.empty()) out.push_back(' ');
    out += word;
    identity_import_screen::wipeText(word);
  }
  return out;
}

// ---- IdentityImportOptionsSheet ----

void IdentityImportOptionsSheet::show(Deps deps, std::function<void()> create, std::function<void()> imported) {
  Future<void> running = run(std::move(deps), std::move(create), std::move(imported));
  (void)running;
}

// The arguments are taken by value, so the callbacks stay in the coroutine's frame after show()
// has returned.
Future<void> IdentityImportOptionsSheet::run(Deps deps, std::function<void()> create, std::function<void()> imported) {
  Future<std::optional<Choice>> showing = deps.showSheet();
  const std::optional<Choice> choice = co_await showing;
  if (!choice) co_return;
  if (*choice == Choice::create) {
    if (create) create();
    co_return;
  }
  Future<std::optional<bool>> pushed = deps.pushImport();
  const std::optional<bool> result = co_await pushed;
  // An optional without a value is not equal to true, so a page left without a result does not
  // count as an import.
  if (result == true && imported) imported();
}

// ---- ImportIdentityMnemonicScreen ----

ImportIdentityMnemonicScreen::ImportIdentityMnemonicScreen(Deps deps, LifeRef life)
    : deps_(std::move(deps)), life_(std::move(life)) {}

ImportIdentityMnemonicScreen::~ImportIdentityMnemonicScreen() { identity_import_screen::wipeText(text_); }

void ImportIdentityMnemonicScreen::setText(std::string text) {
  // The old text is overwritten before the assignment, which may release its buffer with the
  // characters still in it.
  identity_import_screen::wipeText(text_);
  text_ = std::move(text);
}

void ImportIdentityMnemonicScreen::toggleReveal() {
  revealed_ = !revealed_;
  notifyListeners();
}

bool ImportIdentityMnemonicScreen::validate() {
  // Assigning the result also removes an earlier problem once the text passes.
  fieldProblem_ = mnemonicProblem(text_);
  notifyListeners();
  return !fieldProblem_.has_value();
}

std::optional<std::string> ImportIdentityMnemonicScreen::fieldError() const {
  if (!fieldProblem_) return std::nullopt;
  return mnemonicProblemText(formats().words(), *fieldProblem_);
}

void ImportIdentityMnemonicScreen::clear() {
  identity_import_screen::wipeText(text_);
  fieldProblem_.reset();
}

void ImportIdentityMnemonicScreen::show(std::string text, SnackTone tone, Duration duration) {
  SnackMessage message;
  message.text = std::move(text);
  message.tone = tone;
  message.duration = duration;
  deps_.snacks.show(std::move(message));
}

Future<void> ImportIdentityMnemonicScreen::paste() {
  // The copy lives in the coroutine's frame and can be asked after the screen is gone, when life_
  // itself can no longer be read.
  const LifeRef life = life_;
  Future<std::string> reading = deps_.readClipboard();
  std::string pasted = co_await reading;
  if (!life.alive()) {
    identity_import_screen::wipeText(pasted);
    co_return;
  }
  if (pasted.empty()) co_return;
  setText(std::move(pasted));
  validate();
}

Future<void> ImportIdentityMnemonicScreen::startImport() {
  const LifeRef life = life_;
  if (busy_) co_return;
  if (!validate()) co_return;
  // Set only after the field passes, so the two returns above have nothing to reset; from here
  // each path that finds the page alive must set it back.
  busy_ = true;
  notifyListeners();
  const l10n::AppLocalizations texts(formats().words());
  // The messages are built before the first wait, so they keep the language in use when the import
  // began.
  const std::string invalidText = texts.identityImportInvalid();
  const std::string existsText = texts.identityImportExists();
  const std::string importedText = texts.identityImported();
  const std::string failedLead = texts.failedImportIdentity();
  std::string phrase = normalisedPhrase(text_);
  std::exception_ptr failure;
  try {
    Future<bool> checking = deps_.validateWords(phrase);
    const bool valid = co_await checking;
    if (!life.alive()) {
      identity_import_screen::wipeText(phrase);
      co_return;
    }
    if (!valid) {
      identity_import_screen::wipeText(phrase);
      busy_ = false;
      notifyListeners();
      show(invalidText, SnackTone::Failure);
      co_return;
    }
    Future<std::string> deriving = deps_.derivePublicKey(identity_import_screen::secretOf(phrase));
    const std::string key = co_await deriving;
    if (!life.alive()) {
      identity_import_screen::wipeText(phrase);
      co_return;
    }
    if (deps_.hasIdentityWithPublicKey(key)) {
      identity_import_screen::wipeText(phrase);
      busy_ = false;
      notifyListeners();
      show(existsText, SnackTone::Warning);
      co_return;
    }
    // Taken now: the identity stored is marked even if the page closed
    // meanwhile.
    const std::function<Future<void>(std::string)> markEntered = deps_.markEnteredPhrase;
    Future<void> storing = deps_.createIdentity(identity_import_screen::secretOf(phrase));
    // The argument for createIdentity has been built by now, so the plain text need not last
    // through the wait for storage.
    identity_import_screen::wipeText(phrase);
    co_await storing;
    if (markEntered) {
      Future<void> marking = markEntered(key);
      co_await marking;
    }
    if (!life.alive()) co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached after success and after an exception from any step. On success the phrase is already
  // empty and this does nothing.
  identity_import_screen::wipeText(phrase);
  if (failure) {
    if (!life.alive()) co_return;
    busy_ = false;
    notifyListeners();
    deps_.showError(deps_.snacks, failure, failedLead);
    co_return;
  }
  busy_ = false;
  notifyListeners();
  show(importedText, SnackTone::Success, Duration::seconds(3));
  // The field is emptied before close, which comes last so that no member is touched after the
  // page has been told to go.
  clear();
  deps_.close(true);
}

}  // namespace qm::ui
