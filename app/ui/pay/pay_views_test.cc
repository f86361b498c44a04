#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/ui/core/services.h"
#include "app/services/amounts.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/pay/contact_picker_view.h"
#include "app/ui/pay/move_money_view.h"
#include "app/ui/pay/pay_language_test_support.h"
#include "app/ui/pay/pay_method_sheet.h"
#include "app/ui/pay/pay_parts.h"
#include "app/ui/pay/pay_routes.h"
#include "app/ui/pay/send_payment_view.h"
#include "app/ui/pay/send_to_address_view.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/model/wallet_history_test_support.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {
namespace pay_views_test {

using testing::unnamedControls;
using testing::waitUntil;

l10n::Formats payEnglish() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

class PayRootPage final : public Page {};

app::WalletInfo walletNamed(std::string id, std::string name, std::int64_t sats, std::string type = "hd") {
  app::WalletInfo wallet;
  wallet.walletId = std::move(id);
  wallet.name = std::move(name);
  wallet.walletType = std::move(type);
  wallet.network = "main";
  wallet.availableSats = sats;
  return wallet;
}

struct PaneRig {
  PaneRig()
      : navigator(AnyRoute(Route<NoResult>{"root", [](const PageContext&) { return std::make_unique<PayRootPage>(); },
                                           nullptr})),
        view(navigator) {
    view.resize(720, 760);
    view.show();
  }
  void key(QWidget* to, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
  }
  Navigator navigator;
  NavigatorView view;
};

TEST(PayMethodSheetView, RowsByKeyboard) {
  const PayMethodSheetTexts texts = payMethodSheet(
      *l10n::catalogueNamed("en"), {PayMethod::contact, PayMethod::myWallet, PayMethod::address});
  struct Case {
    const char* name;
    std::vector<Qt::Key> keys;
    std::optional<PayMethod> chosen;
  };
  const Case cases[] = {
      {"Enter on the first row", {Qt::Key_Return}, PayMethod::contact},
      {"down twice", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter}, PayMethod::address},
      {"down past the end stays on the last", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return},
       PayMethod::address},
      {"down and up", {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}, PayMethod::contact},
      {"Escape closes without a choice", {Qt::Key_Escape}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaneRig rig;
    std::optional<std::optional<PayMethod>> answer;
    auto shown = [](Navigator& navigator, PayMethodSheetTexts sheet,
                    std::optional<std::optional<PayMethod>>* out) -> Future<void> {
      Future<std::optional<PayMethod>> sheetShown = showPayMethodSheet(navigator, [sheet] { return sheet; });
      *out = co_await sheetShown;
    }(rig.navigator, texts, &answer);
    rig.view.activateWindow();
    QWidget* content = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      content = rig.view.findChild<QWidget*>("payMethodSheet");
      return content != nullptr && content->isVisible();
    }));
    const QList<QPushButton*> rows = content->findChildren<QPushButton*>("payMethodRow");
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return rows.front()->hasFocus(); }))
        << "the first row has the focus, not "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing") << " "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    EXPECT_EQ(unnamedControls(&rig.view), std::vector<std::string>{});
    std::vector<QString> titles;
    for (QPushButton* row : content->findChildren<QPushButton*>("payMethodRow")) titles.push_back(row->accessibleName());
    EXPECT_EQ(titles, (std::vector<QString>{"A contact", "My other wallet", "A BSV address"}));
    for (Qt::Key key : c.keys) {
      QWidget* focused = QApplication::focusWidget();
      ASSERT_NE(focused, nullptr);
      rig.key(focused, key);
      QApplication::processEvents();
    }
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.chosen);
  }
}

TEST(PayMethodSheetView, ScrollsInALowWindow) {
  PaneRig rig;
  rig.view.resize(640, 260);
  ignore(showPayMethodSheet(rig.navigator, [] {
    return payMethodSheet(*l10n::catalogueNamed("en"),
                          {PayMethod::contact, PayMethod::myWallet, PayMethod::paymentKey, PayMethod::address});
  }));
  QWidget* content = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    content = rig.view.findChild<QWidget*>("payMethodSheet");
    return content != nullptr && content->isVisible();
  }));
  EXPECT_LE(content->height(), static_cast<int>(260 * 0.85));
}

// With room in the window the sheet is as high as its rows at the width
// they have: nothing scrolls, no row is pressed below its lines, and the
// last row ends where the list does, with no empty band under it (rows
// measured at a narrower width of their own would wrap onto more lines and
// leave one).
TEST(PayMethodSheetView, TheSheetEndsUnderItsLastRowAtItsWidth) {
  for (const char* language : {"en", "ar", "ja"}) {
    SCOPED_TRACE(language);
    PaneRig rig;
    ignore(showPayMethodSheet(rig.navigator, [language] {
      return payMethodSheet(*l10n::catalogueNamed(language),
                            {PayMethod::contact, PayMethod::myWallet, PayMethod::paymentKey, PayMethod::address});
    }));
    QWidget* content = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      content = rig.view.findChild<QWidget*>("payMethodSheet");
      return content != nullptr && content->isVisible();
    }));
    testing::runFor(std::chrono::milliseconds(20));
    auto* list = content->findChild<QScrollArea*>("payMethodList");
    ASSERT_NE(list, nullptr);
    const QList<QPushButton*> rows = content->findChildren<QPushButton*>("payMethodRow");
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
    for (QPushButton* row : rows) {
      EXPECT_GE(row->height(), row->heightForWidth(row->width())) << row->accessibleName().toStdString();
    }
    const int lastEnd = rows.back()->mapTo(list->viewport(), QPoint(0, rows.back()->height())).y();
    EXPECT_EQ(lastEnd, list->viewport()->height()) << "the list ends " << list->viewport()->height() - lastEnd
                                                    << " under its last row";
  }
}

TEST(PayMethodSheetView, AnOpenSheetFollowsAChangeOfLanguage) {
  PaneRig rig;
  auto language = std::make_shared<std::string>("en");
  const std::vector<PayMethod> offered = {PayMethod::contact, PayMethod::myWallet, PayMethod::address};
  ignore(showPayMethodSheet(rig.navigator, [language, offered] {
    return payMethodSheet(*l10n::catalogueNamed(*language), offered);
  }));
  QWidget* content = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    content = rig.view.findChild<QWidget*>("payMethodSheet");
    return content != nullptr && content->isVisible();
  }));
  *language = "ar";
  QEvent change(QEvent::LanguageChange);
  QApplication::sendEvent(rig.view.window(), &change);
  const PayMethodSheetTexts arabic = payMethodSheet(*l10n::catalogueNamed("ar"), offered);
  std::vector<QString> titles;
  std::vector<QString> shown;
  for (QPushButton* row : content->findChildren<QPushButton*>("payMethodRow")) {
    titles.push_back(row->accessibleName());
    for (QLabel* label : row->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) shown.push_back(label->text());
    }
  }
  std::vector<QString> wantedTitles;
  std::vector<QString> wantedShown;
  for (const PayMethodRow& row : arabic.rows) {
    wantedTitles.push_back(QString::fromStdString(row.title));
    wantedShown.push_back(QString::fromStdString(row.title));
    wantedShown.push_back(QString::fromStdString(row.hint));
  }
  EXPECT_EQ(titles, wantedTitles);
  EXPECT_EQ(shown, wantedShown);
  QLabel* heading = nullptr;
  for (QLabel* label : content->findChildren<QLabel*>()) {
    if (label->parentWidget() == content) heading = label;
  }
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text(), QString::fromStdString(arabic.title));
}

struct SendRig {
  explicit SendRig(std::optional<std::string> key = std::nullopt,
                   std::function<l10n::Formats()> formats = payEnglish) {
    SendPaymentModel::Deps deps;
    deps.readWallet = [this](std::string) { return makeReadyFuture(std::optional<app::WalletInfo>(wallet)); };
    deps.watchWallets = [this](std::function<void()> changed) -> std::function<void()> {
      walletsChanged = std::move(changed);
      return [this] { walletsChanged = nullptr; };
    };
    if (key) {
      deps.fetchPayeeKey = [key](std::string) { return makeReadyFuture(key); };
      deps.designatedWallet = [] { return makeReadyFuture(std::optional<std::string>("w1")); };
      deps.payViruDuz = [](std::int64_t, std::optional<std::string>, std::string, std::string) {
        return makeReadyFuture(std::optional<std::string>("aa"));
      };
    }
    deps.payDirect = [this](DirectPayment payment) {
      payments.push_back(payment);
      return paying.future();
    };
    deps.confirmSend = [](std::int64_t) { return makeReadyFuture(true); };
    deps.showSent = [this](SentRoute, std::int64_t, std::string, std::optional<std::string>) {
      ++sent;
      return makeReadyFuture();
    };
    deps.showFailed = [](FailedCardRequest) { return makeReadyFuture(FailedChoice::close); };
    deps.newRequestId = [] { return std::string("r1"); };
    deps.formats = formats;
    auto reportTo = std::make_shared<SendPaymentModel*>(nullptr);
    auto* amount = new AmountField(formats(), [reportTo](std::optional<std::int64_t> sats) {
      if (*reportTo != nullptr) (*reportTo)->setAmount(sats);
    });
    QPointer<AmountField> field = amount;
    deps.amountValid = [field] { return field && !field->validate().has_value(); };
    app::Contact contact;
    contact.name = "alice";
    contact.peerId = "12D3KooWAlice";
    auto model = std::make_unique<SendPaymentModel>("w1", contact, "90000", std::move(deps), life.ref());
    *reportTo = model.get();
    view = std::make_unique<SendPaymentView>(std::move(model), formats, amount, [] {});
    view->resize(640, 800);
    view->show();
    EXPECT_TRUE(waitUntil([&] { return view->model().balance().has_value(); }));
  }
  app::WalletInfo wallet = walletNamed("w1", "Main", 90'000);
  std::function<void()> walletsChanged;
  Lifetime life;
  Completer<app::PaymentOutcome> paying;
  std::vector<DirectPayment> payments;
  int sent = 0;
  std::unique_ptr<SendPaymentView> view;
};

TEST(SendPaymentView, TabOrderAndTheButtonWhileSending) {
  SendRig rig;
  EXPECT_FALSE(rig.view->routeChoice()->isVisible()) << "no published key, no choice";
  EXPECT_EQ(unnamedControls(rig.view.get()), std::vector<std::string>{});
  QLineEdit* amount = rig.view->amountField()->lineEdit();
  amount->setFocus();
  ASSERT_TRUE(waitUntil([&] { return amount->hasFocus(); }));
  std::vector<QWidget*> order;
  for (int i = 0; i < 2; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], rig.view->noteField());
  EXPECT_EQ(order[1], rig.view->sendButton());
  QTest::keyClicks(amount, "1200");
  ASSERT_EQ(rig.view->model().amount(), 1'200);
  rig.view->sendButton()->click();
  ASSERT_TRUE(waitUntil([&] { return rig.payments.size() == 1; }));
  EXPECT_FALSE(rig.view->sendButton()->isEnabled()) << "one press sends once";
  EXPECT_TRUE(rig.view->spinner()->isVisible());
  EXPECT_TRUE(rig.view->statusCard()->isVisible());
  rig.view->sendButton()->click();
  app::PaymentOutcome done;
  done.requestId = "r1";
  done.status = app::PaymentStatus::completed;
  rig.paying.complete(done);
  ASSERT_TRUE(waitUntil([&] { return rig.sent == 1; }));
  EXPECT_EQ(rig.payments.size(), 1u);
  EXPECT_FALSE(rig.view->sendButton()->isEnabled()) << "a completed payment is not sent again";
}

TEST(SendPaymentView, TheFormBehindTheSentCardDoesNotCountTheSpentCoinsAgainstItsAmount) {
  struct Case {
    const char* name;
    app::PaymentStatus status;
    // Whether the amount is checked against the wallet as it is after.
    bool checkedAgain;
  };
  const Case cases[] = {
      {"completed", app::PaymentStatus::completed, false},
      {"sent, confirming", app::PaymentStatus::sent, false},
      {"left in the mailbox", app::PaymentStatus::offlineSent, false},
      {"failed", app::PaymentStatus::failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRig rig;
    ASSERT_TRUE(waitUntil([&] { return rig.walletsChanged != nullptr; }));
    QTest::keyClicks(rig.view->amountField()->lineEdit(), "60000");
    ASSERT_EQ(rig.view->model().amount(), 60'000);
    rig.view->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return rig.payments.size() == 1; }));
    // The payment spends the coins: what is left waits for the next block,
    // and the wallet says so before the payment's answer.
    rig.wallet.availableSats = BigInt(20'000);
    rig.wallet.pendingSats = BigInt(50'000);
    rig.walletsChanged();
    app::PaymentOutcome done;
    done.requestId = "r1";
    done.status = c.status;
    rig.paying.complete(done);
    ASSERT_TRUE(waitUntil([&] { return !rig.view->model().sending(); }));
    rig.walletsChanged();
    QLabel* error = rig.view->amountField()->errorLabel();
    if (c.checkedAgain) {
      EXPECT_TRUE(waitUntil([&] { return error->isVisible(); })) << "a failed payment spent nothing";
      EXPECT_EQ(rig.view->model().balance(), BigInt(20'000));
    } else {
      testing::uiLoop().runUntilIdle();
      QApplication::processEvents();
      EXPECT_FALSE(error->isVisible()) << error->text().toStdString();
      EXPECT_EQ(rig.view->model().balance(), BigInt(90'000));
    }
  }
}

TEST(SendPaymentView, RouteChoiceWithAPublishedKey) {
  SendRig rig(std::string("02" + std::string(64, 'c')));
  ASSERT_TRUE(waitUntil([&] { return rig.view->routeChoice()->isVisible(); }));
  EXPECT_TRUE(rig.view->directButton()->isChecked());
  EXPECT_TRUE(rig.view->viruDuzButton()->isEnabled());
  rig.view->viruDuzButton()->click();
  EXPECT_TRUE(rig.view->model().viruDuzChosen());
  EXPECT_EQ(rig.view->routeHint()->text().toStdString(),
            l10n::AppLocalizations(*l10n::catalogueNamed("en")).sendRouteViruDuzHint());
  EXPECT_EQ(unnamedControls(rig.view.get()), std::vector<std::string>{});
}

TEST(SendToAddressView, FieldsAndLint) {
  Lifetime life;
  SendToAddressModel::Deps deps;
  deps.readWallet = [](std::string) { return makeReadyFuture(std::optional<app::WalletInfo>(walletNamed("w1", "Main", 5'000))); };
  deps.formats = payEnglish;
  SendToAddressView view(std::make_unique<SendToAddressModel>("w1", "", std::move(deps), life.ref()), payEnglish,
                         [] {});
  view.resize(640, 600);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.showsForm(); }));
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
  QTest::keyClicks(view.amountField(), "12a,5x00");
  EXPECT_EQ(view.amountField()->text(), "12,500") << "only the characters of a satoshi amount";
  view.sendButton()->click();
  ASSERT_TRUE(waitUntil([&] { return view.addressError()->isVisible(); }));
  EXPECT_EQ(view.addressError()->text().toStdString(),
            l10n::AppLocalizations(*l10n::catalogueNamed("en")).sendAddressEmpty());
  EXPECT_TRUE(view.amountError()->isVisible()) << "12,500 is more than the wallet holds";
  EXPECT_EQ(view.amountField()->text(), "12,500") << "the form keeps what was typed";
}

// The address in the confirmation reads left to right but stands where the
// dialog's lines begin, at the right in a right-to-left window.
TEST(SendToAddressView, TheConfirmedAddressStandsWhereTheLinesBegin) {
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    QGuiApplication::setLayoutDirection(direction);
    PaneRig rig;
    AddressConfirmTexts texts{"Send to this address?", "25,000 sats from Daily", "1BoatSLRHtKNngkdXEeobR76b53LETtpyT",
                              "A payment to an address cannot be undone.", "Cancel", "Send"};
    ignore(confirmAddressDialog(rig.navigator, texts));
    QLabel* address = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      address = rig.view.findChild<QLabel*>("sendAddressConfirmAddress");
      return address != nullptr && address->isVisible();
    }));
    const Qt::Alignment side = direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    EXPECT_TRUE(address->alignment() & side) << int(direction);
    EXPECT_TRUE(address->alignment() & Qt::AlignAbsolute) << int(direction);
    EXPECT_EQ(address->layoutDirection(), Qt::LeftToRight);
    rig.navigator.pop();
  }
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(MoveMoneyView, ChoicesAndLint) {
  Lifetime life;
  MoveMoneyModel::Deps deps;
  deps.readWallets = [] {
    return makeReadyFuture(std::vector<app::WalletInfo>{walletNamed("a", "Daily spending wallet with a long name", 40'000),
                                                        walletNamed("b", "Savings", 9'000),
                                                        walletNamed("w", "Watched", 100, "watch")});
  };
  deps.formats = payEnglish;
  auto* amount = new AmountField(payEnglish(), [](std::optional<std::int64_t>) {});
  MoveMoneyView view(std::make_unique<MoveMoneyModel>("a", std::nullopt, std::move(deps), life.ref()), payEnglish,
                     amount, [] {});
  view.resize(520, 700);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.page() == 2; }));
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
  EXPECT_EQ(view.fromChoice()->count(), 2) << "the watch-only wallet is no source";
  EXPECT_EQ(view.toChoice()->count(), 2);
  EXPECT_EQ(view.toChoice()->currentData().toString(), "b");
  EXPECT_FALSE(view.moveButton()->isEnabled());
  view.toChoice()->setCurrentIndex(1);
  emit view.toChoice()->activated(1);
  EXPECT_EQ(view.model().targetId(), "w");
  EXPECT_FALSE(view.swapButton()->isEnabled()) << "no swap to a watch-only source";
}

// A listed wallet none of whose keys is here takes no part: with one other
// wallet the page asks for a second one with its keys here and names it;
// with two others the form names it beside the choices, which leave it out.
TEST(MoveMoneyView, AWalletWithoutItsKeysHereIsNamedAndNotOffered) {
  struct Case {
    const char* name;
    bool third;
    int page;
  };
  const Case cases[] = {{"one other wallet", false, 1}, {"two other wallets", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lifetime life;
    MoveMoneyModel::Deps deps;
    deps.readWallets = [third = c.third] {
      app::WalletInfo second = walletNamed("s", "Second", 5'000);
      second.keysOnDevice = false;
      std::vector<app::WalletInfo> wallets{walletNamed("a", "Daily", 40'000), second};
      if (third) wallets.push_back(walletNamed("b", "Savings", 9'000));
      return makeReadyFuture(std::move(wallets));
    };
    deps.formats = payEnglish;
    auto* amount = new AmountField(payEnglish(), [](std::optional<std::int64_t>) {});
    MoveMoneyView view(std::make_unique<MoveMoneyModel>("a", std::nullopt, std::move(deps), life.ref()), payEnglish,
                       amount, [] {});
    view.resize(520, 700);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.page() == c.page; }));
    const std::string named = "Not offered here, as none of their keys is on this device: Second.";
    if (c.page == 1) {
      auto* needs = view.findChild<QLabel*>("moveNeedsSecondWallet");
      ASSERT_NE(needs, nullptr);
      EXPECT_EQ(withoutBidiControls(needs->text()).toStdString(),
                "You need a second wallet with its keys on this device to move money between your wallets. " + named);
      continue;
    }
    auto* leftOut = view.findChild<QLabel*>("moveLeftOutNoKeys");
    ASSERT_NE(leftOut, nullptr);
    EXPECT_TRUE(leftOut->isVisible());
    EXPECT_EQ(withoutBidiControls(leftOut->text()).toStdString(), named);
    EXPECT_TRUE(leftOut->text().contains(QString::fromUtf8("\u2068Second\u2069"))) << "a name not isolated";
    EXPECT_EQ(view.fromChoice()->count(), 2);
    EXPECT_EQ(view.toChoice()->count(), 1);
    EXPECT_EQ(view.toChoice()->findData("s"), -1);
    EXPECT_EQ(view.fromChoice()->findData("s"), -1);
  }
}

// A source wallet whose history is not checked is offered with its balance
// not known, and the amount field says so in place of what is available;
// choosing a checked one brings its figure back.
TEST(MoveMoneyView, AWalletNotCheckedShowsItsBalanceAsNotKnown) {
  Lifetime life;
  MoveMoneyModel::Deps deps;
  deps.readWallets = [] {
    return makeReadyFuture(
        std::vector<app::WalletInfo>{walletNamed("a", "Imported", 0), walletNamed("b", "Savings", 9'000)});
  };
  deps.formats = payEnglish;
  deps.history = [](const std::string& id) {
    return WalletHistoryState(id == "a" ? WalletHistory::owed : WalletHistory::checked);
  };
  auto* amount = new AmountField(payEnglish(), [](std::optional<std::int64_t>) {});
  MoveMoneyView view(std::make_unique<MoveMoneyModel>("a", std::nullopt, std::move(deps), life.ref()), payEnglish,
                     amount, [] {});
  view.resize(520, 700);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.page() == 2; }));
  // The choices are the wallets' names, shown as outside text.
  EXPECT_EQ(view.fromChoice()->currentText(), fromUtf8("\u2068Imported\u2069 \u00B7 Not checked yet"));
  EXPECT_EQ(view.toChoice()->currentText(), fromUtf8("\u2068Savings\u2069 \u00B7 9,000 sats"));
  EXPECT_EQ(view.fromChoice()->toolTip(), view.fromChoice()->currentText()) << "the whole line where the box ends it";
  EXPECT_EQ(view.amountField()->infoLabel()->text().toStdString(), "Balance not known yet");
  view.model().chooseSource("b");
  EXPECT_EQ(view.fromChoice()->currentText(), fromUtf8("\u2068Savings\u2069 \u00B7 9,000 sats"));
  EXPECT_NE(view.amountField()->infoLabel()->text().toStdString().find("9,000"), std::string::npos);
}

// A history checked while the From list is open: the entry shows the
// figure read again in place, the list stays open at the entry the person
// was at, and the amount typed stays; the amount field names the figure.
TEST(MoveMoneyView, AnOpenListStaysOpenWhileAWalletsHistoryIsChecked) {
  Lifetime life;
  ui::testing::ScriptedHistories histories;
  histories.put("a", WalletHistoryState(WalletHistory::owed));
  auto stored = std::make_shared<std::vector<app::WalletInfo>>(
      std::vector<app::WalletInfo>{walletNamed("a", "Imported", 0), walletNamed("b", "Savings", 9'000)});
  MoveMoneyModel::Deps deps;
  deps.readWallets = [stored] { return makeReadyFuture(*stored); };
  deps.formats = payEnglish;
  deps.history = histories.reader();
  deps.historyChanges = histories.changes();
  auto* amount = new AmountField(payEnglish(), [](std::optional<std::int64_t>) {});
  MoveMoneyView view(std::make_unique<MoveMoneyModel>("a", std::nullopt, std::move(deps), life.ref()), payEnglish,
                     amount, [] {});
  view.resize(520, 700);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.page() == 2; }));
  view.model().setAmount(1'500);
  QTest::keyClicks(view.amountField()->lineEdit(), "1500");
  const QString typed = view.amountField()->lineEdit()->text();
  ASSERT_FALSE(typed.isEmpty());
  view.fromChoice()->showPopup();
  ASSERT_TRUE(waitUntil([&] { return view.fromChoice()->view()->isVisible(); }));
  // The person has moved to the next entry of the open list.
  QAbstractItemView* list = view.fromChoice()->view();
  list->setCurrentIndex(list->model()->index(1, 0));

  (*stored)[0].availableSats = 40'000;
  histories.set("a", WalletHistoryState(WalletHistory::checked));
  ASSERT_TRUE(waitUntil([&] {
    return view.fromChoice()->currentText() == fromUtf8("\u2068Imported\u2069 \u00B7 40,000 sats");
  }));
  EXPECT_TRUE(list->isVisible()) << "the open list was closed";
  EXPECT_EQ(list->currentIndex().row(), 1) << "the open list lost the entry the person was at";
  EXPECT_EQ(view.fromChoice()->count(), 2);
  EXPECT_EQ(view.fromChoice()->currentData().toString(), "a");
  EXPECT_EQ(view.model().amount(), std::optional<std::int64_t>(1'500));
  EXPECT_EQ(view.amountField()->lineEdit()->text(), typed);
  EXPECT_NE(view.amountField()->infoLabel()->text().toStdString().find("40,000"), std::string::npos);
  view.fromChoice()->hidePopup();
}

// The three payment pages follow a change of language while open, after a
// press of their button: every fixed text and every message shown is
// written again, the address, the note and the wallets chosen stay, and the
// amount typed is the same amount in the new language's digits.
TEST(PayPagesLanguage, AnOpenPageFollowsAChangeOfLanguageKeepingWhatWasTyped) {
  std::string language = "en";
  const std::function<l10n::Formats()> formats = [&language] {
    return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
  };
  const auto words = [&] { return l10n::AppLocalizations(*l10n::catalogueNamed(language)); };
  const auto typedAs = [&](std::int64_t sats) {
    return QString::fromStdString(app::Amounts::fieldText(sats, app::AmountUnit::sats, formats().formattingLocale()));
  };
  Lifetime life;
  std::unique_ptr<SendRig> contact;
  app::PaymentOutcome failed;
  failed.requestId = "r1";
  failed.status = app::PaymentStatus::failed;
  // Each types and presses the button; the page shows its messages after.
  Services services;
  const std::vector<testing::OpenPageCase> cases = {
      {"choosing a contact, a search typed",
       [&] {
         ContactPickerModel::Deps deps;
         deps.readContacts = [] {
           app::Contact a;
           a.name = "alice";
           a.peerId = "12D3KooWAliceAliceAliceAlice";
           return makeReadyFuture(std::vector<app::Contact>{a});
         };
         deps.formats = formats;
         return new ContactPickerView(std::make_unique<ContactPickerModel>(std::move(deps), life.ref()), services,
                                      formats, [](const app::Contact&) {}, [] {});
       },
       [&](QWidget* widget) {
         auto* view = static_cast<ContactPickerView*>(widget);
         ASSERT_TRUE(waitUntil([&] { return view->page() == 2; }));
         QTest::keyClicks(view->searchField(), "zz");
         ASSERT_TRUE(waitUntil([&] { return view->page() == 1; }));
       },
       [&](QWidget* widget) { EXPECT_EQ(static_cast<ContactPickerView*>(widget)->searchField()->text(), "zz"); }},
      {"paying an address, its field messages shown",
       [&] {
         SendToAddressModel::Deps deps;
         deps.readWallet = [](std::string) {
           return makeReadyFuture(std::optional<app::WalletInfo>(walletNamed("w1", "Main", 5'000)));
         };
         deps.formats = formats;
         return new SendToAddressView(std::make_unique<SendToAddressModel>("w1", "", std::move(deps), life.ref()),
                                      formats, [] {});
       },
       [&](QWidget* widget) {
         auto* view = static_cast<SendToAddressView*>(widget);
         ASSERT_TRUE(waitUntil([&] { return view->showsForm(); }));
         view->addressField()->setText("not-an-address");
         QTest::keyClicks(view->amountField(), "12500");
         view->sendButton()->click();
         ASSERT_TRUE(waitUntil([&] { return view->amountError()->isVisible(); }));
         ASSERT_TRUE(view->addressError()->isVisible());
       },
       [&](QWidget* widget) {
         auto* view = static_cast<SendToAddressView*>(widget);
         EXPECT_EQ(view->addressField()->text(), "not-an-address");
         EXPECT_EQ(view->amountField()->text(), typedAs(12'500));
         EXPECT_EQ(view->model().amountSats(), 12'500);
         EXPECT_EQ(view->amountError()->text().toStdString(), words().sendAddressTooMuch());
         EXPECT_TRUE(view->addressError()->isVisible());
         EXPECT_EQ(view->addressError()->text().toStdString(), view->model().addressError().value_or(""));
       }},
      {"moving money, the move refused",
       [&] {
         MoveMoneyModel::Deps deps;
         deps.readWallets = [] {
           return makeReadyFuture(
               std::vector<app::WalletInfo>{walletNamed("a", "Alba", 40'000), walletNamed("b", "Brio", 9'000)});
         };
         deps.formats = formats;
         auto reportTo = std::make_shared<MoveMoneyModel*>(nullptr);
         auto* amount = new AmountField(formats(), [reportTo](std::optional<std::int64_t> sats) {
           if (*reportTo != nullptr) (*reportTo)->setAmount(sats);
         });
         auto model = std::make_unique<MoveMoneyModel>("a", std::nullopt, std::move(deps), life.ref());
         *reportTo = model.get();
         return new MoveMoneyView(std::move(model), formats, amount, [] {});
       },
       [&](QWidget* widget) {
         auto* view = static_cast<MoveMoneyView*>(widget);
         ASSERT_TRUE(waitUntil([&] { return view->page() == 2; }));
         QTest::keyClicks(view->amountField()->lineEdit(), "50000");
         QTest::keyClicks(view->noteField(), "for the rent");
         ASSERT_EQ(view->model().amount(), 50'000);
         view->moveButton()->click();
         ASSERT_TRUE(waitUntil([&] { return view->errorBox()->isVisible(); }));
       },
       [&](QWidget* widget) {
         auto* view = static_cast<MoveMoneyView*>(widget);
         EXPECT_EQ(view->amountField()->lineEdit()->text(), typedAs(50'000));
         EXPECT_EQ(view->model().amount(), 50'000);
         EXPECT_EQ(view->noteField()->text(), "for the rent");
         EXPECT_EQ(view->fromChoice()->currentData().toString(), "a");
         EXPECT_EQ(view->errorBox()->textLabel()->text().toStdString(), words().moveNotEnough("Alba"));
       }},
      {"paying a contact, the payment failed",
       [&]() -> QWidget* {
         contact = std::make_unique<SendRig>(std::nullopt, formats);
         return contact->view.release();
       },
       [&](QWidget* widget) {
         auto* view = static_cast<SendPaymentView*>(widget);
         QTest::keyClicks(view->amountField()->lineEdit(), "1200");
         view->noteField()->setPlainText("for the bike");
         view->sendButton()->click();
         ASSERT_TRUE(waitUntil([&] { return contact->payments.size() == 1; }));
         contact->paying.complete(failed);
         ASSERT_TRUE(waitUntil([&] { return view->errorBox()->isVisible(); }));
       },
       [&](QWidget* widget) {
         auto* view = static_cast<SendPaymentView*>(widget);
         EXPECT_EQ(view->amountField()->lineEdit()->text(), typedAs(1'200));
         EXPECT_EQ(view->model().amount(), 1'200);
         EXPECT_EQ(view->noteField()->toPlainText(), "for the bike");
         EXPECT_EQ(view->errorBox()->textLabel()->text().toStdString(),
                   l10n::paymentProblemText(*l10n::catalogueNamed(language), failed.problems()));
       }},
  };
  testing::checkOpenPagesFollowLanguage(language, cases);
}

TEST(ContactPickerView, SearchHasTheFocusAndRowsPick) {
  Lifetime life;
  Services services;
  ContactPickerModel::Deps deps;
  deps.readContacts = [] {
    app::Contact a;
    a.name = "alice";
    a.peerId = "12D3KooWAliceAliceAliceAlice";
    app::Contact b;
    b.name = "bob";
    b.peerId = "12D3KooWBob";
    return makeReadyFuture(std::vector<app::Contact>{a, b});
  };
  deps.formats = payEnglish;
  std::optional<std::string> picked;
  ContactPickerView view(std::make_unique<ContactPickerModel>(std::move(deps), life.ref()), services, payEnglish,
                         [&](const app::Contact& c) { picked = c.name; }, [] {});
  view.resize(520, 600);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.page() == 2; }));
  EXPECT_TRUE(waitUntil([&] { return view.searchField()->hasFocus(); }));
  EXPECT_EQ(unnamedControls(&view), std::vector<std::string>{});
  ASSERT_EQ(view.rows().size(), 2u);
  QTest::keyClicks(view.searchField(), "BO");
  ASSERT_TRUE(waitUntil([&] { return view.rows().size() == 1; }));
  view.rows()[0]->click();
  EXPECT_EQ(picked, "bob");
  QTest::keyClicks(view.searchField(), "zz");
  ASSERT_TRUE(waitUntil([&] { return view.page() == 1; }));
  EXPECT_EQ(view.emptyLabel()->text().toStdString(),
            l10n::AppLocalizations(*l10n::catalogueNamed("en")).contactPickerNoMatch());
}

}  // namespace pay_views_test
}  // namespace qm::ui
