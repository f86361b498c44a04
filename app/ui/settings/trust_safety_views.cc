/*
 * Draws the blocking and reporting screens and the frame that settings pages share. Two patterns
 * run through it: the lists and the report detail empty their layout and build it anew on a
 * change, while the report sheet and the blocked person card keep their widgets and rewrite the
 * texts, so typed input survives a language change. Clicks go to a model or a callback, and the
 * model's listener or a service watch then triggers the redraw. Listeners and callbacks capture
 * the widget, so the views remove their model listeners in their destructors. Text from outside
 * goes through helpers that keep it apart from the interface's own wording.
 */
#include "app/ui/settings/trust_safety_views.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/services/blocks.h"
#include "app/ui/core/address_opener.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/choice_text.h"
#include "app/ui/widgets/peer_avatar.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"
#include "platform/async/event_loop.h"

namespace qm::ui {

namespace trust_safety_views {

// Names a theme member and not a colour value, so the actual colour is looked up in the theme that
// applies to the widget.
ThemeColour muted() { return &DesktopTokens::mutedText; }

// The fallback is used while the widget finds no theme, so painting code can call this without a
// test of its own.
QColor colourOf(const QWidget* w, Color ColorScheme::*member, QColor fallback) {
  auto theme = themeOf(w);
  return theme ? qcolor(theme->colors.*member) : fallback;
}

// Empties a layout for a rebuild. Deleting a layout does not delete the widgets it arranges, so
// nested layouts are emptied first and then deleted as items themselves.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Deferred on purpose: a rebuild can be set off by a click on one of these widgets, and
    // deleting it at once would destroy the button inside its own signal. Until the event loop
    // runs, the old widgets remain children of the view beside the new ones.
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* inner = item->layout()) clear(inner);
    delete item;
  }
}

QFrame* card(QWidget* parent) {
  auto* frame = new QFrame(parent);
  markCard(frame);
  return frame;
}

// A label of text from outside (or a sentence holding it), aligned with its
// layout's direction.
QLabel* outsideLabel(std::string_view text, TextRole role, QWidget* parent, bool wrap = false) {
  // Created empty and filled by the next call, so the outside text reaches the label through
  // setOutsideText alone.
  QLabel* label = roleLabel(QString(), role, parent, wrap);
  setOutsideText(*label, fromUtf8(text));
  return label;
}

// A report's title: the sentence in the language's order, only the reported
// name in it isolated (the title's model writes it so).
QLabel* reportTitleLabel(std::string_view title, TextRole role, QWidget* parent, bool wrap = false) {
  // Differs from outsideLabel in the unit that is isolated: there the whole text counts as
  // foreign, here the sentence is the interface's own and just the name inside it is not.
  QLabel* label = roleLabel(QString(), role, parent, wrap);
  setSentenceText(*label, fromUtf8(title));
  return label;
}

}  // namespace trust_safety_views


// Puts a heading above a scrolling content area. The frame takes ownership of `content`, which
// callers pass without a parent.
QWidget* settingsPageFrame(std::function<std::string()> title, QWidget* content) {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 16, 24, 0);
  layout->setSpacing(12);
  // The title is called here before the next lines move it into the language callback. Swapping
  // the two would call an emptied function.
  auto* heading = roleLabel(fromUtf8(title()), TextRole::headlineSmall, page);
  heading->setObjectName("settings-page-title");
  followLanguage(page, [heading, title = std::move(title)] { heading->setText(fromUtf8(title())); });
  layout->addWidget(heading);
  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the viewport, so wrapping labels break anew when the window
  // changes. With the horizontal bar off, content that cannot shrink is cut off at the edge.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Leaves the viewport unpainted, so the page's own background shows behind the content.
  scroll->viewport()->setAutoFillBackground(false);
  content->setParent(scroll);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);
  return page;
}

// ---- blocked person card ----

BlockedPersonCard::BlockedPersonCard(BlockingDeps deps, std::string peerId, std::string name, QWidget* parent)
    : QFrame(parent) {
  // The card is built with the texts of the current language and later changed in place; it keeps
  // one label and one button for its whole life.
  setObjectName("blocked-person-card");
  const l10n::AppLocalizations t(deps.formats().words());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  text_ = trust_safety_views::outsideLabel(t.blockedCard(name), TextRole::bodyMedium, this, true);
  // The text stands on the container: its ink, following the theme.
  setTextLook(text_, TextRole::bodyMedium, std::nullopt,
              [](const Theme& theme) { return qcolor(theme.colors.onErrorContainer); });
  layout->addWidget(text_);
  unblock_ = new QPushButton(fromUtf8(t.blockedUnblock()), this);
  unblock_->setObjectName("blocked-person-unblock");
  setButtonKind(unblock_, ButtonKind::outlined);
  auto* row = new QHBoxLayout();
  row->addWidget(unblock_);
  row->addStretch(1);
  layout->addLayout(row);
  // The deps, id and name are copied into the handler, so the card does not depend on what it was
  // built from. With `this` as context the connection ends with the card.
  connect(unblock_, &QPushButton::clicked, this, [deps, peerId, name] { toggleBlock(deps, peerId, name); });
  // Rewrites the two texts and keeps the widgets. The name is captured because the sentence around
  // it has to be composed again in the new language.
  followLanguage(this, [this, formats = deps.formats, name] {
    const l10n::AppLocalizations now(formats().words());
    setOutsideText(*text_, fromUtf8(now.blockedCard(name)));
    unblock_->setText(fromUtf8(now.blockedUnblock()));
  });
  applyColours();
}

// Paints the container itself and does not call QFrame's painting, so no second frame is drawn
// under it.
void BlockedPersonCard::paintEvent(QPaintEvent*) {
  // Drawn with the theme of the window the card is in at this moment.
  const QColor error = trust_safety_views::colourOf(this, &ColorScheme::error, QColor(Qt::red));
  const QColor container = trust_safety_views::colourOf(this, &ColorScheme::errorContainer, QColor(255, 230, 230));
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(error, 1));
  painter.setBrush(container);
  // A pen one unit wide is centred on its path, so the rectangle is drawn half a unit inside. For
  // a card 200 wide the edges lie at 0.5 and 199.5, and the stroke fills 0 to 1 and 199 to 200;
  // without the inset its outer half would be clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// Called from the constructor, on style and parent changes and on show, because the card may be
// built before it stands in the window whose theme counts. Repeating it sets the same two colours
// again.
void BlockedPersonCard::applyColours() {
  // The outlined button stands on the container too: its label and outline
  // in the container's ink.
  setButtonColour(unblock_, &ColorScheme::onErrorContainer, &ColorScheme::onErrorContainer);
}

void BlockedPersonCard::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  const QEvent::Type type = event->type();
  // A new parent can bring another theme, which is why ParentChange counts along with the palette
  // and style changes.
  if (type == QEvent::ParentChange || type == QEvent::PaletteChange || type == QEvent::StyleChange) applyColours();
}

// Catches the case of a card that found its window without one of the events above.
void BlockedPersonCard::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  applyColours();
}

// ---- blocked people ----

BlockedPeopleView::BlockedPeopleView(Services& services, BlockingDeps deps,
                                     std::function<std::vector<app::BlockedEntry>()> blockedPeople, QWidget* parent)
    : QWidget(parent), services_(services), deps_(std::move(deps)), blockedPeople_(std::move(blockedPeople)) {
  // The note and the row layout are created before the watch and the language callback are set up,
  // as rebuild writes to both of them.
  setObjectName("blocked-people");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 16);
  note_ = colouredLabel(QString(), TextRole::bodyMedium, trust_safety_views::muted(), this, true);
  note_->setObjectName("blocked-people-note");
  layout->addWidget(note_);
  rows_ = new QVBoxLayout();
  rows_->setSpacing(4);
  layout->addLayout(rows_);
  layout->addStretch(1);
  // The watch is kept in a member, so it belongs to the view. It reports that the blocks changed,
  // not what changed; rebuild therefore fetches the full list again.
  watch_ = services_.watch<app::Blocks>([this] { rebuild(); });
  followLanguage(this, [this] { rebuild(); });
  rebuild();
}

// Redraws the rows from the list as it is now. The note above them is kept and reworded, depending
// on whether there are any rows.
void BlockedPeopleView::rebuild() {
  // Taken once per pass, so the note, the dates and the buttons of one redraw share the same
  // language.
  const l10n::Formats formats = deps_.formats();
  const std::vector<BlockedPersonRow> rows = blockedPersonRows(blockedPeople_ ? blockedPeople_() : std::vector<app::BlockedEntry>{}, formats);
  setPlainText(*note_, fromUtf8(blockedPeopleText(formats.words(), !rows.empty())));
  trust_safety_views::clear(rows_);
  const l10n::AppLocalizations t(formats.words());
  for (const BlockedPersonRow& row : rows) {
    auto* line = new QWidget(this);
    line->setObjectName("blocked-person-row");
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 4, 0, 4);
    h->addWidget(new PeerAvatar(services_, formats.words(), row.peerId, 20, row.name, line));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(trust_safety_views::outsideLabel(row.name, TextRole::titleSmall, line));
    texts->addWidget(colouredLabel(fromUtf8(row.since), TextRole::bodySmall, trust_safety_views::muted(), line));
    h->addLayout(texts, 1);
    auto* unblock = new QPushButton(fromUtf8(t.blockedUnblock()), line);
    unblock->setObjectName("blocked-unblock");
    setButtonKind(unblock, ButtonKind::text);
    h->addWidget(unblock);
    const BlockingDeps deps = deps_;
    // `row` refers into a vector that ends with this function, so the click handler needs its own
    // copies.
    const std::string peerId = row.peerId, name = row.name;
    // Unblocking can lead back to rebuild, which removes this very row. That works because clear
    // defers the deletion until the handler has returned.
    connect(unblock, &QPushButton::clicked, line, [deps, peerId, name] { toggleBlock(deps, peerId, name); });
    rows_->addWidget(line);
  }
}

// ---- report sheet ----

ReportSheetView::ReportSheetView(std::unique_ptr<ReportSheetModel> model, std::function<void()> cancel,
                                 QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  // Widgets are made first and mostly without text; writeTexts fills the wording and render the
  // state that depends on the model. Both touch nearly all members, so the calls and the listener
  // come at the end of the constructor.
  setObjectName("report-sheet");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 0, 24, 20);
  layout->setSpacing(8);
  title_ = trust_safety_views::outsideLabel(model_->title(), TextRole::titleLarge, this, true);
  layout->addWidget(title_);
  question_ = roleLabel(QString(), TextRole::bodyMedium, this, true);
  layout->addWidget(question_);
  // Makes the reasons exclusive. No button is checked here, so the model hears of a reason through
  // a toggle.
  auto* group = new QButtonGroup(this);
  // The reasons stand close together, as one group.
  auto* reasons = new QVBoxLayout();
  reasons->setSpacing(6);
  layout->addLayout(reasons);
  for (const ReportReasonRow& row : model_->reasons()) {
    // The button draws only its mark; its text is a label that wraps, so a
    // long reason takes a second line rather than widening the sheet, and a
    // click on it picks the reason as a click on the mark does.
    auto* line = new QHBoxLayout();
    line->setSpacing(6);
    auto* radio = new QRadioButton(this);
    radio->setObjectName(QString::fromStdString(row.objectName));
    group->addButton(radio);
    const app::ReportReason reason = row.reason;
    connect(radio, &QRadioButton::toggled, this, [this, reason](bool on) {
      // Picking another reason fires twice, once for the button going off and once for the one
      // going on. Moving from the first to the second gives false, which is ignored, and then
      // true, which sets the second.
      if (on) model_->chooseReason(reason);
    });
    line->addWidget(radio, 0, Qt::AlignTop);
    auto* text = new ChoiceText(radio, this);
    setTextRole(text, TextRole::bodyMedium);
    line->addWidget(text, 1);
    reasons->addLayout(line);
    // The same widgets are kept in two forms: a flat list that render enables or disables as a
    // whole, and pairs of mark and text that writeTexts fills by position.
    reasonRows_.push_back(radio);
    reasonRows_.push_back(text);
    reasons_.emplace_back(radio, text);
  }
  commentLabel_ = roleLabel(QString(), TextRole::titleSmall, this, true);
  layout->addWidget(commentLabel_);
  comment_ = new QPlainTextEdit(this);
  comment_->setObjectName("report-comment");
  // Tab leaves the field instead of typing a tab character, so the sheet can be used from the
  // keyboard.
  comment_->setTabChangesFocus(true);
  const int line = comment_->fontMetrics().lineSpacing();
  // The field grows between one and four lines of text, plus 16 for its margins. With a line
  // spacing of 17 that is 33 at least and 84 at most.
  comment_->setMinimumHeight(line + 16);
  comment_->setMaximumHeight(line * 4 + 16);
  layout->addWidget(comment_);
  counter_ = colouredLabel(QString(), TextRole::bodySmall, trust_safety_views::muted(), this, false, Qt::AlignTrailing);
  counter_->setObjectName("report-comment-counter");
  layout->addWidget(counter_);
  connect(comment_, &QPlainTextEdit::textChanged, this, [this] {
    QString text = comment_->toPlainText();
    // The field admits 1,000 characters (code points).
    const std::u32string points = text.toStdU32String();
    if (points.size() > static_cast<std::size_t>(kReportCommentLimit)) {
      // setPlainText would emit textChanged and run this handler again inside itself. With the
      // signal blocked, the model is told once, below, and gets the shortened text.
      const QSignalBlocker block(comment_);
      text = QString::fromStdU32String(points.substr(0, kReportCommentLimit));
      comment_->setPlainText(text);
      // setPlainText puts the cursor at the start, so it is moved back to the end where typing
      // usually goes on.
      comment_->moveCursor(QTextCursor::End);
    }
    // Runs after the cut, so the model does not receive a comment above the limit from this field.
    model_->setComment(text.toStdString());
  });
  // Decided once for the life of the sheet. The box and its hint exist together or not at all,
  // which is why writeTexts and render test the pointers.
  if (model_->offersAlsoBlock()) {
    alsoBlock_ = new QCheckBox(this);
    alsoBlock_->setObjectName("report-also-block");
    connect(alsoBlock_, &QCheckBox::toggled, this, [this](bool on) { model_->setAlsoBlock(on); });
    layout->addWidget(alsoBlock_);
    alsoBlockHint_ = colouredLabel(QString(), TextRole::bodySmall, trust_safety_views::muted(), this, true);
    layout->addWidget(alsoBlockHint_);
  }
  whatIsSent_ = colouredLabel(QString(), TextRole::bodySmall, trust_safety_views::muted(), this, true);
  layout->addWidget(whatIsSent_);
  // Stays in the layout from the start; render shows it while the model has a failure to tell.
  failure_ = colouredLabel(QString(), TextRole::bodyMedium, &ColorScheme::error, this, true);
  failure_->setObjectName("report-failure");
  layout->addWidget(failure_);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(this);
  cancel_->setObjectName("report-cancel");
  setButtonKind(cancel_, ButtonKind::text);
  send_ = new QPushButton(fromUtf8(model_->sendText()), this);
  send_->setObjectName("report-send");
  setButtonKind(send_, ButtonKind::filled);
  buttons->addWidget(cancel_);
  buttons->addWidget(send_);
  layout->addLayout(buttons);
  // Closing is left to the caller, since the view does not know the navigator. Without a callback
  // the button does nothing.
  connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] {
    if (cancel) cancel();
  });
  connect(send_, &QPushButton::clicked, this, [this] { model_->send(); });
  writeTexts();
  // Added after the widgets exist, because a change in the model calls render straight on them.
  listener_ = model_->addListener([this] { render(); });
  // The chosen reason, the comment and the block choice stay as they are:
  // only the texts are written again.
  followLanguage(this, [this] {
    writeTexts();
    render();
  });
  render();
}

// The listener holds `this`, so it is taken off first. model_ is still valid here, as members are
// destroyed after the destructor's body.
ReportSheetView::~ReportSheetView() { model_->removeListener(listener_); }

// Writes the wording and leaves the choices alone. It runs once when the sheet is built and again
// after a language change.
void ReportSheetView::writeTexts() {
  setOutsideText(*title_, fromUtf8(model_->title()));
  question_->setText(fromUtf8(model_->question()));
  const std::vector<ReportReasonRow> rows = model_->reasons();
  // Texts are matched to buttons by position, and each button has kept the reason it was built
  // with. The model therefore has to list the reasons in the same order on each call; otherwise a
  // text would stand beside a button that reports a different reason.
  for (std::size_t i = 0; i < rows.size() && i < reasons_.size(); ++i) {
    // The radio button carries no text of its own, so a screen reader needs the reason as its
    // name.
    reasons_[i].first->setAccessibleName(fromUtf8(rows[i].text));
    setPlainText(*reasons_[i].second, fromUtf8(rows[i].text));
  }
  commentLabel_->setText(fromUtf8(model_->commentLabel()));
  comment_->setAccessibleName(fromUtf8(model_->commentLabel()));
  if (alsoBlock_ != nullptr) alsoBlock_->setText(outsideText(model_->alsoBlockTitle()));
  if (alsoBlockHint_ != nullptr) alsoBlockHint_->setText(fromUtf8(model_->alsoBlockHint()));
  whatIsSent_->setText(fromUtf8(model_->whatIsSent()));
  cancel_->setText(fromUtf8(model_->cancelText()));
}

// Brings the controls in line with the model. It may be called at any time after construction and
// sets the full state, so it does not matter which change came before.
void ReportSheetView::render() {
  const bool sending = model_->sending();
  // The mark and its text are separate widgets and are locked together while a report is on its
  // way.
  for (QWidget* row : reasonRows_) row->setEnabled(!sending);
  comment_->setReadOnly(sending);
  comment_->setEnabled(!sending);
  if (alsoBlock_) alsoBlock_->setEnabled(!sending);
  // Cancel and Send follow the model's own rules rather than `sending` alone, so the conditions
  // are kept in one place.
  cancel_->setEnabled(model_->canCancel());
  send_->setEnabled(model_->canSend());
  // While sending the button says so instead of its label.
  send_->setText(sending ? QStringLiteral("…") : fromUtf8(model_->sendText()));
  // Written back only when the texts differ. While the user types they are equal, and setting the
  // text anyway would throw the cursor to the start and clear the undo history at each key.
  if (comment_->toPlainText().toStdString() != model_->comment()) {
    const QSignalBlocker block(comment_);
    comment_->setPlainText(fromUtf8(model_->comment()));
  }
  // Counts code points, the same unit as the limit. Two letters and one emoji stored as a
  // surrogate pair are four QString units but count as three, shown as "3/1000".
  const int count = static_cast<int>(comment_->toPlainText().toStdU32String().size());
  counter_->setText(QStringLiteral("%1/%2").arg(count).arg(kReportCommentLimit));
  const std::string failure = model_->failureLine();
  failure_->setVisible(!failure.empty());
  setPlainText(*failure_, fromUtf8(failure));
}

// ---- stage chip and notice card ----

StageChip::StageChip(app::MyReportStage stage, const QString& text, QWidget* parent) : QLabel(parent) {
  // The style sheet below selects by this name, so the two have to change together.
  setObjectName("stage-chip");
  setTextFormat(Qt::PlainText);
  // Keeps the chip at the size of its text; without it the layout could stretch the coloured
  // background across free space.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setText(text);
  // These two defaults are the neutral tone, which is why its case in the switch is empty.
  ThemeColour back = &ColorScheme::surfaceContainerHighest;
  ThemeColour fore = trust_safety_views::muted();
  switch (stageChipTone(stage)) {
    case StageChipTone::tertiary:
      back = &ColorScheme::tertiaryContainer;
      fore = &ColorScheme::onTertiaryContainer;
      break;
    case StageChipTone::secondary:
      back = &ColorScheme::secondaryContainer;
      fore = &ColorScheme::onSecondaryContainer;
      break;
    case StageChipTone::primary:
      back = &ColorScheme::primaryContainer;
      fore = &ColorScheme::onPrimaryContainer;
      break;
    case StageChipTone::neutral: break;
  }
  // The colours fill %1 and %2 in order, background first and then text.
  setThemedStyleSheet(this, QStringLiteral("#stage-chip { background: %1; color: %2; border-radius: 8px; padding: 2px 8px; }"),
                      {back.opaque(), fore.opaque()});
}

NoticeCard::NoticeCard(const NoticeCardText& text, std::shared_ptr<AddressOpener> opener, QWidget* parent)
    : QFrame(parent) {
  setObjectName("notice-card");
  markCard(this);
  const ThemeColour error = &ColorScheme::error;
  const ThemeColour primary = &ColorScheme::primary;
  // A warning gets an error-coloured border. The rule selects the card by name, as a plain border
  // rule on a parent would be taken over by the labels inside it.
  if (text.warning) {
    setThemedStyleSheet(this, QStringLiteral("#notice-card { border: 2px solid %1; border-radius: 12px; }"), {error});
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(4);
  auto* first = new QHBoxLayout();
  first->addWidget(colouredLabel(fromUtf8(text.kind), TextRole::labelLarge, text.warning ? error : primary, this));
  first->addWidget(colouredLabel(fromUtf8(text.signedLine), TextRole::bodySmall, trust_safety_views::muted(), this));
  first->addStretch(1);
  layout->addLayout(first);
  layout->addWidget(trust_safety_views::outsideLabel(text.title, TextRole::titleSmall, this, true));
  // A notice that concerns nothing in particular has no such line, and then no empty label takes
  // up space.
  if (text.about) {
    // A sentence of the catalogue's: only the name in it is isolated (the
    // text writes it so), the sentence keeps its language's order.
    QLabel* about = colouredLabel(QString(), TextRole::bodySmall, trust_safety_views::muted(), this, true);
    about->setObjectName("notice-about");
    setSentenceText(*about, fromUtf8(*text.about));
    layout->addWidget(about);
  }
  auto* body = trust_safety_views::outsideLabel(text.body, TextRole::bodyMedium, this, true);
  // The body can be selected and copied by mouse or keyboard, which a label does not allow by
  // default.
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(body);
  if (!text.actions.empty()) {
    auto* chips = new QHBoxLayout();
    for (const std::string& action : text.actions) {
      auto* chip = new QLabel(fromUtf8(action), this);
      chip->setTextFormat(Qt::PlainText);
      chip->setObjectName("notice-action");
      setThemedStyleSheet(chip, QStringLiteral("#notice-action { border: 1px solid %1; border-radius: 8px; padding: 1px 6px; }"),
                          {trust_safety_views::muted().opaque()});
      chips->addWidget(chip);
    }
    chips->addStretch(1);
    layout->addLayout(chips);
  }
  if (text.ruleUrl) {
    auto* rule = new QPushButton(IconProvider::icon("forward"), fromUtf8(text.ruleText), this);
    rule->setObjectName("notice-read-rule");
    setButtonKind(rule, ButtonKind::text);
    // `text` is a reference and often a temporary, as in the calls below, so the address is copied
    // for the click. The handler also shares ownership of the opener, which so lives at least as
    // long as the button.
    const std::string url = *text.ruleUrl;
    connect(rule, &QPushButton::clicked, this, [opener, url] {
      if (opener) opener->openUrl(url);
    });
    auto* row = new QHBoxLayout();
    row->addWidget(rule);
    row->addStretch(1);
    layout->addLayout(row);
  }
}

// ---- my reports ----

MyReportsView::MyReportsView(std::unique_ptr<MyReportsModel> model, std::function<l10n::Formats()> formats,
                             std::shared_ptr<AddressOpener> opener, std::function<void(const app::ReportMail&)> open,
                             QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      formats_(std::move(formats)),
      opener_(std::move(opener)),
      open_(std::move(open)) {
  // Shows the list of reports. The listener and the language callback lead to the same full
  // render, and the closing call draws the first state even if start reports no change.
  setObjectName("my-reports");
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(0, 0, 0, 16);
  body_->setSpacing(8);
  // Registered before start, so a change that start sets off is not missed.
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  model_->start();
  render();
}

// Same reason as in the report sheet: the callback points to this view, and the model is still
// alive while it is removed.
MyReportsView::~MyReportsView() { model_->removeListener(listener_); }

void MyReportsView::render() {
  trust_safety_views::clear(body_);
  // Until the model has loaded, a lone placeholder stands here. Leaving early keeps "no reports"
  // from showing before that is known.
  if (!model_->loaded()) {
    body_->addWidget(colouredLabel(QStringLiteral("…"), TextRole::bodyMedium, trust_safety_views::muted(), this, false, Qt::AlignCenter));
    return;
  }
  const l10n::Formats formats = formats_();
  body_->addWidget(colouredLabel(fromUtf8(model_->intro()), TextRole::bodySmall, trust_safety_views::muted(), this, true));
  const ReportsList& list = model_->list();
  if (list.rows.empty()) {
    body_->addWidget(roleLabel(fromUtf8(model_->emptyText()), TextRole::bodyMedium, this, false, Qt::AlignCenter));
  } else {
    QFrame* rows = trust_safety_views::card(this);
    auto* v = new QVBoxLayout(rows);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(0);
    // Draws a line before each row but the first, so lines stand between rows and not at the ends:
    // three reports get two lines.
    bool first = true;
    for (const ReportRow& row : list.rows) {
      if (!first) {
        auto* line = new QFrame(rows);
        line->setFrameShape(QFrame::HLine);
        line->setFixedHeight(1);
        v->addWidget(line);
      }
      first = false;
      // The whole row is one button with labels laid out inside it, so it takes focus and keys
      // like other buttons.
      auto* tile = new QPushButton(rows);
      tile->setObjectName("report-tile");
      setButtonKind(tile, ButtonKind::text);
      auto* h = new QHBoxLayout(tile);
      h->setContentsMargins(16, 8, 16, 8);
      auto* texts = new QVBoxLayout();
      texts->setSpacing(0);
      auto* title = trust_safety_views::reportTitleLabel(row.title, TextRole::titleSmall, tile);
      // Labels that handled the mouse would swallow clicks meant for the button beneath them.
      title->setTextInteractionFlags(Qt::NoTextInteraction);
      texts->addWidget(title);
      // The reason and the date share one line beside the chip: cut with an
      // ellipsis in its middle where the row runs out, so both ends (the
      // reason's start and the day) stay in view; whole in its tooltip.
      auto* subtitle = new ElidedLabel(tile);
      subtitle->setElideMode(Qt::ElideMiddle);
      subtitle->setFont(fontFor(themeOf(this)->text[TextRole::bodySmall], *themeOf(this)));
      setTextColour(subtitle, trust_safety_views::muted());
      subtitle->setText(fromUtf8(row.subtitle));
      subtitle->setToolTip(fromUtf8(row.subtitle));
      texts->addWidget(subtitle);
      h->addLayout(texts, 1);
      h->addWidget(new StageChip(row.stage, fromUtf8(row.chip), tile), 0, Qt::AlignVCenter);
      // A push button measures itself by its own text, which is empty here, and not by the layout
      // inside it. The minimum makes room for the two lines of text.
      tile->setMinimumHeight(56);
      // For the same lack of text, the button is given the report's title as its spoken name.
      tile->setAccessibleName(fromUtf8(row.title));
      // Copied out of the row, because the model's list may be replaced before the click comes.
      const app::ReportMail report = *row.report;
      connect(tile, &QPushButton::clicked, this, [this, report] {
        if (open_) open_(report);
      });
      v->addWidget(tile);
    }
    body_->addWidget(rows);
  }
  // Stands outside the branch above, so notices about the user appear even when the user has sent
  // no reports.
  if (!list.aboutYou.empty()) {
    body_->addWidget(roleLabel(fromUtf8(model_->aboutYouHeading()), TextRole::titleSmall, this));
    for (const app::TrustSafetyNotice& n : list.aboutYou) body_->addWidget(new NoticeCard(noticeCardText(formats, n), opener_, this));
  }
  // The stretch pushes the content to the top. clear removes it along with the rest, so render
  // adds it again on each pass.
  body_->addStretch(1);
}

MyReportView::MyReportView(app::ReportMail report, std::function<std::vector<app::TrustSafetyNotice>()> notices,
                           std::function<ServiceWatch(std::function<void()>)> watchNotices,
                           std::function<l10n::Formats()> formats, std::shared_ptr<AddressOpener> opener,
                           QWidget* parent)
    : QWidget(parent),
      report_(std::move(report)),
      notices_(std::move(notices)),
      formats_(std::move(formats)),
      opener_(std::move(opener)) {
  // The report is a fixed copy, while the notices are fetched again on each render. A new notice
  // thus updates the page through the watch, but a change to the stored report does not.
  setObjectName("my-report");
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(0, 0, 0, 16);
  body_->setSpacing(6);
  if (watchNotices) watch_ = watchNotices([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

void MyReportView::render() {
  trust_safety_views::clear(body_);
  const l10n::Formats formats = formats_();
  // The time is read on each render, so the steps are worked out for that moment. It comes from
  // the current thread's event loop, which must exist when this runs.
  const ReportDetail detail = reportDetail(report_, notices_ ? notices_() : std::vector<app::TrustSafetyNotice>{},
                                           formats, EventLoop::currentOrThrow().wallNow());
  body_->addWidget(trust_safety_views::reportTitleLabel(detail.title, TextRole::titleLarge, this, true));
  body_->addWidget(colouredLabel(fromUtf8(detail.subtitle), TextRole::bodyMedium, trust_safety_views::muted(), this, true));
  const ThemeColour primary = &ColorScheme::primary;
  const ThemeColour outline = &ColorScheme::outline;
  for (const TimelineStep& step : detail.steps) {
    auto* row = new QHBoxLayout();
    auto* mark = new QLabel(this);
    // A reached step and an open one differ in name, icon, colour and text ink, all chosen by the
    // same flag.
    mark->setObjectName(step.reached ? "timeline-reached" : "timeline-open");
    IconProvider::setPixmap(mark, step.reached ? "verified" : "hourglass", 18, step.reached ? primary : outline);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(0);
    texts->addWidget(step.reached ? roleLabel(fromUtf8(step.title), TextRole::bodyMedium, this)
                                  : colouredLabel(fromUtf8(step.title), TextRole::bodyMedium, trust_safety_views::muted(), this));
    if (step.detail) texts->addWidget(colouredLabel(fromUtf8(*step.detail), TextRole::bodySmall, trust_safety_views::muted(), this, true));
    row->addLayout(texts, 1);
    // The rows are bare layouts without a widget of their own. This is the case that clear handles
    // by going down into nested layouts; otherwise their labels would pile up with each render.
    body_->addLayout(row);
  }
  // The heading appears just when there are notices to put under it.
  if (!detail.notices.empty()) {
    body_->addWidget(roleLabel(fromUtf8(detail.noticesHeading), TextRole::titleSmall, this));
    for (const app::TrustSafetyNotice& n : detail.notices) {
      body_->addWidget(new NoticeCard(noticeCardText(formats, n), opener_, this));
    }
  }
  body_->addStretch(1);
}

}  // namespace qm::ui
