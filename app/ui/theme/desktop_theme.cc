/*
 * Turns a base theme into its desktop form by copying it and overwriting parts of the copy, so
 * settings not touched here carry over from the base. The text scale is applied first, because the
 * buttons, the app bar title and the dialog title take their styles from the resized text. The
 * colours of the bar, cards and dividers come from one set of tokens derived from the base, and
 * that same set is stored among the result's extensions. The base is not modified, and the result
 * is shared as const.
 */
#include "app/ui/theme/desktop_theme.h"

#include <typeindex>

#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

namespace {

// The desktop sizes of the type scale, and the weight where it is fixed
// (0: the base style's weight).
struct DesktopScale {
  double size;
  int weight;
};
// Row i resizes text style i, so the rows must keep the order of the styles: row 6, {17, 600},
// ends up as titleLarge.
constexpr DesktopScale kDesktopScale[kTextRoleCount] = {
    {40, 0},   {34, 0},   {28, 0},    // display
    {26, 0},   {22, 0},   {19, 0},    // headline
    {17, 600}, {14, 600}, {13, 600},  // title
    {14, 0},   {13, 0},   {12, 0},    // body
    {13, 500}, {12, 0},   {11, 0},    // label
};

constexpr int kTooltipWaitMs = 500;

}  // namespace

std::shared_ptr<const Theme> desktopTheme(const Theme& base) {
  const auto tokens = std::make_shared<const DesktopTokens>(DesktopTokens::from(base));
  Theme t = base;
  const Color onSurface = base.colors.onSurface;

  for (std::size_t i = 0; i < kTextRoleCount; ++i) {
    TextStyle& style = t.text.styles[i];
    style.size = kDesktopScale[i].size;
    if (kDesktopScale[i].weight != 0) style.weight = kDesktopScale[i].weight;
    style.letterSpacing = 0;
  }

  ButtonStyle compact;
  // Read from t rather than base, since label large is 13 at weight 500 only after the loop above.
  compact.textStyle = t.text[TextRole::labelLarge];
  compact.padding = EdgePadding{12, 0};
  compact.minimumWidth = 0;
  compact.minimumHeight = 30;
  compact.cornerRadius = 6;
  compact.compact = true;
  compact.shrinkTapTargets = true;
  t.elevatedButton = compact.mergedOver(base.elevatedButton);
  t.filledButton = compact.mergedOver(base.filledButton);
  t.outlinedButton = compact.mergedOver(base.outlinedButton);
  t.textButton = compact.mergedOver(base.textButton);

  t.iconButton.iconSize = 18;
  t.iconButton.compact = true;
  t.iconButton.shrinkTapTargets = true;

  // The copied list is emptied and refilled from base, which drops tokens the base carried and
  // keeps the other extensions in their order.
  t.extensions.clear();
  for (const auto& e : base.extensions) {
    if (e->type() != std::type_index(typeid(DesktopTokens))) t.extensions.push_back(e);
  }
  t.extensions.push_back(tokens);

  t.appBar.background = tokens->background;
  t.appBar.elevation = 0;
  t.appBar.scrolledUnderElevation = 0;
  t.appBar.surfaceTint = kTransparent;
  t.appBar.bottomBorder = BorderSide{tokens->border, 1};
  t.appBar.centerTitle = false;
  t.appBar.titleSpacing = 16;
  t.appBar.toolbarHeight = 44;
  // A copy, so the bar's size of 15 leaves titleMedium itself at 14; the weight of 600 comes
  // along.
  TextStyle barTitle = t.text[TextRole::titleMedium];
  barTitle.size = 15;
  barTitle.color = onSurface;
  t.appBar.titleStyle = barTitle;

  t.card.color = tokens->surface;
  t.card.surfaceTint = kTransparent;
  t.card.elevation = 0;
  t.card.shape = CardShape{8, BorderSide{tokens->border, 1}};

  t.listTile.dense = true;
  t.listTile.contentPadding = EdgePadding{14, 0};
  t.listTile.horizontalTitleGap = 12;
  t.listTile.minVerticalPadding = 6;

  t.inputDecoration.dense = true;
  t.inputDecoration.contentPadding = EdgePadding{10, 8};

  t.dialog.radius = 10;
  TextStyle dialogTitle = t.text[TextRole::titleLarge];
  dialogTitle.color = onSurface;
  t.dialog.titleStyle = dialogTitle;

  t.divider.color = tokens->border;
  t.divider.space = 1;
  t.divider.thickness = 1;

  t.tooltip.waitMilliseconds = kTooltipWaitMs;

  t.compactDensity = true;
  t.shrinkTapTargets = true;
  t.pageTransitions = PageTransitions::desktop;
  return std::make_shared<const Theme>(std::move(t));
}

}  // namespace qm::ui
