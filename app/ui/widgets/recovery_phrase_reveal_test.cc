/*
 * Runs the panel against a real lock service with a scripted authenticator, and once with no lock
 * service at all. Reveals are started on the model instead of by a click, which gives the test a
 * future to wait for; the widgets are then checked for what the model's listener made of the
 * result.
 */
#include "app/ui/widgets/recovery_phrase_reveal.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/models/console_line.h"
#include "app/services/app_lock_service.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/model/recovery_phrase_reveal_model.h"
#include "app/ui/widgets/widget_test_support.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

using qm::ui::testing::waitUntil;


TEST(RecoveryPhraseRevealViewTest, RevealHideAndRevealAgain) {
  auto authenticator = std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  auto lock = app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  int revealed = 0;
  // Spaces and the line break only separate the words, so this phrase gives three cells and no
  // empty ones.
  RecoveryPhraseReveal box(host::secretText(" abandon ability\nable "), [&] { ++revealed; }, lock, qm::ui::testing::englishFormats);
  box.resize(460, 300);
  box.show();
  EXPECT_TRUE(box.hiddenArea()->isVisible());
  EXPECT_TRUE(box.wordLabels().isEmpty());
  Future<void> revealing = box.model().reveal();
  ASSERT_TRUE(waitUntil([&] { return revealing.isCompleted(); }));
  ASSERT_EQ(box.wordLabels().size(), 3);
  EXPECT_EQ(box.wordLabels()[2]->text(), "able");
  // Plain text, so that nothing in a word is taken as markup.
  EXPECT_EQ(box.wordLabels()[0]->textFormat(), Qt::PlainText);
  EXPECT_TRUE(box.wordLabels()[0]->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  // Shows that the word's copy menu is the custom one and not the label's own.
  EXPECT_EQ(box.wordLabels()[0]->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_FALSE(box.hiddenArea()->isVisible());
  box.hideButton()->click();
  EXPECT_TRUE(box.hiddenArea()->isVisible());
  EXPECT_TRUE(box.wordLabels().isEmpty()) << "hidden words leave no widgets";
  Future<void> again = box.model().reveal();
  ASSERT_TRUE(waitUntil([&] { return again.isCompleted(); }));
  EXPECT_EQ(revealed, 2);
  // One prompt for each reveal: hiding the phrase means the next reveal asks again.
  EXPECT_EQ(authenticator->promptsShown(), 2u);
}

TEST(RecoveryPhraseRevealViewTest, WithoutAServiceTheBoxStaysHidden) {
  // Takes the console's lines from here on, so it must exist before the reveal that logs.
  app::ConsoleCapture console;
  RecoveryPhraseReveal box(host::secretText("abandon ability"), [] {}, nullptr, qm::ui::testing::englishFormats);
  box.show();
  Future<void> revealing = box.model().reveal();
  ASSERT_TRUE(waitUntil([&] { return revealing.isCompleted(); }));
  EXPECT_TRUE(box.hiddenArea()->isVisible());
  ASSERT_EQ(console.lines().size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this checks the line's
  // prefix.
  EXPECT_EQ(console.lines()[0].rfind("[RecoveryPhraseReveal] ", 0), 0u);
}

}  // namespace
}  // namespace qm::ui
