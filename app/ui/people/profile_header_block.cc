#include "app/ui/people/profile_header_block.h"

#include <algorithm>

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "app/ui/people/profile_header_row.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

ProfileHeaderBlock::ProfileHeaderBlock(const Look& look, QImage banner, ProfileHeaderRow* row)
    : look_(look), banner_(std::move(banner)), row_(row) {
  row_->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setObjectName(look_.objectName);
}

int ProfileHeaderBlock::heightForWidth(int width) const {
  const int inner = std::max(0, width - look_.rowInset);
  const int lift = inner >= ProfileHeaderRow::kWideFrom ? ProfileHeaderRow::kAvatarLift : 0;
  return look_.bannerHeight - lift + row_->heightForWidth(inner) + 16 + (lift == 0 ? 12 : 0);
}

void ProfileHeaderBlock::resizeEvent(QResizeEvent*) {
  const int inner = std::max(0, width() - look_.rowInset);
  const int lift = inner >= ProfileHeaderRow::kWideFrom ? ProfileHeaderRow::kAvatarLift : 0;
  row_->setGeometry(look_.rowLeft, look_.bannerHeight - lift + (lift == 0 ? 12 : 0), inner,
                    row_->heightForWidth(inner));
}

void ProfileHeaderBlock::paintEvent(QPaintEvent*) {
  auto theme = themeOf(this);
  if (!theme) return;
  const DesktopTokens tokens = DesktopTokens::of(*theme);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(frame, qcolor(tokens.surface));
  p.save();
  p.setClipPath(frame);
  const QRect strip(0, 0, width(), look_.bannerHeight);
  if (!banner_.isNull()) {
    const QImage scaled = banner_.scaled(strip.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawImage(strip, scaled,
                QRect((scaled.width() - strip.width()) / 2, (scaled.height() - strip.height()) / 2, strip.width(),
                      strip.height()));
  } else {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QLinearGradient g(rtl ? strip.topRight() : strip.topLeft(), rtl ? strip.bottomLeft() : strip.bottomRight());
    const QColor first = qcolor(look_.primaryFirst ? theme->colors.primary : theme->colors.secondary);
    const QColor second = qcolor(look_.primaryFirst ? theme->colors.secondary : theme->colors.primary);
    g.setColorAt(0, withOpacity(first, look_.startOpacity));
    g.setColorAt(1, withOpacity(second, look_.endOpacity));
    p.fillRect(strip, g);
  }
  p.restore();
  p.setPen(QPen(qcolor(tokens.border), 1));
  p.drawPath(frame);
}

}  // namespace qm::ui
