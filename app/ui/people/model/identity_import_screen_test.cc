/*
 * Drives the import screen and the options sheet through whole runs and checks what a person would
 * see and what ends up stored. The fixture wires the screen's dependencies to real identity and
 * phrase services over in-memory storage, and records calls in plain members that the tests read
 * back. A test sets those members, runs a command to completion on the virtual loop, then compares
 * fields, snack bars, stored phrases and the close result. Members outlive a single screen, so
 * tests that loop over cases reset what the next case reads.
 */
#include "app/ui/people/model/identity_import_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/services/crypto_utils.h"
#include "app/services/identity_account_manager.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/secure_storage_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "testing/testdata.h"

namespace qm::ui {
namespace identity_import_screen_test {

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The constructor seeds the storage with this phrase, so importing it takes the path for an
// identity that already exists.
const char* const kPhraseA =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// Differs from the seeded phrase, so it stands for an identity that is new to the storage.
const char* const kPhraseB = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Copies by length, so no terminating zero is needed in the secret's bytes.
inline std::string textOf(const crypto::SecretBytes& secret) {
  return std::string(reinterpret_cast<const char*>(secret.data()), secret.size());
}

// The real identity manager over an in-memory keychain holding one
// identity, the real phrase checks; the clipboard, the snack bars and the
// page's close are recording fakes.
class IdentityImportTest : public ::testing::Test {
 protected:
  // The seed is written before the identities are loaded, since loading is what makes it the
  // current identity. Its key is kept so that tests can tell the seeded identity from an imported
  // one and notice a change of the active one.
  IdentityImportTest() {
    run(store.setString("identity_seeded", host::secretText(std::string(R"({"seed_words":")") + kPhraseA + "\"}")));
    run(identities.loadAllIdentities());
    activeKey = identities.currentIdentity()->publicKey();
  }

  template <class T>
  T run(Future<T> f) {
    return loop->runUntilComplete(f);
  }
  // Chosen over the template for Future<void>, where there is no value to hand back.
  void run(Future<void> f) { loop->runUntilComplete(f); }

  ImportIdentityMnemonicScreen::Deps deps() {
    ImportIdentityMnemonicScreen::Deps d;
    // Reads the member when called, so a test may change clipboardText after the screen was built.
    d.readClipboard = [this] { return makeReadyFuture(clipboardText); };
    d.validateWords = [this](std::string phrase) -> Future<bool> {
      // Recorded before the throwing branch, so a check that fails still counts as asked.
      checked.push_back(phrase);
      // Hands back a failed future instead of throwing here, so the error surfaces where the
      // screen awaits the check.
      if (checkThrows) return makeFailedFuture<bool>(std::make_exception_ptr(StateError("word list missing")));
      return app::CryptoUtils::validateWords(phrase);
    };
    d.derivePublicKey = [](crypto::SecretBytes phrase) {
      return app::IdentityAccountManager::derivePublicKey(std::move(phrase));
    };
    d.hasIdentityWithPublicKey = [this](const std::string& key) { return identities.hasIdentityWithPublicKey(key); };
    d.createIdentity = [this](crypto::SecretBytes phrase) -> Future<void> {
      // The text is copied out first because the next line moves the secret away.
      stored.push_back(textOf(phrase));
      co_await identities.createIdentityAccount(std::move(phrase));
    };
    d.markEnteredPhrase = [this](std::string key) { return phrases.markEnteredPhraseWrittenDown(std::move(key)); };
    d.close = [this](bool result) { closedWith = result; };
    d.snacks = queue->handle();
    // Joins the lead and the error's text, so a test can check both the opening words and the
    // cause in one string.
    d.showError = [this](const SnackHandle&, const std::exception_ptr& error, const std::string& lead) {
      errors.push_back(lead + " / " + qm::errorText(error));
    };
    d.formats = [] { return english(); };
    return d;
  }

  // The key of the identity the import added beside the seeded one.
  std::optional<std::string> importedKey() const {
    for (const auto& account : identities.identities()) {
      if (account->publicKey() != activeKey) return account->publicKey();
    }
    return std::nullopt;
  }

  // Dismisses each message to bring the next one forward, so the result is in showing order and
  // the queue is empty for the next case.
  std::vector<SnackMessage> drained() {
    std::vector<SnackMessage> out;
    while (queue->current()) {
      out.push_back(*queue->current());
      queue->dismiss();
    }
    return out;
  }

  // A virtual loop lets the snack bars' durations pass without real waiting.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  LogCapture quiet;
  app::ConsoleCapture console;
  // Declaration order matters from here: storage is built from store and identities from storage,
  // so each must come after the one it is built from.
  host::InMemorySecureStorage store;
  app::SecureStorageService storage{store};
  app::IdentityAccountManager identities{storage};
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  app::PhraseSavedStore phrases{preferences};
  std::string activeKey;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  Lifetime life;
  std::string clipboardText;
  bool checkThrows = false;
  std::vector<std::string> checked, stored, errors;
  // No value means that close was never called, which differs from a close with false.
  std::optional<bool> closedWith;
};

// The BIP-39 vectors' first English phrase with its last word replaced by
// another word of the list: twelve listed words with a wrong checksum.
std::string wrongLastWordPhrase() {
  const auto doc = nlohmann::json::parse(qm::testing::readTestdata("bip39/vectors.json"));
  std::string phrase;
  bool found = false;
  for (const auto& row : doc.at("english")) {
    const std::string words = row.at(1).get<std::string>();
    // Twelve words joined by single spaces hold eleven spaces, so longer or shorter rows are
    // passed over.
    if (std::count(words.begin(), words.end(), ' ') != 11) continue;
    const std::string last = words.substr(words.rfind(' ') + 1);
    // Everything up to and including the last space is kept and one other word is added. For a
    // phrase ending in "about" the result ends in "zoo"; only a phrase already ending in "zoo"
    // gets "abandon", so the last word always changes.
    phrase = words.substr(0, words.rfind(' ') + 1) + (last == "zoo" ? "abandon" : "zoo");
    found = true;
    break;
  }
  // Without this, changed test data would return an empty phrase, and the case would fail on the
  // empty-field message with no hint of the cause.
  EXPECT_TRUE(found) << "no 12-word row in the vectors";
  return phrase;
}

// Each case follows one path out of startImport. `checks` tells whether the phrase should get past
// the form to the word check, and `storedOne` whether it should reach createIdentity.
TEST_F(IdentityImportTest, ImportsOrRefusesThePhrase) {
  struct Case {
    const char* name;
    std::string typed;
    std::optional<std::string> fieldError;
    std::vector<std::string> snacks;
    SnackTone tone;
    bool storedOne;
    bool checks;
  };
  // Mixes tabs, line breaks, double spaces and spaces at both ends around kPhraseB; the import
  // must turn it into exactly that phrase.
  const std::string spaced =
      std::string("  legal\twinner  thank\nyear wave sausage worth useful legal winner thank ") + "yellow \r\n";
  const Case cases[] = {
      {"empty", "", "Please enter a mnemonic phrase", {}, SnackTone::Plain, false, false},
      {"eleven words",
       "legal winner thank year wave sausage worth useful legal winner thank",
       "Identity mnemonic must be 12 words (found 11)",
       {},
       SnackTone::Plain,
       false,
       false},
      {"thirteen words",
       std::string(kPhraseB) + " yellow",
       "Identity mnemonic must be 12 words (found 13)",
       {},
       SnackTone::Plain,
       false,
       false},
      {"a word outside the list",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abovee",
       std::nullopt,
       {"Invalid mnemonic phrase. Please check your words."},
       SnackTone::Failure,
       false,
       true},
      {"a wrong last word from the vectors",
       wrongLastWordPhrase(),
       std::nullopt,
       {"Invalid mnemonic phrase. Please check your words."},
       SnackTone::Failure,
       false,
       true},
      {"already on this device",
       kPhraseA,
       std::nullopt,
       {"This identity already exists on this device."},
       SnackTone::Warning,
       false,
       true},
      {"white space runs",
       spaced,
       std::nullopt,
       {"Identity imported successfully. Activate it to recover your profile from the network."},
       SnackTone::Success,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recording members belong to the fixture, so they are reset here or one case's calls
    // would show up in the next.
    stored.clear();
    checked.clear();
    closedWith.reset();
    ImportIdentityMnemonicScreen screen(deps(), life.ref());
    screen.setText(c.typed);
    run(screen.startImport());
    EXPECT_EQ(screen.fieldError(), c.fieldError);
    EXPECT_FALSE(screen.busy());
    EXPECT_EQ(checked.size(), c.checks ? 1U : 0U) << "the phrase is not sent anywhere on a count error";
    const auto messages = drained();
    std::vector<std::string> texts;
    for (const auto& m : messages) texts.push_back(m.text);
    EXPECT_EQ(texts, c.snacks);
    // Refusals by the form show no snack bar, so there is no tone to compare for them.
    if (!messages.empty()) {
      EXPECT_EQ(messages[0].tone, c.tone);
    }
    EXPECT_EQ(stored.size(), c.storedOne ? 1U : 0U);
    if (c.storedOne) {
      EXPECT_EQ(stored[0], kPhraseB) << "single spaces, case kept";
      EXPECT_EQ(closedWith, std::optional<bool>(true));
      EXPECT_TRUE(screen.text().empty()) << "the field is wiped";
      // The seeded identity plus this one. The count holds because a single case in the table
      // stores anything.
      EXPECT_EQ(identities.identities().size(), 2U);
      EXPECT_EQ(identities.currentIdentity()->publicKey(), activeKey) << "not made active";
      // Stops the test here if no second identity exists, since the next line reads the value.
      ASSERT_TRUE(importedKey().has_value());
      EXPECT_TRUE(phrases.writtenDownAt(*importedKey()).has_value()) << "the person entered its phrase";
    } else {
      EXPECT_FALSE(closedWith.has_value());
    }
    EXPECT_EQ(phrases.writtenDownAt(activeKey), std::nullopt) << "the identity already here is left as it was";
  }
  // Runs after the loop, so it covers the log of all the cases. Each search text is a pair of
  // neighbouring words from a phrase used above.
  for (const auto& line : console.lines()) {
    EXPECT_EQ(line.find("legal winner"), std::string::npos) << line;
    EXPECT_EQ(line.find("abandon abandon"), std::string::npos) << line;
  }
}

// A phrase that reached the field by a paste counts as entered, as a typed
// one does; a mark that cannot be stored leaves the identity imported and
// says so in the log, never with the phrase.
TEST_F(IdentityImportTest, APastedPhraseIsMarkedWrittenDownAndAFailedMarkStillImports) {
  struct Case {
    const char* name;
    bool markFails;
  };
  // The failing write first: a mark, once stored, stays with the key.
  const Case cases[] = {{"the mark's write fails", true}, {"the mark stored", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key is worked out in advance because the failing write is chosen by preference name,
    // which ends in the key.
    const std::string key = run(app::IdentityAccountManager::derivePublicKey(host::secretText(kPhraseB)));
    // Removes the failure set by the earlier case, so the second case can store its mark.
    preferences->clearFailures();
    if (c.markFails) preferences->failWritesOf(std::string(app::PhraseSavedStore::kKeyPrefix) + key, "disk full");
    console.clear();
    ImportIdentityMnemonicScreen screen(deps(), life.ref());
    clipboardText = kPhraseB;
    run(screen.paste());
    run(screen.startImport());
    EXPECT_EQ(closedWith, std::optional<bool>(true));
    // A mark that could not be written must not reach the person as an import error.
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(importedKey(), std::optional<std::string>(key));
    EXPECT_EQ(phrases.writtenDownAt(key).has_value(), !c.markFails);
    const std::vector<std::string> lines = console.lines();
    // rfind with position 0 matches only at the start of the line, so it serves as a prefix test;
    // the cause is then looked for anywhere in the line.
    const bool said = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("[PhraseSavedStore] The entered identity phrase was not marked written down: ", 0) == 0 &&
             line.find("disk full") != std::string::npos;
    });
    EXPECT_EQ(said, c.markFails);
    for (const auto& line : lines) EXPECT_EQ(line.find("legal winner"), std::string::npos) << line;
    // The next case imports the same phrase again.
    EXPECT_TRUE(run(identities.deleteIdentity(key)));
    closedWith.reset();
  }
}

// An exception from the word check must go through showError rather than the invalid-phrase snack
// bar, and must leave the screen ready for another try.
TEST_F(IdentityImportTest, CheckThatRaisesShowsTheImportLead) {
  checkThrows = true;
  ImportIdentityMnemonicScreen screen(deps(), life.ref());
  screen.setText(kPhraseB);
  run(screen.startImport());
  EXPECT_FALSE(screen.busy());
  ASSERT_EQ(errors.size(), 1U);
  // A result of 0 means the text begins with the lead; the rest of the string is the error's own
  // text.
  EXPECT_EQ(errors[0].rfind("The identity could not be imported.", 0), 0U) << errors[0];
  EXPECT_TRUE(stored.empty());
}

TEST_F(IdentityImportTest, PasteValidatesAtOnceAndRevealGrowsTheField) {
  ImportIdentityMnemonicScreen screen(deps(), life.ref());
  EXPECT_EQ(screen.maxLines(), 1);
  screen.toggleReveal();
  EXPECT_TRUE(screen.revealed());
  EXPECT_EQ(screen.maxLines(), 3);
  clipboardText = "one two three";
  run(screen.paste());
  EXPECT_EQ(screen.text(), "one two three");
  EXPECT_EQ(screen.fieldError(), std::optional<std::string>("Identity mnemonic must be 12 words (found 3)"));
  // Typing does not validate.
  screen.setText("one");
  // setText replaces the text but leaves the last problem in place, so the message still speaks of
  // the three pasted words although the field now holds one.
  EXPECT_EQ(screen.fieldError(), std::optional<std::string>("Identity mnemonic must be 12 words (found 3)"));
  // An empty clipboard changes nothing.
  clipboardText.clear();
  run(screen.paste());
  // The typed "one" survives, because paste returns before setText when there is nothing to
  // insert.
  EXPECT_EQ(screen.text(), "one");
  screen.clear();
  EXPECT_TRUE(screen.text().empty());
}

// The refusal is kept as what it is, so it reads in the language in use
// whenever it is asked for; the words stay as typed.
TEST_F(IdentityImportTest, TheRefusalIsWrittenInTheLanguageInUse) {
  std::string language = "en";
  ImportIdentityMnemonicScreen::Deps d = deps();
  // The language is captured by reference, so assigning to it later changes what the same screen
  // answers.
  d.formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  ImportIdentityMnemonicScreen screen(std::move(d), life.ref());
  EXPECT_FALSE(screen.validate());
  // The extra parentheses keep the commas inside the braces from being read as separators of the
  // macro's arguments.
  EXPECT_EQ(screen.fieldProblem(), (MnemonicProblem{MnemonicProblem::Kind::empty, 0}));
  // The double space must not count as a word, which would make four, and must still be in the
  // text at the end.
  screen.setText("one two  three");
  EXPECT_FALSE(screen.validate());
  EXPECT_EQ(screen.fieldProblem(), (MnemonicProblem{MnemonicProblem::Kind::wordCount, 3}));
  EXPECT_EQ(screen.fieldError(), std::optional<std::string>("Identity mnemonic must be 12 words (found 3)"));
  for (const char* next : {"ar", "ja"}) {
    language = next;
    const l10n::AppLocalizations texts(*l10n::catalogueNamed(next));
    // validate() is not called again here; the stored kind and count alone are enough to write the
    // message anew.
    EXPECT_EQ(screen.fieldError(), std::optional<std::string>(texts.identityImportWordCount(3))) << next;
    EXPECT_NE(screen.fieldError(), std::optional<std::string>("Identity mnemonic must be 12 words (found 3)"));
  }
  EXPECT_EQ(screen.text(), "one two  three");
}

// Only the lifetime ends; the screen object stays in scope, so the test can let the coroutine
// finish and then look at the records. One of the life checks after a wait must return before
// anything is stored or shown.
TEST_F(IdentityImportTest, ClosedPageStopsTheImportSilently) {
  Lifetime shortLived;
  ImportIdentityMnemonicScreen screen(deps(), shortLived.ref());
  screen.setText(kPhraseB);
  Future<void> importing = screen.startImport();
  shortLived.end();
  run(std::move(importing));
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(drained().empty());
  EXPECT_FALSE(closedWith.has_value());
}

// The counters show which callbacks ran: leaving the import page without a result still counts as
// a push but not as an import.
TEST_F(IdentityImportTest, OptionsSheetHandsBackItsChoice) {
  using Choice = IdentityImportOptionsSheet::Choice;
  struct Case {
    const char* name;
    std::optional<Choice> choice;
    std::optional<bool> importResult;
    int creates;
    int imports;
    int pushes;
  };
  const Case cases[] = {
      {"dismissed", std::nullopt, std::nullopt, 0, 0, 0},
      {"create", Choice::create, std::nullopt, 1, 0, 0},
      {"import, then yes", Choice::import, true, 0, 1, 1},
      {"import, then back", Choice::import, std::nullopt, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int creates = 0, imports = 0, pushes = 0;
    IdentityImportOptionsSheet::Deps d;
    // Keeps the sheet open until complete() is called, so the state between showing and choosing
    // can be checked.
    Completer<std::optional<Choice>> sheet;
    d.showSheet = [&] { return sheet.future(); };
    d.pushImport = [&] {
      ++pushes;
      return makeReadyFuture(c.importResult);
    };
    IdentityImportOptionsSheet::show(
        d, [&] { ++creates; }, [&] { ++imports; });
    EXPECT_EQ(creates + imports + pushes, 0) << "returns at once";
    sheet.complete(c.choice);
    // show() hands back no future to wait for, so the loop is run until no work is left.
    loop->runUntilIdle();
    EXPECT_EQ(creates, c.creates);
    EXPECT_EQ(imports, c.imports);
    EXPECT_EQ(pushes, c.pushes);
  }
}

}  // namespace identity_import_screen_test
}  // namespace qm::ui
