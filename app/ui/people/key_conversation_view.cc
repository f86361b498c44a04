/*
 * Shows the payments exchanged with one key as a page: a header with the key, a middle area, and a
 * composer at the bottom. The model holds the data, and the view registers `render()` as its
 * listener, so a model change or a language change leads back to that one method. `render()` picks
 * which middle widget is visible and refills the list through `entry()`, which turns one activity
 * into an avatar, a time and a card. The model must exist before the widgets that read it and must
 * outlive the composer and the cards, which fixes the order in both the constructor and the
 * destructor.
 */
#include "app/ui/people/key_conversation_view.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <variant>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/people/conversation_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/payment_note.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

namespace key_conversation_view_detail {

// Returns a function of the theme instead of a finished colour, so the muted tone is looked up in
// whichever theme it is called with.
ThemeColour mutedInk() {
  return [](const Theme& theme) { return qcolor(DesktopTokens::of(theme).mutedText); };
}

// A note box tinted like the shared note panel, with only the text: a note
// the user wrote for themself offers no report and is never hidden.
QWidget* privateNote(const std::string& text, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName("key-note");
  box->setFrameShape(QFrame::NoFrame);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 8, 10, 8);
  auto* label = new QLabel(outsideText(text), box);
  // The text was typed by a person: as plain text, something like "<b>" shows as those characters
  // instead of being read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextLook(label, TextRole::bodyMedium, std::nullopt);
  layout->addWidget(label);
  // A child widget does not paint its palette's Window colour by itself; without this the 8 % tint
  // set next would not show.
  box->setAutoFillBackground(true);
  setThemedPalette(box, {{QPalette::Window, ThemeColour(&ColorScheme::primary).atOpacity(0.08)}});
  return box;
}

}  // namespace key_conversation_view_detail

using namespace key_conversation_view_detail;

KeyConversationView::KeyConversationView(std::string key, KeyConversationModel::Deps deps,
                                         std::function<l10n::Formats()> formats, QWidget* parent, Services* services,
                                         Navigator* navigator)
    : QWidget(parent), formats_(std::move(formats)), services_(services), navigator_(navigator) {
  setObjectName("keyConversation");
  // Comes before any widget is built: the header reads the key back from the model, since `key` is
  // moved away here, and the composer is built on the model's own composer part.
  model_ = std::make_unique<KeyConversationModel>(std::move(key), std::move(deps), life_.ref());
  using T = const l10n::AppLocalizations&;
  // The header's texts, written again on a change of language.
  const FixedTexts fixed(formats_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  header->setObjectName("key-conversation-header");
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(0, 0, 0, 0);
  headerColumn->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(20, 10, 16, 10);
  row->setSpacing(0);
  row->addWidget(keyAvatar(17, header));
  row->addSpacing(12);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* title = new QLabel(header);
  fixed.label(title, [](T t) { return t.contactsPaneKeyTitle(); });
  setTextLook(title, TextRole::titleMedium, QFont::DemiBold);
  texts->addWidget(title);
  auto* whole = new QLabel(outsideText(model_->key()), header);
  whole->setObjectName("key-conversation-key");
  whole->setTextFormat(Qt::PlainText);
  whole->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextLook(whole, TextRole::bodySmall, std::nullopt, mutedInk());
  // Set after the text look, so the monospace font is the last one applied to the label.
  whole->setFont(monospaceFont(11));
  // A key is one long unbroken word. With the Ignored policy its length does not count towards the
  // row's minimum width, so it cannot force the window wider.
  whole->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  texts->addWidget(whole, 0, Qt::AlignLeading);
  row->addLayout(texts, 1);
  row->addSpacing(12);
  copy_ = new QPushButton(IconProvider::icon("copy"), QString(), header);
  fixed.button(copy_, [](T t) { return t.commonCopy(); });
  copy_->setObjectName("key-conversation-copy");
  copy_->setIconSize(QSize(14, 14));
  setButtonKind(copy_, ButtonKind::outlined);
  connect(copy_, &QPushButton::clicked, this, [this] { model_->copyKey(); });
  row->addWidget(copy_);
  headerColumn->addLayout(row);
  headerColumn->addWidget(hairline(header));
  column->addWidget(header);

  // The progress circle, the empty line and the list are added to the same column with stretch 1
  // each. They take turns in one place, because `render()` leaves exactly one of them visible.
  loading_ = new QWidget(this);
  auto* loadingLayout = new QVBoxLayout(loading_);
  loadingLayout->addStretch();
  loadingLayout->addWidget(new ProgressCircle(24, 2.5, loading_), 0, Qt::AlignHCenter);
  loadingLayout->addStretch();
  column->addWidget(loading_, 1);
  empty_ = new QLabel(this);
  empty_->setObjectName("key-conversation-empty");
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  setTextLook(empty_, TextRole::bodyMedium, std::nullopt, mutedInk());
  column->addWidget(empty_, 1);
  list_ = new BottomList(this);
  column->addWidget(list_, 1);

  auto* composerRow = new QHBoxLayout();
  composerRow->setContentsMargins(20, 4, 20, 18);
  composer_ = new ComposerBox(model_->composer(), formats_, this);
  composerRow->addWidget(composer_);
  column->addLayout(composerRow);

  // The listener is in place and the first state drawn before `open()` runs, so a change that
  // `open()` announces finds a view ready to show it.
  listener_ = model_->addListener([this] { render(); });
  fixed.follow(this, [this] { render(); });
  render();
  model_->open();
}

// Ends the lifetime first, so work holding a reference to it can tell that the view is going, then
// detaches the listener so that no `render()` runs on a half-destroyed view. The two explicit
// deletes are needed because QWidget deletes its children in the base destructor, which runs after
// `model_` has been destroyed.
KeyConversationView::~KeyConversationView() {
  life_.end();
  model_->removeListener(listener_);
  // The composer and the cards use the model: they go before it.
  delete composer_;
  delete list_;
}

// Builds the row for one activity from the `KeyCard` the model derives from it. The words are read
// at call time and written into the labels for good, so a language change needs new rows. The row
// is made without a parent and handed to the list by `refill`.
QWidget* KeyConversationView::entry(const app::ViruDuzActivity& activity) {
  const KeyCard look = model_->card(activity);
  const l10n::AppLocalizations t(formats_().words());
  auto* item = new QWidget();
  item->setObjectName("key-conversation-entry");
  auto* row = new QHBoxLayout(item);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(0);
  row->addWidget(look.incoming ? keyAvatar(16, item) : youAvatar(fromUtf8(t.contactsPaneYou()), 16, item), 0,
                 Qt::AlignTop);
  row->addSpacing(12);
  auto* column = new QVBoxLayout();
  column->setSpacing(6);
  auto* time = new QLabel(fromUtf8(look.time), item);
  time->setTextFormat(Qt::PlainText);
  setTextLook(time, TextRole::bodySmall, std::nullopt, mutedInk());
  // At the reading start, sized to its text.
  column->addWidget(time, 0, Qt::AlignLeading);
  // Stays empty when the card does not open, and the card is then given an empty function.
  // Otherwise the closure holds its own copy of the activity, so it does not depend on the model's
  // list staying as it is. The plain model pointer holds because the destructor deletes the list
  // before the model.
  std::function<void()> open;
  if (look.opens) {
    KeyConversationModel* model = model_.get();
    const app::ViruDuzActivity copy = activity;
    open = [model, copy] { model->openTransaction(copy); };
  }
  auto* card = new ConversationCard(open, item);
  QVBoxLayout* cardColumn =
      paymentCardColumn(card, look.amount, look.incoming, look.kind, look.walletLine, look.pill, look.tone);
  // The panel needs both services and navigator; with either one null the note falls back to the
  // plain tinted box.
  if (look.note && services_ != nullptr && navigator_ != nullptr) {
    // Only the note: without a payer or a transaction the panel offers no
    // report and never hides it.
    PaymentNotePanel::Note note;
    note.text = *look.note;
    cardColumn->addWidget(new PaymentNotePanel(*services_, formats_().words(), *navigator_, std::move(note), card));
  } else if (look.note) {
    cardColumn->addWidget(privateNote(*look.note, card));
  }
  // Gives the card one spoken line: amount "5.00", kind "Sent" and pill "Done" would read "5.00
  // Sent, Done".
  card->setAccessibleName(outsideText(look.amount + " " + look.kind + ", " + look.pill));
  column->addWidget(card, 0, Qt::AlignLeading);
  row->addLayout(column, 1);
  return item;
}

// Runs on every model notification, so the cheap part (visibility and the empty text) is done each
// time, and the rows are rebuilt only when their content or language differs from what is shown.
void KeyConversationView::render() {
  const bool loaded = model_->loaded();
  const bool empty = model_->items().empty();
  loading_->setVisible(!loaded);
  empty_->setVisible(loaded && empty);
  empty_->setText(fromUtf8(model_->emptyText()));
  list_->setVisible(loaded && !empty);
  // The entries are written in the language they are made in: made again on
  // a change of it, as on a change of the list.
  const std::string language(formats_().words().localeName());
  // With `shown_` at 3 and the list version still 3, a change from "en" to "de" still rebuilds.
  // `shownLanguage_` starts empty, so the first call fills the list even if the version is 0.
  if (model_->listVersion() == shown_ && language == shownLanguage_) return;
  shown_ = model_->listVersion();
  shownLanguage_ = language;
  list_->refill(
      model_->grouped(), [this](const ConversationDay& day) { return fromUtf8(model_->dayLabel(day)); },
      [this](const app::ViruDuzActivity& item) { return entry(item); });
}

// Reads the background from the theme at each paint, so a repaint is enough to pick up another
// theme.
void KeyConversationView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).background));
}

}  // namespace qm::ui
