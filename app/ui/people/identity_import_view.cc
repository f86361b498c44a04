/*
 * Builds the sheet that asks how to add an identity, and the page where a recovery phrase is
 * entered. On that page the model holds the phrase and two editors mirror it, one masked and one
 * readable, with one of them in view. An edit goes to the model, and its notification runs sync(),
 * which writes text, visibility, error and busy state back into the widgets; syncing_ keeps those
 * writes from being taken for typing. Fixed wording is written apart from this by writeTexts(), so
 * a change of language leaves the phrase alone.
 */
#include "app/ui/people/identity_import_view.h"

#include <QtCore/QStringList>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace identity_import_view {

// A row of the options sheet: symbol, title over hint, forward arrow.
QPushButton* optionRow(const char* icon, const QString& title, const QString& hint, const char* name) {
  // The button has no text of its own, only labels laid out inside it, so its name and description
  // for screen readers are set by hand. The labels let mouse clicks through to the button.
  auto* row = new QPushButton();
  row->setObjectName(name);
  row->setAccessibleName(title);
  row->setAccessibleDescription(hint);
  setButtonKind(row, ButtonKind::text);
  row->setMinimumHeight(64);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(16);
  auto* symbol = new QLabel();
  IconProvider::setPixmap(symbol, icon, 24);
  layout->addWidget(symbol);
  auto* words = new QVBoxLayout();
  words->setSpacing(2);
  words->addWidget(roleLabel(title, TextRole::titleMedium, nullptr, true));
  words->addWidget(roleLabel(hint, TextRole::bodySmall, nullptr, true));
  layout->addLayout(words, 1);
  auto* arrow = new QLabel();
  IconProvider::setPixmap(arrow, "arrow-forward", 20);
  layout->addWidget(arrow);
  return row;
}

// The information card: filled with the theme's primary container colour.
class FilledCard : public QFrame {
 protected:
  void paintEvent(QPaintEvent* event) override {
    // The painter lives inside this block and has ended before QFrame paints below; Qt does not
    // allow two active painters on one widget. Without a theme only the frame is painted.
    if (auto theme = themeOf(this)) {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(qcolor(theme->colors.primaryContainer));
      p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    QFrame::paintEvent(event);
  }
};

// A card with a symbol and a column of texts; `filled`: the information
// card's colour, else the outlined card.
QFrame* noticeCard(const char* icon, QWidget* texts, const char* name, bool filled = false) {
  // The filled card paints its own background, so only the plain one is marked as a card for the
  // style.
  QFrame* card = filled ? new FilledCard() : new QFrame();
  card->setObjectName(name);
  if (!filled) markCard(card);
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(12);
  auto* symbol = new QLabel();
  IconProvider::setPixmap(symbol, icon, 24);
  layout->addWidget(symbol, 0, Qt::AlignTop);
  layout->addWidget(texts, 1);
  return card;
}

}  // namespace identity_import_view

// The answer is the choice popped by one of the two rows. The builder keeps its own copy of
// `formats`, as the sheet is built and rebuilt after this function has returned.
Future<std::optional<IdentityImportOptionsSheet::Choice>> showIdentityImportOptions(
    Navigator& navigator, std::function<l10n::Formats()> formats) {
  using Choice = IdentityImportOptionsSheet::Choice;
  const QString title = fromUtf8(l10n::AppLocalizations(formats().words()).identityAddTitle());
  SheetBuilder builder = [formats](const PageContext& context) -> QWidget* {
    // Taken out as a pointer because the inner function runs again at a language change, long
    // after the call that `context` belongs to. The rows pop this navigator, the one the sheet was
    // built with.
    Navigator* nav = &context.navigator;
    // The sheet holds only choices: made again in a new language.
    return madeAgainOnLanguageChange(
        [nav, formats]() -> QWidget* {
          const l10n::AppLocalizations texts(formats().words());
          auto* sheet = new QWidget();
          sheet->setObjectName("identity-add-sheet");
          auto* layout = new QVBoxLayout(sheet);
          layout->setContentsMargins(20, 0, 20, 20);
          layout->setSpacing(8);
          layout->addWidget(roleLabel(fromUtf8(texts.identityAddTitle()), TextRole::titleLarge, nullptr, true));
          layout->addWidget(roleLabel(fromUtf8(texts.identityAddSubtitle()), TextRole::bodyMedium, nullptr, true));
          layout->addSpacing(8);
          QPushButton* create =
              identity_import_view::optionRow("person-add", fromUtf8(texts.identityAddCreate()),
                                              fromUtf8(texts.identityAddCreateHint()), "identity-add-create");
          QObject::connect(create, &QPushButton::clicked, sheet, [nav] { nav->pop(Choice::create); });
          layout->addWidget(create);
          auto* divider = new QFrame();
          divider->setFrameShape(QFrame::HLine);
          layout->addWidget(divider);
          QPushButton* import =
              identity_import_view::optionRow("notes", fromUtf8(texts.identityAddImport()),
                                              fromUtf8(texts.identityAddImportHint()), "identity-add-import");
          QObject::connect(import, &QPushButton::clicked, sheet, [nav] { nav->pop(Choice::import); });
          layout->addWidget(import);
          return sheet;
        },
        [formats] { return fromUtf8(l10n::AppLocalizations(formats().words()).identityAddTitle()); });
  };
  return showAdaptiveSheet<Choice>(std::move(builder), navigator, std::nullopt, QString(), title);
}

// Makes the widgets with empty texts and fills them at the end: writeTexts() for the fixed
// wording, sync() for what depends on the model. Both touch widgets from all over the page, so
// they, the listener and the language follower come after the last widget is made.
ImportIdentityMnemonicView::ImportIdentityMnemonicView(std::unique_ptr<ImportIdentityMnemonicScreen> model,
                                                       std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("identity-import");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea();
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll_);
  auto* body = new QWidget();
  scroll_->setWidget(body);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(24, 20, 24, 24);
  layout->setSpacing(16);
  title_ = roleLabel(QString(), TextRole::titleLarge, nullptr, true);
  layout->addWidget(title_);

  intro_ = roleLabel(QString(), TextRole::bodyMedium, nullptr, true);
  setTextLook(intro_, TextRole::bodyMedium, std::nullopt,
              [](const Theme& t) { return qcolor(t.colors.onPrimaryContainer); });
  layout->addWidget(identity_import_view::noticeCard("info", intro_, "identity-import-intro", true));

  label_ = roleLabel(QString(), TextRole::labelLarge, nullptr);
  setTextLook(label_, TextRole::labelLarge, 600, [](const Theme& t) { return qcolor(t.colors.onSurface); });
  layout->addWidget(label_);
  auto* fieldRow = new QHBoxLayout();
  fieldRow->setSpacing(8);
  auto* notes = new QLabel();
  IconProvider::setPixmap(notes, "notes", 20);
  fieldRow->addWidget(notes, 0, Qt::AlignTop);
  // Two editors are needed because QPlainTextEdit has no masked mode and QLineEdit has no second
  // line. The stack shows one; sync() keeps the other up to date, so switching loses nothing.
  fields_ = new QStackedWidget();
  hidden_ = new QLineEdit();
  hidden_->setObjectName("identity-import-phrase");
  hidden_->setEchoMode(QLineEdit::Password);
  shown_ = new QPlainTextEdit();
  shown_->setObjectName("identity-import-phrase-shown");
  // Tab moves on to the next widget instead of entering a tab character into the phrase.
  shown_->setTabChangesFocus(true);
  // Three lines of text and 16 pixels around them: a line spacing of 18 gives 3 × 18 + 16 = 70.
  // The height of the stack set below is a first value, which sync() replaces.
  const int line = shown_->fontMetrics().lineSpacing();
  shown_->setFixedHeight(3 * line + 16);
  fields_->addWidget(hidden_);
  fields_->addWidget(shown_);
  fields_->setFixedHeight(3 * line + 16);
  fieldRow->addWidget(fields_, 1);
  reveal_ = new QToolButton();
  reveal_->setObjectName("identity-import-reveal");
  QObject::connect(reveal_, &QToolButton::clicked, this, [this] { model_->toggleReveal(); });
  fieldRow->addWidget(reveal_, 0, Qt::AlignTop);
  paste_ = new QToolButton();
  paste_->setObjectName("identity-import-paste");
  paste_->setIcon(IconProvider::icon("paste"));
  QObject::connect(paste_, &QToolButton::clicked, this, [this] { ignore(model_->paste()); });
  fieldRow->addWidget(paste_, 0, Qt::AlignTop);
  layout->addLayout(fieldRow);
  error_ = new QLabel();
  error_->setObjectName("identity-import-error");
  error_->setWordWrap(true);
  setTextLook(error_, TextRole::bodySmall, std::nullopt, [](const Theme& t) { return qcolor(t.colors.error); });
  layout->addWidget(error_);
  helper_ = roleLabel(QString(), TextRole::bodySmall, nullptr, true);
  layout->addWidget(helper_);

  import_ = new QPushButton();
  import_->setObjectName("identity-import-button");
  setButtonKind(import_, ButtonKind::filled);
  import_->setMinimumHeight(44);
  QObject::connect(import_, &QPushButton::clicked, this, [this] { ignore(model_->startImport()); });
  layout->addWidget(import_);

  auto* security = new QWidget();
  auto* securityColumn = new QVBoxLayout(security);
  securityColumn->setContentsMargins(0, 0, 0, 0);
  securityColumn->setSpacing(6);
  securityTitle_ = roleLabel(QString(), TextRole::titleSmall, nullptr);
  securityColumn->addWidget(securityTitle_);
  // Kept because writeSecurityLines() adds its rows here later, as many as the text has lines.
  securityColumn_ = securityColumn;
  layout->addWidget(identity_import_view::noticeCard("shield", security, "identity-import-security"));
  layout->addStretch(1);

  // The model holds the text; the fields follow it both ways.
  QObject::connect(hidden_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Without the test, a write by sync() would come back as an edit. Typing in one field sets the
    // model's text; the notification makes sync() write the other field, and that field's
    // textChanged ends here because syncing_ is true.
    if (!syncing_) model_->setText(text.toStdString());
  });
  QObject::connect(shown_, &QPlainTextEdit::textChanged, this, [this] {
    if (!syncing_) model_->setText(shown_->toPlainText().toStdString());
  });
  listener_ = model_->addListener([this] { sync(); });
  // A new language is written where the page stands: the words typed stay
  // in the field, and a message under it is written again from its kind.
  followLanguage(this, [this] {
    writeTexts();
    sync();
  });
  writeTexts();
  sync();
}

// Only wording that does not depend on the model's state. The button's text, the reveal button's
// name and the error are written by sync(), so a change of language needs both.
void ImportIdentityMnemonicView::writeTexts() {
  const l10n::AppLocalizations texts(formats_().words());
  scroll_->setAccessibleName(fromUtf8(texts.identityImportTitle()));
  setPlainText(*title_, fromUtf8(texts.identityImportTitle()));
  setPlainText(*intro_, fromUtf8(texts.identityImportIntro()));
  setPlainText(*label_, fromUtf8(texts.identityImportLabel()));
  hidden_->setPlaceholderText(fromUtf8(texts.identityImportHint()));
  hidden_->setAccessibleName(fromUtf8(texts.identityImportLabel()));
  shown_->setPlaceholderText(fromUtf8(texts.identityImportHint()));
  shown_->setAccessibleName(fromUtf8(texts.identityImportLabel()));
  paste_->setToolTip(fromUtf8(texts.pasteTooltip()));
  paste_->setAccessibleName(fromUtf8(texts.pasteTooltip()));
  setPlainText(*helper_, fromUtf8(texts.identityImportHelper()));
  setPlainText(*securityTitle_, fromUtf8(texts.identityImportSecurityTitle()));
  writeSecurityLines(fromUtf8(texts.identityImportSecurityBody(texts.identityOneDeviceNotice())));
}

// Rows are added but not removed: going from four lines to three empties and hides the fourth row,
// and a later text of five shows it again and adds one.
void ImportIdentityMnemonicView::writeSecurityLines(const QString& body) {
  const QStringList lines = body.split(QLatin1Char('\n'));
  while (securityLines_.size() < static_cast<std::size_t>(lines.size())) {
    auto* row = new QWidget();
    row->setObjectName("identity-import-security-line");
    // The row is the label's parent from the start; the loop below reaches the row through
    // parentWidget() to show or hide it.
    QLabel* text = roleLabel(QString(), TextRole::bodySmall, row, true);
    row->setLayout(bulletRow(text, TextRole::bodySmall, row));
    securityColumn_->addWidget(row);
    securityLines_.push_back(text);
  }
  for (std::size_t i = 0; i < securityLines_.size(); ++i) {
    QLabel* text = securityLines_[i];
    const bool used = i < static_cast<std::size_t>(lines.size());
    QString line = used ? lines[static_cast<qsizetype>(i)].trimmed() : QString();
    // The row draws its own bullet, so one at the start of the line is cut off with the space
    // behind it: "• Text" becomes "Text".
    if (line.startsWith(QChar(0x2022))) line = line.mid(1).trimmed();
    setPlainText(*text, line);
    text->parentWidget()->setVisible(used);
  }
}

ImportIdentityMnemonicView::~ImportIdentityMnemonicView() {
  // Goes first, so that a notification from clear() cannot run sync() on a page being taken down.
  // With no listener left, the fields no longer follow the model and are emptied one by one below.
  model_->removeListener(listener_);
  model_->clear();
  // The fields' own copies go too.
  hidden_->clear();
  // Emptying a field still emits textChanged, and its handler passes the empty text to the model;
  // that works because model_ lives until this body has ended.
  shown_->clear();
}

// Brings the widgets in line with the model and may run at any time and repeatedly; it writes
// nothing to the model.
void ImportIdentityMnemonicView::sync() {
  const l10n::AppLocalizations texts(formats_().words());
  syncing_ = true;
  const QString text = QString::fromStdString(model_->text());
  // Compared first because setting the text moves the cursor. The field being typed in already has
  // the model's text, so it is left alone and the cursor stays where the user is.
  if (hidden_->text() != text) hidden_->setText(text);
  if (shown_->toPlainText() != text) shown_->setPlainText(text);
  syncing_ = false;
  const bool revealed = model_->revealed();
  // The cast gives both branches one type; the two editors are different classes, and the
  // conditional operator would not find their common base.
  fields_->setCurrentWidget(revealed ? static_cast<QWidget*>(shown_) : hidden_);
  const int line = shown_->fontMetrics().lineSpacing();
  // A stacked widget asks for the size of its largest page, so the height is set by hand: one
  // line's natural height while masked, the model's number of lines when readable. Four lines of
  // 18 pixels would give 4 × 18 + 16 = 88.
  fields_->setFixedHeight(revealed ? model_->maxLines() * line + 16 : hidden_->sizeHint().height());
  // Icon and name tell what a click will do, not the present state: while the phrase is readable
  // they offer to hide it.
  reveal_->setIcon(IconProvider::icon(revealed ? "eye-crossed-out" : "eye"));
  const QString revealName = fromUtf8(revealed ? texts.commonHide() : texts.commonShow());
  reveal_->setToolTip(revealName);
  reveal_->setAccessibleName(revealName);
  // Written from what is wrong, in the language in use now.
  const std::optional<std::string> error = model_->fieldError();
  // Cleared as well as hidden when there is no error, so no old message stays in the label.
  setPlainText(*error_, error ? fromUtf8(*error) : QString());
  error_->setVisible(error.has_value());
  setFieldError(hidden_, error.has_value());
  const bool busy = model_->busy();
  // Disabled while the import runs, so a second click cannot start another. The notification after
  // it ends brings back the button, its text and its icon.
  import_->setEnabled(!busy);
  import_->setText(fromUtf8(busy ? texts.identityImportBusy() : texts.identityImportButton()));
  import_->setIcon(busy ? QIcon() : IconProvider::icon("download"));
}

}  // namespace qm::ui
