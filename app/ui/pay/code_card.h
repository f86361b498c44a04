#pragma once

// `CodeCard`: the white card that carries a code to scan: an optional
// header, a round avatar beside the name over a subtitle, the QR code (or a
// message in its place) and small chips under it. The card and its texts
// stay white and black in every theme, so the code is always dark on white;
// its white margin around the code is at least four modules wide, the quiet
// zone a reader needs. The modules are painted as black squares scaled
// nearest-neighbour, never smoothed.
//
// The QR matrix comes from the matrix source, `QrEncoder` unless
// `CodeCard::setMatrixSource` replaced it; without one (null) the card shows
// the code's text.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>

#include "app/ui/qr/qr_matrix.h"

class QBoxLayout;
class QToolButton;

namespace qm::ui {

using QrMatrixSource = std::function<std::optional<QrMatrix>(const std::string& text)>;

// A small rounded label on a faint grey background.
class CodeChip : public QLabel {
 public:
  explicit CodeChip(const QString& label, QWidget* parent = nullptr);
};

// The chip that opens a chooser: a swap mark, the label and a tooltip. It
// takes the keyboard focus: a view keeps one chip and writes it again
// (setLabel) rather than make a new one at each change, so the focus it
// holds stays with it.
class CodeActionChip : public QLabel {
 public:
  CodeActionChip(const QString& label, const QString& tooltip, std::function<void()> onPress,
                 QWidget* parent = nullptr);
  void setLabel(const QString& label, const QString& tooltip);
 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
 private:
  std::function<void()> onPress_;
};

// The code's square, painted from the matrix.
class QrSquare : public QWidget {
 public:
  explicit QrSquare(QWidget* parent = nullptr);
  void setMatrix(std::optional<QrMatrix> matrix);
  const std::optional<QrMatrix>& matrix() const { return matrix_; }
  void setSide(int side);
  QSize sizeHint() const override { return {side_, side_}; }
  // The modules painted into an image of `side` pixels with `quiet` white
  // modules around them.
  static QImage render(const QrMatrix& matrix, int side, int quiet = 0);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QrMatrix> matrix_;
  int side_ = 240;
};

class CodeCard : public QFrame {
 public:
  static constexpr int kQuietModules = 4;

  struct Content {
    std::string name;
    std::optional<std::vector<std::uint8_t>> avatar;
    std::string subtitle;
    std::optional<std::string> code;
    std::string message;
    // The accessible name of the code (myCodeQrLabel with the name).
    std::string codeName;
    std::optional<std::string> header;
    bool fill = false;
  };

  explicit CodeCard(QWidget* parent = nullptr);
  static void setMatrixSource(QrMatrixSource source);
  static const QrMatrixSource& matrixSource();

  void setContent(const Content& content);
  // Replaces the chips under the code (the card takes ownership).
  void setChips(std::vector<QWidget*> chips);
  void setQrSide(int side);
  // The most the square may take of the height (none: no bound), so a page
  // can keep what stands under the card in view; never below
  // `smallestSide()`.
  void setSideLimit(std::optional<int> limit);
  // The smallest side at which the shown code still scans off a screen: two
  // pixels a module, quiet zone included, and never below 96.
  int smallestSide() const;

  QrSquare* square() const { return square_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* messageLabel() const { return message_; }
  const std::optional<std::string>& code() const { return code_; }

 protected:
  // The square follows the card's width: all of it, or at most 240 with
  // fill.
  void resizeEvent(QResizeEvent* event) override;
  // The name sits beside the avatar on the side reading starts from, also
  // after the card's direction changed (it is often filled before it is put
  // in its window).
  void changeEvent(QEvent* event) override;

 private:
  void fitSquare();
  void alignName();
  bool fill_ = false;
  std::optional<int> sideLimit_;
  QLabel* header_;
  QLabel* avatar_;
  QLabel* name_;
  QLabel* subtitle_;
  QrSquare* square_;
  QLabel* message_;
  QWidget* chipRow_;
  QBoxLayout* chipLayout_;
  std::optional<std::string> code_;
};

}  // namespace qm::ui
