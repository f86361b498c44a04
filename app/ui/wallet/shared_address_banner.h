#pragma once

// `SharedAddressBanner`: the tinted card above a wallet's activity that
// offers to scan the plain addresses shown to someone and not yet paid or
// dismissed; empty when none waits. A thin view over
// SharedAddressBannerModel.

#include <functional>
#include <memory>

#include <QtWidgets/QFrame>

#include "app/l10n/formats.h"
#include "app/ui/wallet/model/shared_address_banner_model.h"

class QLabel;
class QPushButton;

namespace qm::ui {

class ProgressCircle;

class SharedAddressBanner : public QFrame {
 public:
  // `formats` gives the formats of the language shown now: the card writes
  // its texts again in a new language where it stands.
  SharedAddressBanner(std::unique_ptr<SharedAddressBannerModel> model, std::function<l10n::Formats()> formats,
                      QWidget* parent = nullptr);
  ~SharedAddressBanner() override;

  SharedAddressBannerModel& model() { return *model_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* bodyLabel() const { return body_; }
  QLabel* resultLabel() const { return result_; }
  QPushButton* dismissButton() const { return dismiss_; }
  QPushButton* scanButton() const { return scan_; }

 private:
  void render();

  std::unique_ptr<SharedAddressBannerModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  QWidget* content_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QLabel* result_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  QPushButton* scan_ = nullptr;
  ProgressCircle* spinner_ = nullptr;
};

}  // namespace qm::ui
