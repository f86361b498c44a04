/*
 * Builds the card's widgets once and afterwards only refreshes them from the model. Clicks go to
 * the model, and its change notices lead back to render(), which also runs when the language
 * changes. The constructor sets no texts itself, so render() is where everything shown is decided.
 */
#include "app/ui/wallet/shared_address_banner.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

SharedAddressBanner::SharedAddressBanner(std::unique_ptr<SharedAddressBannerModel> model,
                                         std::function<l10n::Formats()> formats,
                                         QWidget* parent)
    : QFrame(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("shared-address-banner");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The card is a child of its own so that it can be hidden while the banner keeps its place in
  // the parent's layout.
  content_ = new QFrame(this);
  content_->setObjectName("shared-address-card");
  // The rule names the card's object name because QLabel is itself a QFrame; a plain QFrame rule
  // would also paint the labels inside.
  setThemedStyleSheet(content_, QString("QFrame#shared-address-card { background: %1; border-radius: 12px; }"),
                      {&ColorScheme::secondaryContainer});
  outer->addWidget(content_);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(16, 12, 16, 8);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* icon = new QLabel(content_);
  IconProvider::setPixmap(icon, "explore", 24, &ColorScheme::onSecondaryContainer);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  title_ = new QLabel(content_);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  title_->setWordWrap(true);
  body_ = new QLabel(content_);
  body_->setWordWrap(true);
  result_ = new QLabel(content_);
  result_->setFont(bold);
  result_->setWordWrap(true);
  texts->addWidget(title_);
  texts->addWidget(body_);
  texts->addWidget(result_);
  row->addLayout(texts, 1);
  column->addLayout(row);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  dismiss_ = new QPushButton(content_);
  dismiss_->setFlat(true);
  scan_ = new QPushButton(content_);
  scan_->setFlat(true);
  spinner_ = new ProgressCircle(20, 2.5, content_);
  actions->addWidget(dismiss_);
  actions->addWidget(spinner_);
  actions->addWidget(scan_);
  column->addLayout(actions);
  QObject::connect(dismiss_, &QPushButton::clicked, this, [this] { model_->dismiss(); });
  QObject::connect(scan_, &QPushButton::clicked, this, [this] { model_->scan(); });
  // Registered before start(), so a change the model reports from there on is drawn.
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
  model_->start();
}

// The listener captures this widget, so it is removed before the members it draws on are
// destroyed.
SharedAddressBanner::~SharedAddressBanner() { model_->removeListener(listener_); }

void SharedAddressBanner::render() {
  const bool shown = model_->visible();
  content_->setVisible(shown);
  // The gap of 8 below the card goes away with it, so a hidden card leaves no empty strip.
  layout()->setContentsMargins(0, 0, 0, shown ? 8 : 0);
  // Texts of a hidden card may be stale; the next render that shows it writes them again.
  if (!shown) return;
  // Fetched on each render, so the texts follow the language in use now.
  const l10n::Formats formats = formats_();
  setPlainText(*title_, fromUtf8(model_->title(formats)));
  setPlainText(*body_, fromUtf8(model_->body(formats)));
  const std::optional<std::string> result = model_->scanResult();
  // Hiding the label also covers an old result, whose text is not erased.
  result_->setVisible(result.has_value());
  if (result) setPlainText(*result_, fromUtf8(*result));
  dismiss_->setText(fromUtf8(l10n::AppLocalizations(formats.words()).sharedAddressDismiss()));
  dismiss_->setEnabled(model_->canDismiss());
  // The spinner and the scan button take turns at the end of the row, so a second scan cannot be
  // clicked while one runs.
  spinner_->setVisible(model_->scanning());
  scan_->setVisible(!model_->scanning());
  scan_->setText(fromUtf8(model_->scanLabel(formats)));
}

}  // namespace qm::ui
