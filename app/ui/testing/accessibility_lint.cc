#include "app/ui/testing/accessibility_lint.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

namespace qm::ui::testing {

namespace {

void walk(QAccessibleInterface* node, std::vector<std::string>& out, int depth) {
  if (node == nullptr || !node->isValid() || depth > 64) return;
  const QAccessible::State state = node->state();
  if (state.invisible) return;
  if (state.focusable && node->text(QAccessible::Name).trimmed().isEmpty()) {
    QObject* object = node->object();
    std::string line = "role " + std::to_string(static_cast<int>(node->role()));
    if (object != nullptr) {
      line += " ";
      line += object->metaObject()->className();
      if (!object->objectName().isEmpty()) line += " \"" + object->objectName().toStdString() + "\"";
    }
    out.push_back(line);
  }
  for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), out, depth + 1);
}

}  // namespace

std::vector<std::string> unnamedControls(QWidget* root) {
  std::vector<std::string> out;
  walk(QAccessible::queryAccessibleInterface(root), out, 0);
  return out;
}

}  // namespace qm::ui::testing
