/*
 * Sends a label's copies to a callback by two routes, an event filter for the copy keys and a
 * context menu of its own. Both take their text from secretCopyText() and share one callback, so
 * they can't differ in what is copied or where it goes.
 */
#include "app/ui/widgets/secret_copy.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <memory>
#include <utility>

#include "app/ui/style/icon_provider.h"

namespace qm::ui {
namespace {

QString secretCopyText(const QLabel* label) { return label->hasSelectedText() ? label->selectedText() : label->text(); }

// Takes the keyboard's copy keys from the label before its text control
// puts the selection on the clipboard itself.
class SecretCopyKeys final : public QObject {
 public:
  // Owned by the label, so the filter lives exactly as long as what it watches.
  SecretCopyKeys(QLabel* label, std::function<void(const QString&)> copy)
      : QObject(label), label_(label), copy_(std::move(copy)) {
    label->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != label_) return false;
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->matches(QKeySequence::Copy)) return false;
    // Qt first offers the key as a ShortcutOverride; accepting it makes the key arrive as a normal
    // KeyPress. The copy is made only on that second event, so one keystroke copies once.
    if (event->type() == QEvent::ShortcutOverride) {
      // Ours, not a window shortcut's.
      event->accept();
      return true;
    }
    copy_(secretCopyText(label_));
    // Stops the event here, before the label's own copy handling sees it.
    return true;
  }

 private:
  QLabel* label_;
  std::function<void(const QString&)> copy_;
};

}  // namespace

void routeSecretCopies(QLabel* label, const QString& copyLabel, std::function<void(const QString&)> copy) {
  routeSecretCopies(label, std::function<QString()>([copyLabel] { return copyLabel; }), std::move(copy));
}

void routeSecretCopies(QLabel* label, std::function<QString()> copyLabel, std::function<void(const QString&)> copy) {
  auto shared = std::make_shared<std::function<void(const QString&)>>(std::move(copy));
  new SecretCopyKeys(label, [shared](const QString& text) { (*shared)(text); });
  label->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(label, &QLabel::customContextMenuRequested, label, [label, copyLabel, shared](const QPoint& at) {
    auto* menu = new QMenu(label);
    // A new menu is made for each request and deletes itself on closing, so they don't pile up on
    // the label.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* entry = menu->addAction(IconProvider::icon("copy"), copyLabel());
    QObject::connect(entry, &QAction::triggered, label, [label, shared] { (*shared)(secretCopyText(label)); });
    menu->popup(label->mapToGlobal(at));
  });
}

}  // namespace qm::ui
