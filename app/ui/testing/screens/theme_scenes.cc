// The theme scenes: one sample page (every kind of button, a focused field
// and one in error, a card, chips, a dialog, a list with a hovered and a
// selected row, a row of icons) in each built-in theme, the theme pack and
// the welcome theme, and Blue Dark One in Arabic.

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QHoverEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/themed_scene.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/theme/theme_assets.h"
#include "app/ui/theme/theme_data_factory.h"
#include "app/ui/theme/theme_pack_data.h"
#include "app/ui/theme/welcome_theme.h"
#include "platform/value/json.h"

namespace qm::ui::screens {

namespace {

// The sample page's texts, in English or Arabic.
struct SampleTexts {
  // englishTexts and arabicTexts fill these fields by position, so the order here is the order of
  // their lists. Two strings swapped in one place still compile and only show as wrong words on
  // the page.
  QString heading, intro, send, receive, cancel, details, locked, amountHint, badAmount, amountError;
  QString cardTitle, cardBody, all, sent, received, dialogTitle, dialogBody, keep, remove;
  QStringList rows;
};

SampleTexts englishTexts() {
  return {"Everyday spending",
          "Payments, fields and lists as this theme draws them.",
          "Send",
          "Receive",
          "Cancel",
          "Details",
          "Locked",
          "Amount in BSV",
          "0.5 BSVx",
          "Enter an amount such as 0.25",
          "Balance",
          "0.0421 BSV in 12 coins, 3 waiting for confirmation.",
          "All",
          "Sent",
          "Received",
          "Remove this contact?",
          "Ann Example will no longer appear in your list.",
          "Keep",
          "Remove",
          {"Ann Example · 0.0100 BSV", "Coffee stand · 0.0004 BSV", "Rent share · 0.1500 BSV",
           "Bookshop · 0.0032 BSV", "Refund · 0.0020 BSV"}};
}

SampleTexts arabicTexts() {
  return {QString::fromUtf8("الإنفاق اليومي"),
          QString::fromUtf8("المدفوعات والحقول والقوائم كما يرسمها هذا المظهر."),
          QString::fromUtf8("إرسال"),
          QString::fromUtf8("استلام"),
          QString::fromUtf8("إلغاء"),
          QString::fromUtf8("التفاصيل"),
          QString::fromUtf8("مقفل"),
          QString::fromUtf8("المبلغ بعملة BSV"),
          QString::fromUtf8("0.5 BSVx"),
          QString::fromUtf8("أدخل مبلغًا مثل 0.25"),
          QString::fromUtf8("الرصيد"),
          QString::fromUtf8("0.0421 BSV في 12 عملة، 3 بانتظار التأكيد."),
          QString::fromUtf8("الكل"),
          QString::fromUtf8("المرسلة"),
          QString::fromUtf8("المستلمة"),
          QString::fromUtf8("إزالة جهة الاتصال هذه؟"),
          QString::fromUtf8("لن تظهر آن في قائمتك بعد الآن."),
          QString::fromUtf8("إبقاء"),
          QString::fromUtf8("إزالة"),
          {QString::fromUtf8("آن · 0.0100 BSV"), QString::fromUtf8("كشك القهوة · 0.0004 BSV"),
           QString::fromUtf8("حصة الإيجار · 0.1500 BSV"), QString::fromUtf8("المكتبة · 0.0032 BSV"),
           QString::fromUtf8("استرداد · 0.0020 BSV")}};
}

// The parent owns the label. Wrapping is off unless asked for, so a long text without it widens
// its column instead of taking more lines.
QLabel* label(const QString& text, QWidget* parent, TextRole role, bool wrap = false) {
  auto* l = new QLabel(parent);
  setPlainText(*l, text);
  l->setWordWrap(wrap);
  setTextRole(l, role);
  return l;
}

QPushButton* button(const QString& text, QWidget* parent, ButtonKind kind) {
  auto* b = new QPushButton(text, parent);
  setButtonKind(b, kind);
  return b;
}

// Plain pointers into one widget tree: the window owns the others through Qt's parent chain, so
// they are valid only while it lives.
struct ThemePage {
  QWidget* window = nullptr;
  QLineEdit* focused = nullptr;
  QListWidget* list = nullptr;
  QFrame* card = nullptr;
  QFrame* dialog = nullptr;
};

// The window comes back with no parent and no owner, so the caller must take it; themeScene puts
// it in a unique_ptr. The theme must not be null, since it is dereferenced for the error line's
// font.
ThemePage buildPage(const std::shared_ptr<const Theme>& theme, const SampleTexts& t, bool rightToLeft) {
  ThemePage page;
  auto* window = new QWidget();
  page.window = window;
  window->setObjectName("themePage");
  window->setAutoFillBackground(true);
  // Child widgets and layouts follow the window's direction, so in Arabic the column called `left`
  // stands on the right and the rows of buttons, chips and icons run from right to left.
  if (rightToLeft) window->setLayoutDirection(Qt::RightToLeft);
  applySceneTheme(window, theme);

  auto* outer = new QHBoxLayout(window);
  outer->setContentsMargins(32, 28, 32, 28);
  outer->setSpacing(32);
  auto* left = new QVBoxLayout();
  left->setSpacing(14);
  // The columns share the width 3 to 2. At 1120 wide, the margins (64) and the gap (32) leave
  // 1024, so about 614 for this column and 410 for the other, as long as their contents fit.
  outer->addLayout(left, 3);
  auto* right = new QVBoxLayout();
  right->setSpacing(14);
  outer->addLayout(right, 2);

  left->addWidget(label(t.heading, window, TextRole::headlineSmall));
  left->addWidget(label(t.intro, window, TextRole::bodyMedium, true));

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addWidget(button(t.send, window, ButtonKind::elevated));
  buttons->addWidget(button(t.receive, window, ButtonKind::filled));
  buttons->addWidget(button(t.cancel, window, ButtonKind::outlined));
  buttons->addWidget(button(t.details, window, ButtonKind::text));
  QPushButton* locked = button(t.locked, window, ButtonKind::elevated);
  locked->setEnabled(false);
  buttons->addWidget(locked);
  buttons->addStretch(1);
  left->addLayout(buttons);

  auto* fields = new QHBoxLayout();
  fields->setSpacing(12);
  page.focused = new QLineEdit(window);
  page.focused->setPlaceholderText(t.amountHint);
  fields->addWidget(page.focused, 1);
  auto* errorColumn = new QVBoxLayout();
  errorColumn->setSpacing(4);
  auto* bad = new QLineEdit(window);
  bad->setText(t.badAmount);
  setFieldError(bad, true);
  errorColumn->addWidget(bad);
  // An error line: the body-small style in the error colour.
  auto* errorText = new QLabel(window);
  setPlainText(*errorText, t.amountError);
  // The font is worked out once from the theme passed in, while the colour below is named by a
  // pointer to a ColorScheme member, not by a fixed value.
  errorText->setFont(fontFor(theme->text[TextRole::bodySmall], *theme));
  setThemedPalette(errorText, {{QPalette::WindowText, &ColorScheme::error}});
  errorColumn->addWidget(errorText);
  fields->addLayout(errorColumn, 1);
  left->addLayout(fields);

  auto* chips = new QHBoxLayout();
  chips->setSpacing(8);
  for (const QString& text : {t.all, t.sent, t.received}) {
    auto* chip = new QPushButton(text, window);
    markChip(chip);
    chips->addWidget(chip);
    // The chips are told apart by their text, so the three words must differ within a language.
    // setChecked does nothing on a button that is not checkable, so it has to come after markChip.
    if (text == t.all) chip->setChecked(true);
    if (text == t.received) chip->setEnabled(false);
  }
  chips->addStretch(1);
  left->addLayout(chips);

  page.list = new QListWidget(window);
  page.list->addItems(t.rows);
  // Row 2 is the selected one and the timer below hovers row 1, so the two states show on
  // different rows.
  page.list->setCurrentRow(2);
  page.list->setFrameShape(QFrame::NoFrame);
  // Room for five rows of 30 and 4 to spare, 154 in all. The 5 is the number of rows in both
  // SampleTexts lists, and the 30 is the height hinted for each item below; change them together,
  // or the list scrolls or leaves a gap.
  page.list->setFixedHeight(5 * 30 + 4);
  for (int i = 0; i < page.list->count(); ++i) page.list->item(i)->setSizeHint(QSize(0, 30));
  left->addWidget(page.list);

  auto* icons = new QHBoxLayout();
  icons->setSpacing(14);
  for (const char* name : {"copy", "download", "refresh", "search", "key", "wallet", "shield", "lock", "eye",
                           "send", "arrow-forward", "chevron-right", "warning", "check-circle"}) {
    auto* icon = new QLabel(window);
    IconProvider::setPixmap(icon, name, 22);
    icons->addWidget(icon);
  }
  icons->addStretch(1);
  left->addLayout(icons);
  // The stretch takes the spare height, so the rows above stay packed at the top instead of being
  // spread down the column.
  left->addStretch(1);

  page.card = new QFrame(window);
  // The scene's check finds the card by this name; under another name it reports the card as
  // missing.
  page.card->setObjectName("card");
  markCard(page.card);
  auto* cardLayout = new QVBoxLayout(page.card);
  cardLayout->setContentsMargins(18, 16, 18, 16);
  cardLayout->addWidget(label(t.cardTitle, page.card, TextRole::titleMedium));
  cardLayout->addWidget(label(t.cardBody, page.card, TextRole::bodyMedium, true));
  right->addWidget(page.card);

  page.dialog = new QFrame(window);
  page.dialog->setObjectName("dialog");
  markDialogSurface(page.dialog);
  auto* dialogLayout = new QVBoxLayout(page.dialog);
  dialogLayout->setContentsMargins(22, 20, 22, 18);
  dialogLayout->setSpacing(12);
  dialogLayout->addWidget(label(t.dialogTitle, page.dialog, TextRole::titleLarge, true));
  dialogLayout->addWidget(label(t.dialogBody, page.dialog, TextRole::bodyMedium, true));
  auto* dialogButtons = new QHBoxLayout();
  dialogButtons->addStretch(1);
  dialogButtons->addWidget(button(t.keep, page.dialog, ButtonKind::text));
  dialogButtons->addWidget(button(t.remove, page.dialog, ButtonKind::elevated));
  dialogLayout->addLayout(dialogButtons);
  right->addWidget(page.dialog);
  right->addStretch(1);

  // Once shown: focus in the first field, the pointer over the second row.
  QTimer::singleShot(0, window, [window, focused = page.focused, list = page.list] {
    // This runs from the event loop, after buildPage has returned. The window is the timer's
    // context object, so if it is destroyed first the call is dropped, and the captured pointers
    // are never used after their widgets are gone.
    window->activateWindow();
    focused->setFocus(Qt::TabFocusReason);
    // visualRect answers in the viewport's coordinates, which is why the point is mapped to the
    // screen for the pointer but used unmapped as the hover events' position.
    const QRect row = list->visualRect(list->model()->index(1, 0));
    // Not every platform lets a program move the pointer, so the hover does not rest on this call:
    // the events sent below reach the viewport either way.
    QCursor::setPos(list->viewport()->mapToGlobal(row.center()));
    const QPointF at = row.center();
    // The old position (-1, -1) lies outside the viewport, as for a pointer just coming in.
    // sendEvent delivers before it returns, so events on the stack are enough.
    QHoverEvent enter(QEvent::HoverEnter, at, at, QPointF(-1, -1));
    QCoreApplication::sendEvent(list->viewport(), &enter);
    QHoverEvent move(QEvent::HoverMove, at, at, at);
    QCoreApplication::sendEvent(list->viewport(), &move);
    list->viewport()->update();
  });
  return page;
}

// The base is needed only as a reference during the call: themeScenes passes it from a temporary
// shared pointer that is gone once the full expression ends.
std::shared_ptr<const Theme> applied(const Theme& base) { return withSharedComponentThemes(*desktopTheme(base)); }

// The asset is loaded and parsed anew at each call, and the scene calls this both when it is built
// and when it is checked.
std::shared_ptr<const Theme> packTheme() {
  return createThemeDataFromParsed(ParsedThemeData::fromJson(jsonDecode(loadThemeAsset(kThemePackAsset))));
}

// The theme comes as a function, so nothing is loaded or made while the scenes are being listed.
// Both lambdas keep their own copy of it, and each calls it when it runs.
Scene themeScene(std::string name, std::function<std::shared_ptr<const Theme>()> theme, bool arabic) {
  auto build = [theme, arabic] {
    const auto t = theme();
    ThemePage page = buildPage(t, arabic ? arabicTexts() : englishTexts(), arabic);
    // Owning the window is enough to own the whole page. The first list stays empty because no
    // service or model has to be kept alive beside it.
    return SceneInstance{{}, std::unique_ptr<QWidget>(page.window)};
  };
  auto check = [theme](const QImage& image, QWidget* window) {
    std::vector<std::string> problems;
    const QColor background = qcolor(theme()->windowBackground);
    // All three points fall in the outer margins (32 at the sides, 28 above and below), where no
    // widget is laid out. In a picture of 1120 by 700 they are (6, 6), (1114, 694) and (560, 8).
    for (QPoint at : {QPoint(6, 6), QPoint(image.width() - 6, image.height() - 6), QPoint(image.width() / 2, 8)}) {
      const std::string problem = testing::colourProblem(image, at, background, "window background");
      if (!problem.empty()) problems.push_back(problem);
    }
    if (auto* card = window->findChild<QWidget*>("card")) {
      // Six in from the card's right edge is within its content margin of 18, so no text is met in
      // either direction, and half the height keeps the point away from the corners. mapTo turns
      // it into window coordinates, which are then used as the picture's.
      const QPoint inside = card->mapTo(window, QPoint(card->width() - 6, card->height() / 2));
      const auto t = themeOf(card);
      // A theme that sets no card colour falls back to surfaceContainerLow. Either colour may be
      // translucent, so it is blended over the window background to get the colour the picture
      // should show.
      const Color fill = alphaBlend(t->card.color.value_or(t->colors.surfaceContainerLow), t->windowBackground);
      const std::string problem = testing::colourProblem(image, inside, qcolor(fill), "card");
      if (!problem.empty()) problems.push_back(problem);
    } else {
      problems.push_back("the card is missing");
    }
    return problems;
  };
  // The page's margins and the check's points are picked for a page of about this size; a much
  // smaller one would squeeze the columns.
  return Scene{std::move(name), QSize(1120, 700), build, check};
}

}  // namespace

std::vector<Scene> themeScenes() {
  std::vector<Scene> scenes;
  for (BuiltInTheme theme : kBuiltInThemes) {
    // The inner lambda captures the theme by value, because it runs long after this loop has moved
    // on.
    scenes.push_back(themeScene("theme-" + std::string(builtInThemeName(theme)),
                                [theme] { return applied(*builtInThemeData(theme)); }, false));
  }
  scenes.push_back(themeScene("theme-cyberGlow", [] { return applied(*packTheme()); }, false));
  // The welcome theme is used as it comes, without the desktop and shared component steps that
  // `applied` adds to the others.
  scenes.push_back(themeScene("theme-welcome", [] { return welcomeTheme(); }, false));
  scenes.push_back(themeScene("theme-blueDarkOne-ar", [] { return applied(*blueDarkOneTheme()); }, true));
  return scenes;
}

}  // namespace qm::ui::screens
