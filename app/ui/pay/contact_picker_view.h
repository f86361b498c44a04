#pragma once

// `ContactPickerView`: the page on which the user picks the contact to pay,
// a thin view over ContactPickerModel: the search field (it has the focus
// when the page opens), then a spinner, the empty text, or the contacts as
// rows with the avatar and its presence dot, the shown name and the short
// peer id. Choosing a row closes the page with that contact.

#include <functional>
#include <memory>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/pay/model/contact_picker_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace qm::ui {

class Services;

class ContactPickerView : public QWidget {
 public:
  ContactPickerView(std::unique_ptr<ContactPickerModel> model, Services& services, std::function<l10n::Formats()> formats,
                    std::function<void(const app::Contact&)> chosen, std::function<void()> back,
                    QWidget* parent = nullptr);
  ~ContactPickerView() override;

  ContactPickerModel& model() { return *model_; }
  QLineEdit* searchField() const { return search_; }
  QLabel* emptyLabel() const { return empty_; }
  std::vector<QPushButton*> rows() const { return rows_; }
  // 0 spinner, 1 the empty text, 2 the list.
  int page() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::unique_ptr<ContactPickerModel> model_;
  Services& services_;
  std::function<l10n::Formats()> formats_;
  std::function<void(const app::Contact&)> chosen_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  QLineEdit* search_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  std::vector<QPushButton*> rows_;
  std::vector<QWidget*> shown_;
};

}  // namespace qm::ui
