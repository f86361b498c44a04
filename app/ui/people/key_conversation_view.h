#pragma once

// `KeyConversationView`: the ViruDuz payments with one payment key, its
// header with the whole key and Copy, the cards grouped by day (newest at the
// bottom) and the key composer. Owns its model and the model's lifetime.

#include <functional>
#include <memory>
#include <string>

#include <QtWidgets/QWidget>

#include "app/ui/core/lifetime.h"
#include "app/ui/people/model/key_conversation_model.h"

class QLabel;
class QPushButton;

namespace qm::ui {

class BottomList;
class ComposerBox;
class Navigator;
class Services;

class KeyConversationView final : public QWidget {
 public:
  // `services` and `navigator` (either may be null) give the note panel.
  KeyConversationView(std::string key, KeyConversationModel::Deps deps, std::function<l10n::Formats()> formats,
                      QWidget* parent = nullptr, Services* services = nullptr, Navigator* navigator = nullptr);
  ~KeyConversationView() override;

  KeyConversationModel& model() { return *model_; }
  ComposerBox* composer() const { return composer_; }
  BottomList* list() const { return list_; }
  QLabel* emptyLine() const { return empty_; }
  QPushButton* copyButton() const { return copy_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render();
  QWidget* entry(const app::ViruDuzActivity& activity);

  Lifetime life_;
  std::unique_ptr<KeyConversationModel> model_;
  std::function<l10n::Formats()> formats_;
  Services* services_;
  Navigator* navigator_;
  QPushButton* copy_;
  QWidget* loading_;
  QLabel* empty_;
  BottomList* list_;
  ComposerBox* composer_;
  std::uint64_t listener_ = 0;
  std::uint64_t shown_ = 0;
  std::string shownLanguage_;
};

}  // namespace qm::ui
