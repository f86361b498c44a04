/*
 * Shows the current message of a shared SnackQueue as a bar laid over the window's widget. The
 * queue holds the state: the buttons only report presses to it, and its listener calls render(),
 * which reads the current message afresh, fills in the children and has place() size the bar. A
 * language change also runs render(), while a resize of the parent runs place() alone. The
 * listener captures this, so the destructor has to take it off the queue, which can outlive the
 * bar.
 */
#include "app/ui/kit/snack_bar_host.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"

namespace qm::ui {

namespace {

constexpr int kRadius = 4;

// A white cross for the close button, drawn rather than taken from the style,
// whose close glyph is dark and would vanish on the message's colour.
QIcon crossIcon() {
  // 32 pixels at ratio 2 give a 16 by 16 logical canvas, so strokes from 4.5 to 11.5 leave 4.5
  // free at both ends.
  QPixmap pixmap(32, 32);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
  painter.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
  return QIcon(pixmap);
}

}  // namespace

SnackBarHost::SnackBarHost(std::shared_ptr<SnackQueue> queue, QWidget* window)
    : QWidget(window), queue_(std::move(queue)) {
  setObjectName(QStringLiteral("snackBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 6, 8, 6);
  layout->setSpacing(8);
  text_ = new QLabel(this);
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  action_ = new QPushButton(this);
  action_->setFlat(true);
  close_ = new QToolButton(this);
  close_->setAutoRaise(true);
  close_->setIcon(crossIcon());
  layout->addWidget(text_, 1);
  layout->addWidget(action_);
  layout->addWidget(close_);
  connect(action_, &QPushButton::clicked, this, [this] { queue_->pressAction(); });
  connect(close_, &QToolButton::clicked, this, [this] { queue_->dismiss(); });
  window->installEventFilter(this);
  listener_ = queue_->addListener([this] { render(); });
  followLanguage(this, [this] { render(); });
  render();
}

SnackBarHost::~SnackBarHost() { queue_->removeListener(listener_); }

QColor SnackBarHost::toneColour(SnackTone tone) {
  switch (tone) {
    case SnackTone::Success:
      return QColor(0x2E, 0x7D, 0x32);
    case SnackTone::Warning:
      return QColor(0xE6, 0x51, 0x00);
    case SnackTone::Failure:
      return QColor(0xC6, 0x28, 0x28);
    case SnackTone::Plain:
      break;
  }
  // Plain breaks out of the switch to this neutral colour.
  return QColor(0x32, 0x32, 0x32);
}

void SnackBarHost::render() {
  const SnackMessage* message = queue_->current();
  if (message == nullptr) {
    hide();
    return;
  }
  // A message with an again function makes its text anew at each render; the stored text serves
  // the others.
  const std::string text = message->again ? message->again() : message->text;
  setPlainText(*text_, fromUtf8(text));
  background_ = toneColour(message->tone);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::ButtonText, Qt::white);
  text_->setPalette(p);
  action_->setPalette(p);
  action_->setVisible(message->action.has_value());
  if (message->action) action_->setText(fromUtf8(message->action->label));
  close_->setVisible(!message->closeLabel.empty());
  close_->setAccessibleName(fromUtf8(message->closeLabel));
  close_->setToolTip(fromUtf8(message->closeLabel));
  setAccessibleName(fromUtf8(text));
  // Texts and button visibility are set before this, because place() measures the size hint they
  // produce.
  place();
  show();
  raise();
  update();
}

void SnackBarHost::place() {
  QWidget* window = parentWidget();
  if (window == nullptr) return;
  const int room = std::max(0, window->width() - 2 * kMargin);
  // Capping both bounds at room keeps the lower one from passing the upper, which std::clamp
  // requires. A window 960 wide gives 288 to 568; one 200 wide leaves room 168, and the bar takes
  // exactly that.
  const int w = std::clamp(sizeHint().width(), std::min(kMinWidth, room), std::min(kMaxWidth, room));
  const int h = hasHeightForWidth() ? heightForWidth(w) : sizeHint().height();
  setGeometry((window->width() - w) / 2, window->height() - h - kMargin, w, h);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  // A hidden bar can skip the move, since render() places it before showing it.
  if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) place();
  return QWidget::eventFilter(watched, event);
}

void SnackBarHost::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(background_);
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace qm::ui
