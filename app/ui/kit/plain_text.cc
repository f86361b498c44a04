/*
 * Sets label texts as plain text and keeps the direction of outside text from spilling into its
 * surroundings. Outside text is stripped of its controls, isolated, and then handed to
 * setSentenceText, which puts a direction mark in front and attaches one shared event filter that
 * keeps the mark in step with the label's layout direction.
 */
#include "app/ui/kit/plain_text.h"

#include <QtCore/QEvent>
#include <QtWidgets/QLabel>

namespace qm::ui {

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The format is set first: under QLabel's default automatic format, setText could take the string
// for rich text.
void setPlainText(QLabel& label, const QString& text) {
  label.setTextFormat(Qt::PlainText);
  label.setText(text);
}

QString isolated(const QString& fragment) { return QChar(0x2068) + fragment + QChar(0x2069); }

namespace {

// All these characters fit in one UTF-16 unit, and surrogates lie outside the ranges, so testing
// unit by unit never splits a pair.
bool isBidiControl(char16_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
         c == 0x061C;
}

}  // namespace

QString withoutBidiControls(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (!isBidiControl(c.unicode())) out.append(c);
  }
  return out;
}

// Stripping must come first, as it would also remove the isolate characters added by isolated().
QString outsideText(const QString& text) { return isolated(withoutBidiControls(text)); }

QString outsideText(std::string_view utf8) { return outsideText(fromUtf8(utf8)); }

namespace {

constexpr char16_t kLeftToRightMark = 0x200E;
constexpr char16_t kRightToLeftMark = 0x200F;

QChar markFor(Qt::LayoutDirection direction) {
  return QChar(direction == Qt::RightToLeft ? kRightToLeftMark : kLeftToRightMark);
}

// Swaps the leading mark of an outside text when its label changes
// direction (a label made before it joins a right-to-left window).
class LeadingMarkFollower final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::LayoutDirectionChange) {
      // The cast holds because the filter is only installed on labels, by setSentenceText.
      auto* label = static_cast<QLabel*>(watched);
      QString text = label->text();
      // A text that does not begin with a mark, such as one set later by setPlainText, is left
      // alone.
      if (!text.isEmpty() && (text[0] == QChar(kLeftToRightMark) || text[0] == QChar(kRightToLeftMark))) {
        const QChar mark = markFor(label->layoutDirection());
        if (text[0] != mark) {
          text[0] = mark;
          label->setText(text);
        }
      }
    }
    return false;
  }
};

LeadingMarkFollower& follower() {
  // Lives as long as the process; labels may outlive any owner of it.
  static auto* instance = new LeadingMarkFollower();
  return *instance;
}

}  // namespace

void setOutsideText(QLabel& label, const QString& text) { setSentenceText(label, outsideText(text)); }

// An empty text still leaves the mark on the label, so label.text() is then one character long.
void setSentenceText(QLabel& label, const QString& text) {
  setPlainText(label, markFor(label.layoutDirection()) + text);
  label.removeEventFilter(&follower());
  label.installEventFilter(&follower());
}

}  // namespace qm::ui
