/*
 * Builds a card that shows a QR code with a name, an avatar and a row of chips, black on white.
 * setContent() turns the code's text into a matrix through one source shared by all cards and
 * hands it to QrSquare; without a matrix, a text label takes the square's place. fitSquare()
 * derives the side from the card's width, the fill flag and the side limit, and runs again on new
 * content, a resize or a new limit. QrSquare then paints that side in whole pixels per module.
 */
#include "app/ui/pay/code_card.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>

#include "app/ui/kit/plain_text.h"
#include "app/ui/pay/model/my_code_data.h"
#include "app/ui/qr/qr_encoder.h"

namespace qm::ui {

namespace code_card_detail {

// Created on first use with QrEncoder as the default. Replacing it through this reference affects
// the next setContent() of any card, not codes already shown.
QrMatrixSource& source() {
  static QrMatrixSource s = [](const std::string& text) { return QrEncoder::encode(text); };
  return s;
}

// Black on white whatever the theme: the card's own palette.
void inkOnWhite(QWidget* widget) {
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, Qt::white);
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::ButtonText, Qt::black);
  widget->setPalette(p);
}

// Bytes that are absent or do not decode leave the picture null, and the letter on a grey disc is
// drawn instead.
QPixmap roundAvatar(const std::optional<std::vector<std::uint8_t>>& bytes, const QString& letter, int side) {
  QPixmap out(side, side);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath circle;
  circle.addEllipse(0, 0, side, side);
  QImage picture;
  if (bytes) picture.loadFromData(bytes->data(), static_cast<int>(bytes->size()));
  if (!picture.isNull()) {
    painter.setClipPath(circle);
    painter.drawImage(QRect(0, 0, side, side), picture.scaled(side, side, Qt::KeepAspectRatioByExpanding,
                                                              Qt::SmoothTransformation));
  } else {
    painter.fillPath(circle, QColor(0xE8, 0xE8, 0xE8));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(side / 2);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, letter);
  }
  return out;
}

}  // namespace code_card_detail

CodeChip::CodeChip(const QString& label, QWidget* parent) : QLabel(parent) {
  setPlainText(*this, label);
  setObjectName("code-chip");
  setStyleSheet("QLabel#code-chip { background: rgba(0,0,0,0.07); color: black; border-radius: 10px;"
                " padding: 3px 10px; font-size: 12px; }");
}

// A label made pressable: strong focus lets both Tab and a click reach it, and mouse and keyboard
// end in the same onPress_.
CodeActionChip::CodeActionChip(const QString& label, const QString& tooltip, std::function<void()> onPress,
                               QWidget* parent)
    : QLabel(parent), onPress_(std::move(onPress)) {
  setLabel(label, tooltip);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setObjectName("code-action-chip");
  setStyleSheet("QLabel#code-action-chip { background: rgba(0,0,0,0.07); color: black; border-radius: 10px;"
                " padding: 3px 10px; font-size: 12px; }"
                "QLabel#code-action-chip:focus { border: 2px solid black; }"
                "QLabel#code-action-chip:disabled { color: rgba(0,0,0,0.38); }");
}

void CodeActionChip::setLabel(const QString& label, const QString& tooltip) {
  // ⇄ marks the swap; the label names the wallet.
  setPlainText(*this, QString::fromUtf8("\u21C4 ") + label);
  setToolTip(tooltip);
  // The name leaves out the arrow, so assistive tools get the label alone.
  setAccessibleName(label);
  setAccessibleDescription(tooltip);
}

// Acts on the press, not the release. The callback comes last, so nothing here reads the chip
// after it has run.
void CodeActionChip::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (isEnabled() && onPress_) onPress_();
}

// A handled key returns without the base call, so the event stays accepted. Other keys, and all
// keys while the chip is disabled or has no callback, go on to QLabel.
void CodeActionChip::keyPressEvent(QKeyEvent* event) {
  if (isEnabled() && onPress_ &&
      (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    onPress_();
    return;
  }
  QLabel::keyPressEvent(event);
}

QrSquare::QrSquare(QWidget* parent) : QWidget(parent) {
  // The height is the side; the width may give way so the card can narrow.
  setFixedHeight(side_);
  setMinimumWidth(64);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void QrSquare::setMatrix(std::optional<QrMatrix> matrix) {
  matrix_ = std::move(matrix);
  update();
}

void QrSquare::setSide(int side) {
  side_ = std::max(64, side);
  setFixedHeight(side_);
  updateGeometry();
  update();
}

// The quiet margin is counted in modules, not pixels. Size 25 with quiet 4 gives a 33 by 33 image,
// and side 330 makes each module 10 pixels. Only a side that is a multiple of the total gives
// equal modules, which is why paintEvent() passes such a side.
QImage QrSquare::render(const QrMatrix& matrix, int side, int quiet) {
  // One pixel per module first, then scaled without smoothing: every module
  // stays a sharp square.
  const int total = matrix.size + 2 * quiet;
  QImage modules(total, total, QImage::Format_RGB32);
  modules.fill(Qt::white);
  for (int y = 0; y < matrix.size; ++y)
    for (int x = 0; x < matrix.size; ++x)
      if (matrix.at(x, y)) modules.setPixel(x + quiet, y + quiet, qRgb(0, 0, 0));
  return modules.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void QrSquare::paintEvent(QPaintEvent*) {
  if (!matrix_ || matrix_->size <= 0) return;
  QPainter painter(this);
  const int side = std::min(width(), height());
  // Whole pixels per module, centred, with at least four white modules on
  // every side inside the square: the quiet zone never depends on the
  // card's padding.
  const int withQuiet = matrix_->size + 2 * CodeCard::kQuietModules;
  // With size 25 and four quiet modules, a 240 pixel square gives 240 / 33 = 7 pixels per module,
  // so 231 are drawn with 4 left before them. The floor of 1 keeps the image from becoming empty
  // when the side is smaller than the module count.
  const int scale = std::max(1, side / withQuiet);
  const int drawn = scale * withQuiet;
  const int left = (width() - drawn) / 2;
  const int top = (height() - drawn) / 2;
  // Rounding down leaves strips around the drawn image; this turns them white as well.
  painter.fillRect(rect(), Qt::white);
  painter.drawImage(QRect(left, top, drawn, drawn), render(*matrix_, drawn, CodeCard::kQuietModules));
}

CodeCard::CodeCard(QWidget* parent) : QFrame(parent) {
  setObjectName("code-card");
  code_card_detail::inkOnWhite(this);
  setAutoFillBackground(false);
  setStyleSheet("QFrame#code-card { background: white; border-radius: 20px; }"
                "QFrame#code-card QLabel { color: black; }");
  auto* column = new QVBoxLayout(this);
  // The white margin is the code's quiet zone: at least four modules of the
  // largest symbol a link needs at the largest side.
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(12);
  header_ = new QLabel(this);
  QFont headerFont = header_->font();
  headerFont.setPixelSize(28);
  headerFont.setBold(true);
  header_->setFont(headerFont);
  header_->setAlignment(Qt::AlignCenter);
  header_->hide();
  column->addWidget(header_);
  auto* who = new QHBoxLayout;
  who->setSpacing(12);
  avatar_ = new QLabel(this);
  avatar_->setFixedSize(40, 40);
  avatar_->setAccessibleName(QString());
  who->addWidget(avatar_);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  name_ = new QLabel(this);
  QFont nameFont = name_->font();
  nameFont.setBold(true);
  name_->setFont(nameFont);
  name_->setMinimumWidth(40);
  // Ignored drops the text's own width from the layout's sums, so a long name cannot widen the
  // card; the tooltip carries it in full.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  subtitle_ = new QLabel(this);
  subtitle_->setWordWrap(true);
  subtitle_->setStyleSheet("color: rgba(0,0,0,0.6); font-size: 12px;");
  names->addWidget(name_);
  names->addWidget(subtitle_);
  who->addLayout(names, 1);
  column->addLayout(who);
  square_ = new QrSquare(this);
  column->addWidget(square_, 0, Qt::AlignHCenter);
  message_ = new QLabel(this);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setMinimumHeight(120);
  message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  message_->hide();
  column->addWidget(message_);
  chipRow_ = new QWidget(this);
  chipLayout_ = new QHBoxLayout(chipRow_);
  chipLayout_->setContentsMargins(0, 0, 0, 0);
  chipLayout_->setSpacing(8);
  // These two stretches centre the chips between them. setChips() counts on them being the first
  // and last items of the row.
  chipLayout_->addStretch(1);
  chipLayout_->addStretch(1);
  column->addWidget(chipRow_);
}

void CodeCard::setMatrixSource(QrMatrixSource source) { code_card_detail::source() = std::move(source); }
const QrMatrixSource& CodeCard::matrixSource() { return code_card_detail::source(); }

void CodeCard::setContent(const Content& content) {
  code_ = content.code;
  fill_ = content.fill;
  // The square still holds the previous matrix, so its smallest side may differ from the new
  // one's; the later call settles that.
  fitSquare();
  if (content.header) {
    setPlainText(*header_, fromUtf8(*content.header));
    header_->show();
  } else {
    header_->hide();
  }
  const QString name = outsideText(content.name);
  name_->setText(name);
  name_->setTextFormat(Qt::PlainText);
  name_->setToolTip(name);
  alignName();
  setPlainText(*subtitle_, fromUtf8(content.subtitle));
  avatar_->setPixmap(code_card_detail::roundAvatar(content.avatar, fromUtf8(codeAvatarLetter(content.name)), 40));
  // Stays empty when there is no code or no source, which leads to the text branch below.
  std::optional<QrMatrix> matrix;
  if (content.code && matrixSource()) matrix = matrixSource()(*content.code);
  if (matrix) {
    square_->setMatrix(std::move(matrix));
    // The smallest side follows the symbol's size.
    fitSquare();
    square_->setAccessibleName(fromUtf8(content.codeName));
    square_->show();
    message_->hide();
  } else {
    square_->setMatrix(std::nullopt);
    square_->hide();
    // Without an encoder the code's text stands in its place, breakable
    // anywhere so a long link never widens the card.
    QString text = fromUtf8(content.code ? *content.code : content.message);
    if (content.code) {
      QString broken;
      for (qsizetype i = 0; i < text.size(); ++i) {
        broken += text[i];
        // Index 15, 31 and so on get a zero width space after them: a 40 character link gains two
        // places to break and looks unchanged.
        if (i % 16 == 15) broken += QChar(0x200B);
      }
      text = broken;
    }
    setPlainText(*message_, text);
    message_->show();
  }
}

// Empties the row down to its two stretches, then inserts the new list between them. With A and B
// in the row and B and C given, A is deleted, B goes back in first and C follows.
void CodeCard::setChips(std::vector<QWidget*> chips) {
  // A chip given again stays (a live status line keeps its identity).
  while (chipLayout_->count() > 2) {
    QLayoutItem* item = chipLayout_->takeAt(1);
    QWidget* old = item->widget();
    // Deferred deletion keeps a chip alive while its own press handler is still running.
    if (old && std::find(chips.begin(), chips.end(), old) == chips.end()) old->deleteLater();
    // Frees only the layout's item; the widget is separate and may be in the new list.
    delete item;
  }
  int at = 1;
  for (QWidget* chip : chips) {
    // The row becomes the chip's parent and so its owner.
    chip->setParent(chipRow_);
    chipLayout_->insertWidget(at++, chip);
  }
}

// Holds until fitSquare() next runs and finds a different side.
void CodeCard::setQrSide(int side) { square_->setSide(side); }

// AlignAbsolute switches off Qt's own mirroring of left and right, so the side is picked here and
// changeEvent() has to call this again when the direction flips.
void CodeCard::alignName() {
  // Beside the avatar on the reading side, whatever direction the isolated
  // name itself has.
  name_->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter |
                      (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
}

void CodeCard::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) alignName();
}

void CodeCard::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  fitSquare();
}

void CodeCard::setSideLimit(std::optional<int> limit) {
  if (limit == sideLimit_) return;
  sideLimit_ = limit;
  fitSquare();
}

// Two pixels for each module, quiet ones included, but at least 96. With four quiet modules, size
// 57 gives 65 modules and 130 pixels; size 25 gives 66, so 96 applies.
int CodeCard::smallestSide() const {
  const std::optional<QrMatrix>& matrix = square_->matrix();
  const int modules = matrix ? matrix->size + 2 * kQuietModules : 0;
  return std::max(96, 2 * modules);
}

void CodeCard::fitSquare() {
  const QMargins margins = layout()->contentsMargins();
  const int inner = width() - margins.left() - margins.right();
  int side = fill_ ? std::min(inner, CodeLayoutChoice::kMaxFilledQr) : inner;
  // The limit cannot push the side below smallestSide(): a limit of 100 with a smallest side of
  // 130 allows 130. The card's width still can, as the outer min keeps the square inside it.
  if (sideLimit_) side = std::min(side, std::max(*sideLimit_, smallestSide()));
  // Before the first layout the width can be less than the margins, giving a side to ignore. The
  // square's height is its side, so an equal value needs no new layout.
  if (side > 0 && side != square_->height()) square_->setSide(side);
}

}  // namespace qm::ui
