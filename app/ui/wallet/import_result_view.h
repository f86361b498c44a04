#pragma once

// `WalletImportCompleteView`: the import result page over
// WalletImportCompleteModel: the outcome badge (growing with an elastic
// ease-out as the page opens, at its end size at once when motion is
// reduced), the outcome title, the wallet and its source, the three counts,
// the balance, the skipped line, the explanation card, the refusals line,
// the actions and the ready card. No back button: the actions lead on.
// Which of these the page has is the result's; their texts are written
// again from the model on a change of language.

#include <functional>
#include <memory>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/ui/wallet/model/import_result_model.h"

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace qm::ui {

// The green of an import that succeeded.
inline constexpr QRgb kImportSuccessGreen = 0xFF4CAF50;

// The round badge of the outcome, drawn at a scale of 0 to 1.
class ImportOutcomeBadge : public QWidget {
 public:
  ImportOutcomeBadge(QColor colour, std::string_view icon, QWidget* parent = nullptr);
  void setScale(double scale);
  double scale() const { return scale_; }
  QSize sizeHint() const override { return {110, 110}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
  QPixmap icon_;
  double scale_ = 1;
};

class WalletImportCompleteView : public QWidget {
 public:
  explicit WalletImportCompleteView(std::unique_ptr<WalletImportCompleteModel> model, QWidget* parent = nullptr);
  ~WalletImportCompleteView() override;

  WalletImportCompleteModel& model() const { return *model_; }
  ImportOutcomeBadge* badge() const { return badge_; }
  // The growth under way, or null (none under reduced motion).
  QVariantAnimation* growth() const { return growth_; }
  // The action buttons, in order.
  const std::vector<QPushButton*>& buttons() const { return buttons_; }

 private:
  void render();

  std::unique_ptr<WalletImportCompleteModel> model_;
  std::uint64_t listener_ = 0;
  ImportOutcomeBadge* badge_ = nullptr;
  QVariantAnimation* growth_ = nullptr;
  std::vector<QPushButton*> buttons_;
  std::vector<QWidget*> spinners_;
  QPushButton* removeButton_ = nullptr;
  // What writes each text from the model, in the language in use.
  std::vector<std::function<void(const WalletImportCompleteModel&)>> writes_;
};

}  // namespace qm::ui
