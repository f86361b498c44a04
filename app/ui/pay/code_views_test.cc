/*
 * Drives the payment code pages and the sign-in sheet as real widgets: the tests show them, type
 * keys, click buttons or grab pixels, then compare what the widgets hold. The models run on ports
 * that answer at once with fixed values, so a result doesn't hang on a wallet or a network. The
 * theme is shared by the whole application, so a test that changes it puts the light one back at
 * its end. The language test works differently: it hands a table of page makers and checks to a
 * shared helper, together with the language string that the pages' formats read.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/pay/code_views.h"
#include "app/ui/pay/pay_language_test_support.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/testing/wait_until.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::ui {
namespace code_views_test {

using testing::unnamedControls;

// Builds new formats at each call, so the function itself can be passed wherever a page wants a
// source of formats. The dereference needs a catalogue named "en" to exist.
l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Goes through fromJson, so the tests take the parsing path too. The time stamp is taken at the
// call and cut to whole seconds: 1,700,000,000,500,000 microseconds become 1,700,000,000. A fixed
// number would grow older from run to run.
app::AuthChallenge codeChallenge() {
  return app::AuthChallenge::fromJson(Value::map({
      {"v", 2},
      {"domain", "127.0.0.1"},
      {"nonce", "abcdefghijklmnopqrstuv"},
      {"ts", DateTime::now().microsecondsSinceEpoch() / 1000000},
      {"mode", "code"},
      {"callback", "http://127.0.0.1/cb"},
      {"name", "Example Shop"},
  }));
}

// The ports of a payment key page on the main network over a wallet that
// holds 182,500 satoshis, nothing sent.
PayPaymentKeyModel::Deps payKeyDeps(std::function<l10n::Formats()> formats) {
  PayPaymentKeyModel::Deps d;
  d.network = [] { return std::string("main"); };
  d.readWallet = [](std::string) {
    app::WalletInfo wallet;
    // The same id that the tests below give to the model as their wallet.
    wallet.walletId = "w1";
    wallet.name = "Daily wallet";
    wallet.availableSats = 182'500;
    return makeReadyFuture(std::optional<app::WalletInfo>(wallet));
  };
  d.viruDuzRunning = [] { return true; };
  // The handler is dropped and no event is ever sent, so the function handed back has nothing to
  // undo.
  d.watch = [](std::function<void(const KeySendEvent&)>) { return std::function<void()>([] {}); };
  d.amountProblem = [] { return std::optional<std::string>(); };
  d.readClipboard = [] { return makeReadyFuture(std::string()); };
  d.scan = [] { return makeReadyFuture(std::optional<std::string>()); };
  d.toFirstPage = [] {};
  d.formats = std::move(formats);
  return d;
}

// The field keeps digits only and stops at six: "12a34" leaves 1234, then "567" leaves 123456 with
// the 7 dropped. Approve is still disabled at four digits and enabled at six.
TEST(AuthConsentView, CodeFieldDigitsOnlyAndApprove) {
  Lifetime life;
  AuthConsentPorts ports;
  ports.siteKey = [](std::string) { return makeReadyFuture(std::string(64, 'a')); };
  ports.formats = english;
  std::vector<bool> closed;
  AuthConsentView view(std::make_unique<AuthConsentModel>(codeChallenge(), ports, life.ref()), english,
                       [&closed](bool yes) { closed.push_back(yes); });
  view.resize(440, 720);
  view.show();
  // In Qt a widget reports focus only while its window is the active one, so the window is
  // activated before the wait for focus below.
  view.activateWindow();
  QLineEdit* field = view.findChild<QLineEdit*>("sign-in-code");
  // ASSERT leaves the test here on a null field; the lines after it dereference the pointer.
  ASSERT_NE(field, nullptr);
  // Activation may arrive from the window system some time after the request, so the focus is
  // waited for and not read just once.
  EXPECT_TRUE(testing::waitUntil([&] { return field->hasFocus(); }));
  EXPECT_FALSE(view.approveButton()->isEnabled());
  QTest::keyClicks(field, "12a34");
  EXPECT_EQ(field->text(), "1234");
  EXPECT_FALSE(view.approveButton()->isEnabled());
  QTest::keyClicks(field, "567");
  EXPECT_EQ(field->text(), "123456");
  EXPECT_EQ(view.model().code(), "123456");
  EXPECT_TRUE(view.approveButton()->isEnabled());
  // The sixth digit ends the typing, and the field gives up the focus by itself.
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
  view.findChild<QToolButton*>("authConsentClose")->click();
  // Comparing the whole list also catches a second report, not only a wrong answer.
  EXPECT_EQ(closed, std::vector<bool>{false});
}

TEST(CannotPayView, ActionsAndEscape) {
  CannotPayPage page;
  page.why = CannotPayWhy::address;
  page.address = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";
  // Each action adds its own word, so one comparison at the end proves that all three ran, once
  // each and in this order.
  std::vector<std::string> done;
  CannotPayActions actions;
  actions.back = [&done] { done.push_back("back"); };
  actions.showMyCode = [&done] { done.push_back("show"); };
  actions.payAddressAnyway = [&done] { done.push_back("address"); };
  CannotPayView view([page] { return cannotPayTexts(*l10n::catalogueNamed("en"), page); }, english, actions);
  view.resize(600, 600);
  view.show();
  EXPECT_EQ(view.codeLabel()->text().contains("1BoatSLRHtKNngkdXEeobR76b53LETtpyT"), true);
  view.findChild<QPushButton*>("showMyCode")->click();
  view.findChild<QPushButton*>("payAddressAnyway")->click();
  // The key goes to the view itself and not to a child, and has to come out as the back action.
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_EQ(done, (std::vector<std::string>{"show", "address", "back"}));
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
}

// Pixels of `label`'s area, as drawn on the panel under it, that stand out
// from the panel's own colour there.
int inkPixels(QWidget* label) {
  // The picture is taken of the parent, so that the panel's own painting and the text over it are
  // both in it. The label's geometry is already in the parent's coordinates, as grab() needs.
  QWidget* panel = label->parentWidget();
  const QImage image = panel->grab(label->geometry()).toImage();
  // The top left pixel stands for the panel's colour; this holds as long as no letter reaches that
  // corner.
  const int ground = image.pixelColor(0, 0).lightness();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Lightness runs from 0 to 255 and the limit is exclusive: on a ground of 250 a pixel of 190
      // is not counted, one of 189 is. Faint edges of smoothed letters therefore drop out.
      if (std::abs(image.pixelColor(x, y).lightness() - ground) > 60) ++count;
    }
  }
  return count;
}

TEST(PayPaymentKeyView, TheFromAndHowCardReadsInEveryThemeAndIsNamed) {
  // 66 hex digits, the length of a compressed public key: the prefix 02 and 64 more.
  const std::string key = "02" + std::string(64, 'b');
  const std::pair<const char*, std::shared_ptr<const Theme>> themes[] = {{"Light", lightTheme()},
                                                                        {"Blue Dark One", blueDarkOneTheme()}};
  for (const auto& [themeName, theme] : themes) {
    // Set before the page is built, so this pass covers a page that starts in the theme, not one
    // that is switched to it.
    applyApplicationTheme(theme);
    // Declared ahead of the view, so it is destroyed after the view and the model that holds a
    // reference to it.
    Lifetime life;
    PayPaymentKeyModel::Deps d = payKeyDeps(english);
    PayPaymentKeyView view(std::make_unique<PayPaymentKeyModel>("w1", "182500", key, false, std::move(d), life.ref()),
                           english, [] {});
    view.resize(720, 820);
    view.show();
    // Lets the pending layout and paint events run first, because the labels' geometry is read
    // next.
    QApplication::processEvents();
    for (const char* name : {"payKeyFromLabel", "payKeyHowLabel"}) {
      auto* label = view.findChild<QLabel*>(name);
      ASSERT_NE(label, nullptr) << name;
      // Text drawn in nearly the panel's own colour leaves hardly any counted pixels and fails
      // here, although the label exists and is visible.
      EXPECT_GT(inkPixels(label), 20) << name << " in " << themeName;
    }
    EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{}) << themeName;
  }
  applyApplicationTheme(lightTheme());
}

// The image-file button of a scanner without a camera shows its icon on its
// fill: the icon's part of the button (before the text, away from the
// rounded end) holds pixels that stand out from the fill.
TEST(QrScannerView, TheFileButtonsIconShowsOnItsFillInEveryTheme) {
  const std::pair<const char*, std::shared_ptr<const Theme>> themes[] = {{"Light", lightTheme()},
                                                                        {"Blue Dark One", blueDarkOneTheme()}};
  // One view, the theme changed under it.
  applyApplicationTheme(themes[0].second);
  Lifetime life;
  QrScannerModel::Deps d;
  // Both image ports answer at once with an empty ImageRead; this test never presses the buttons
  // that would use them.
  d.pickImage = [] { return makeReadyFuture(ImageRead()); };
  d.pasteImage = [] { return makeReadyFuture(ImageRead()); };
  d.close = [](std::string) {};
  d.formats = english;
  QrScannerView view(std::make_unique<QrScannerModel>(ScanMode::paymentKey, std::move(d), life.ref()), english,
                     [] {});
  view.resize(720, 820);
  view.show();
  for (const auto& [themeName, theme] : themes) {
    applyApplicationTheme(theme);
    // Runs what the theme change has queued, so the picture below shows the button in the new
    // theme.
    QApplication::processEvents();
    QPushButton* button = view.fileButton();
    ASSERT_TRUE(button->isVisible()) << themeName;
    const QImage image = button->grab().toImage();
    // Away from the rounded ends, where the page shows through.
    const QColor fill = image.pixelColor(image.width() / 2, 3);
    // The search covers the middle half of the height, from half the height across to a sixth of
    // the width. On a button of 600 by 48 that is rows 12 to 35 and columns 24 to 99. A button no
    // wider than three times its height leaves no columns, so the value stays 0 and the check
    // fails.
    int strongest = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
      for (int x = image.height() / 2; x < image.width() / 6; ++x) {
        strongest = std::max(strongest, std::abs(image.pixelColor(x, y).lightness() - fill.lightness()));
      }
    }
    EXPECT_GT(strongest, 80) << themeName;
    EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{}) << themeName;
  }
  applyApplicationTheme(lightTheme());
}

// The code pages and the sign-in sheet follow a change of language while
// open: every fixed text is written again, what was typed stays, and what
// came from outside (the code read, the site's name) stays as it came.
TEST(CodeViewsLanguage, AnOpenPageFollowsAChangeOfLanguageKeepingWhatWasTyped) {
  std::string language = "en";
  // Reads the string by reference at each call, so a page that asks again after the string has
  // changed gets the new language.
  const std::function<l10n::Formats()> formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  Lifetime life;

  const std::string key = "02" + std::string(64, 'b');
  // A case holds a name, a maker, what to type before the change and what must hold after it. The
  // last two may be missing, as for the scanner, which has nothing typed to keep.
  const std::vector<testing::OpenPageCase> cases = {
      {"the cannot-pay page over an address",
       [&] {
         CannotPayPage page;
         page.why = CannotPayWhy::address;
         page.address = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";
         // The texts come from formats() at each call, while the address sits in the captured page
         // and so cannot change with the language.
         return new CannotPayView([formats, page] { return cannotPayTexts(formats().words(), page); }, formats, {});
       },
       nullptr,
       [](QWidget* view) {
         // The cast relies on this case's maker returning a CannotPayView; the two functions have
         // to be changed together.
         auto* code = static_cast<CannotPayView*>(view)->codeLabel();
         ASSERT_NE(code, nullptr);
         EXPECT_TRUE(code->text().contains("1BoatSLRHtKNngkdXEeobR76b53LETtpyT"));
       }},
      {"the scanner",
       [&] {
         QrScannerModel::Deps d;
         d.pickImage = [] { return makeReadyFuture(ImageRead()); };
         d.pasteImage = [] { return makeReadyFuture(ImageRead()); };
         d.close = [](std::string) {};
         d.formats = formats;
         return new QrScannerView(std::make_unique<QrScannerModel>(ScanMode::paymentKey, std::move(d), life.ref()),
                                  formats, [] {});
       }},
      {"the sign-in consent with a code typed",
       [&] {
         AuthConsentPorts ports;
         ports.siteKey = [](std::string) { return makeReadyFuture(std::string(64, 'a')); };
         ports.formats = formats;
         return new AuthConsentView(std::make_unique<AuthConsentModel>(codeChallenge(), ports, life.ref()), formats,
                                    [](bool) {});
       },
       [](QWidget* view) { QTest::keyClicks(static_cast<AuthConsentView*>(view)->codeField(), "1234"); },
       [](QWidget* view) { EXPECT_EQ(static_cast<AuthConsentView*>(view)->codeField()->text(), "1234"); }},
      {"paying a payment key with a note typed",
       [&] {
         PayPaymentKeyModel::Deps d = payKeyDeps(formats);
         // No key is given here, unlike in the theme test, so that the typing step can fill the
         // key field.
         return new PayPaymentKeyView(
             std::make_unique<PayPaymentKeyModel>("w1", "182500", std::nullopt, false, std::move(d), life.ref()),
             formats, [] {});
       },
       [](QWidget* view) {
         auto* page = static_cast<PayPaymentKeyView*>(view);
         // Not a valid hex key, on purpose: unfinished input must outlast the change of language
         // just as well as a good key.
         page->keyField()->setPlainText("02zz");
         page->findChild<QLineEdit*>("payKeyNote")->setText("for the bike");
       },
       [](QWidget* view) {
         auto* page = static_cast<PayPaymentKeyView*>(view);
         EXPECT_EQ(page->keyField()->toPlainText(), "02zz");
         EXPECT_EQ(page->findChild<QLineEdit*>("payKeyNote")->text(), "for the bike");
       }},
  };
  // The makers capture this test's locals by reference, so they may run only during this call.
  testing::checkOpenPagesFollowLanguage(language, cases);
}

}  // namespace code_views_test
}  // namespace qm::ui
