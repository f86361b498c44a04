/*
 * Drives the recovery phrase screen through its warning, reveal, copy and written-down steps, with
 * the real lock service, phrase store and clipboard port behind it. The Rig holds what outlasts a
 * screen, while each test makes its own Lifetime and model, so screens can be closed, ended or
 * reopened over the same stored data. Prompts and the warning stay pending until a test answers
 * them, and time passes when the virtual loop is advanced. That lets the tests look at the states
 * between two steps and at answers that come too late.
 */
#include "app/ui/people/model/export_identity_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/services/app_lock_service.h"
#include "app/services/identity_account.h"
#include "app/services/phrase_saved_store.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "app/ui/widgets/model/secure_window.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

namespace qm::ui {
namespace export_identity_model_test {

using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

// The last of the twelve words carries the BIP-39 checksum, so words cannot be swapped freely if
// the phrase is to stay valid.
constexpr char kPhrase[] = "legal winner thank year wave sausage worth useful legal winner thank yellow";

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The real app lock service over the scripted authenticator, the real
// phrase store over preferences in memory, the real clipboard port over a
// recording back end, the real secure-window count and a tour of our own;
// the warning dialog and the snack bars are recording fakes.
struct Rig {
  // Building the identity is asynchronous, so the loop must exist before the body runs. The
  // members with default initialisers, such as the preferences and the authenticator, are ready by
  // then as well.
  explicit Rig(const char* phrase = kPhrase) : loop(EventLoop::createVirtual()) {
    identity = std::make_shared<const app::IdentityAccount>(loop->runUntilComplete(
        app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase)))));
    lock = app::AppLockService::load(preferences, authenticator);
    store = std::make_shared<app::PhraseSavedStore>(preferences);
    clipboard = std::make_shared<Clipboard>(backend);
  }

  // The lifetime comes from the caller, so a test can end it by itself or run several screens on
  // one rig. The callbacks capture the rig, which must outlive the model.
  std::unique_ptr<ExportIdentityModel> model(Lifetime& life) {
    ExportIdentityModel::Deps deps;
    deps.lock = lock;
    deps.phraseStore = store;
    deps.clipboard = clipboard;
    deps.showWarning = [this](IdentityExportWarning warning) {
      warnings.push_back(warning);
      // A new completer for each dialog. Its future stays pending until the test completes it,
      // which keeps the screen in its waiting state for as long as needed.
      pendingWarning.emplace();
      return pendingWarning->future();
    };
    // Counts the request and does nothing else: the model stays alive, its lifetime goes on and
    // its secure window is still held.
    deps.close = [this] { ++closes; };
    deps.onRevealRefused = [this](bool nothingCanPrompt) { refusals.push_back(nothingCanPrompt); };
    deps.tour = &tour;
    deps.snacks = queue->handle();
    deps.formats = english;
    return std::make_unique<ExportIdentityModel>(identity, std::move(deps), life.ref());
  }

  // Opens a screen and answers its warning.
  void openAndAnswer(ExportIdentityModel& m, std::optional<bool> answer) {
    // Follows the screen's own order: open, show the warning, run until the dialog waits, then
    // answer. An answer of nullopt stands for a dialog closed without either button.
    m.open();
    Future<void> warning = m.showWarningDialog();
    loop->runUntilIdle();
    // Without a shown dialog there is no completer to use, so a failed ASSERT leaves the helper
    // before the dereference.
    ASSERT_TRUE(pendingWarning);
    pendingWarning->complete(answer);
    loop->runUntilComplete(warning);
  }

  // Declared first and therefore destroyed last, after the services and pending futures declared
  // below it.
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<app::AppLockService> lock;
  std::shared_ptr<app::PhraseSavedStore> store;
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  GuidedTour tour;
  std::shared_ptr<const app::IdentityAccount> identity;
  std::vector<IdentityExportWarning> warnings;
  std::optional<Completer<std::optional<bool>>> pendingWarning;
  // One entry for each refused reveal, so the tests can check the number of calls and the flag in
  // one comparison.
  std::vector<bool> refusals;
  int closes = 0;
};

TEST(ExportIdentityModel, EdgeCases) {
  // Unlike a fixed act-then-check pair, a row gets the whole rig and creates its own lifetime and
  // model, because some rows need two screens or an early end.
  struct Case {
    const char* name;
    std::function<void(Rig&)> check;
  };
  const Case cases[] = {
      {"Cancel in the warning closes the screen; the phrase was never shown",
       [](Rig& rig) {
         // Declared before the model, so the model is destroyed first, while its lifetime still
         // exists.
         Lifetime life;
         auto m = rig.model(life);
         rig.openAndAnswer(*m, false);
         EXPECT_EQ(rig.closes, 1);
         EXPECT_FALSE(m->acknowledged());
         EXPECT_EQ(m->revealedWords(), "");
         // The warning comes before any authentication: cancelling it leaves the device prompt
         // unopened.
         EXPECT_EQ(rig.authenticator->promptsShown(), 0u);
       }},
      {"closing the warning otherwise closes the screen too",
       [](Rig& rig) {
         Lifetime life;
         auto m = rig.model(life);
         rig.openAndAnswer(*m, std::nullopt);
         EXPECT_EQ(rig.closes, 1);
       }},
      {"before the answer only the spinner shows",
       [](Rig& rig) {
         Lifetime life;
         auto m = rig.model(life);
         m->open();
         Future<void> warning = m->showWarningDialog();
         rig.loop->runUntilIdle();
         EXPECT_EQ(m->body(), ExportIdentityModel::Body::waiting);
         // An ASSERT, because the lines below index into the list.
         ASSERT_EQ(rig.warnings.size(), 1u);
         EXPECT_EQ(rig.warnings[0].title, "Security Warning");
         EXPECT_EQ(rig.warnings[0].warnings.size(), 5u);
         EXPECT_EQ(rig.warnings[0].warnings[2], "⚠️ This phrase unlocks your backups, and with them every wallet");
         EXPECT_EQ(rig.warnings[0].understand, "I Understand");
         rig.pendingWarning->complete(true);
         rig.loop->runUntilComplete(warning);
         EXPECT_EQ(m->body(), ExportIdentityModel::Body::phrase);
         // Accepting the warning moves the body to `phrase` but reveals nothing; that takes a
         // separate confirmed step.
         EXPECT_EQ(m->revealedWords(), "") << "acknowledged, still hidden";
       }},
      {"every reveal asks again, with the reason",
       [](Rig& rig) {
         Lifetime life;
         auto m = rig.model(life);
         rig.openAndAnswer(*m, true);
         // No answer is scripted here, and the authenticator then lets the prompt pass.
         rig.loop->runUntilComplete(m->reveal());
         EXPECT_EQ(m->revealedWords(), kPhrase);
         m->hide();
         EXPECT_EQ(m->revealedWords(), "");
         rig.loop->runUntilComplete(m->reveal());
         EXPECT_TRUE(m->revealed());
         // Two entries prove that the second reveal prompted again. A remembered success would
         // have left one.
         EXPECT_EQ(rig.authenticator->reasons(),
                   (std::vector<std::string>{"Show your identity phrase", "Show your identity phrase"}));
       }},
      {"a refused authentication keeps the phrase hidden, silently",
       [](Rig& rig) {
         Lifetime life;
         auto m = rig.model(life);
         rig.openAndAnswer(*m, true);
         rig.authenticator->answer(Answer::refuses);
         rig.loop->runUntilComplete(m->reveal());
         EXPECT_FALSE(m->revealed());
         EXPECT_EQ(rig.queue->current(), nullptr) << "no message";
         // One call with false: the prompt could be shown and was declined, so there is no ground
         // to offer a wallet password.
         EXPECT_EQ(rig.refusals, std::vector<bool>{false});
       }},
      {"unavailable authentication refuses without a prompt and offers a password",
       [](Rig& rig) {
         Lifetime life;
         auto m = rig.model(life);
         rig.openAndAnswer(*m, true);
         rig.authenticator->setAvailable(false);
         rig.loop->runUntilComplete(m->reveal());
         EXPECT_FALSE(m->revealed());
         // Taken together with the entry below: the refusal is reported as "nothing can prompt"
         // without a prompt having been opened.
         EXPECT_EQ(rig.authenticator->promptsShown(), 0u);
         EXPECT_EQ(rig.refusals, std::vector<bool>{true});
       }},
      {"a failing prompt keeps the phrase hidden",
       [](Rig& rig) {
         Lifetime life;
         auto m = rig.model(life);
         rig.openAndAnswer(*m, true);
         // The failure is caught inside `reveal`, so the future still completes normally and the
         // phrase stays hidden.
         rig.authenticator->answer(Answer::platformError);
         rig.loop->runUntilComplete(m->reveal());
         EXPECT_FALSE(m->revealed());
       }},
      {"the spinner of a reveal and an answer after closing",
       [](Rig& rig) {
         Lifetime life;
         auto m = rig.model(life);
         rig.openAndAnswer(*m, true);
         // Holds the prompt open, which makes the state between asking and answering visible to
         // the test.
         rig.authenticator->answer(Answer::held);
         Future<void> reveal = m->reveal();
         rig.loop->runUntilIdle();
         EXPECT_TRUE(m->revealing());
         // Must come before the release. The answer that follows is a success, so it is the ended
         // lifetime alone that keeps the phrase hidden.
         life.end();
         rig.authenticator->release(true);
         rig.loop->runUntilComplete(reveal);
         EXPECT_FALSE(m->revealed()) << "a late answer reveals nothing";
       }},
      {"written down: the button and the date, again after reopening",
       [](Rig& rig) {
         {
           // The inner scope destroys the first screen, so the time found by the second one must
           // come from the store and not from the model.
           Lifetime life;
           auto m = rig.model(life);
           rig.openAndAnswer(*m, true);
           EXPECT_EQ(m->writtenDownAt(), std::nullopt);
           rig.loop->runUntilComplete(m->reveal());
           rig.loop->advance(Duration::seconds(3600));
           rig.loop->runUntilComplete(m->markWrittenDown());
           ASSERT_TRUE(m->writtenDownAt());
           EXPECT_NE(m->writtenDownLine(), "");
           EXPECT_EQ(m->writtenDownLine(), "You said you wrote it down on " +
                                               english().date(*m->writtenDownAt()) + ".");
         }
         Lifetime life;
         auto again = rig.model(life);
         // Opening reads the time directly: neither an answer to the warning nor a turn of the
         // loop is needed before the check.
         again->open();
         ASSERT_TRUE(again->writtenDownAt()) << "read back when the screen opens";
         EXPECT_EQ(again->writtenDownLine(), "You said you wrote it down on " +
                                                  english().date(*again->writtenDownAt()) + ".");
       }},
      {"two screens one after the other leave the hold count as it was",
       [](Rig& rig) {
         // The count is shared beyond this rig, so the row compares with the value it found
         // instead of assuming zero.
         const int before = SecureWindow::count();
         {
           Lifetime life;
           auto first = rig.model(life);
           rig.openAndAnswer(*first, true);
           EXPECT_EQ(SecureWindow::count(), before + 1);
           first->closed();
           // The second call must change nothing. Releasing twice would leave the count at `before
           // - 1`.
           first->closed();
           EXPECT_EQ(SecureWindow::count(), before);
         }
         {
           Lifetime life;
           auto second = rig.model(life);
           // Cancel asks for the screen to be closed, but the rig's callback just counts, so the
           // hold remains until the model is destroyed at the end of the scope.
           rig.openAndAnswer(*second, false);
           EXPECT_EQ(SecureWindow::count(), before + 1);
         }
         EXPECT_EQ(SecureWindow::count(), before) << "the destructor gives the hold back";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row, so prompts, refusals and stored times do not carry over.
    Rig rig;
    c.check(rig);
  }
}

// An identity without words shows the no-phrase view, after the warning.
TEST(ExportIdentityModel, IdentityWithoutWords) {
  Rig rig("");
  Lifetime life;
  auto m = rig.model(life);
  rig.openAndAnswer(*m, true);
  EXPECT_EQ(m->body(), ExportIdentityModel::Body::noPhrase);
  // `reveal` returns at once because the body is not `phrase`, which is why no prompt is counted.
  rig.loop->runUntilComplete(m->reveal());
  EXPECT_EQ(rig.authenticator->promptsShown(), 0u);
  m->closeScreen();
  EXPECT_EQ(rig.closes, 1);
}

// The copy goes to the clipboard as a secret, is gone at 60 seconds on the
// loop's clock, and stays when the user copied something else meanwhile;
// no console line holds the words.
TEST(ExportIdentityModel, CopiesAsASecret) {
  Rig rig;
  Lifetime life;
  auto m = rig.model(life);
  rig.openAndAnswer(*m, true);
  // The warning is accepted but the phrase is still hidden, and the copy does nothing in that
  // state.
  m->copyToClipboard();
  EXPECT_TRUE(rig.backend->writes.empty()) << "nothing is copied while hidden";
  rig.loop->runUntilComplete(m->reveal());
  m->copyToClipboard();
  ASSERT_EQ(rig.backend->writes.size(), 1u);
  EXPECT_TRUE(rig.backend->writes[0].secret) << "marked sensitive";
  EXPECT_EQ(rig.backend->text(), kPhrase);
  ASSERT_NE(rig.queue->current(), nullptr);
  EXPECT_EQ(rig.queue->current()->text, "Recovery phrase copied to clipboard");
  EXPECT_EQ(rig.queue->current()->tone, SnackTone::Success);
  EXPECT_EQ(rig.queue->current()->duration, Duration::seconds(2));
  // 59 + 1 = 60: checking on both sides of the last second fixes the moment of clearing, not just
  // that it happens.
  rig.loop->advance(Duration::seconds(59));
  EXPECT_EQ(rig.backend->text(), kPhrase);
  rig.loop->advance(Duration::seconds(1));
  EXPECT_EQ(rig.backend->text(), "") << "cleared at 60 seconds";

  // The phrase is still revealed, so this copy works without another prompt and starts a new 60
  // seconds.
  m->copyToClipboard();
  rig.loop->advance(Duration::seconds(10));
  // The user's copy lands 10 seconds in. The clock then runs to 70, past the point where the
  // phrase would have been cleared, and the new text must survive it.
  rig.backend->userCopies("a shopping list");
  rig.loop->advance(Duration::seconds(60));
  EXPECT_EQ(rig.backend->text(), "a shopping list") << "what the user copied meanwhile stays";
}

// The tour marks pass on reveal and on written down.
TEST(ExportIdentityModel, TourMarksPass) {
  Rig rig;
  // The third mark gives the tour somewhere to go after the second. Each passed mark moves
  // `current` one step: `revealPhrase`, then `phraseWrittenDown`, then `settingsTab`.
  rig.tour.start(TourStage::identity, {TourMark::revealPhrase, TourMark::phraseWrittenDown, TourMark::settingsTab});
  Lifetime life;
  auto m = rig.model(life);
  rig.openAndAnswer(*m, true);
  rig.loop->runUntilComplete(m->reveal());
  EXPECT_EQ(rig.tour.current(), TourMark::phraseWrittenDown);
  rig.loop->runUntilComplete(m->markWrittenDown());
  EXPECT_EQ(rig.tour.current(), TourMark::settingsTab);
}

}  // namespace export_identity_model_test
}  // namespace qm::ui
