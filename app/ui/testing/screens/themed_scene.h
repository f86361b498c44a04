#pragma once

// The window of a scene that shows one page in a built-in theme and a
// language, with still motion, and the check that such a scene's labels
// are not clipped.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/theme/built_in_theme.h"

namespace qm::ui::screens {

// Makes `theme` the application's and `window`'s, as the program shows a
// window: in the program the application's theme is the window's, so a part
// made before it is put in the window (or drawn into a picture) takes the
// same colours. The welcome theme is only ever a window's own.
void applySceneTheme(QWidget* window, std::shared_ptr<const Theme> theme);

// Asks for still motion, applies `themeId` to the application and to a new
// window titled "Quillmoor" (laid out right to left for such a language of
// `tag`), and fills the window edge to edge with what `page` makes over the
// formats of `tag` as they are at each call (sceneFormatsNow). `state` is
// kept while the window lives.
SceneInstance themedPageScene(BuiltInTheme themeId, const char* tag, std::shared_ptr<void> state,
                              const std::function<QWidget*(const std::function<l10n::Formats()>&)>& page);

// A scene's problems: every clipped label of `window`.
std::vector<std::string> clippedLabelProblems(const QImage& image, QWidget* window);

}  // namespace qm::ui::screens
