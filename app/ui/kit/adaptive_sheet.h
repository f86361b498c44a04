#pragma once

// `showAdaptiveSheet`: the one way screens show a sheet (a choice, a consent,
// a report form, a detail card) as a dialog of bounded size.
//
// The sheet is a route of the pane's navigator shown over that pane only
// (never over the window's root), so the toolbar and the sidebar stay
// usable. The card is 280 to 520 wide and at most 85 % of the window's
// current height (app/ui/core/sheet_geometry.h), its background the given
// colour or the palette's window colour, its content clipped to the rounded
// outline and starting 20 below its top edge. A click on the shading or
// Escape dismisses it. The builder makes the content with the sheet's own
// place: it closes the sheet with `context.navigator.pop(value)`. The future
// gives that value, or nothing when the sheet was dismissed.
//
// `showModalCard` is the general form (a confirmation that a click outside
// does not dismiss, a bottom sheet); texts of both come from the caller.
// Content whose body may scroll holds it in a `FittingScrollArea`
// (app/ui/kit/fitting_scroll_area.h), so the card takes the body's height.

#include <functional>
#include <optional>

#include <QtGui/QColor>

#include "app/ui/core/navigator.h"
#include "app/ui/kit/overlay_host.h"

class QWidget;

namespace qm::ui {

using SheetBuilder = std::function<QWidget*(const PageContext&)>;

// A route whose page is a modal card made by `builder`.
PageFactory modalPage(SheetBuilder builder, OverlayOptions options);

template <class T>
Future<std::optional<T>> showModalCard(SheetBuilder builder, Navigator& navigator, OverlayOptions options) {
  return navigator.push(Route<T>{kSheetRouteName, modalPage(std::move(builder), std::move(options)), nullptr});
}

template <class T>
Future<std::optional<T>> showAdaptiveSheet(SheetBuilder builder, Navigator& navigator,
                                           std::optional<ThemeColour> background = std::nullopt,
                                           QString barrierLabel = QString(), QString accessibleName = QString()) {
  OverlayOptions options;
  options.dismissible = true;
  options.background = background;
  options.barrierLabel = std::move(barrierLabel);
  options.accessibleName = std::move(accessibleName);
  return showModalCard<T>(std::move(builder), navigator, std::move(options));
}

}  // namespace qm::ui
