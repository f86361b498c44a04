/*
 * Builds the widgets of the wallet import flow: a bottom sheet listing the import options, a
 * banner naming the network, and a confirmation card showing an address. The wording comes from
 * functions such as importOptionsSheet and importConfirmationTexts, and this code turns it into
 * labels and buttons. The sheet and the card are both opened through showAdaptiveSheet, and their
 * buttons answer by popping a value off the navigator, which comes back as an optional result.
 * Both take `formats` as a function, not a value, so that content made again after a language
 * change reads the new words.
 */
#include "app/ui/wallet/import_sheet_view.h"

#include <algorithm>

#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtCore/QPointer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/services/network_policy.h"
#include "app/ui/core/sheet_geometry.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/fitting_scroll_area.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {
namespace {

// The warning look of the main network: real coins are involved.
constexpr QRgb kWarningCard = 0xFFFFF3E0;
// Both colours are written 0xAARRGGBB. The banner reads them with QColor::fromRgba, which takes
// the alpha byte too, so the leading FF is what keeps them opaque.
constexpr QRgb kWarningInk = 0xFFE65100;
// The sheet never takes more of the window's height than this.
constexpr double kSheetHeightShare = 0.8;
// The fixed column of a detail row's label.
constexpr int kDetailLabelWidth = 72;
// The least height of the option list in a low window.
constexpr int kLeastListHeight = 80;

// One option: a round icon, the title over its hint, a forward arrow; the
// whole row is one button.
class ImportOptionButton : public QPushButton {
 public:
  // The button has no text of its own: what is seen are child labels in a layout, so size,
  // accessibility and mouse handling are set up by hand here.
  ImportOptionButton(const ImportOptionRow& row, QWidget* parent) : QPushButton(parent) {
    setObjectName("importOption");
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // With the button's own text empty, a screen reader gets the title and hint from these two
    // calls.
    setAccessibleName(fromUtf8(row.title));
    setAccessibleDescription(fromUtf8(row.hint));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 10, 12, 10);
    line->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    IconProvider::setPixmap(icon, row.icon, 22, &ColorScheme::onPrimaryContainer);
    // A radius of 20 is half the fixed 40 by 40 size, which makes the background a full circle;
    // change the two together.
    setThemedStyleSheet(icon, QStringLiteral("border-radius: 20px; background: %1;"), {&ColorScheme::primaryContainer});
    line->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    QLabel* title = roleLabel(fromUtf8(row.title), TextRole::titleSmall, this, true);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    texts->addWidget(colouredLabel(fromUtf8(row.hint), TextRole::bodySmall, &ColorScheme::onSurfaceVariant,
                                   this, true));
    line->addLayout(texts, 1);
    auto* arrow = new QLabel(this);
    IconProvider::setPixmap(arrow, "chevron-right", 20, &ColorScheme::onSurfaceVariant);
    line->addWidget(arrow, 0, Qt::AlignVCenter);
    // The labels cover much of the button and must let clicks through to it. The loop reaches only
    // labels that exist by now, so it has to stay after the last one is made.
    for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Its height is what its width asks for (below), never the height its
  // wrapped hint has at some default width: that would make the list
  // scroll though it fits.
  QSize sizeHint() const override {
    const int w = layout()->sizeHint().width();
    return {w, heightForWidth(w)};
  }
  // The zero height sets no floor from a wrapped hint; the height a row really needs is given by
  // heightForWidth. The width still respects the layout's minimum.
  QSize minimumSizeHint() const override { return {layout()->minimumSize().width(), 0}; }
  // A hint that wraps makes the row taller at a narrow width.
  bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }
};

// The colour is the background of a frame one pixel high; `border: none` removes the frame's own
// line so that it doesn't draw over it.
QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  setThemedStyleSheet(line, QStringLiteral("background: %1; border: none;"), {&ColorScheme::outlineVariant});
  return line;
}

// The sheet's content: never more of the window's height than its share.
class ImportSheetContent : public QWidget {
 public:
  // Answers true whatever the layout says, so that the parent asks heightForWidth, where the cap
  // is applied.
  bool hasHeightForWidth() const override { return true; }
  // Returns the smaller of the height the content wants and the cap. In a window 901 high, 0.8
  // gives 720.8, cut to 720, and kContentTop is then taken off. A widget without a parent is its
  // own window(), so the cap refers to the real window only once the content has been placed in
  // it.
  int heightForWidth(int width) const override {
    const int wanted = layout() != nullptr ? layout()->totalHeightForWidth(width) : QWidget::heightForWidth(width);
    const int windowHeight = window() != nullptr ? window()->height() : 0;
    if (windowHeight <= 0) return wanted;
    return std::min(wanted, static_cast<int>(windowHeight * kSheetHeightShare) - SheetGeometry::kContentTop);
  }
};

// Returns a widget without a parent, for the caller to place. A choice leaves it only through the
// navigator, when a row's button pops its option.
QWidget* sheetContent(const PageContext& context, const ImportOptionsSheetTexts& texts) {
  auto* content = new ImportSheetContent();
  content->setObjectName("importOptionsSheet");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 0, 20, 16);
  column->setSpacing(4);
  QLabel* title = roleLabel(fromUtf8(texts.title), TextRole::titleLarge, content, true);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QLabel* subtitle = colouredLabel(fromUtf8(texts.subtitle), TextRole::bodyMedium,
                                   &ColorScheme::onSurfaceVariant, content, true);
  // The title and subtitle keep their height; the list gives way.
  for (QLabel* label : {title, subtitle}) {
    QSizePolicy policy = label->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Fixed);
    label->setSizePolicy(policy);
    column->addWidget(label);
  }
  column->addSpacing(8);

  auto* list = new QWidget();
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  // The click handlers run long after `context` and `texts` have gone out of scope, so they hold a
  // pointer to the navigator and a copy of the option. The navigator must outlive the buttons.
  Navigator* sheet = &context.navigator;
  for (std::size_t i = 0; i < texts.rows.size(); ++i) {
    // Lines go between rows only: three rows get two lines, and a single row gets none.
    if (i > 0) rows->addWidget(divider(list));
    const ImportOption option = texts.rows[i].option;
    auto* button = new ImportOptionButton(texts.rows[i], list);
    // The popped value is an ImportOption, the type that show() asks showAdaptiveSheet for. Naming
    // the button as context ends the connection with it.
    QObject::connect(button, &QPushButton::clicked, button, [sheet, option] { sheet->pop(option); });
    rows->addWidget(button);
  }
  // Takes up spare height, so that rows in a list taller than they need stay together at the top
  // instead of spreading out.
  rows->addStretch(1);
  // As tall as the whole list; where the sheet leaves it less, the list
  // gives way (keeping at least a row's room) and it alone scrolls.
  FittingScrollArea::Options fit;
  fit.minimumHeight = kLeastListHeight;
  auto* scroll = new FittingScrollArea(fit, content);
  scroll->setObjectName("importOptionsList");
  scroll->setAccessibleName(fromUtf8(texts.title));
  scroll->setWidget(list);
  // The only item in the column with a stretch factor, so height left over by the title and
  // subtitle goes to the list.
  column->addWidget(scroll, 1);
  return content;
}

// An address in the system's fixed-width face.
QFont addressFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // If the system's family can't be matched, the hint steers Qt's font matching to another
  // monospaced one.
  font.setStyleHint(QFont::Monospace);
  return font;
}

// One label and value line: the label in a fixed column, the value wrapping
// in the rest of the line.
QWidget* detailRow(const std::string& label, const std::string& value, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(8);
  QLabel* name = colouredLabel(fromUtf8(label), TextRole::bodySmall, &ColorScheme::onSurfaceVariant,
                               row, true, Qt::AlignLeading | Qt::AlignTop);
  // The same width in each row lines the values up: with the spacing of 8 they start 80 pixels in.
  // Top alignment keeps the label beside the first line of a value that wraps.
  name->setFixedWidth(kDetailLabelWidth);
  line->addWidget(name, 0, Qt::AlignTop);
  auto* shown = new QLabel(row);
  setOutsideText(*shown, fromUtf8(value));
  shown->setWordWrap(true);
  setTextRole(shown, TextRole::bodyMedium);
  line->addWidget(shown, 1);
  return row;
}

}  // namespace

// Prepares the texts and a callback that opens the sheet, then leaves the sequence to
// runImportOptions. The callback keeps a pointer to the navigator, which must therefore outlive
// it.
void ImportOptionsBottomSheet::show(Navigator& navigator, ImportOptionScreens screens,
                                    std::function<l10n::Formats()> formats, std::function<void()> onDone) {
  ImportOptionsSheetTexts texts = importOptionsSheet(formats().words(), screens);
  Navigator* pane = &navigator;
  // From the texts it is handed, the callback uses only the title, as the sheet's name; the
  // content is worked out afresh from `formats` and `screens`.
  ShowImportOptions showSheet = [pane, formats, screens](ImportOptionsSheetTexts sheet) {
    const QString name = fromUtf8(sheet.title);
    SheetBuilder builder = [formats, screens](const PageContext& context) -> QWidget* {
      // The sheet holds only choices: on a change of language its content is
      // made again in the new one, over the same sheet.
      return madeAgainOnLanguageChange(
          [context, formats, screens] { return sheetContent(context, importOptionsSheet(formats().words(), screens)); },
          [formats, screens] { return fromUtf8(importOptionsSheet(formats().words(), screens).title); });
    };
    return showAdaptiveSheet<ImportOption>(std::move(builder), *pane, std::nullopt, QString(), name);
  };
  // The callback took its own copy of `screens` above, so moving the original here leaves the
  // sheet's rows intact. The result is dropped, and show() itself reports nothing back.
  ignore(runImportOptions(navigator, std::move(screens), std::move(texts), std::move(showSheet), std::move(onDone)));
}

// Asks the build's network policy whether the network can be chosen and delegates; the other
// constructor takes that answer as an argument.
ImportNetworkBanner::ImportNetworkBanner(const l10n::Catalogue& l10n, const std::string& networkType,
                                         const std::string& detail, app::NetworkBannerAction action, QWidget* parent)
    : ImportNetworkBanner(l10n, networkType, detail, action, app::NetworkPolicy::build().canChooseNetwork(), parent) {}

// The look is worked out first, in the initialiser list, and its `mainnet` flag then decides
// object name, colours and icon together.
ImportNetworkBanner::ImportNetworkBanner(const l10n::Catalogue& l10n, const std::string& networkType,
                                         const std::string& detail, app::NetworkBannerAction action,
                                         bool canChooseNetwork, QWidget* parent)
    : QFrame(parent), look_(importNetworkBanner(l10n, networkType, detail, action, canChooseNetwork)) {
  setObjectName(look_.mainnet ? "importNetworkBannerMain" : "importNetworkBanner");
  // On the main network card and ink are both fixed colours, so they stay a matching pair in any
  // theme; otherwise both follow the colour scheme.
  const ThemeColour background = look_.mainnet ? ThemeColour::fixed(QColor::fromRgba(kWarningCard))
                                               : ThemeColour(&ColorScheme::secondaryContainer);
  const ThemeColour ink = look_.mainnet ? ThemeColour::fixed(QColor::fromRgba(kWarningInk))
                                        : ThemeColour(&ColorScheme::onSecondaryContainer);
  // Needs the object name set above. arg() fills the lowest marker, %1, with that name and leaves
  // %2 for the background. Selecting by name matters because QLabel is itself a QFrame: a plain
  // QFrame rule would give the labels inside a rounded card too.
  setThemedStyleSheet(this, QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }").arg(objectName()),
                      {background});
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(14, 12, 14, 12);
  line->setSpacing(12);
  auto* icon = new QLabel(this);
  icon->setObjectName("importNetworkIcon");
  IconProvider::setPixmap(icon, look_.mainnet ? "warning" : "science", 24, ink);
  line->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = colouredLabel(fromUtf8(look_.title), TextRole::titleSmall, ink, this, true);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  texts->addWidget(title_);
  body_ = colouredLabel(fromUtf8(look_.body), TextRole::bodySmall, ink, this, true);
  texts->addWidget(body_);
  line->addLayout(texts, 1);
}

namespace {

// The confirmation's card in the language of `texts`.
QWidget* confirmationCard(const PageContext& context, const ImportConfirmationTexts& texts) {
  auto* body = new QWidget();
  body->setObjectName("importConfirmation");
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  for (const auto& [label, value] : texts.rows) column->addWidget(detailRow(label, value, body));
  column->addSpacing(12);
  QLabel* addressLabel = colouredLabel(fromUtf8(texts.addressLabel), TextRole::labelLarge,
                                       &ColorScheme::onSurface, body, true);
  column->addWidget(addressLabel);
  auto* address = new QLabel(body);
  address->setObjectName("importConfirmAddress");
  setPlainText(*address, fromUtf8(texts.address));
  address->setFont(addressFont());
  address->setWordWrap(true);
  // Keeps the address reading left to right even when the interface language runs right to left.
  address->setLayoutDirection(Qt::LeftToRight);
  // Lets the user select the address for copying, by mouse or by keyboard.
  address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(address);
  column->addSpacing(12);
  column->addWidget(colouredLabel(fromUtf8(texts.check), TextRole::bodySmall,
                                  &ColorScheme::onSurfaceVariant, body, true));
  auto* card = new DialogCard("", fromUtf8(texts.title), body);
  Navigator* pane = &context.navigator;
  QPushButton* back = card->addButton(fromUtf8(texts.back));
  setButtonKind(back, ButtonKind::text);
  // Pops a bool, the type confirmImportDialog waits for; the start button below pops true in the
  // same way.
  QObject::connect(back, &QPushButton::clicked, back, [pane] { pane->pop(false); });
  QPushButton* start = card->addButton(fromUtf8(texts.start));
  setButtonKind(start, ButtonKind::filled);
  start->setObjectName("importConfirmStart");
  QObject::connect(start, &QPushButton::clicked, start, [pane] { pane->pop(true); });
  return card;
}

}  // namespace

// A coroutine: `formats` and `question` are taken by value so that its frame owns them across the
// wait, while `navigator` is only a reference and must still be alive when it is used.
Future<bool> confirmImportDialog(Navigator& navigator, std::function<l10n::Formats()> formats,
                                 ImportConfirmation question) {
  const QString title = fromUtf8(importConfirmationTexts(formats().words(), question).title);
  // The question as its caller writes it in the language now in use.
  auto now = [question] { return question.again ? question.again() : question; };
  // Each making of the card calls `now` and `formats` again. If the question has no `again`, the
  // same question is reused, but the words around it still change language.
  SheetBuilder builder = [formats, now](const PageContext& context) -> QWidget* {
    return madeAgainOnLanguageChange(
        [context, formats, now] { return confirmationCard(context, importConfirmationTexts(formats().words(), now())); },
        [formats, now] { return fromUtf8(importConfirmationTexts(formats().words(), now()).title); });
  };
  Future<std::optional<bool>> shown =
      showAdaptiveSheet<bool>(std::move(builder), navigator, std::nullopt, QString(), title);
  const std::optional<bool> answer = co_await shown;
  // An empty answer, from a sheet closed without a button's value, counts as false, so only the
  // start button's true confirms the import.
  co_return answer.value_or(false);
}

// Binds the navigator and `formats` into a callback that needs just the question. `formats` is
// copied for each call, not moved, so the callback can be used repeatedly, as long as the
// navigator lives.
ConfirmImport confirmImportOn(Navigator& navigator, std::function<l10n::Formats()> formats) {
  Navigator* pane = &navigator;
  return [pane, formats](ImportConfirmation question) {
    return confirmImportDialog(*pane, formats, std::move(question));
  };
}

}  // namespace qm::ui
