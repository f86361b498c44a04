#include "app/ui/widgets/text_look.h"

#include <QEvent>
#include <QWidget>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"

namespace qm::ui {
namespace {

class TextLook : public QObject {
 public:
  static constexpr const char* kName = "qm_text_look";

  TextLook(QWidget* widget, std::optional<int> weight, ThemeColour colour, bool italic)
      : QObject(widget), weight_(weight), colour_(std::move(colour)), italic_(italic) {
    setObjectName(kName);
    widget->installEventFilter(this);
    apply(widget);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
      apply(static_cast<QWidget*>(watched));
    }
    return false;
  }

 private:
  void apply(QWidget* widget) {
    if (weight_ && widget->font().weight() != *weight_) {
      QFont font = widget->font();
      font.setWeight(QFont::Weight(*weight_));
      widget->setFont(font);
    }
    if (italic_ && !widget->font().italic()) {
      QFont font = widget->font();
      font.setItalic(true);
      widget->setFont(font);
    }
    if (colour_) {
      const QColor colour = colour_(*themeOf(widget));
      if (widget->palette().color(QPalette::WindowText) != colour) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, colour);
        widget->setPalette(palette);
      }
    }
  }

  std::optional<int> weight_;
  ThemeColour colour_;
  bool italic_;
};

}  // namespace

void setTextLook(QWidget* widget, TextRole role, std::optional<int> weight, ThemeColour colour, bool italic) {
  setTextRole(widget, role);
  for (QObject* old : widget->findChildren<QObject*>(TextLook::kName, Qt::FindDirectChildrenOnly)) delete old;
  new TextLook(widget, weight, std::move(colour), italic);
}

}  // namespace qm::ui
