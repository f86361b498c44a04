#pragma once

// `PeerAvatar`: the round picture of another participant: a block sign for a
// blocked peer (nothing of their profile), else the cached photo, else the
// initial of their display name (or of the fall-back name). It follows the
// block list and the avatar service, so unblocking or a finished fetch shows
// at once. The face comes from peerAvatarFace (widgets model).

#include <cstdint>
#include <string>

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "app/ui/core/services.h"
#include "app/ui/widgets/model/avatar_face.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

class PeerAvatar : public QWidget {
 public:
  PeerAvatar(Services& services, const l10n::Catalogue& l10n, std::string peerId, double radius,
             std::string fallbackName, QWidget* parent = nullptr);
  ~PeerAvatar() override;

  const PeerAvatarFace& face() const { return face_; }
  // The name whose initial shows while no display name is known: a
  // contact's shown name may follow the language.
  void setFallbackName(std::string name);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  Services& services_;
  std::string peerId_;
  double radius_;
  std::string fallbackName_;
  QString blockedLabel_;
  PeerAvatarFace face_;
  QImage picture_;
  ServiceWatch blocksWatch_;
  ServiceWatch avatarsWatch_;
};

}  // namespace qm::ui
