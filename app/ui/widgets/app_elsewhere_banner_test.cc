#include "app/ui/widgets/app_elsewhere_banner.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/services/peer_network_state.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/model/app_elsewhere_banner_model.h"
#include "app/ui/widgets/widget_test_support.h"

namespace qm::ui {
namespace {

using qm::ui::testing::waitUntil;


class CountingGuard final : public app::IdentityHolderGuard {
 public:
  std::optional<app::AppElsewhere> elsewhere() const override { return state; }
  // Counts the call and fails at once, so a confirmed question leads straight to the failure
  // message.
  Future<bool> moveHere() override {
    ++moves;
    return makeReadyFuture(false);
  }
  void set(std::optional<app::AppElsewhere> value) {
    state = std::move(value);
    // Sent after the new state is stored, because listeners read elsewhere() again when they are
    // called.
    notifyListeners();
  }
  std::optional<app::AppElsewhere> state;
  int moves = 0;
};

TEST(AppElsewhereBannerViewTest, TheBandItsQuestionAndAFailedMove) {
  Services services;
  auto guard = std::make_shared<CountingGuard>();
  services.provide<app::IdentityHolderGuard>(guard);
  auto snacks = SnackQueue::create();
  // Declared after the services and the snack queue, so it is destroyed before them, and the band
  // inside it with it.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* banner = new AppElsewhereBanner(services, snacks->handle(), qm::ui::testing::englishFormats);
  layout->addWidget(banner);
  layout->addStretch(1);
  window.resize(720, 480);
  // isVisible() is true only when the parents are shown too, so the window must be open for the
  // checks to mean anything.
  window.show();
  EXPECT_FALSE(banner->isVisible()) << "no room while this app holds the identity";

  guard->set(app::AppElsewhere{"tollamere", false});
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->titleLabel()->text(), "This identity is in use in Tollamere");
  EXPECT_EQ(banner->titleLabel()->textFormat(), Qt::PlainText);

  banner->useHereButton()->click();
  ASSERT_NE(banner->question(), nullptr);
  banner->question()->findChild<QPushButton*>("moveCancel")->click();
  ASSERT_TRUE(waitUntil([&] { return banner->question() == nullptr; }));
  // A cancelled question must not reach the guard. The second round, confirmed, brings the count
  // to exactly one.
  EXPECT_EQ(guard->moves, 0);

  banner->useHereButton()->click();
  ASSERT_NE(banner->question(), nullptr);
  banner->question()->findChild<QPushButton*>("moveConfirm")->click();
  ASSERT_TRUE(waitUntil([&] { return snacks->current() != nullptr; }));
  EXPECT_EQ(guard->moves, 1);
  EXPECT_EQ(snacks->current()->text, "The identity couldn't be moved here. Check your connection and try again.");
  // After the failure the button is back in place of the progress circle, so the user can try
  // again.
  EXPECT_TRUE(banner->useHereButton()->isVisible());
}

// Made in one language, the band says what it says in the next one after a
// change: the formats it reads are the language's in use.
TEST(AppElsewhereBannerViewTest, AChangeOfLanguageWritesTheBandInTheNewLanguage) {
  Services services;
  auto guard = std::make_shared<CountingGuard>();
  services.provide<app::IdentityHolderGuard>(guard);
  // Set before the band exists, so its texts must come from the render in the constructor and not
  // from a notification.
  guard->set(app::AppElsewhere{"tollamere", true});
  auto snacks = SnackQueue::create();
  std::string language = "en";
  // Reads the variable by reference at every call, as a running application would read its current
  // language. The variable must therefore outlive the band.
  auto formats = [&language] {
    const l10n::Locale locale = l10n::Locale::parse(language);
    return l10n::Formats(language, locale, l10n::lookupCatalogue(locale));
  };
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* banner = new AppElsewhereBanner(services, snacks->handle(), formats);
  layout->addWidget(banner);
  window.show();
  const QString english = banner->titleLabel()->text();
  language = "ar";
  // Changing the string alone redraws nothing. The announcement makes the band render again and
  // fetch the formats anew.
  announceLanguageChange(&window);
  const l10n::Catalogue arabic = formats().words();
  // Checked apart from the next line, which would also pass if the catalogue gave the English
  // title for both.
  EXPECT_NE(banner->titleLabel()->text(), english);
  EXPECT_EQ(banner->titleLabel()->text().toStdString(), banner->model().title(arabic));
  EXPECT_EQ(banner->useHereButton()->text().toStdString(), banner->model().buttonLabel(arabic));
}

}  // namespace
}  // namespace qm::ui
