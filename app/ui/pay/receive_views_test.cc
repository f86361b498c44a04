#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/code_card.h"
#include "app/ui/pay/get_paid_dialog.h"
#include "app/ui/pay/payment_received_card.h"
#include "app/ui/pay/receive_views.h"
#include "app/ui/qr/qr_encoder.h"
#include "app/ui/shell/model/window_frames.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/theme/built_in_theme.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace receive_views_test {

l10n::Formats receiveEnglish() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

// The address page's parts for the active wallet w1, "Daily", on the main
// network, in English: each address it makes is `address`, recorded at once.
// A test replaces what it needs.
AddressCodeModel::Deps dailyAddressDeps(std::string address = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT") {
  AddressCodeModel::Deps deps;
  deps.network = [] { return std::string("main"); };
  deps.activeWalletId = [] { return makeReadyFuture(std::optional<std::string>("w1")); };
  deps.getWallet = [](std::string id) {
    app::WalletInfo w;
    w.walletId = id;
    w.name = "Daily";
    return makeReadyFuture(std::optional<app::WalletInfo>(w));
  };
  deps.newReceiveAddress = [address](std::string) { return makeReadyFuture(address); };
  deps.record = [](std::string, std::string) { return makeReadyFuture(); };
  deps.formats = [] { return receiveEnglish(); };
  return deps;
}

// Runs the user-interface loop and Qt's events a few rounds, until what a
// page does settles; `deleting`: the widgets it let go are deleted too, as
// the program's event loop deletes them.
void settle(bool deleting = false) {
  for (int i = 0; i < 4; ++i) {
    testing::uiLoop().runUntilIdle();
    QApplication::processEvents();
    if (deleting) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A checkerboard stands in for the encoder's matrix.
QrMatrix board(int size) {
  QrMatrix m;
  m.size = size;
  m.dark.resize(static_cast<std::size_t>(size * size));
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) m.dark[static_cast<std::size_t>(y * size + x)] = (x + y) % 2 == 0;
  return m;
}

// Filled before it is put in a right-to-left window (as pages fill their
// cards), the name still sits on the reading side, beside the avatar; and
// back again when the direction turns.
TEST(CodeCardView, TheNameSitsOnTheReadingSideOfTheDirectionItIsShownIn) {
  QWidget window;
  window.setLayoutDirection(Qt::RightToLeft);
  auto* card = new CodeCard();
  CodeCard::Content content;
  content.name = "Ada";
  card->setContent(content);
  card->setParent(&window);
  EXPECT_EQ(card->nameLabel()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight | Qt::AlignAbsolute);
  window.setLayoutDirection(Qt::LeftToRight);
  EXPECT_EQ(card->nameLabel()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft | Qt::AlignAbsolute);
}

TEST(CodeCardView, WhiteCardBlackModulesWithAQuietZoneInEveryTheme) {
  CodeCard::setMatrixSource([](const std::string&) { return std::optional<QrMatrix>(board(21)); });
  for (auto theme : {lightTheme(), blueDarkOneTheme()}) {
    applyApplicationTheme(theme);
    CodeCard card;
    CodeCard::Content content;
    content.name = "Ada";
    content.subtitle = "Scan to pay me · mainnet";
    content.code = "https://example/pay?p=x";
    content.codeName = "QR code to pay Ada";
    card.setContent(content);
    card.resize(360, 480);
    card.show();
    QApplication::processEvents();
    EXPECT_EQ(card.square()->accessibleName(), "QR code to pay Ada");
    const QImage image = card.square()->grab().toImage();
    // 21 modules and four white ones on each side, whole pixels, centred.
    const QSize box = card.square()->size();
    const int scale = std::min(box.width(), box.height()) / 29;
    ASSERT_GT(scale, 0);
    const int left = (box.width() - scale * 29) / 2;
    const int top = (box.height() - scale * 29) / 2;
    EXPECT_EQ(QColor(image.pixel(left + 2, top + 2)), QColor(Qt::white)) << "quiet zone";
    EXPECT_EQ(QColor(image.pixel(left + 4 * scale - 1, top + 4 * scale - 1)), QColor(Qt::white)) << "quiet zone";
    const int firstX = left + 4 * scale + scale / 2;
    const int firstY = top + 4 * scale + scale / 2;
    EXPECT_EQ(QColor(image.pixel(firstX, firstY)), QColor(Qt::black));
    EXPECT_EQ(QColor(image.pixel(firstX + scale, firstY)), QColor(Qt::white));
    EXPECT_EQ(card.nameLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));
  }
  CodeCard::setMatrixSource([](const std::string& text) { return QrEncoder::encode(text); });
}

TEST(PaymentReceivedCardView, ReducedMotionIsCompleteAtOnceWithoutTheLightTap) {
  applyApplicationTheme(lightTheme());
  FakeHaptics haptics;
  PaymentReceivedCard card(ReceivedPayment{5000, "Bob", "Daily"}, 10000, receiveEnglish, {true, &haptics}, [] {});
  EXPECT_EQ(card.amountLabel()->text(), "5,000 sats");
  EXPECT_EQ(card.amountLabel()->accessibleName(), "5,000 sats");
  EXPECT_EQ(card.askedLabel()->text(), "You asked for 10,000 sats.");
  EXPECT_FALSE(card.tapped());
  EXPECT_TRUE(haptics.impacts.empty());
  PaymentReceivedCard moving(ReceivedPayment{5000, std::nullopt, std::nullopt}, std::nullopt, receiveEnglish,
                             {false, &haptics}, [] {});
  moving.animation()->stop();
  moving.showAt(0.2);
  EXPECT_EQ(moving.amountLabel()->text(), "0 sats");
  moving.showAt(0.9);
  moving.showAt(1);
  EXPECT_EQ(haptics.impacts, (std::vector<HapticImpact>{HapticImpact::Light}));
  EXPECT_TRUE(moving.askedLabel()->isHidden());
}

// A card that shows while the language changes writes its texts again in
// the new language, the counted amount included.
TEST(PaymentReceivedCardView, AChangeOfLanguageWritesItAgain) {
  applyApplicationTheme(lightTheme());
  std::string language = "en";
  auto formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  PaymentReceivedCard card(ReceivedPayment{5000, "Bob", "Daily"}, 10000, formats, {true, nullptr}, [] {});
  card.show();
  const std::vector<std::string> left = testing::leftAfterChanges(
      &card, {"ar", "ja"}, [&](const char* next) { language = next; },
      [&](const char* next) {
        const CelebrationTexts texts =
            CelebrationTexts::of(formats(), ReceivedPayment{5000, "Bob", "Daily"}, 10000, 5000);
        EXPECT_EQ(card.titleLabel()->text().toStdString(), texts.title) << next;
        EXPECT_EQ(card.amountLabel()->text().toStdString(), texts.amount) << next;
        EXPECT_EQ(card.askedLabel()->text().toStdString(), texts.asked) << next;
        EXPECT_EQ(card.okButton()->text().toStdString(), texts.ok) << next;
      });
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(CelebrationPainters, CheckAndBurstPaintOnlyInsideTheirRange) {
  QImage image(180, 140, QImage::Format_ARGB32);
  const auto painted = [&](auto paint) {
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter);
    painter.end();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) != 0) return true;
    return false;
  };
  const QColor colours[4] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  EXPECT_FALSE(painted([&](QPainter& p) { paintCheck(p, QRectF(0, 0, 84, 84), 0, Qt::black); }));
  EXPECT_TRUE(painted([&](QPainter& p) { paintCheck(p, QRectF(0, 0, 84, 84), 0.5, Qt::black); }));
  EXPECT_FALSE(painted([&](QPainter& p) { paintBurst(p, QRectF(0, 0, 180, 140), 0, colours); }));
  EXPECT_FALSE(painted([&](QPainter& p) { paintBurst(p, QRectF(0, 0, 180, 140), 1, colours); }));
  EXPECT_TRUE(painted([&](QPainter& p) { paintBurst(p, QRectF(0, 0, 180, 140), 0.3, colours); }));
}

TEST(LiveRegion, AnnouncesEachChangeOnce) {
  LiveRegionLabel label;
  label.setLiveText("Waiting for payment");
  label.setLiveText("Waiting for payment");
  label.setLiveText("Paid");
  EXPECT_EQ(label.announcements(), 2);
  EXPECT_EQ(label.accessibleName(), "Paid");
}

TEST(AddressCodeViewWidget, AddressTextAndButtons) {
  applyApplicationTheme(lightTheme());
  Lifetime life;
  AddressCodeModel::Deps deps = dailyAddressDeps("mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef");
  deps.network = [] { return std::string("test"); };
  AddressCodeView view(std::make_unique<AddressCodeModel>(std::nullopt, deps, life.ref()), deps.formats, {});
  view.resize(440, 700);
  view.show();
  testing::uiLoop().runUntilIdle();
  QApplication::processEvents();
  EXPECT_EQ(view.addressText()->objectName(), "address-text");
  EXPECT_EQ(view.addressText()->text(), "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef");
  EXPECT_TRUE(view.copyButton()->isEnabled());
  EXPECT_TRUE(view.newButton()->isEnabled());
  const auto unnamed = testing::unnamedControls(&view);
  EXPECT_TRUE(unnamed.empty()) << (unnamed.empty() ? std::string() : unnamed.front());
}

// The amount field under `root` (no meta-object of its own: findChild
// would take any widget for it).
AmountField* amountFieldOf(QWidget* root) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (auto* field = dynamic_cast<AmountField*>(widget)) return field;
  }
  return nullptr;
}

// The get-paid pages as the dialog builds them, over a language that
// changes: each page, and for the amount page what is typed, follow.
struct ReceiveLanguageCase {
  const char* name;
  std::function<QWidget*(std::function<l10n::Formats()>, LifeRef)> make;
  // Types into the page, then checks after each change that it stayed.
  std::function<void(QWidget*)> type = nullptr;
  std::function<void(QWidget*, const l10n::Formats&)> kept = nullptr;
};

MyCodeData receiveData() {
  MyCodeData d;
  d.network = "main";
  d.peerId = "12D3KooWGRUVh6ZEvWEgxTgAHrSVr8VcQ9AoB2yCQzw9oUv3XT2Q";
  d.paymentKey = "02a1633cafcc01ebfb6d78e39f687a1f0995c62fc95f51ead10a02ee0be551b5dc";
  d.displayName = "Ada";
  d.activeWalletId = "w1";
  d.activeWalletName = "Daily";
  d.brc100WalletName = "Daily";
  return d;
}

TEST(GetPaidPages, AnOpenPageIsWrittenAgainInANewLanguageKeepingWhatWasTyped) {
  applyApplicationTheme(lightTheme());
  const std::vector<ReceiveLanguageCase> cases = {
      {"my code",
       [](std::function<l10n::Formats()> formats, LifeRef life) -> QWidget* {
         MyCodeModel::Deps deps;
         deps.load = [] { return makeReadyFuture(receiveData()); };
         return new MyCodeView(std::make_unique<MyCodeModel>(std::nullopt, CodeAudience::quillmoor, std::move(deps), life),
                               std::move(formats), {});
       }},
      {"the address code",
       [](std::function<l10n::Formats()> formats, LifeRef life) -> QWidget* {
         AddressCodeModel::Deps deps = dailyAddressDeps();
         deps.formats = formats;
         return new AddressCodeView(std::make_unique<AddressCodeModel>(std::nullopt, std::move(deps), life),
                                    std::move(formats), {});
       }},
      {"asking an amount, with an amount and a note typed",
       [](std::function<l10n::Formats()> formats, LifeRef life) -> QWidget* {
         AskAmountModel::Deps deps;
         deps.formats = formats;
         return new AskAmountView(std::make_unique<AskAmountModel>(receiveData(), std::move(deps), life),
                                  std::move(formats), {});
       },
       [](QWidget* page) {
         auto* view = static_cast<AskAmountView*>(page);
         auto* amount = amountFieldOf(view);
         ASSERT_NE(amount, nullptr);
         QTest::keyClicks(amount->lineEdit(), "25000");
         QTest::keyClicks(view->noteField(), "Tea");
         QApplication::processEvents();
         ASSERT_EQ(view->model().amount(), std::optional<std::int64_t>(25'000));
       },
       [](QWidget* page, const l10n::Formats& now) {
         auto* view = static_cast<AskAmountView*>(page);
         auto* amount = amountFieldOf(view);
         ASSERT_NE(amount, nullptr);
         EXPECT_EQ(view->model().amount(), std::optional<std::int64_t>(25'000)) << "the amount stays";
         EXPECT_EQ(amount->lineEdit()->text().toStdString(), now.integer(25'000)) << "in the language's digits";
         EXPECT_EQ(view->noteField()->text(), QStringLiteral("Tea"));
         EXPECT_EQ(view->model().note(), "Tea");
       }},
  };
  for (const ReceiveLanguageCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto language = std::make_shared<std::pair<std::string, std::string>>("en", "en");
    std::function<l10n::Formats()> formats = [language] {
      return l10n::Formats(language->first, l10n::Locale::parse(language->second),
                           *l10n::catalogueNamed(language->second));
    };
    Lifetime life;
    QWidget window;
    window.resize(440, 760);
    auto* layout = new QVBoxLayout(&window);
    QWidget* page = c.make(formats, life.ref());
    layout->addWidget(page);
    window.show();
    testing::uiLoop().runUntilIdle();
    QApplication::processEvents();
    if (c.type) c.type(page);
    const testing::LanguageProbe probe(&window);
    EXPECT_FALSE(probe.englishShown().empty());
    for (const auto& [formatting, next] : {std::pair<std::string, std::string>("ar_EG", "ar"), {"ja", "ja"}}) {
      *language = {formatting, next};
      announceLanguageChange(&window);
      testing::uiLoop().runUntilIdle();
      // The chips the card made again replace the old ones once deleted.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents();
      for (const std::string& left : probe.leftInEnglish(&window, *l10n::catalogueNamed(next))) {
        // The network's own name ("mainnet") is written the same in every
        // language.
        if (left.ends_with("(mainnet)")) continue;
        ADD_FAILURE() << next << ": " << left;
      }
      if (c.kept) c.kept(page, formats());
    }
  }
}

// The dialog's pages in the frame the window gives them, at the window's
// smallest size and at 1280 x 800: what stands under the code (the address,
// its buttons, the hints, the address button) is wholly in view without
// scrolling, the code keeps a side that scans, and the address button
// carries a hash mark as its icon, not as a character of its text.
struct FitCase {
  const char* name;
  QSize window;
  bool addressPage;
};

// Whether `widget` lies wholly inside the visible part of its scroll list.
bool wholeInView(QWidget* widget) {
  QScrollArea* scroll = nullptr;
  for (QWidget* up = widget->parentWidget(); up && !scroll; up = up->parentWidget()) {
    scroll = qobject_cast<QScrollArea*>(up);
  }
  if (!scroll || !widget->isVisible()) return false;
  const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
  return scroll->viewport()->rect().contains(shown);
}

TEST(GetPaidPages, WhatStandsUnderTheCodeStaysInViewAtTheSmallestWindow) {
  applyApplicationTheme(lightTheme());
  CodeCard::setMatrixSource([](const std::string& text) { return QrEncoder::encode(text); });
  const FitCase cases[] = {
      {"the address code at the smallest window", QSize(int(kMainWindowMinimum.width), int(kMainWindowMinimum.height)), true},
      {"the address code at 1280 x 800", QSize(1280, 800), true},
      {"my code at 1280 x 800", QSize(1280, 800), false},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lifetime life;
    QWidget window;
    window.resize(c.window);
    window.show();
    QPointer<AddressCodeView> address;
    QPointer<MyCodeView> code;
    const LifeRef ref = life.ref();
    const bool addressPage = c.addressPage;
    unawaited(showGetPaidFrame(&window, "Bitcoin address", "Close", widgetPage([&, ref, addressPage](const PageContext&) -> QWidget* {
      if (addressPage) {
        AddressCodeModel::Deps deps = dailyAddressDeps();
        address = new AddressCodeView(std::make_unique<AddressCodeModel>(std::nullopt, deps, ref), deps.formats, {});
        return address;
      }
      MyCodeModel::Deps deps;
      deps.load = [] { return makeReadyFuture(receiveData()); };
      code = new MyCodeView(std::make_unique<MyCodeModel>(std::nullopt, CodeAudience::quillmoor, std::move(deps), ref),
                            [] { return receiveEnglish(); }, {});
      QPointer<MyCodeView> view = code;
      return new SizedPage(code, [view](int height) {
        if (view) view->setAvailableHeight(height, true);
      });
    })));
    settle();
    CodeCard* card = addressPage ? (address ? address->card() : nullptr) : (code ? code->card() : nullptr);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->square()->isVisible());
    EXPECT_GE(card->square()->height(), card->smallestSide()) << "the code still scans";
    std::vector<std::pair<const char*, QWidget*>> under;
    if (addressPage) {
      under = {{"the address", address->addressText()}, {"Copy address", address->copyButton()},
               {"New address", address->newButton()}};
    } else {
      under = {{"the address button", code->addressButton()}, {"Ask for an amount", code->firstButton()}};
      EXPECT_FALSE(code->addressButton()->icon().isNull()) << "the hash mark is an icon";
      EXPECT_FALSE(code->addressButton()->text().contains('#')) << code->addressButton()->text().toStdString();
    }
    for (const auto& [what, widget] : under) EXPECT_TRUE(wholeInView(widget)) << what << " is cut or off the list";
    closeTopDialog(&window);
    QApplication::processEvents();
  }
}

// The address dialog over the get-paid dialog, as the code page opens it: a
// change of its page while its wallet chip holds the keyboard (an address
// made, a language chosen) leaves the focus there, and no key reaches the
// dialog under it: Tab and Space neither close that one nor open a second
// address dialog (each would make one more use-once address). Escape closes
// the address dialog alone, and the focus goes back to its button.
TEST(GetPaidPages, TheAddressDialogKeepsTheKeyboardThroughEachChangeOfItsPage) {
  applyApplicationTheme(lightTheme());
  Lifetime life;
  QWidget window;
  window.resize(1280, 800);
  window.show();
  QApplication::setActiveWindow(&window);
  const LifeRef ref = life.ref();
  int opened = 0;
  std::vector<std::string> made;
  QPointer<QPushButton> opener;
  auto open = [&] {
    ++opened;
    unawaited(showGetPaidFrame(opener, "Bitcoin address", "Close", widgetPage([&, ref](const PageContext&) -> QWidget* {
      AddressCodeModel::Deps deps = dailyAddressDeps();
      deps.newReceiveAddress = [&](std::string id) {
        made.push_back(id);
        return makeReadyFuture(std::string("1BoatSLRHtKNngkdXEeobR76b53LETtpy") + std::to_string(made.size()));
      };
      AddressCodeView::Actions actions;
      actions.chooseWallet = [](std::function<void(app::WalletInfo)> chosen) {
        app::WalletInfo other;
        other.walletId = "w2";
        other.name = "Savings";
        chosen(other);
      };
      return new AddressCodeView(std::make_unique<AddressCodeModel>(std::nullopt, deps, ref), deps.formats, actions);
    })));
  };
  unawaited(showGetPaidFrame(&window, "Get paid", "Close", widgetPage([&](const PageContext&) -> QWidget* {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    opener = new QPushButton("Get paid to a bitcoin address", page);
    column->addWidget(opener);
    QObject::connect(opener, &QPushButton::clicked, [&] { open(); });
    return page;
  })));
  // The dialogs shown over the window, the top one last.
  auto shown = [&] {
    std::vector<OverlayHost*> hosts;
    for (QObject* child : window.children()) {
      if (auto* host = dynamic_cast<OverlayHost*>(child); host != nullptr && !host->isHidden()) hosts.push_back(host);
    }
    return hosts;
  };
  auto dialogs = [&] { return static_cast<int>(shown().size()); };
  auto top = [&]() -> OverlayHost* {
    const std::vector<OverlayHost*> hosts = shown();
    return hosts.empty() ? nullptr : hosts.back();
  };
  // Each step settles with the old widgets a change of page lets go
  // deleted, as the program's event loop deletes them.
  auto key = [&](Qt::Key k) {
    QTest::keyClick(window.windowHandle(), k);
    settle(true);
  };
  settle(true);
  opener->setFocus();
  key(Qt::Key_Space);
  ASSERT_EQ(dialogs(), 2);
  ASSERT_EQ(made.size(), 1u);
  for (int i = 0; i < 8 && !(QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "code-action-chip"); ++i) {
    key(Qt::Key_Tab);
  }
  QWidget* chip = QApplication::focusWidget();
  ASSERT_TRUE(chip != nullptr && chip->objectName() == "code-action-chip");

  struct Change {
    const char* name;
    std::function<void()> change;
    // The chip keeps the focus; else (it was disabled while the address was
    // made) another control of the dialog holds it.
    bool onTheChip;
  };
  const Change changes[] = {
      {"a language chosen", [&] { announceLanguageChange(&window); }, true},
      {"another wallet chosen on the chip, its address made", [&] { key(Qt::Key_Space); }, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    chip->setFocus();
    c.change();
    settle(true);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "the dialog lost the keyboard";
    if (c.onTheChip) EXPECT_EQ(focused, chip);
    EXPECT_EQ(OverlayHost::around(focused), top());
    // Round the dialog and back: the keyboard never lands under it.
    for (int i = 0; i < 6; ++i) {
      key(Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      ASSERT_NE(now, nullptr) << "after Tab " << i + 1;
      EXPECT_EQ(OverlayHost::around(now), top()) << "after Tab " << i + 1 << ": " << now->metaObject()->className()
                                                 << " '" << now->property("text").toString().toStdString() << "'";
    }
    EXPECT_EQ(dialogs(), 2);
    EXPECT_EQ(opened, 1);
  }
  chip->setFocus();
  key(Qt::Key_Escape);
  EXPECT_EQ(dialogs(), 1) << "Escape closes the address dialog, and it alone";
  EXPECT_EQ(QApplication::focusWidget(), opener.data());
}

// The address dialog opens with the keyboard on its close button while the
// first address is made. Once it is shown, the keyboard goes to copying it
// (to trying again when it could not be made), so the key that presses
// buttons copies it instead of closing the dialog, after which the next
// press, on the button that opened it, would open it again with one more
// use-once address. Moved into the page meanwhile, it stays where it was put.
TEST(GetPaidPages, TheAddressDialogGivesTheKeyboardToCopyingOnceItsAddressIsShown) {
  applyApplicationTheme(lightTheme());
  struct Case {
    const char* name;
    bool fails;
    // The person tabs into the page while the address is made.
    bool movesFirst;
    const char* focused;
  };
  const Case cases[] = {
      {"the address shown", false, false, "Copy address"},
      {"the address could not be made", true, false, "New address"},
      {"the person moved into the page first", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lifetime life;
    QWidget window;
    window.resize(1280, 800);
    window.show();
    QApplication::setActiveWindow(&window);
    const LifeRef ref = life.ref();
    int made = 0;
    Completer<std::string> answer;
    auto closed = std::make_shared<bool>(false);
    Future<void> shown = showGetPaidFrame(&window, "Bitcoin address", "Close", widgetPage([&, ref](const PageContext&) -> QWidget* {
      AddressCodeModel::Deps deps = dailyAddressDeps();
      deps.newReceiveAddress = [&](std::string) {
        ++made;
        answer = Completer<std::string>();
        return answer.future();
      };
      return new AddressCodeView(std::make_unique<AddressCodeModel>(std::nullopt, deps, ref), deps.formats, {});
    }));
    shown.onComplete([closed](const Future<void>&) { *closed = true; });
    settle();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "getPaidClose") << "while the address is made";
    QWidget* moved = nullptr;
    if (c.movesFirst) {
      QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
      settle();
      moved = QApplication::focusWidget();
    }
    if (c.fails) {
      answer.completeError(std::make_exception_ptr(StateError("the wallet did not answer")));
    } else {
      answer.complete(std::string("1BoatSLRHtKNngkdXEeobR76b53LETtpyT"));
    }
    settle();
    QWidget* focused = QApplication::focusWidget();
    EXPECT_NE(focused, nullptr);
    if (c.movesFirst) {
      EXPECT_EQ(focused, moved);
    } else if (focused != nullptr) {
      EXPECT_EQ(focused->property("text").toString().toStdString(), c.focused);
      QTest::keyClick(window.windowHandle(), Qt::Key_Space);
      settle();
      EXPECT_FALSE(*closed) << "the key closed the dialog";
      if (!c.fails) EXPECT_EQ(made, 1) << "copying made an address";
    }
    closeTopDialog(&window);
    settle();
    EXPECT_TRUE(*closed);
  }
}

}  // namespace receive_views_test
}  // namespace qm::ui
