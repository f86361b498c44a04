#include "app/ui/kit/plain_text.h"

#include <QtWidgets/QLabel>

namespace qm::ui {

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void setPlainText(QLabel& label, const QString& text) {
  label.setTextFormat(Qt::PlainText);
  label.setText(text);
}

QString isolated(const QString& fragment) { return QChar(0x2068) + fragment + QChar(0x2069); }

namespace {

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

QString outsideText(const QString& text) { return isolated(withoutBidiControls(text)); }

QString outsideText(std::string_view utf8) { return outsideText(fromUtf8(utf8)); }

void setOutsideText(QLabel& label, const QString& text) { setPlainText(label, outsideText(text)); }

}  // namespace qm::ui
