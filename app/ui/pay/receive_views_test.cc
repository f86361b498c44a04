#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/pay/code_card.h"
#include "app/ui/pay/payment_received_card.h"
#include "app/ui/pay/receive_views.h"
#include "app/ui/qr/qr_encoder.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/theme/built_in_theme.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace receive_views_test {

l10n::Formats receiveEnglish() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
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
  PaymentReceivedCard card(ReceivedPayment{5000, "Bob", "Daily"}, 10000, receiveEnglish(), {true, &haptics}, [] {});
  EXPECT_EQ(card.amountLabel()->text(), "5,000 sats");
  EXPECT_EQ(card.amountLabel()->accessibleName(), "5,000 sats");
  EXPECT_EQ(card.askedLabel()->text(), "You asked for 10,000 sats.");
  EXPECT_FALSE(card.tapped());
  EXPECT_TRUE(haptics.impacts.empty());
  PaymentReceivedCard moving(ReceivedPayment{5000, std::nullopt, std::nullopt}, std::nullopt, receiveEnglish(),
                             {false, &haptics}, [] {});
  moving.animation()->stop();
  moving.showAt(0.2);
  EXPECT_EQ(moving.amountLabel()->text(), "0 sats");
  moving.showAt(0.9);
  moving.showAt(1);
  EXPECT_EQ(haptics.impacts, (std::vector<HapticImpact>{HapticImpact::Light}));
  EXPECT_TRUE(moving.askedLabel()->isHidden());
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
  AddressCodeModel::Deps deps;
  deps.network = [] { return std::string("test"); };
  deps.activeWalletId = [] { return makeReadyFuture(std::optional<std::string>("w1")); };
  deps.getWallet = [](std::string) {
    app::WalletInfo w;
    w.walletId = "w1";
    w.name = "Daily";
    return makeReadyFuture(std::optional<app::WalletInfo>(w));
  };
  deps.newReceiveAddress = [](std::string) { return makeReadyFuture(std::string("mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef")); };
  deps.record = [](std::string, std::string) { return makeReadyFuture(); };
  deps.formats = [] { return receiveEnglish(); };
  AddressCodeView view(std::make_unique<AddressCodeModel>(std::nullopt, deps, life.ref()), receiveEnglish(), {});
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

}  // namespace receive_views_test
}  // namespace qm::ui
