#pragma once

// `PresenceIndicator`: a small round dot, green while a peer is known to be
// online and grey otherwise, ringed in the page background so it stands
// apart from the avatar it sits on. It watches the presence service of the
// screen's services and redraws on its changes, so the dot turns green as
// soon as the peer is reported online.

#include <string>

#include <QtWidgets/QWidget>

#include "app/ui/core/services.h"

namespace qm::ui {

class PresenceIndicator : public QWidget {
 public:
  static constexpr QRgb kOnline = 0xFF4CC46A;
  static constexpr QRgb kOffline = 0xFF9E9E9E;
  static constexpr int kRing = 2;

  PresenceIndicator(Services& services, std::string peerId, int size, QWidget* parent = nullptr);

  bool online() const { return online_; }
  QColor fill() const;
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  Services& services_;
  std::string peerId_;
  int size_;
  bool online_ = false;
  ServiceWatch watch_;
};

}  // namespace qm::ui
