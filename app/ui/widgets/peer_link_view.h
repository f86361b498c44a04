#pragma once

// `PeerLinkView`: how this device is linked to one peer right now, a thin
// view over PeerLinkModel: a headline with the state's icon, label and a
// "Check again" button, the state's hint, one row per connection (direct
// ones first) and when this was last read. It reads once when first shown
// and then every `interval` on the loop's clock, and stops when it is
// hidden or closed.

#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/widgets/model/peer_link_model.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

class PeerLinkView : public QWidget {
 public:
  PeerLinkView(std::string peerId, Duration interval, PeerLinkModel::Deps deps, QWidget* parent = nullptr);
  ~PeerLinkView() override;

  PeerLinkModel& model() { return *model_; }
  QLabel* headlineLabel() const { return label_; }
  QLabel* hintLabel() const { return hint_; }
  QLabel* checkedLabel() const { return checked_; }
  QToolButton* checkAgainButton() const { return again_; }
  // The connection rows as shown.
  std::vector<QWidget*> rows() const { return rows_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void render();

  Lifetime life_;
  std::unique_ptr<PeerLinkModel> model_;
  std::uint64_t listener_ = 0;
  l10n::Formats formats_;
  QLabel* icon_ = nullptr;
  QLabel* label_ = nullptr;
  QToolButton* again_ = nullptr;
  QLabel* hint_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QLabel* checked_ = nullptr;
  std::vector<QWidget*> rows_;
};

}  // namespace qm::ui
