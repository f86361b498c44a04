/*
 * Paints a participant's round picture as one of three faces: a block sign, a photo or a letter.
 * The constructor, both service watches and a new fall-back name lead to refresh, which works out
 * the face again, decodes the photo and asks for a repaint. paintEvent draws from the stored face_
 * and picture_ with the current theme, so whatever alters the face has to go through refresh.
 */
#include "app/ui/widgets/peer_avatar.h"

#include <cmath>

#include <QtGui/QPainter>

#include "app/l10n/app_localizations.h"
#include "app/services/blocks.h"
#include "app/services/participant_avatar_service.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/widgets/model/widget_services.h"
#include "app/ui/widgets/round_picture.h"

namespace qm::ui {

PeerAvatar::PeerAvatar(Services& services, const l10n::Catalogue& l10n, std::string peerId, double radius,
                       std::string fallbackName, QWidget* parent)
    : QWidget(parent),
      services_(services),
      peerId_(std::move(peerId)),
      radius_(radius),
      fallbackName_(std::move(fallbackName)),
      blockedLabel_(fromUtf8(l10n::AppLocalizations(l10n).blockedStatus())) {
  // Rounded up so that a fractional radius is not cut off: radius 20.3 makes a circle 40.6 wide in
  // a 41 by 41 widget.
  const int side = static_cast<int>(std::ceil(2 * radius_));
  setFixedSize(side, side);
  blocksWatch_ = services_.watch<app::Blocks>([this] { refresh(); });
  avatarsWatch_ = services_.watch<app::ParticipantAvatarService>([this] { refresh(); });
  refresh();
}

PeerAvatar::~PeerAvatar() = default;

void PeerAvatar::setFallbackName(std::string name) {
  if (name == fallbackName_) return;
  fallbackName_ = std::move(name);
  refresh();
}

void PeerAvatar::refresh() {
  face_ = peerAvatarFace(*blocksOf(services_), *avatarsOf(services_), peerId_, fallbackName_);
  // Cleared first, so a peer who turns from photo to blocked or letter leaves no old photo behind.
  picture_ = QImage();
  if (face_.kind == PeerAvatarFace::Kind::photo) {
    picture_ = QImage::fromData(face_.photo.data(), static_cast<int>(face_.photo.size()));
  }
  switch (face_.kind) {
    case PeerAvatarFace::Kind::blocked: setAccessibleName(blockedLabel_); break;
    case PeerAvatarFace::Kind::photo: setAccessibleName(QString()); break;
    case PeerAvatarFace::Kind::letter: setAccessibleName(outsideText(face_.letter)); break;
  }
  update();
}

void PeerAvatar::paintEvent(QPaintEvent*) {
  auto theme = themeOf(this);
  const ColorScheme& scheme = theme->colors;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF circle(0, 0, 2 * radius_, 2 * radius_);
  if (face_.kind == PeerAvatarFace::Kind::blocked) {
    painter.setBrush(qcolor(scheme.surfaceContainerHighest));
    painter.drawEllipse(circle);
    const int side = static_cast<int>(std::round(radius_));
    // The sign is as wide as the radius: radius 20 puts it from 10 to 30 in the 40 wide disc. The
    // source is the pixmap's own rect, counted in device pixels, so a high-density pixmap is
    // scaled to fit.
    const QPixmap sign = IconProvider::pixmap("block", side, this, ThemeColour(&ColorScheme::onSurface).atOpacity(0.6));
    painter.drawPixmap(QRectF(circle.center().x() - side / 2.0, circle.center().y() - side / 2.0, side, side), sign,
                       QRectF(sign.rect()));
    return;
  }
  painter.setBrush(qcolor(scheme.primaryContainer));
  painter.drawEllipse(circle);
  // Bytes that did not decode leave picture_ null, and the letter branch below runs instead.
  if (face_.kind == PeerAvatarFace::Kind::photo && !picture_.isNull()) {
    drawRoundPicture(painter, circle, picture_);
    return;
  }
  TextStyle style = theme->text[TextRole::titleMedium];
  style.weight = 700;
  style.size = 0.8 * radius_;
  painter.setFont(fontFor(style, *theme));
  painter.setPen(qcolor(scheme.onPrimaryContainer));
  painter.drawText(circle, Qt::AlignCenter, fromUtf8(face_.letter));
}

}  // namespace qm::ui
