#pragma once

// How a widget asks ThemeStyle to draw it: the kind of button, a card, a
// chip, a dialog surface, a collapsible row, a field in error, and the text
// role of a label. Each is a property on the widget, so the style reads it
// while drawing and a widget needs no class of its own.

#include "app/ui/style/theme_colour.h"
#include "app/ui/theme/theme.h"

class QWidget;
class QAbstractButton;
class QFrame;

namespace qm::ui {

enum class ButtonKind { elevated, filled, outlined, text };

// A push button drawn as `kind` (unmarked buttons are outlined; the default
// button of a dialog elevated).
void setButtonKind(QAbstractButton* button, ButtonKind kind);
// A button of its kind drawn in `colour` in place of the theme's: the fill
// of a filled or elevated button, with its label in `onColour`; the label
// (and the outline) of a text or outlined one. For the few buttons whose
// colour says what they do (a delete in the error colour, a warning's
// orange). Both are looked up in the button's theme now and after every
// change of it.
void setButtonColour(QAbstractButton* button, const ThemeColour& colour, const ThemeColour& onColour);

// A filled push button in the error colours, for an action that destroys
// something (deleting a wallet).
void markDanger(QAbstractButton* button);

// One of a row of push buttons or chips that touch: the first (`start`)
// has only the corners of its start side rounded, the last (`end`) only
// those of its end side, one between (`middle`) none; the sides towards a
// neighbour are square. Start and end follow the reading direction.
enum class ButtonJoin { none, start, middle, end };
void setButtonJoin(QAbstractButton* button, ButtonJoin join);
// A checkable button drawn as a chip (selected while checked).
void markChip(QAbstractButton* button);
// A frame drawn as a card of the theme.
void markCard(QFrame* frame);
// A frame drawn as a dialog's surface.
void markDialogSurface(QFrame* frame);
// A button drawn as the header of a collapsible row.
void markExpansionTile(QAbstractButton* button);
// A field drawn with the error colour (false: as usual again).
void setFieldError(QWidget* field, bool error);
// A widget whose font and text colour follow a text role of the theme;
// applied now and again whenever its theme changes.
void setTextRole(QWidget* widget, TextRole role);
// The widget's text role drawn at `weight` (QFont's scale, 700 bold) in
// place of the role's own, now and after every change of theme.
void setTextWeight(QWidget* widget, int weight);

namespace detail {
// Re-applies the text role of `widget` from its theme (the applied theme
// calls it on every change).
void applyTextRole(QWidget* widget);
}  // namespace detail

}  // namespace qm::ui
