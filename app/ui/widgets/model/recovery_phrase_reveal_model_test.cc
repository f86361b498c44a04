#include "app/ui/widgets/model/recovery_phrase_reveal_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/models/console_line.h"
#include "app/services/app_lock_service.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

class RevealTest : public ::testing::Test {
 public:
  std::unique_ptr<RecoveryPhraseRevealModel> make(std::string_view phrase,
                                                  std::shared_ptr<app::AppLockService> withLock) {
    return std::make_unique<RecoveryPhraseRevealModel>(host::secretText(phrase), [this] { ++revealedCalls; }, std::move(withLock),
                                                       "Show the recovery phrase");
  }
  // The formats of a formatting locale with the catalogue of its language.
  l10n::Formats formats(const char* locale, const char* catalogue = "en") const {
    return l10n::Formats(locale, l10n::Locale::parse(catalogue), *l10n::catalogueNamed(catalogue));
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<app::AppLockService> lock =
      app::AppLockService::load(std::make_shared<host::InMemoryPreferences>(), authenticator);
  int revealedCalls = 0;
};

TEST_F(RevealTest, ShowsExactlyTheWordsNumberedFromOne) {
  auto model = make("  \n abandon\tability  able\n\nabout \r\n", lock);
  EXPECT_TRUE(model->cells(formats("en")).empty()) << "hidden: no words exist as text";
  loop->runUntilComplete(model->reveal());
  ASSERT_TRUE(model->revealed());
  const auto cells = model->cells(formats("en"));
  ASSERT_EQ(cells.size(), 4u);
  const char* words[] = {"abandon", "ability", "able", "about"};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i].word, words[i]);
    EXPECT_EQ(cells[i].position, std::to_string(i + 1));
  }
  EXPECT_EQ(authenticator->reasons(), std::vector<std::string>{"Show the recovery phrase"});
  EXPECT_EQ(revealedCalls, 1);
}

TEST_F(RevealTest, PositionsInTheDigitsOfEveryNumber) {
  auto model = make("one two three", lock);
  loop->runUntilComplete(model->reveal());
  const auto cells = model->cells(formats("ar_EG", "ar"));
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[2].position, "3") << "in the Western digits of every number";
}

TEST_F(RevealTest, ARefusalKeepsItHidden) {
  for (Answer answer : {Answer::refuses, Answer::cancels, Answer::platformError}) {
    auto model = make("abandon ability", lock);
    int refusals = 0;
    model->onRefused = [&] { ++refusals; };
    authenticator->answer(answer);
    loop->runUntilComplete(model->reveal());
    EXPECT_FALSE(model->revealed());
    EXPECT_EQ(refusals, 1);
  }
  EXPECT_EQ(revealedCalls, 0);
}

TEST_F(RevealTest, NoAuthenticationSetUpIsARefusal) {
  authenticator->setAvailable(false);
  auto model = make("abandon ability", lock);
  loop->runUntilComplete(model->reveal());
  EXPECT_FALSE(model->revealed());
  EXPECT_EQ(authenticator->promptsShown(), 0u);
}

TEST_F(RevealTest, ClosedWhileThePromptIsOpen) {
  auto model = make("abandon ability", lock);
  authenticator->answer(Answer::held);
  Future<void> revealing = model->reveal();
  loop->runUntilIdle();
  EXPECT_TRUE(model->revealing());
  model.reset();
  authenticator->release(true);
  loop->runUntilComplete(revealing);
  EXPECT_EQ(revealedCalls, 0);
}

TEST_F(RevealTest, WithoutAServiceItStaysHiddenAndSaysWhy) {
  app::ConsoleCapture console;
  auto model = make("abandon ability", nullptr);
  loop->runUntilComplete(model->reveal());
  EXPECT_FALSE(model->revealed());
  EXPECT_EQ(revealedCalls, 0);
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0].rfind("[RecoveryPhraseReveal] ", 0), 0u);
  EXPECT_EQ(console.lines()[0].find("abandon"), std::string::npos);
}

TEST_F(RevealTest, HideThenRevealAsksAgain) {
  auto model = make("abandon ability", lock);
  int changes = 0;
  model->addListener([&] { ++changes; });
  loop->runUntilComplete(model->reveal());
  model->hide();
  EXPECT_FALSE(model->revealed());
  EXPECT_EQ(authenticator->promptsShown(), 1u) << "hiding asks nothing";
  EXPECT_EQ(revealedCalls, 1) << "and calls nothing";
  loop->runUntilComplete(model->reveal());
  EXPECT_TRUE(model->revealed());
  EXPECT_EQ(authenticator->promptsShown(), 2u);
  EXPECT_EQ(revealedCalls, 2);
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace qm::ui
