/*
 * Shows a coloured reminder band with an icon, two texts and a button for as long as the model
 * says it is shown. The constructor builds the parts without their words; render fills them in and
 * sets the visibility. Model changes, language changes, palette or parent changes and show events
 * all end in render, so it has to be able to run repeatedly.
 */
#include "app/ui/widgets/phrase_reminder_band.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/model/phrase_reminder_model.h"
#include "app/ui/widgets/text_look.h"

namespace qm::ui {

PhraseReminderBand::PhraseReminderBand(std::unique_ptr<PhraseReminderModel> model,
                                       std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("phraseReminderBand");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 8, 8);
  row->setSpacing(12);
  icon_ = new QLabel(this);
  row->addWidget(icon_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  const ThemeColour onBand = [](const Theme& theme) { return qcolor(theme.colors.onTertiaryContainer); };
  title_ = new QLabel(this);
  title_->setObjectName("phraseReminderTitle");
  title_->setWordWrap(true);
  setTextLook(title_, TextRole::titleSmall, 600, onBand);
  body_ = new QLabel(this);
  body_->setObjectName("phraseReminderBody");
  body_->setWordWrap(true);
  setTextLook(body_, TextRole::bodySmall, std::nullopt, onBand);
  texts->addWidget(title_);
  texts->addWidget(body_);
  row->addLayout(texts, 1);
  button_ = new QPushButton(this);
  button_->setObjectName("phraseReminderShow");
  setButtonKind(button_, ButtonKind::text);
  connect(button_, &QPushButton::clicked, this, [this] {
    Future<void> showing = model_->showPhrase();
    (void)showing;
  });
  row->addWidget(button_, 0, Qt::AlignVCenter);
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

// The listener captures this; it is removed in the body, before model_ is destroyed with the other
// members.
PhraseReminderBand::~PhraseReminderBand() { model_->removeListener(listener_); }

// A band that is not shown asks for no space; otherwise the base class answers with the layout's
// hint.
QSize PhraseReminderBand::sizeHint() const {
  if (!model_->shown()) return QSize(0, 0);
  return QWidget::sizeHint();
}

void PhraseReminderBand::render() {
  // When this makes the band visible, showEvent can call render again from within. The inner call
  // finds the band already shown, so its setVisible changes nothing and the nesting ends there.
  setVisible(model_->shown());
  // sizeHint depends on the model, so the parent layout is told before the early return, which
  // covers the band going away too.
  updateGeometry();
  if (!model_->shown()) return;
  const ThemeColour on = &ColorScheme::onTertiaryContainer;
  // The formats are fetched on each call, so a render after a language change uses the new words.
  const l10n::AppLocalizations t(formats_().words());
  IconProvider::setPixmap(icon_, "key", 18, on);
  setPlainText(*title_, fromUtf8(t.phraseReminderTitle()));
  setPlainText(*body_, fromUtf8(t.phraseReminderBody()));
  button_->setText(fromUtf8(t.identityPhraseShow()));
  // The theme's text buttons use the primary colour, which the tertiary
  // container does not carry.
  setButtonColour(button_, on, &ColorScheme::tertiaryContainer);
}

// The icon and button colours are applied in render and not while painting, so these two events
// have to run it again.
void PhraseReminderBand::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) render();
}

void PhraseReminderBand::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  render();
}

void PhraseReminderBand::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The background is filled by hand from the theme at each paint, so it needs no stored colour.
  painter.fillRect(rect(), qcolor(themeOf(this)->colors.tertiaryContainer));
}

}  // namespace qm::ui
