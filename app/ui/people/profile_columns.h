#pragma once

// `ProfileColumns`: the two columns of a profile page, 6 to 5 and 16 apart:
// side by side from the width the page's model names, one above the other
// below it. Both widgets are taken over.

#include <QtWidgets/QWidget>

class QBoxLayout;

namespace qm::ui {

class ProfileColumns : public QWidget {
 public:
  // Whether the columns stand side by side at a width.
  using SideBySideAt = bool (*)(int width);

  ProfileColumns(QWidget *first, QWidget *second, SideBySideAt sideBySideAt);

  bool sideBySide() const;

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  SideBySideAt sideBySideAt_;
  QBoxLayout *layout_;
};

}  // namespace qm::ui
