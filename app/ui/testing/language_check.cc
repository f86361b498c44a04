#include "app/ui/testing/language_check.h"

#include <map>
#include <mutex>

#include <QtCore/QAbstractItemModel>
#include <QtCore/QRegularExpression>
#include <QtGui/QAction>
#include <QtGui/QTextDocumentFragment>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextEdit>

#include "app/ui/kit/locale_listener.h"

namespace qm::ui::testing {

namespace {

std::string nameOf(const QObject* object) {
  std::string name = object->metaObject()->className();
  if (!object->objectName().isEmpty()) name += "#" + object->objectName().toStdString();
  return name;
}

class Walker {
 public:
  explicit Walker(std::vector<ShownText>& out) : out_(out) {}

  void add(const std::string& where, const QString& text) {
    if (!text.trimmed().isEmpty()) out_.push_back(ShownText{where, text});
  }

  void actions(const std::string& where, const QList<QAction*>& list, int depth) {
    for (QAction* action : list) {
      if (!action->isVisible() || action->isSeparator()) continue;
      const std::string here = where + " > " + action->text().toStdString();
      add(where + " action", action->text());
      add(here + " toolTip", action->toolTip() == QString(action->text()).remove('&') ? QString() : action->toolTip());
      if (action->menu() != nullptr && depth < 4) actions(here, action->menu()->actions(), depth + 1);
    }
  }

  void widget(QWidget* w, QWidget* top) {
    if (w != top && !w->isVisibleTo(top)) return;
    // A short message at the bottom says what happened at one moment, in
    // the language of that moment, and goes when its time is up.
    if (w->objectName() == QLatin1String("snackBar")) return;
    const std::string name = nameOf(w);
    add(name + " toolTip", w->toolTip());
    add(name + " accessibleName", w->accessibleName());
    add(name + " accessibleDescription", w->accessibleDescription());
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const bool rich = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
      add(name + " text", rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(name + " text", button->text());
    if (auto* field = qobject_cast<QLineEdit*>(w)) add(name + " placeholderText", field->placeholderText());
    if (auto* edit = qobject_cast<QTextEdit*>(w)) {
      add(name + " placeholderText", edit->placeholderText());
      if (edit->isReadOnly()) add(name + " text", edit->toPlainText());
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
      add(name + " placeholderText", edit->placeholderText());
      if (edit->isReadOnly()) add(name + " text", edit->toPlainText());
    }
    if (auto* group = qobject_cast<QGroupBox*>(w)) add(name + " title", group->title());
    if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        add(name + " tab", tabs->tabText(i));
        add(name + " tab toolTip", tabs->tabToolTip(i));
      }
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < combo->count(); ++i) add(name + " item", combo->itemText(i));
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(w); view != nullptr && view->model() != nullptr) {
      const QAbstractItemModel* model = view->model();
      const int rows = std::min(model->rowCount(view->rootIndex()), 200);
      for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
          const QModelIndex index = model->index(row, column, view->rootIndex());
          add(name + " item", model->data(index, Qt::DisplayRole).toString());
          add(name + " item toolTip", model->data(index, Qt::ToolTipRole).toString());
          add(name + " item accessibleName", model->data(index, Qt::AccessibleTextRole).toString());
        }
      }
    }
    if (auto* menu = qobject_cast<QMenu*>(w)) actions(name, menu->actions(), 0);
    if (auto* bar = qobject_cast<QMenuBar*>(w)) actions(name, bar->actions(), 0);
    for (QObject* child : w->children()) {
      auto* c = qobject_cast<QWidget*>(child);
      if (c != nullptr && !c->isWindow()) widget(c, top);
    }
  }

 private:
  std::vector<ShownText>& out_;
};

// Removes every span opened by U+2068 (first-strong isolate) up to its
// U+2069: text from outside, shown as it came.
QString withoutIsolatedSpans(const QString& text) {
  QString out;
  int depth = 0;
  for (QChar c : text) {
    if (c == QChar(0x2068)) {
      ++depth;
    } else if (c == QChar(0x2069) && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

// A key's text written with sample values: the counts that pick every
// branch a language has, and choices of the names the catalogue's select
// parts use.
void collectWords(const l10n::Catalogue& catalogue, std::size_t key, std::set<QString>& words) {
  const std::string_view kinds = l10n::catalogueKeyArgKinds(key);
  const bool counted = kinds.find_first_of("ck") != std::string_view::npos;
  const bool chosen = kinds.find('s') != std::string_view::npos;
  const std::vector<std::int64_t> counts = counted ? std::vector<std::int64_t>{0, 1, 2, 3, 11, 100, 101}
                                                   : std::vector<std::int64_t>{1};
  const std::vector<std::string_view> choices =
      chosen ? std::vector<std::string_view>{"other", "main", "test", "true", "false", "sent", "received"}
             : std::vector<std::string_view>{"other"};
  for (std::int64_t n : counts) {
    for (std::string_view choice : choices) {
      std::vector<l10n::Arg> args;
      for (char kind : kinds) {
        switch (kind) {
          case 't': args.push_back(l10n::Arg::ofText("")); break;
          case 's': args.push_back(l10n::Arg::ofChoice(choice)); break;
          case 'i': args.push_back(l10n::Arg::ofInt(n)); break;
          case 'p': args.push_back(l10n::Arg::ofIntPlain(n)); break;
          case 'c': args.push_back(l10n::Arg::ofCount(n)); break;
          case 'k': args.push_back(l10n::Arg::ofCountPlain(n)); break;
          case '%': args.push_back(l10n::Arg::ofPercent(0.5)); break;
          default: args.push_back(l10n::Arg::unread()); break;
        }
      }
      for (const QString& word : latinWords(QString::fromStdString(catalogue.message(key, args)))) words.insert(word);
    }
  }
}

// The lines of texts under `root` holding a word of `words` that `kept`
// does not hold.
std::vector<std::string> textsHolding(QWidget* root, const std::set<QString>& words, const std::set<QString>& kept) {
  std::vector<std::string> lines;
  for (const ShownText& shown : shownTexts(root)) {
    QStringList left;
    for (const QString& word : latinWords(shown.text)) {
      if (words.contains(word) && !kept.contains(word)) left.push_back(word);
    }
    if (left.isEmpty()) continue;
    lines.push_back(shown.where + ": \"" + shown.text.toStdString() + "\" (" + left.join(", ").toStdString() + ")");
  }
  return lines;
}

}  // namespace

std::vector<std::string> englishWordsShown(QWidget* root, const l10n::Catalogue& target) {
  return textsHolding(root, catalogueWords(*l10n::catalogueNamed("en")), catalogueWords(target));
}

std::vector<ShownText> shownTexts(QWidget* root) {
  std::vector<ShownText> out;
  Walker walker(out);
  QWidget* top = root->window();
  walker.add(nameOf(top) + " windowTitle", top->windowTitle());
  if (auto* main = qobject_cast<QMainWindow*>(top); main != nullptr && main->menuWidget() != nullptr) {
    walker.widget(main->menuWidget(), top);
  }
  walker.widget(root, top);
  // Dialogs and popups over the window are windows of their own.
  for (QWidget* other : QApplication::topLevelWidgets()) {
    if (other == top || !other->isVisible()) continue;
    QWidget* owner = other->parentWidget();
    if (owner == nullptr || owner->window() != top) continue;
    walker.add(nameOf(other) + " windowTitle", other->windowTitle());
    walker.widget(other, other);
  }
  return out;
}

std::multiset<std::string> shownTextSet(QWidget* root) {
  std::multiset<std::string> texts;
  for (const ShownText& shown : shownTexts(root)) texts.insert(shown.where + ": " + shown.text.toStdString());
  return texts;
}

std::set<QString> latinWords(const QString& text) {
  static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
  std::set<QString> words;
  const QString outside = withoutIsolatedSpans(text);
  for (auto it = word.globalMatch(outside); it.hasNext();) words.insert(it.next().captured(0));
  return words;
}

std::set<QString> catalogueWords(const l10n::Catalogue& catalogue) {
  static std::mutex mutex;
  static std::map<std::string, std::set<QString>, std::less<>> cache;
  std::lock_guard lock(mutex);
  auto it = cache.find(catalogue.localeName());
  if (it != cache.end()) return it->second;
  std::set<QString> words;
  for (std::size_t key = 0; key < l10n::catalogueKeyCount(); ++key) collectWords(catalogue, key, words);
  return cache.emplace(std::string(catalogue.localeName()), std::move(words)).first->second;
}

LanguageProbe::LanguageProbe(QWidget* root) {
  const std::set<QString> english = catalogueWords(*l10n::catalogueNamed("en"));
  for (const ShownText& shown : shownTexts(root)) {
    for (const QString& word : latinWords(shown.text)) {
      if (english.contains(word)) englishShown_.insert(word);
    }
  }
}

std::vector<std::string> LanguageProbe::leftInEnglish(QWidget* root, const l10n::Catalogue& target) const {
  return textsHolding(root, englishShown_, catalogueWords(target));
}

std::vector<std::string> leftAfterChanges(QWidget* root, const std::vector<const char*>& languages,
                                          const std::function<void(const char*)>& choose,
                                          const std::function<void(const char*)>& after) {
  const LanguageProbe probe(root);
  if (probe.englishShown().empty()) return {"nothing was shown in English to begin with"};
  std::vector<std::string> left;
  for (const char* language : languages) {
    choose(language);
    announceLanguageChange(root);
    QApplication::processEvents();
    for (const std::string& line : probe.leftInEnglish(root, *l10n::catalogueNamed(language))) {
      left.push_back(std::string(language) + ": " + line);
    }
    if (after) after(language);
  }
  return left;
}

}  // namespace qm::ui::testing
