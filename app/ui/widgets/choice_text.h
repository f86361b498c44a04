#pragma once

// The wrapped text of a check box or radio button that draws only its mark:
// the mark stands before it in the row, and a click on the text is a click
// on the button, as on a button that carries its own text. The mark is
// centred on the text's first line, whose height depends on the script (an
// Arabic line is taller than a Latin one). The caller gives the font, the
// colour and the text; the label is plain text and wraps.

#include <QtWidgets/QLabel>

class QAbstractButton;

namespace qm::ui {

class ChoiceText : public QLabel {
 public:
  // `button` outlives the label (both belong to one row).
  ChoiceText(QAbstractButton* button, QWidget* parent);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void alignMark();
  QAbstractButton* button_;
};

}  // namespace qm::ui
