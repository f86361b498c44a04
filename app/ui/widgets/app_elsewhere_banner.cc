/*
 * Draws a coloured band that appears while the model reports the identity in use elsewhere, and
 * asks the user before moving it here. A click on the button calls the model's moveHere(), which
 * can call back into ask(). That puts a question card over the window and answers through a
 * future. Changes in the model and changes of language both end in render(), which reads the state
 * afresh and sets visibility, texts and the button or progress circle. The question lives in the
 * window and not in the band, so the band keeps a pointer to it and deletes it when it goes.
 */
#include "app/ui/widgets/app_elsewhere_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/frame_driver.h"
#include "app/ui/widgets/model/app_elsewhere_banner_model.h"
#include "app/ui/widgets/text_look.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {
namespace {

// A text button in the band's own text colour (the theme's text buttons are
// drawn in the primary colour, which the error container does not carry).
class BandButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  // The base class is not called, so the style draws nothing here: no frame, focus ring or
  // disabled look beyond what this method paints. The colour is read from the theme at each paint.
  // The tint is 12 % while pressed, else 8 % under the mouse or with the focus.
  void paintEvent(QPaintEvent*) override {
    const QColor on = qcolor(themeOf(this)->colors.onErrorContainer);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse() || hasFocus()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(withOpacity(on, isDown() ? 0.12 : 0.08));
      // A radius of half the height gives fully round ends, whatever the font makes of the height.
      painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    QFont font = this->font();
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(on);
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
  // Leaves 12 pixels at each side of the text and at least 36 of height. A text 70 by 16 gives 94
  // by 36, and one 30 high gives a height of 42.
  QSize sizeHint() const override {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return QSize(text.width() + 24, std::max(36, text.height() + 12));
  }
};

}  // namespace

AppElsewhereBanner::AppElsewhereBanner(Services& services, SnackHandle snacks,
                                       std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), formats_(std::move(formats)) {
  setObjectName("appElsewhereBanner");
  // The model gets ask() as its way to question the user, so it must not ask before this
  // constructor has finished.
  model_ = std::make_unique<AppElsewhereBannerModel>(services, [this] { return ask(); }, std::move(snacks));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 8, 8);
  row->setSpacing(12);
  icon_ = new QLabel(this);
  row->addWidget(icon_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  title_ = new QLabel(this);
  title_->setObjectName("bannerTitle");
  title_->setWordWrap(true);
  const ThemeColour onBand = [](const Theme& theme) { return qcolor(theme.colors.onErrorContainer); };
  setTextLook(title_, TextRole::titleSmall, 600, onBand);
  body_ = new QLabel(this);
  body_->setWordWrap(true);
  setTextLook(body_, TextRole::bodySmall, std::nullopt, onBand);
  texts->addWidget(title_);
  texts->addWidget(body_);
  row->addLayout(texts, 1);
  button_ = new BandButton(this);
  button_->setObjectName("useHere");
  connect(button_, &QPushButton::clicked, this, [this] {
    // The future is dropped because nothing here waits for it: progress comes back through the
    // listener. The words are those of the language at the moment of the click.
    Future<void> moving = model_->moveHere(formats_().words());
    (void)moving;
  });
  row->addWidget(button_, 0, Qt::AlignVCenter);
  auto* busy = new QProgressBar(this);
  // An empty range makes Qt show a busy indicator without a percentage.
  busy->setRange(0, 0);
  busy->setFixedSize(20, 20);
  busy->setTextVisible(false);
  progress_ = busy;
  row->addWidget(progress_, 0, Qt::AlignVCenter);
  listener_ = model_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  // The state may already be set when the band is made, and no notification would come for it.
  // This must follow the creation of all the child widgets, since render() writes to them.
  render();
}

// The listener captures this, so it is removed first. An open question is a widget over the
// window, so it would outlive the band if it were not deleted here.
AppElsewhereBanner::~AppElsewhereBanner() {
  model_->removeListener(listener_);
  delete overlay_;
}

QWidget* AppElsewhereBanner::question() const {
  // The cast holds because ask() is the one place that sets overlay_ to a widget, and that widget
  // is an OverlayHost.
  return overlay_ ? static_cast<OverlayHost*>(overlay_)->content() : nullptr;
}

QSize AppElsewhereBanner::sizeHint() const {
  if (!model_->shown()) return QSize(0, 0);
  return QWidget::sizeHint();
}

Future<bool> AppElsewhereBanner::ask() {
  // Shared by the buttons, the Escape shortcut and the handler for the host's end, so it lives as
  // long as any of them can still answer.
  auto answer = std::make_shared<Completer<bool>>();
  // The texts are read once, when the question opens. A change of language while it is open
  // rewrites the band but not the card.
  const l10n::AppLocalizations l10n(formats_().words());
  auto* content = new QWidget();
  content->setObjectName("moveQuestion");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 0, 24, 20);
  auto* title = new QLabel(content);
  setTextRole(title, TextRole::headlineSmall);
  title->setWordWrap(true);
  setPlainText(*title, fromUtf8(l10n.appMoveConfirmTitle()));
  column->addWidget(title);
  auto* body = new QLabel(content);
  body->setWordWrap(true);
  setTextRole(body, TextRole::bodyMedium);
  setPlainText(*body, fromUtf8(l10n.appMoveConfirmBody()));
  column->addWidget(body);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = new QPushButton(fromUtf8(l10n.commonCancel()), content);
  cancel->setObjectName("moveCancel");
  setButtonKind(cancel, ButtonKind::text);
  auto* yes = new QPushButton(fromUtf8(l10n.appElsewhereUseHere()), content);
  yes->setObjectName("moveConfirm");
  setButtonKind(yes, ButtonKind::filled);
  buttons->addWidget(cancel);
  buttons->addWidget(yes);
  column->addLayout(buttons);

  QWidget* covered = window();
  OverlayOptions options;
  options.dismissible = false;  // a click beside the question is not an answer
  options.accessibleName = fromUtf8(l10n.appMoveConfirmTitle());
  auto* host = new OverlayHost(covered, content, options);
  overlay_ = host;
  QPointer<AppElsewhereBanner> self(this);
  auto finish = [self, host, answer](bool value) {
    // The band may be gone, or may already point to a newer question, so the pointer is cleared
    // only if it still names this host.
    if (self && self->overlay_ == host) self->overlay_ = nullptr;
    host->restoreFocus();
    // Deleted later because this runs inside a signal from a button or shortcut within the host.
    host->deleteLater();
    if (!answer->isCompleted()) answer->complete(value);
  };
  connect(cancel, &QPushButton::clicked, host, [finish] { finish(false); });
  connect(yes, &QPushButton::clicked, host, [finish] { finish(true); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), content);
  // Escape is heard only while the focus is on the card or inside it, so it depends on
  // focusContent() below.
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, host, [finish] { finish(false); });
  connect(host, &QObject::destroyed, content, [answer] {
    if (!answer->isCompleted()) answer->complete(false);
  });
  host->show();
  host->raise();
  host->focusContent();
  return answer->future();
}

void AppElsewhereBanner::render() {
  const auto state = model_->elsewhere();
  setVisible(state.has_value());
  // sizeHint() switches between nothing and the full size with the state, so the layout has to be
  // told to ask again.
  updateGeometry();
  if (!state) return;
  const l10n::Catalogue l10n = formats_().words();
  IconProvider::setPixmap(icon_, "devices", 18, &ColorScheme::onErrorContainer);
  setPlainText(*title_, fromUtf8(model_->title(l10n)));
  setPlainText(*body_, fromUtf8(model_->body(l10n)));
  button_->setText(fromUtf8(model_->buttonLabel(l10n)));
  // The button and the circle take turns: exactly one is set visible, so no second move can be
  // started by a click during the first.
  button_->setVisible(!model_->moving());
  progress_->setVisible(model_->moving());
}

void AppElsewhereBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(themeOf(this)->colors.errorContainer));
}

}  // namespace qm::ui
