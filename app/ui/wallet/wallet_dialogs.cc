#include "app/ui/wallet/wallet_dialogs.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/dialog_card.h"

namespace qm::ui {
namespace {

QLabel* textLabel(const std::string& text, TextRole role, bool bold = false) {
  auto* label = new QLabel();
  setPlainText(*label, fromUtf8(text));
  label->setWordWrap(true);
  setTextRole(label, role);
  if (bold) setTextWeight(label, QFont::Bold);
  return label;
}

// The key's face: a monospaced family, the first one installed.
QFont keyFont() {
  for (const char* family : {"Menlo", "Courier New"}) {
    if (QFontDatabase::hasFamily(family)) return QFont(family);
  }
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

}  // namespace

Future<std::optional<std::size_t>> QtWalletDialogs::choose(ChoiceDialog dialog) {
  SheetBuilder builder = [dialog](const PageContext& context) -> QWidget* {
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* body = dialog.body.empty() ? nullptr : textLabel(dialog.body, TextRole::bodySmall);
    if (body != nullptr) layout->addWidget(body);
    Navigator* pane = &context.navigator;
    std::vector<std::pair<QRadioButton*, QLabel*>> rows;
    for (std::size_t i = 0; i < dialog.rows.size(); ++i) {
      const ChoiceRow& row = dialog.rows[i];
      auto* button = new QRadioButton(fromUtf8(row.title));
      button->setChecked(row.selected);
      button->setAccessibleDescription(fromUtf8(row.subtitle));
      layout->addWidget(button);
      QLabel* hint = textLabel(row.subtitle, TextRole::bodySmall);
      hint->setContentsMargins(24, 0, 0, 6);
      layout->addWidget(hint);
      QObject::connect(button, &QRadioButton::clicked, button, [pane, i] { pane->pop(i); });
      rows.emplace_back(button, hint);
    }
    auto* card = new DialogCard("", fromUtf8(dialog.title), content);
    if (dialog.again) {
      followLanguage(card, [card, body, rows, again = dialog.again] {
        const ChoiceDialog now = again();
        card->setTitle(fromUtf8(now.title));
        if (body != nullptr) body->setText(fromUtf8(now.body));
        for (std::size_t i = 0; i < rows.size() && i < now.rows.size(); ++i) {
          rows[i].first->setText(fromUtf8(now.rows[i].title));
          rows[i].first->setAccessibleDescription(fromUtf8(now.rows[i].subtitle));
          rows[i].second->setText(fromUtf8(now.rows[i].subtitle));
        }
      });
    }
    return card;
  };
  return showAdaptiveSheet<std::size_t>(std::move(builder), navigator_, std::nullopt, QString(),
                                        fromUtf8(dialog.title));
}

Future<std::optional<DeleteChoice>> QtWalletDialogs::confirmDelete(DeleteDialog dialog) {
  SheetBuilder builder = [dialog](const PageContext& context) -> QWidget* {
    auto* body = new QWidget();
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* permanent = textLabel(dialog.permanent, TextRole::bodyMedium, true);
    QLabel* keysWarning = textLabel(dialog.keysWarning, TextRole::bodyMedium);
    QLabel* history = textLabel(dialog.history, TextRole::bodyMedium);
    layout->addWidget(permanent);
    layout->addWidget(keysWarning);
    layout->addWidget(history);
    // The overlay's card bounds the height and scrolls what does not fit.
    auto* card = new DialogCard("warning", fromUtf8(dialog.title), body);
    Navigator* pane = &context.navigator;
    QPushButton* cancel = card->addButton(fromUtf8(dialog.cancel));
    setButtonKind(cancel, ButtonKind::text);
    QPushButton* exportFirst = nullptr;
    if (!dialog.exportFirst.empty()) {
      exportFirst = card->addButton(fromUtf8(dialog.exportFirst));
      setButtonKind(exportFirst, ButtonKind::outlined);
      exportFirst->setIcon(IconProvider::icon("download"));
      QObject::connect(exportFirst, &QPushButton::clicked, exportFirst,
                       [pane] { pane->pop(DeleteChoice::exportFirst); });
    }
    QPushButton* remove = card->addButton(fromUtf8(dialog.deletePermanently));
    markDanger(remove);
    remove->setObjectName("dangerButton");
    QObject::connect(cancel, &QPushButton::clicked, cancel, [pane] { pane->pop(DeleteChoice::cancel); });
    QObject::connect(remove, &QPushButton::clicked, remove, [pane] { pane->pop(DeleteChoice::deleteWallet); });
    if (dialog.again) {
      followLanguage(card, [=, again = dialog.again] {
        const DeleteDialog now = again();
        card->setTitle(fromUtf8(now.title));
        permanent->setText(fromUtf8(now.permanent));
        keysWarning->setText(fromUtf8(now.keysWarning));
        history->setText(fromUtf8(now.history));
        cancel->setText(fromUtf8(now.cancel));
        if (exportFirst != nullptr) exportFirst->setText(fromUtf8(now.exportFirst));
        remove->setText(fromUtf8(now.deletePermanently));
      });
    }
    return card;
  };
  OverlayOptions options;
  options.dismissible = false;
  options.accessibleName = fromUtf8(dialog.title);
  return showModalCard<DeleteChoice>(std::move(builder), navigator_, std::move(options));
}

Future<void> QtWalletDialogs::notice(NoticeDialog dialog) {
  SheetBuilder builder = [dialog](const PageContext& context) -> QWidget* {
    QLabel* body = textLabel(dialog.body, TextRole::bodyMedium);
    auto* card = new DialogCard("", fromUtf8(dialog.title), body);
    Navigator* pane = &context.navigator;
    QPushButton* ok = card->addButton(fromUtf8(dialog.ok));
    QObject::connect(ok, &QPushButton::clicked, card, [pane] { pane->pop(); });
    if (dialog.again) {
      followLanguage(card, [card, body, ok, again = dialog.again] {
        const NoticeDialog now = again();
        card->setTitle(fromUtf8(now.title));
        body->setText(fromUtf8(now.body));
        ok->setText(fromUtf8(now.ok));
      });
    }
    return card;
  };
  Future<std::optional<NoResult>> shown =
      showAdaptiveSheet<NoResult>(std::move(builder), navigator_, std::nullopt, QString(), fromUtf8(dialog.title));
  co_await shown;
}

Future<bool> QtWalletDialogs::showXpub(XpubDialog dialog) {
  SheetBuilder builder = [dialog](const PageContext& context) -> QWidget* {
    auto* box = new QFrame();
    markCard(box);
    auto* row = new QHBoxLayout(box);
    auto* key = new QLabel();
    setPlainText(*key, fromUtf8(dialog.key));
    key->setFont(keyFont());
    key->setWordWrap(true);
    key->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A key reads left to right in every language.
    key->setLayoutDirection(Qt::LeftToRight);
    row->addWidget(key, 1);
    auto* copy = new QPushButton(IconProvider::icon("copy"), QString());
    copy->setAccessibleName(fromUtf8(dialog.copy));
    setButtonKind(copy, ButtonKind::text);
    row->addWidget(copy, 0, Qt::AlignTop);
    auto* card = new DialogCard("", fromUtf8(dialog.title), box);
    Navigator* pane = &context.navigator;
    QObject::connect(copy, &QPushButton::clicked, copy, [pane] { pane->pop(true); });
    QPushButton* close = card->addButton(fromUtf8(dialog.close));
    QObject::connect(close, &QPushButton::clicked, card, [pane] { pane->pop(false); });
    if (dialog.again) {
      followLanguage(card, [card, close, copy, again = dialog.again] {
        const XpubDialog now = again();
        card->setTitle(fromUtf8(now.title));
        close->setText(fromUtf8(now.close));
        copy->setAccessibleName(fromUtf8(now.copy));
      });
    }
    return card;
  };
  Future<std::optional<bool>> shown =
      showAdaptiveSheet<bool>(std::move(builder), navigator_, std::nullopt, QString(), fromUtf8(dialog.title));
  std::optional<bool> copied = co_await shown;
  co_return copied.value_or(false);
}

}  // namespace qm::ui
