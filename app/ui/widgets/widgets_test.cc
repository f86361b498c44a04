// The shared widgets driven offscreen: the payment result cards over a
// navigator's pane, the amount field under typed keys and the inline name
// editor under the mouse and the keyboard.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/accessibility_lint.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/amount_field.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/inline_name_editor.h"
#include "app/ui/widgets/payment_result_cards.h"
#include "app/ui/widgets/widget_parts.h"
#include "app/ui/widgets/widget_test_support.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

class MotionForTest {
 public:
  explicit MotionForTest(bool reduced) {
    auto policy = std::make_shared<MotionPolicy>();
    policy->setEnvironmentAsks(reduced);
    setApplicationMotionPolicy(policy);
  }
  ~MotionForTest() { setApplicationMotionPolicy(nullptr); }
};

struct RecordingHaptics final : Haptics {
  void impact(HapticImpact impact) override { impacts.push_back(impact); }
  std::vector<HapticImpact> impacts;
};

PageFactory blankPage(const char* name) {
  return widgetPage([name](const PageContext&) {
    auto* page = new QWidget();
    page->setObjectName(name);
    return page;
  });
}

// A pane with a home page and a pay page over it, showing cards.
struct Pane {
  Pane() : navigator(AnyRoute(Route<NoResult>{"home", blankPage("home"), nullptr})), view(navigator) {
    view.resize(720, 640);
    view.show();
    payClosed = navigator.push(Route<NoResult>{"pay", blankPage("pay"), nullptr});
  }

  PaymentCardContext context() {
    return PaymentCardContext{&navigator, navigator.top().life(), [] { return testing::englishFormats(); }, &haptics,
                              &clipboard, queue->handle()};
  }
  // The context of a card in the language `language` names at each use.
  PaymentCardContext context(const std::string& language) {
    PaymentCardContext in = context();
    in.formats = [&language] {
      return l10n::Formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
    };
    return in;
  }
  OverlayHost* overlay() { return view.overlayOf(navigator.top().id()); }
  template <class W>
  W* card() {
    OverlayHost* host = overlay();
    if (host == nullptr) return nullptr;
    // The cards have no meta-object of their own, so findChild<W*> would
    // take any widget: look for the type itself.
    for (QWidget* child : host->findChildren<QWidget*>()) {
      if (auto* found = dynamic_cast<W*>(child)) return found;
    }
    return nullptr;
  }

  Navigator navigator;
  NavigatorView view;
  Future<std::optional<NoResult>> payClosed;
  RecordingHaptics haptics;
  std::shared_ptr<FakeClipboardBackend> backend = std::make_shared<FakeClipboardBackend>();
  Clipboard clipboard{backend};
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
};

TEST(PaymentSentCardTest, TransactionIdRowShortensAndCopiesTheFullId) {
  MotionForTest motion(true);
  struct Case {
    std::string id;
    std::string shown;
  };
  const Case cases[] = {
      {"0123456789abcdef", "Transaction 0123456789abcdef"},
      {"0123456789abcdef0", "Transaction 01234567\u20269abcdef0"},
  };
  for (const auto& c : cases) {
    Pane pane;
    Future<void> done = showPaymentSent(pane.context(), SentRoute::direct, 1'000, "Ann Example", c.id);
    auto* card = pane.card<PaymentSentCard>();
    ASSERT_NE(card, nullptr) << c.id;
    ASSERT_NE(card->transactionLabel(), nullptr) << c.id;
    EXPECT_EQ(card->transactionLabel()->text().toStdString(), c.shown);
    QTest::mouseClick(card->copyButton(), Qt::LeftButton);
    EXPECT_EQ(pane.backend->text(), c.id) << "the full id is copied";
    ASSERT_NE(pane.queue->current(), nullptr);
    EXPECT_EQ(pane.queue->current()->text, "Transaction ID copied");
    EXPECT_EQ(pane.overlay()->accessibleName().toStdString(), "Payment sent") << "the scrim's label";
    EXPECT_FALSE(pane.overlay()->options().dismissible);
    EXPECT_TRUE(testing::unnamedControls(pane.overlay()).empty());
  }
}

TEST(PaymentSentCardTest, OkClosesAndTheFlowReturnsToTheFirstPage) {
  MotionForTest motion(true);
  Pane pane;
  Future<void> done = showPaymentSent(pane.context(), SentRoute::mailbox, 1'000, "Ann Example", std::nullopt);
  EXPECT_EQ(pane.haptics.impacts, std::vector<HapticImpact>{HapticImpact::Medium});
  auto* card = pane.card<PaymentSentCard>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->transactionLabel(), nullptr) << "no id, no row";
  EXPECT_EQ(card->motion()->value(), 1.0) << "reduced motion: the end state at once";
  EXPECT_EQ(pane.overlay()->graphicsEffect(), nullptr) << "reduced motion: no entry";
  const auto labels = card->findChildren<QLabel*>();
  std::vector<std::string> texts;
  for (QLabel* label : labels) texts.push_back(label->text().toStdString());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "to \u2068Ann Example\u2069"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Waiting in \u2068Ann\u2069's mailbox"), texts.end());
  QTest::mouseClick(card->okButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return done.isCompleted(); }));
  EXPECT_EQ(pane.navigator.depth(), 1u);
}

TEST(PaymentSentCardTest, ClosedAfterTheCallerWentPopsNothing) {
  MotionForTest motion(true);
  Pane pane;
  Future<void> done = showPaymentSent(pane.context(), SentRoute::direct, 1'000, "Ann", std::nullopt);
  auto* card = pane.card<PaymentSentCard>();
  ASSERT_NE(card, nullptr);
  QPointer<QPushButton> ok = card->okButton();
  // The caller's page goes while its card is shown (the card is popped with
  // it), and another page takes its place.
  pane.navigator.pop();
  pane.navigator.pop();
  pane.navigator.push(Route<NoResult>{"other", blankPage("other"), nullptr});
  ASSERT_TRUE(waitUntil([&] { return done.isCompleted(); }));
  EXPECT_EQ(pane.navigator.depth(), 2u) << "nothing popped";
}

TEST(PaymentSentCardTest, MotionPlaysOnceWhenMotionIsOn) {
  MotionForTest motion(false);
  Pane pane;
  Future<void> done = showPaymentSent(pane.context(), SentRoute::direct, 1'000, "Ann", std::nullopt);
  auto* card = pane.card<PaymentSentCard>();
  ASSERT_NE(card, nullptr);
  // The card enters: the overlay fades in while it is under way.
  EXPECT_NE(pane.overlay()->graphicsEffect(), nullptr);
  QVariantAnimation* animation = card->motion()->animation();
  EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
  EXPECT_EQ(animation->duration(), 900);
  animation->setCurrentTime(animation->duration());
  EXPECT_EQ(card->motion()->value(), 1.0);
  ASSERT_TRUE(waitUntil([&] { return pane.overlay()->graphicsEffect() == nullptr; })) << "the entry ends";
}

// A text that reads the same in every language, as a test writes it.
CardText said(std::string text) {
  return [text = std::move(text)](const l10n::Formats&) { return text; };
}

TEST(PaymentFailedCardTest, ButtonsAnswerTheirChoices) {
  MotionForTest motion(true);
  struct Case {
    const char* name;
    FailedCardRequest request;
    const char* press;  // "retry", "alternative", "close" or "none"
    FailedChoice answer;
    const char* headline;
  };
  const CardText reason = said("Your contact cannot be reached.");
  const Case cases[] = {
      {"retry without a name", {.message = reason}, "retry", FailedChoice::retry, "Payment not sent"},
      {"the alternative",
       {.message = reason, .to = "Ann", .alternative = said("Pay over ViruDuz"), .nothingLeftWallet = true},
       "alternative",
       FailedChoice::alternative, "Payment to \u2068Ann\u2069 not sent"},
      {"close", {.message = reason, .mayHaveArrived = true}, "close", FailedChoice::close, "Payment not confirmed"},
      {"closed without a button", {.message = reason}, "none", FailedChoice::close, "Payment not sent"},
  };
  for (const auto& c : cases) {
    Pane pane;
    Future<FailedChoice> done = showPaymentFailed(pane.context(), c.request);
    EXPECT_EQ(pane.haptics.impacts, std::vector<HapticImpact>{HapticImpact::Heavy}) << c.name;
    auto* card = pane.card<PaymentFailedCard>();
    ASSERT_NE(card, nullptr) << c.name;
    EXPECT_EQ(card->alternativeButton() != nullptr, static_cast<bool>(c.request.alternative)) << c.name;
    EXPECT_EQ(card->nothingLeftPill() != nullptr, c.request.nothingLeftWallet) << c.name;
    EXPECT_EQ(card->motion()->value(), 1.0) << c.name << ": no shake with reduced motion";
    bool headlineFound = false;
    for (QLabel* label : card->findChildren<QLabel*>()) headlineFound |= label->text().toStdString() == c.headline;
    EXPECT_TRUE(headlineFound) << c.name;
    const std::string press = c.press;
    if (press == "retry") QTest::mouseClick(card->tryAgainButton(), Qt::LeftButton);
    if (press == "alternative") QTest::mouseClick(card->alternativeButton(), Qt::LeftButton);
    if (press == "close") QTest::mouseClick(card->closeButton(), Qt::LeftButton);
    if (press == "none") pane.navigator.pop();
    ASSERT_TRUE(waitUntil([&] { return done.isCompleted(); })) << c.name;
    EXPECT_EQ(done.get(), c.answer) << c.name;
  }
}

// An open card is written again in a new language: its own texts, the
// amount in the language's digits, and the reason and the other way where
// the screen can write them again; the recipient stays as it came.
TEST(PaymentResultCardsTest, AnOpenCardFollowsAChangeOfLanguage) {
  MotionForTest motion(true);
  for (const bool sent : {true, false}) {
    SCOPED_TRACE(sent ? "sent" : "failed");
    Pane pane;
    std::string language = "en";
    PaymentCardContext context = pane.context(language);
    std::optional<Future<void>> sentDone;
    std::optional<Future<FailedChoice>> failedDone;
    if (sent) {
      sentDone = showPaymentSent(context, SentRoute::mailbox, 1'250'000, "Ann Example",
                                 std::string("4a5e1e4baab89f3a32518a88c31bc87f618f76673e2cc77ab2127b7afdeda33b"));
    } else {
      FailedCardRequest request;
      request.to = "Ann Example";
      request.nothingLeftWallet = true;
      request.alternative = [](const l10n::Formats& f) {
        return l10n::AppLocalizations(f.words()).sendViruDuzAlternative();
      };
      request.message = [](const l10n::Formats& f) { return l10n::AppLocalizations(f.words()).errorPaymentFailed(); };
      failedDone = showPaymentFailed(context, std::move(request));
    }
    QApplication::processEvents();
    ASSERT_NE(pane.overlay(), nullptr);
    const testing::LanguageProbe probe(&pane.view);
    ASSERT_FALSE(probe.englishShown().empty());
    for (const char* next : {"ar", "ja"}) {
      language = next;
      announceLanguageChange(&pane.view);
      QApplication::processEvents();
      ASSERT_NE(pane.overlay(), nullptr) << next << ": the card stays open";
      for (const std::string& left : probe.leftInEnglish(&pane.view, *l10n::catalogueNamed(next))) {
        ADD_FAILURE() << next << ": " << left;
      }
      bool recipientKept = false;
      for (QLabel* label : pane.overlay()->findChildren<QLabel*>()) {
        recipientKept |= label->text().contains(QStringLiteral("\u2068Ann Example\u2069"));
      }
      EXPECT_TRUE(recipientKept) << next << ": the name stays, isolated";
      const l10n::AppLocalizations words(*l10n::catalogueNamed(next));
      EXPECT_EQ(pane.overlay()->accessibleName().toStdString(),
                sent ? words.paymentResultSent() : words.paymentResultNotSent())
          << next << ": the scrim is named in the new language";
    }
    pane.navigator.pop();
    QApplication::processEvents();
  }
}

// A recipient the system wrote (the key a payment went to) is written again
// in the new language with the card's own texts, on either card.
TEST(PaymentResultCardsTest, ARecipientTheSystemWroteFollowsAChangeOfLanguage) {
  MotionForTest motion(true);
  for (const bool sent : {true, false}) {
    SCOPED_TRACE(sent ? "sent" : "failed");
    Pane pane;
    std::string language = "en";
    PaymentCardContext context = pane.context(language);
    const std::function<std::string()> written = [&language] {
      return l10n::AppLocalizations(*l10n::catalogueNamed(language)).payKeySentDetail("02ab\u2026cdef");
    };
    std::optional<Future<void>> sentDone;
    std::optional<Future<FailedChoice>> failedDone;
    if (sent) {
      sentDone = showPaymentSent(context, SentRoute::viruDuz, 1'250'000, SentRecipient(written), std::nullopt);
    } else {
      failedDone =
          showPaymentFailed(context, FailedCardRequest{.message = said("No route."), .to = SentRecipient(written)});
    }
    QApplication::processEvents();
    ASSERT_NE(pane.overlay(), nullptr);
    const auto shown = [&] {
      for (QLabel* label : pane.overlay()->findChildren<QLabel*>()) {
        if (label->text().contains(QString::fromStdString(written()))) return true;
      }
      return false;
    };
    EXPECT_TRUE(shown());
    for (const char* next : {"ar", "ja"}) {
      const std::string before = written();
      language = next;
      ASSERT_NE(written(), before) << next;
      announceLanguageChange(&pane.view);
      QApplication::processEvents();
      EXPECT_TRUE(shown()) << next << ": the key named in the new language";
    }
    pane.navigator.pop();
    QApplication::processEvents();
  }
}

TEST(AmountFieldTest, KeysPassTheFormatterOfTheUnit) {
  app::Amounts::setDisplay(app::AmountDisplay::sats);
  std::vector<std::optional<std::int64_t>> heard;
  AmountField field(testing::englishFormats(), [&heard](std::optional<std::int64_t> sats) { heard.push_back(sats); });
  field.show();
  QLineEdit* edit = field.lineEdit();
  EXPECT_FALSE(field.errorLabel()->isVisible()) << "never touched";
  EXPECT_EQ(edit->placeholderText(), "0");
  QTest::keyClicks(edit, "1234567");
  EXPECT_EQ(edit->text(), "1,234,567");
  EXPECT_EQ(edit->cursorPosition(), 9);
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(edit->text(), "1,234,567") << "a letter is refused";
  edit->setCursorPosition(3);
  QTest::keyClicks(edit, "9");
  EXPECT_EQ(edit->text(), "12,934,567");
  EXPECT_EQ(edit->cursorPosition(), 4);
  EXPECT_EQ(heard.back(), 12'934'567);
  EXPECT_EQ(field.infoLabel()->text().toStdString(), "= 0.12934567 BSV");

  EXPECT_EQ(field.unitChip()->text(), "sats");
  EXPECT_EQ(field.unitChip()->toolTip(), "Change to BSV");
  QTest::mouseClick(field.unitChip(), Qt::LeftButton);
  EXPECT_EQ(edit->text(), "0.12934567");
  EXPECT_EQ(edit->cursorPosition(), 10);
  EXPECT_EQ(heard.back(), 12'934'567);
  QTest::keyClicks(edit, "1");
  EXPECT_EQ(edit->text(), "0.12934567") << "a ninth decimal is refused";

  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), "");
  EXPECT_TRUE(field.errorLabel()->isVisible());
  EXPECT_EQ(field.errorLabel()->text(), "Type an amount");
  EXPECT_TRUE(testing::unnamedControls(&field).empty());
  app::Amounts::setDisplay(app::AmountDisplay::auto_);
}

TEST(AmountFieldTest, BalanceShowsAndChecks) {
  app::Amounts::setDisplay(app::AmountDisplay::sats);
  QWidget window;
  auto* other = new QLineEdit(&window);
  auto* place = new QWidget(&window);
  place->move(0, 40);
  AmountField field(testing::englishFormats(), nullptr);
  field.setParent(place);
  field.setAutofocus(true);
  field.setBalance(BigInt(1'000));
  field.setOnTheWay(BigInt(500));
  window.show();
  QApplication::setActiveWindow(&window);
  other->setFocus();
  EXPECT_TRUE(waitUntil([&] { return field.lineEdit()->hasFocus(); })) << "autofocus";
  QTest::keyClicks(field.lineEdit(), "1600");
  EXPECT_EQ(field.errorLabel()->text(), "More than this wallet holds");
  // A balance not known (its wallet's history not checked) is said as such
  // at once and judges no amount.
  field.setBalanceKnown(false);
  EXPECT_EQ(field.infoLabel()->text().toStdString(), "= 0.000016 BSV \u00B7 Balance not known yet");
  EXPECT_TRUE(field.errorLabel()->text().isEmpty());
  field.setBalanceKnown(true);
  EXPECT_EQ(field.errorLabel()->text(), "More than this wallet holds");
  field.setEnabled(false);
  EXPECT_FALSE(field.unitChip()->isEnabled());
  app::Amounts::setDisplay(app::AmountDisplay::auto_);
}

struct EditorRig {
  EditorRig() {
    window.resize(400, 80);
    editor = new InlineNameEditor(
        testing::englishFormats(), "Savings", 10,
        [this](std::string name) {
          renames.push_back(name);
          answer = Completer<std::optional<std::string>>();
          return answer.future();
        },
        [this](std::string error) { errors.push_back(error); }, &window);
    other = new QLineEdit(&window);
    other->move(0, 40);
    window.show();
    QApplication::setActiveWindow(&window);
  }
  QWidget window;
  InlineNameEditor* editor;
  QLineEdit* other;
  std::vector<std::string> renames;
  std::vector<std::string> errors;
  Completer<std::optional<std::string>> answer;
};

TEST(InlineNameEditorTest, ClickEditsEnterCommitsEscapeCancels) {
  MotionForTest motion(true);
  EditorRig rig;
  QTest::mouseClick(rig.editor, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(rig.editor->model().editing());
  EXPECT_EQ(rig.editor->field()->text(), "Savings");
  EXPECT_EQ(rig.editor->field()->selectedText(), "Savings");
  EXPECT_EQ(rig.editor->field()->maxLength(), 10);
  EXPECT_TRUE(testing::unnamedControls(rig.editor).empty());
  EXPECT_GE(rig.editor->field()->width(), 120);
  ASSERT_TRUE(waitUntil([&] { return rig.editor->field()->hasFocus(); }));
  QTest::keyClicks(rig.editor->field(), "Rainy");
  QTest::keyClick(rig.editor->field(), Qt::Key_Escape);
  EXPECT_FALSE(rig.editor->model().editing());
  rig.other->setFocus();
  EXPECT_TRUE(rig.renames.empty()) << "leaving after Escape renames nothing";

  QTest::mouseClick(rig.editor, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(waitUntil([&] { return rig.editor->field()->hasFocus(); }));
  QTest::keyClicks(rig.editor->field(), "Rainy day");
  QTest::keyClick(rig.editor->field(), Qt::Key_Return);
  EXPECT_EQ(rig.renames, std::vector<std::string>{"Rainy day"});
  EXPECT_TRUE(rig.editor->spinner()->isVisibleTo(rig.editor));
  EXPECT_EQ(rig.editor->nameLabel()->text(), "Rainy day");
  QTest::mouseClick(rig.editor, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(rig.editor->model().editing()) << "a click while pending does nothing";
  rig.answer.complete(std::string("That name is taken"));
  ASSERT_TRUE(waitUntil([&] { return !rig.errors.empty(); }));
  EXPECT_EQ(rig.editor->nameLabel()->text(), "Savings");
  EXPECT_FALSE(rig.editor->spinner()->isVisibleTo(rig.editor));
}

TEST(InlineNameEditorTest, LeavingTheFieldCommits) {
  MotionForTest motion(true);
  EditorRig rig;
  rig.editor->edit();
  ASSERT_TRUE(waitUntil([&] { return rig.editor->field()->hasFocus(); }));
  QTest::keyClicks(rig.editor->field(), "Holidays 2027");
  EXPECT_EQ(rig.editor->field()->text(), "Holidays 2") << "limited to the maximum length";
  rig.other->setFocus();
  EXPECT_EQ(rig.renames, std::vector<std::string>{"Holidays 2"});
  rig.editor->setCurrentName("Holidays 2");
  EXPECT_FALSE(rig.editor->model().pendingName().has_value());
}

TEST(InlineNameEditorTest, PencilFadesInWhileHovered) {
  MotionForTest motion(false);
  EditorRig rig;
  EXPECT_EQ(rig.editor->pencilOpacity(), 0.0);
  QHoverEvent hoverEnter(QEvent::HoverEnter, QPointF(5, 5), QPointF(5, 5), QPointF(-1, -1));
  QApplication::sendEvent(rig.editor, &hoverEnter);
  EXPECT_TRUE(rig.editor->model().hovered());
  EXPECT_EQ(rig.editor->pencilFade()->duration(), 120);
  EXPECT_EQ(rig.editor->tooltipTimer()->interval(), 600);
  EXPECT_TRUE(rig.editor->tooltipTimer()->isActive());
  ASSERT_TRUE(waitUntil([&] { return rig.editor->pencilOpacity() == 1.0; }));
  QHoverEvent hoverLeave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(5, 5));
  QApplication::sendEvent(rig.editor, &hoverLeave);
  EXPECT_FALSE(rig.editor->tooltipTimer()->isActive());
  ASSERT_TRUE(waitUntil([&] { return rig.editor->pencilOpacity() == 0.0; }));
}

TEST(DialogCardTest, AQuestionIsWrittenAgainWhenTheLanguageChanges) {
  std::string language = "en";
  auto texts = [&language] {
    const l10n::AppLocalizations t(*l10n::catalogueNamed(language));
    return DialogCardTexts{t.walletBackupDeleteTitle(), t.contactDeleteConfirm("Ada"), t.commonCancel(),
                           t.commonDelete()};
  };
  QWidget sheet;
  const DialogCardTexts first = texts();
  auto* body = new QLabel(QString::fromStdString(first.body));
  auto* card = new DialogCard("", QString::fromStdString(first.title), body, &sheet);
  QPushButton* no = card->addButton(QString::fromStdString(first.first));
  QPushButton* yes = card->addButton(QString::fromStdString(first.second));
  followDialogTexts(card, body, no, yes, texts, true);
  for (const char* next : {"ar", "ja"}) {
    language = next;
    announceLanguageChange(&sheet);
    const DialogCardTexts now = texts();
    EXPECT_EQ(card->titleLabel()->text(), QString::fromStdString(now.title)) << next;
    EXPECT_TRUE(body->text().contains(outsideText(QString::fromStdString(now.body)))) << next << ": shown isolated";
    EXPECT_EQ(no->text(), QString::fromStdString(now.first)) << next;
    EXPECT_EQ(yes->text(), QString::fromStdString(now.second)) << next;
  }
}

TEST(DialogCardTest, ButtonsThatDoNotFitSideBySideStandOneAboveTheOther) {
  struct Case {
    const char* name;
    QString label;
    bool stacked;
  };
  const Case cases[] = {
      {"short labels", QStringLiteral("OK"), false},
      {"long labels", QString(48, QChar(u'W')), true},
  };
  for (const Case& c : cases) {
    // Placed in a sheet as the overlay places it: a child given its width.
    QWidget sheet;
    sheet.resize(520, 400);
    auto* card = new DialogCard("", QStringLiteral("Title"), new QLabel(QStringLiteral("Body")), &sheet);
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < 3; ++i) buttons.push_back(card->addButton(c.label));
    card->setGeometry(0, 0, 520, 400);
    sheet.show();
    QApplication::processEvents();
    for (QPushButton* button : buttons) {
      EXPECT_LE(button->geometry().right(), card->width()) << c.name << ": the button stays inside the card";
      EXPECT_GE(button->geometry().left(), 0) << c.name;
    }
    EXPECT_EQ(buttons[0]->y() != buttons[1]->y(), c.stacked) << c.name;
    EXPECT_EQ(buttons[1]->y() != buttons[2]->y(), c.stacked) << c.name;
  }
}

}  // namespace
}  // namespace qm::ui
