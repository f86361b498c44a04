#pragma once

// What the style's files share: the properties that mark a widget's kind,
// and reading them. Internal to app/ui/style.

#include <QtCore/QVariant>
#include <QtWidgets/QWidget>

namespace qm::ui::detail {

inline constexpr const char* kKindProperty = "qmKind";
inline constexpr const char* kFieldErrorProperty = "qmFieldError";
inline constexpr const char* kTextRoleProperty = "qmTextRole";
inline constexpr const char* kButtonColourProperty = "qmButtonColour";
inline constexpr const char* kButtonOnColourProperty = "qmButtonOnColour";
// A weight that replaces the text role's own (a bold line of body text).
inline constexpr const char* kTextWeightProperty = "qmTextWeight";
// True on a filled button drawn in the error colours.
inline constexpr const char* kDangerProperty = "qmDanger";
// "start", "middle" or "end": where a button sits in a row of joined ones.
inline constexpr const char* kJoinProperty = "qmJoin";

inline QString kindOf(const QWidget* widget) {
  return widget == nullptr ? QString() : widget->property(kKindProperty).toString();
}

// What only a widget's own settings carry, from its theme: a text role's
// font and colour, a field's hint colour and margins, a list's background.
// The style applies it when it polishes a widget; the applied theme again on
// every change.
void applyOwnSettings(QWidget* widget);

// Runs what `widget` takes from its theme through followTheme, in the order
// given; the style does when it polishes the widget (after its own
// settings, which a text role's colour would otherwise win over, and once
// the widget stands in the window whose theme it shows).
void runOwnFollowers(QWidget* widget);

// Applies the own settings and runs the followers of `root` and everything
// in it again: a new style sheet polishes them again, and Qt's style sheets
// then put back each widget's palette as it was at its last polish.
void reapplyOwnTree(QWidget* root);

}  // namespace qm::ui::detail
