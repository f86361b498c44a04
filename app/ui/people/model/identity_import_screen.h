#pragma once

// Adding an identity: `IdentityImportOptionsSheet`, the choice between a
// fresh identity (handed back to the caller) and an import, and
// `ImportIdentityMnemonicScreen`, the page on which a 12-word recovery phrase
// is typed or pasted, checked and stored through the identity manager
// without being made active.
//
// The phrase is secret: it is never logged, never part of a message, and the
// field's text is wiped when the page closes (`clear`, and the destructor).
// The form checks only the word count, and only on Import and after a paste;
// the words themselves are checked by the import.
//
// Use on the user-interface loop's thread.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::ui {

// What the form's phrase rule finds wrong with a text: nothing typed, or a
// count of words other than 12. Kept as what it is, so the message is
// written in whichever language is in use when it shows.
struct MnemonicProblem {
  enum class Kind { empty, wordCount };
  Kind kind = Kind::empty;
  std::size_t words = 0;
  bool operator==(const MnemonicProblem&) const = default;
};

// The phrase rule of the form, or none when the text passes.
std::optional<MnemonicProblem> mnemonicProblem(const std::string& text);
// "Please enter a mnemonic phrase" for an empty text, the word-count text
// for a count other than 12.
std::string mnemonicProblemText(const l10n::Catalogue& words, const MnemonicProblem& problem);
// The rule's message in `words`, or none.
std::optional<std::string> validateMnemonic(const l10n::Catalogue& words, const std::string& text);

// The text trimmed, every run of white space made one space; letter case is
// kept.
std::string normalisedPhrase(const std::string& text);

class IdentityImportOptionsSheet {
 public:
  enum class Choice { create, import };

  struct Deps {
    // Shows the sheet; completes with the choice, or none when dismissed.
    std::function<Future<std::optional<Choice>>()> showSheet;
    // Pushes the import page on the stack the sheet was shown on; completes
    // with its result.
    std::function<Future<std::optional<bool>>()> pushImport;
  };

  // Shows the sheet and returns at once; `create` runs after the sheet
  // closed on "Create New Identity", `imported` after an import page closed
  // with yes.
  static void show(Deps deps, std::function<void()> create, std::function<void()> imported);

 private:
  static Future<void> run(Deps deps, std::function<void()> create, std::function<void()> imported);
};

class ImportIdentityMnemonicScreen : public app::ListenableService {
 public:
  struct Deps {
    // The clipboard's plain text, empty when it holds none.
    std::function<Future<std::string>()> readClipboard;
    // Whether the phrase is a valid English BIP-39 phrase.
    std::function<Future<bool>(std::string phrase)> validateWords;
    std::function<Future<std::string>(crypto::SecretBytes phrase)> derivePublicKey;
    std::function<bool(const std::string& publicKey)> hasIdentityWithPublicKey;
    // Stores the identity of the phrase, not active.
    std::function<Future<void>(crypto::SecretBytes phrase)> createIdentity;
    // Once it is stored: the person entered its phrase, which counts as
    // written down (app::PhraseSavedStore::markEnteredPhraseWrittenDown);
    // never fails. None: nothing is marked.
    std::function<Future<void>(std::string publicKey)> markEnteredPhrase;
    // Closes the page with the result.
    std::function<void(bool)> close;
    SnackHandle snacks;
    std::function<void(const SnackHandle&, const std::exception_ptr&, const std::string& lead)> showError;
    std::function<l10n::Formats()> formats;
  };

  ImportIdentityMnemonicScreen(Deps deps, LifeRef life);
  ~ImportIdentityMnemonicScreen() override;

  // ---- State ----
  const std::string& text() const { return text_; }
  bool revealed() const { return revealed_; }
  bool busy() const { return busy_; }
  // What is wrong with the field, or none; its message, in the language
  // in use now.
  const std::optional<MnemonicProblem>& fieldProblem() const { return fieldProblem_; }
  std::optional<std::string> fieldError() const;
  // While hidden the field masks its text on one line; shown, it grows up
  // to three lines.
  int maxLines() const { return revealed_ ? 3 : 1; }
  int minLines() const { return 1; }

  // ---- Commands ----
  // The field changed (no validation while typing).
  void setText(std::string text);
  void toggleReveal();
  // Runs the form's validation; true when the phrase passes.
  bool validate();
  Future<void> paste();
  Future<void> startImport();
  // Wipes the field's text (the page closes).
  void clear();

 private:
  void show(std::string text, SnackTone tone, Duration duration = SnackMessage::kUsualDuration);
  l10n::Formats formats() const { return deps_.formats(); }

  Deps deps_;
  LifeRef life_;
  std::string text_;
  bool revealed_ = false;
  bool busy_ = false;
  std::optional<MnemonicProblem> fieldProblem_;
};

}  // namespace qm::ui
