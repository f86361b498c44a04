#pragma once

// `ThemeStyle`: the application's one style, Fusion beneath, drawing from the
// theme of each widget's window (applied_theme.h): the kinds of button with
// their states, fields with their enabled, focused and error borders, cards,
// chips, dialog surfaces, collapsible rows, focus rings, list rows with the
// desktop tokens' hover and selection, dividers and tooltips with the
// theme's delay, menu items whose key sequences read left to right in a
// right-to-left menu, and scroll bars in flat opaque colours over Fusion's
// layout of them. Everything else is Fusion's, with the theme's palette.

#include <QtWidgets/QProxyStyle>

namespace qm::ui {

class ThemeStyle final : public QProxyStyle {
 public:
  ThemeStyle();

  void polish(QWidget* widget) override;
  using QProxyStyle::polish;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override;
};

}  // namespace qm::ui
