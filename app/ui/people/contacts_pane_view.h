#pragma once

// `ContactsPaneView`: the contacts pane over its model. On the left a
// 300-wide column with the title, the add button, the search field and one
// list view whose delegate paints the 58-high rows (no widget per row; the
// row actions in its menu, by right click, Control-click or the "more"
// button); on the right the conversation of the selected entry, made afresh
// when another contact or key is chosen.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "app/ui/people/model/contacts_pane_model.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace qm::ui {

class ContactListRows;

class ContactsPaneView : public QWidget {
 public:
  // The right-hand side for the selected entry: a conversation with a
  // contact, or with a payment key (the widget is taken over).
  struct Conversations {
    std::function<QWidget*(const app::Contact& contact, QWidget* parent)> contact;
    std::function<QWidget*(const std::string& key, QWidget* parent)> key;
  };

  ContactsPaneView(std::unique_ptr<ContactsPaneModel> model, Conversations conversations,
                   std::function<l10n::Formats()> formats, QWidget* parent = nullptr);
  ~ContactsPaneView() override;

  ContactsPaneModel& model() { return *model_; }
  QTableView* list() const { return list_; }
  QLineEdit* searchField() const { return search_; }
  QToolButton* addButton() const { return add_; }
  // The conversation shown now (null while a line shows).
  QWidget* conversation() const { return conversation_; }
  QLabel* sideLine() const { return sideLine_; }
  QLabel* listLine() const { return listLine_; }
  // The row actions of a list row (empty for the section label).
  std::vector<RowAction> actionsOf(int row) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Selects the entry of a list row (a tap, Return); the section label
  // selects nothing.
  void selectRow(int row);
  void render();
  void relabel();
  void showSide();

  std::unique_ptr<ContactsPaneModel> model_;
  Conversations conversations_;
  std::function<l10n::Formats()> formats_;
  QWidget* column_;
  QLabel* title_;
  QToolButton* add_;
  QLineEdit* search_;
  QStackedWidget* body_;
  QLabel* listLine_;
  QTableView* list_;
  ContactListRows* rows_;
  QWidget* side_;
  QLabel* sideLine_;
  QWidget* conversation_ = nullptr;
  // Which entry the conversation shows: "contact:" or "key:" and its id.
  std::string shownIdentity_;
  std::uint64_t listener_ = 0;
  // Decoded contact pictures by peer id and size.
  std::unordered_map<std::string, QImage> pictures_;
};

}  // namespace qm::ui
