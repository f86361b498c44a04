/*
 * Shows the list of legal documents and the reader for one of them. Both views build their whole
 * page in write(), which runs again on a change of theme or language, deleting the old page and
 * making a new one from the model's texts. The list reports a pressed row's kind through a
 * callback. The reader turns the document's blocks into a QTextDocument: title, effective line, a
 * tinted box of key points, then the body, written in that order by one cursor. Pointers to
 * widgets of a page are valid only until the next write().
 */
#include "app/ui/settings/legal_views.h"

#include <algorithm>

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtGui/QTextList>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace legal_views {

// Writes the text's runs at the cursor: plain, and bold between marks.
void insertRuns(QTextCursor& cursor, const std::string& text, QTextCharFormat base) {
  for (const LegalSpan& span : legalSpans(text)) {
    // Starts from the base format for each span, so that bold ends with its own span and does not
    // run on into the next.
    QTextCharFormat format = base;
    if (span.bold) format.setFontWeight(QFont::Bold);
    cursor.insertText(QString::fromUtf8(span.text.data(), static_cast<qsizetype>(span.text.size())), format);
  }
}

// The font `factor` times as large, whether it is sized in pixels or points.
QFont scaled(QFont font, double factor) {
  // A QFont is sized either in pixels or in points, and the unused one reads as -1. Pixels are
  // rounded to whole numbers: 14 times 1.35 is 18.9, which becomes 19. They are kept at 1 or more,
  // as Qt refuses a size of zero. Points may keep their fraction.
  if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * factor + 0.5)));
  } else if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * factor);
  }
  return font;
}

// Writes one block at the cursor: its spacing and font by kind, then the bullet's list, then the
// text. `first` tells that the cursor already stands in an empty block that is to be used.
void insertBlock(QTextCursor& cursor, const LegalBlock& block, const QFont& font, const QColor& muted, bool first) {
  const LegalSpacing spacing = legalBlockSpacing(block);
  QTextBlockFormat blockFormat;
  blockFormat.setTopMargin(spacing.above);
  blockFormat.setBottomMargin(spacing.below);
  QTextCharFormat chars;
  chars.setFont(font);
  switch (block.kind) {
    case LegalBlockKind::heading:
      // The font goes in before the weight, because setFont() writes the font's other properties
      // too and would undo a weight set earlier.
      chars.setFont(scaled(font, 1.35));
      chars.setFontWeight(QFont::Bold);
      break;
    case LegalBlockKind::subheading:
      chars.setFont(scaled(font, 1.15));
      chars.setFontWeight(QFont::DemiBold);
      break;
    case LegalBlockKind::paragraph:
      // The height is a percentage, so lines stand one and a half times their natural height
      // apart, whatever the font size.
      blockFormat.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
      if (block.keyPoint) chars.setForeground(muted);
      break;
    case LegalBlockKind::caps:
      blockFormat.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
      chars.setFontWeight(QFont::Medium);
      break;
    case LegalBlockKind::bullet:
      blockFormat.setLineHeight(140, QTextBlockFormat::ProportionalHeight);
      break;
  }
  // The block's own character format sizes a bullet's mark, which would
  // otherwise take the heading's before it.
  if (first) {
    // A new frame already holds one empty block. Inserting another would leave a blank line at the
    // top of the box.
    cursor.setBlockFormat(blockFormat);
    cursor.setBlockCharFormat(chars);
  } else {
    cursor.insertBlock(blockFormat, chars);
  }
  if (block.kind == LegalBlockKind::bullet) {
    // The mark stands in the margin, so the text wraps under itself.
    QTextListFormat list;
    list.setStyle(QTextListFormat::ListDisc);
    list.setIndent(1);
    // Turns the current block into the first item of a list of its own. With disc marks there is
    // no numbering to carry on, so each bullet can have a separate list.
    cursor.createList(list);
  }
  insertRuns(cursor, block.text, chars);
}

}  // namespace legal_views

LegalListView::LegalListView(std::function<l10n::Formats()> formats,
                             std::function<void(app::LegalDocumentKind)> open, QWidget* parent)
    : QWidget(parent), formats_(std::move(formats)), open_(std::move(open)) {
  setObjectName("legal-list");
  // The layout comes before the theme and language are followed, because write() adds its page to
  // it.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The document carries colours of the theme: written again on a change of
  // theme as on one of language, the reader's place kept.
  followTheme(this, "document", [this] { write(); });
  followLanguage(this, [this] { write(); });
}

void LegalListView::write() {
  const LegalScreenModel model = legalScreenModel(formats_());
  // Deleting the page deletes its buttons too, so the list of rows is emptied right after, before
  // anything can look one up.
  delete page_;
  rows_.clear();
  auto* page = new SettingsPage(fromUtf8(model.title), this);
  page_ = page;
  layout()->addWidget(page);
  QVBoxLayout* rows = nullptr;
  page->column()->addWidget(settingsCard(&rows));
  const ThemeColour primary = &ColorScheme::primary;
  for (std::size_t i = 0; i < model.rows.size(); ++i) {
    const LegalRow& r = model.rows[i];
    if (i > 0) {
      auto* divider = new QFrame();
      divider->setFrameShape(QFrame::HLine);
      rows->addWidget(divider);
    }
    auto* button = new QPushButton();
    button->setFlat(true);
    // The privacy policy has its own name, and any other kind takes that of the terms. The icon
    // below is chosen the same way, with the gavel as the fallback.
    button->setObjectName(r.kind == app::LegalDocumentKind::privacyPolicy ? "legal-privacy" : "legal-terms");
    button->setAccessibleName(fromUtf8(r.title));
    button->setMinimumHeight(56);
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(8, 6, 8, 6);
    auto* icon = new QLabel(button);
    IconProvider::setPixmap(icon, r.icon == "privacy" ? "shield" : "gavel", 22, primary);
    line->addWidget(icon);
    auto* texts = new QVBoxLayout();
    texts->addWidget(roleLabel(fromUtf8(r.title), TextRole::bodyLarge, button));
    QLabel* subtitle = roleLabel(fromUtf8(r.subtitle), TextRole::bodySmall, button);
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
    auto* chevron = new QLabel(button);
    // Mirrored in a right-to-left line, as it points along it.
    IconProvider::setPixmap(chevron, "chevron-right", 18);
    line->addWidget(chevron);
    // Copied out of the row, since the model is local to this function and the handler runs later.
    const app::LegalDocumentKind kind = r.kind;
    QObject::connect(button, &QPushButton::clicked, this, [this, kind] {
      if (open_) open_(kind);
    });
    rows->addWidget(button);
    rows_.emplace_back(kind, button);
  }
  QLabel* madeBy = roleLabel(fromUtf8(model.madeBy), TextRole::bodySmall, nullptr, true);
  madeBy->setForegroundRole(QPalette::PlaceholderText);
  madeBy->setContentsMargins(4, 12, 4, 0);
  page->column()->addWidget(madeBy);
  page->column()->addStretch(1);
  settingsAlignTexts(this);
}

// Gives null for a kind that has no row. The button returned lasts only until the page is written
// again.
QPushButton* LegalListView::row(app::LegalDocumentKind kind) const {
  for (const auto& [k, button] : rows_) {
    if (k == kind) return button;
  }
  return nullptr;
}

// The kind is fixed for the life of the view; the words and formats are fetched anew each time the
// page is written.
LegalDocumentView::LegalDocumentView(app::LegalDocumentKind kind, std::function<l10n::Formats()> formats,
                                     std::function<void(const std::string&)> openAddress, std::function<void()> back,
                                     QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      formats_(std::move(formats)),
      openAddress_(std::move(openAddress)),
      back_(std::move(back)) {
  setObjectName("legal-document");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The document carries colours of the theme: written again on a change of
  // theme as on one of language, the reader's place kept.
  followTheme(this, "document", [this] { write(); });
  followLanguage(this, [this] { write(); });
}

void LegalDocumentView::write() {
  const l10n::Formats formats = formats_();
  // Kept as a member because the website button's handler reads it at the time of the click, long
  // after this function has returned.
  document_ = legalDocumentIn(kind_, formats);
  // The reader keeps their place, as a share of the document, across a
  // change of language.
  double read = 0;
  // Must be read before the old page is deleted, as the text belongs to it. There is no text the
  // first time. A bar at 300 of 1200 gives 0.25; a maximum of zero means nothing to scroll and is
  // left out, which also avoids dividing by zero.
  if (text_ != nullptr) {
    const QScrollBar* bar = text_->verticalScrollBar();
    if (bar->maximum() > 0) read = static_cast<double>(bar->value()) / bar->maximum();
  }
  delete page_;
  page_ = new QWidget(this);
  layout()->addWidget(page_);
  const LegalViewerTexts texts = legalViewerTexts(formats, document_.kind);
  auto* outer = new QVBoxLayout(page_);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QWidget(page_);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(16, 10, 16, 10);
  // Without a callback there is no back button, so the handler can call back_ without checking it.
  if (back_) {
    auto* backButton = new QToolButton(bar);
    backButton->setIcon(IconProvider::icon("back"));
    backButton->setAutoRaise(true);
    const QString label = fromUtf8(l10n::AppLocalizations(formats.words()).commonBack());
    backButton->setAccessibleName(label);
    backButton->setToolTip(label);
    QObject::connect(backButton, &QToolButton::clicked, this, [this] { back_(); });
    barRow->addWidget(backButton);
  }
  barRow->addWidget(roleLabel(fromUtf8(texts.title), TextRole::titleLarge, bar), 1);
  website_ = new QToolButton(bar);
  website_->setObjectName("legal-open-website");
  website_->setIcon(IconProvider::icon("open-in-new"));
  website_->setAutoRaise(true);
  website_->setToolTip(fromUtf8(texts.openWebsite));
  website_->setAccessibleName(fromUtf8(texts.openWebsite));
  QObject::connect(website_, &QToolButton::clicked, this, [this] { openLegalWebsite(document_, openAddress_); });
  barRow->addWidget(website_);
  outer->addWidget(bar);

  auto* centre = new QHBoxLayout();
  text_ = new QTextEdit(page_);
  text_->setObjectName("legal-text");
  text_->setReadOnly(true);
  text_->setAcceptRichText(false);
  // Comes after setReadOnly(), which sets these flags itself and would replace them. The text can
  // be selected by mouse and keyboard but not edited.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFrameShape(QFrame::NoFrame);
  // Keeps the lines to a readable length in a wide window.
  text_->setMaximumWidth(720);
  text_->setAccessibleName(fromUtf8(document_.title));
  centre->addWidget(text_, 1);
  outer->addLayout(centre, 1);

  const QFont font = text_->font();
  const QColor muted = text_->palette().color(QPalette::PlaceholderText);
  QTextDocument* doc = text_->document();
  doc->setDocumentMargin(24);
  // The blocks follow the reading direction of the language in use.
  QTextOption option = doc->defaultTextOption();
  // Taken from this widget, so an Arabic page reads from right to left even where a block starts
  // with Latin letters.
  option.setTextDirection(layoutDirection());
  doc->setDefaultTextOption(option);
  // Writes to the document directly, which works although the text view is read-only for the user.
  QTextCursor cursor(doc);
  QTextCharFormat titleFormat;
  titleFormat.setFont(legal_views::scaled(font, 1.8));
  titleFormat.setFontWeight(QFont::Bold);
  cursor.insertText(fromUtf8(document_.title), titleFormat);
  QTextBlockFormat lineFormat;
  lineFormat.setBottomMargin(16);
  cursor.insertBlock(lineFormat);
  QTextCharFormat effective;
  effective.setFont(legal_views::scaled(font, 0.9));
  effective.setForeground(muted);
  cursor.insertText(fromUtf8(document_.effectiveLine), effective);

  const LegalParts parts = splitLegalBlocks(document_);
  // The box is made only when there are key points, as an empty frame would still draw its border
  // and padding.
  if (!parts.keyPoints.empty()) {
    QTextFrameFormat box;
    box.setBorder(1);
    box.setBorderBrush(muted);
    box.setPadding(14);
    box.setMargin(4);
    QColor tint = qcolor(themeOf(this)->colors.primary);
    // At 8 percent the theme's primary colour only tints the box, and the text on it stays
    // legible.
    tint.setAlphaF(0.08);
    box.setBackground(tint);
    // Moves the cursor inside the new frame, so the blocks that follow land in the box. The first
    // of them fills the block the frame starts with.
    cursor.insertFrame(box);
    bool first = true;
    for (const LegalBlock& block : parts.keyPoints) {
      legal_views::insertBlock(cursor, block, font, muted, first);
      first = false;
    }
    // Leaves the frame for the end of the document; without this the body would be written inside
    // the box.
    cursor.movePosition(QTextCursor::End);
  }
  for (const LegalBlock& block : parts.body) legal_views::insertBlock(cursor, block, font, muted, false);
  // The view's own cursor may have been carried along by the text inserted, so it is put back at
  // the beginning.
  text_->moveCursor(QTextCursor::Start);
  if (read > 0) {
    QScrollBar* scroll = text_->verticalScrollBar();
    text_->document()->adjustSize();
    // A share of 0.25 with a maximum of 1600 asks for position 400; a fraction is cut off.
    scroll->setValue(static_cast<int>(read * scroll->maximum()));
  }
  // A widget made while its parent is already on screen starts hidden, so a page that is written
  // again is shown here.
  page_->show();
}

}  // namespace qm::ui
