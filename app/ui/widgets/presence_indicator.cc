/*
 * Draws a peer's dot from one cached flag. The service watch calls refresh(), which reads the
 * peer's state again and asks for a repaint when the flag flips; paintEvent() then works from the
 * flag alone.
 */
#include "app/ui/widgets/presence_indicator.h"

#include <QtGui/QPainter>

#include "app/services/startup/later_services.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/theme.h"

namespace qm::ui {

PresenceIndicator::PresenceIndicator(Services& services, std::string peerId, int size, QWidget* parent)
    : QWidget(parent), services_(services), peerId_(std::move(peerId)), size_(size) {
  setFixedSize(size_, size_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  watch_ = services_.watch<app::PresenceService>([this] { refresh(); });
  refresh();
}

QColor PresenceIndicator::fill() const { return QColor::fromRgba(online_ ? kOnline : kOffline); }

void PresenceIndicator::refresh() {
  auto presence = services_.read<app::PresenceService>();
  // With no presence service registered the peer counts as offline.
  const bool online = presence && presence->isOnline(peerId_);
  if (online == online_) return;
  online_ = online;
  update();
}

void PresenceIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto theme = themeOf(this);
  const QColor ring = theme ? qcolor(theme->colors.background) : QColor(Qt::white);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ring);
  painter.drawEllipse(QRectF(0, 0, size_, size_));
  painter.setBrush(fill());
  // The inner circle lies over the ring's: at size 12 with a ring of 2 it starts at 2 and is 8
  // across.
  painter.drawEllipse(QRectF(kRing, kRing, size_ - 2 * kRing, size_ - 2 * kRing));
}

}  // namespace qm::ui
