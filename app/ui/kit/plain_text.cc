#include "app/ui/kit/plain_text.h"

#include <QtWidgets/QLabel>

namespace qm::ui {

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void setPlainText(QLabel& label, const QString& text) {
  label.setTextFormat(Qt::PlainText);
  label.setText(text);
}

QString isolated(const QString& fragment) { return QChar(0x2068) + fragment + QChar(0x2069); }

}  // namespace qm::ui
