#include "app/ui/style/widget_kinds.h"

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/style/style_parts.h"

namespace qm::ui {

namespace {

void markKind(QWidget* widget, const char* kind) {
  widget->setProperty(detail::kKindProperty, QString::fromUtf8(kind));
  widget->updateGeometry();
  widget->update();
}

}  // namespace

void setButtonKind(QAbstractButton* button, ButtonKind kind) {
  switch (kind) {
    case ButtonKind::elevated:
      markKind(button, "button.elevated");
      break;
    case ButtonKind::filled:
      markKind(button, "button.filled");
      break;
    case ButtonKind::outlined:
      markKind(button, "button.outlined");
      break;
    case ButtonKind::text:
      markKind(button, "button.text");
      break;
  }
}

void setButtonColour(QAbstractButton* button, const ThemeColour& colour, const ThemeColour& onColour) {
  followTheme(button, "button colour", [button, colour, onColour] {
    button->setProperty(detail::kButtonColourProperty, colour.in(button));
    button->setProperty(detail::kButtonOnColourProperty, onColour.in(button));
    button->update();
  });
}

void markDanger(QAbstractButton* button) {
  button->setProperty(detail::kDangerProperty, true);
  markKind(button, "button.filled");
}

void setButtonJoin(QAbstractButton* button, ButtonJoin join) {
  button->setProperty(detail::kJoinProperty, join == ButtonJoin::start    ? QStringLiteral("start")
                                             : join == ButtonJoin::middle ? QStringLiteral("middle")
                                             : join == ButtonJoin::end    ? QStringLiteral("end")
                                                                          : QString());
  button->update();
}

void markChip(QAbstractButton* button) {
  button->setCheckable(true);
  markKind(button, "chip");
}

void markCard(QFrame* frame) {
  frame->setFrameShape(QFrame::StyledPanel);
  markKind(frame, "card");
}

void markDialogSurface(QFrame* frame) {
  frame->setFrameShape(QFrame::StyledPanel);
  markKind(frame, "dialog");
}

void markExpansionTile(QAbstractButton* button) {
  button->setCheckable(true);
  markKind(button, "expansionTile");
}

void setFieldError(QWidget* field, bool error) {
  field->setProperty(detail::kFieldErrorProperty, error);
  field->update();
}

void setTextRole(QWidget* widget, TextRole role) {
  widget->setProperty(detail::kTextRoleProperty, static_cast<int>(role));
  detail::applyTextRole(widget);
}

void setTextWeight(QWidget* widget, int weight) {
  widget->setProperty(detail::kTextWeightProperty, weight);
  detail::applyTextRole(widget);
}

namespace detail {

void applyTextRole(QWidget* widget) {
  const QVariant value = widget->property(kTextRoleProperty);
  if (!value.isValid()) return;
  const auto theme = themeOf(widget);
  const TextStyle& style = theme->text[static_cast<TextRole>(value.toInt())];
  QFont font = fontFor(style, *theme);
  if (const QVariant weight = widget->property(kTextWeightProperty); weight.isValid()) {
    font.setWeight(static_cast<QFont::Weight>(weight.toInt()));
  }
  widget->setFont(font);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, qcolor(style.color.value_or(theme->colors.onSurface)));
  widget->setPalette(palette);
}

}  // namespace detail

}  // namespace qm::ui
