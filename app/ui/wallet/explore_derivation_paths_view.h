#pragma once

// `ExploreDerivationPathsView`: the derivation path explorer's page over
// ExploreDerivationPathsModel: a centred progress indicator while the key
// loads, the model's message in its place when there is one, else one
// scrolling column with the network banner, the key card, the candidate
// tiles, the custom path row, the gap slider and the scan button. The tiles
// are rebuilt from the model on each change; every other control stays, its
// texts written again on a change of language.

#include <functional>
#include <memory>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/wallet/import_form_parts.h"
#include "app/ui/wallet/model/explore_derivation_paths_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace qm::ui {

class ExploreDerivationPathsView final : public QWidget {
 public:
  ExploreDerivationPathsView(std::unique_ptr<ExploreDerivationPathsModel> model, ImportBannerFactory banner,
                             std::function<l10n::Formats()> formats, QWidget* parent = nullptr);
  ~ExploreDerivationPathsView() override;

  ExploreDerivationPathsModel& model() { return *model_; }
  QLabel* messageLabel() const { return message_; }
  QLineEdit* pathField() const { return path_; }
  QPushButton* addButton() const { return add_; }
  QSlider* slider() const { return slider_; }
  QPushButton* scanButton() const { return scan_; }
  // The tiles' checkboxes and import buttons, in list order (an import
  // button is null where a tile has none).
  const std::vector<QCheckBox*>& checkBoxes() const { return checks_; }
  const std::vector<QPushButton*>& importButtons() const { return imports_; }

 private:
  void buildContent();
  void render();
  void renderTiles();

  std::unique_ptr<ExploreDerivationPathsModel> model_;
  ImportBannerFactory bannerFactory_;
  std::function<l10n::Formats()> formats_;
  FixedTexts said_;
  ImportBannerSlot banner_;
  std::uint64_t listener_ = 0;
  bool built_ = false;
  QStackedWidget* stack_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* column_ = nullptr;
  QLabel* keyCard_ = nullptr;
  QWidget* tiles_ = nullptr;
  QVBoxLayout* tilesLayout_ = nullptr;
  QLineEdit* path_ = nullptr;
  QLabel* pathLabel_ = nullptr;
  QPushButton* add_ = nullptr;
  QLabel* gapLine_ = nullptr;
  QSlider* slider_ = nullptr;
  QPushButton* scan_ = nullptr;
  std::vector<QCheckBox*> checks_;
  std::vector<QPushButton*> imports_;
};

}  // namespace qm::ui
