// The scene walk: every scene of the screenshot program (scene.h) built
// offscreen and everything it offers a click activated once, each button
// and chip, each row of each list by a left click and by Return, and each
// card or row that takes a click, with the screens' models and their
// listeners live. A view that keeps a reference into its model's rows
// across a call that notifies reads freed memory here, and the sanitizers
// of the test build end the program on the spot: the death callback names
// the scene and the activation.
//
// The walk is deterministic: the scenes are built from demo data, the
// activations are found in the order of the widget tree and made in that
// order, each with posted work delivered after it, and motion is held still
// (no fade decides what a click meets). What an activation opens is closed
// again: a menu or another popup, a window of its own (a file panel is
// rejected, so the future that waits on it ends with nothing), a sheet over
// the window (by Escape). Where what comes next is no longer there as it was
// (the activation moved to another page, or left a sheet that cannot be
// dismissed), the scene is built anew and the walk goes on from the next
// activation. An activation that opens a nested event loop fails (the
// screens open their dialogs and menus asynchronously); the walk closes what
// that loop shows, so the run goes on. So does one that lets an exception
// out into Qt's event handling.
//
// One scene stands for each of its themes and languages: a scene's name less
// its language, "-rtl" and the names of the built-in themes is walked once,
// the first of those in the order of the scenes. Each test is one group of
// scenes (the first word of their names); the CTest entries are shards of
// those tests, run side by side.
//
// The program has its own main, which registers the groups once the
// application exists (the scenes' lists ask the catalogue and the themes).
// It runs in a private home and working folder, so nothing a scene writes
// lands in the person's, and answers every address a screen opens itself.
// With QM_SCENE_WALK_VERBOSE set it names each activation as it makes it.

#include <gtest/gtest.h>

#include <QtCore/QAbstractItemModel>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define QM_SCENE_WALK_DEATH_CALLBACK 1
#endif
#endif

#include "app/l10n/catalogue.h"
#include "app/ui/kit/overlay_host.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/still_motion.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/widgets/desktop_widgets.h"
#include "platform/db/temp_dir_for_test.h"

namespace qm::ui::screens {
namespace scene_walk {

// The rows of one list the walk takes: enough for every kind of row a
// screen shows (a long list repeats its kinds).
constexpr int kRowsPerList = 12;

// ---- where an activation is --------------------------------------------------

// A widget's place in its window, as the names of its classes and its order
// among siblings of its class, down from the window: the same in a scene
// built anew, as the scenes are built from the same data in the same order.
// Object names are left out: a few carry an id a scene's data makes afresh.
std::string segmentOf(const QObject* object) {
  const QObject* parent = object->parent();
  int index = 0;
  if (parent != nullptr) {
    for (const QObject* sibling : parent->children()) {
      if (sibling == object) break;
      if (sibling->metaObject() == object->metaObject()) ++index;
    }
  }
  return std::string(object->metaObject()->className()) + "[" + std::to_string(index) + "]";
}

std::vector<std::string> pathOf(const QObject* object, const QObject* window) {
  std::vector<std::string> path;
  for (const QObject* at = object; at != nullptr && at != window; at = at->parent()) path.push_back(segmentOf(at));
  return {path.rbegin(), path.rend()};
}

QWidget* resolve(QWidget* window, const std::vector<std::string>& path) {
  QObject* at = window;
  for (const std::string& segment : path) {
    QObject* next = nullptr;
    for (QObject* child : at->children()) {
      if (segmentOf(child) == segment) {
        next = child;
        break;
      }
    }
    if (next == nullptr) return nullptr;
    at = next;
  }
  return qobject_cast<QWidget*>(at);
}

// Shown in the scene's window (not in a window of its own) and enabled.
bool reachable(QWidget* widget, QWidget* window) {
  return widget->window() == window && widget->isVisibleTo(window) && widget->isEnabled();
}

// ---- the activations -------------------------------------------------------------

enum class Act { click, press, pressReturn, rowClick, rowReturn };

struct Activation {
  Act act;
  std::vector<std::string> path;
  int row = -1;
  // What names it in a failure: the widget's class and object name, and its
  // text or the row's.
  std::string name;
  std::string label;
};

std::string describe(const Activation& a) {
  std::string out;
  switch (a.act) {
    case Act::click: out = "click of "; break;
    case Act::press: out = "left click on "; break;
    case Act::pressReturn: out = "Return on "; break;
    case Act::rowClick: out = "left click on row " + std::to_string(a.row) + " of "; break;
    case Act::rowReturn: out = "Return on row " + std::to_string(a.row) + " of "; break;
  }
  out += a.name;
  if (!a.label.empty()) out += " \"" + a.label + "\"";
  return out;
}

bool insideList(QWidget* widget, QWidget* window) {
  for (QWidget* at = widget->parentWidget(); at != nullptr && at != window; at = at->parentWidget()) {
    if (qobject_cast<QAbstractItemView*>(at) != nullptr) return true;
  }
  return false;
}

// A widget that is not a button but takes a click: a card or row that shows
// the pointing hand, or a hover row.
bool takesClick(QWidget* widget) {
  if (dynamic_cast<HoverRow*>(widget) != nullptr) return true;
  return widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor;
}

std::string nameOf(const QWidget* widget) {
  return std::string(widget->metaObject()->className()) + "#" + widget->objectName().toStdString();
}

std::vector<Activation> activationsOf(QWidget* window) {
  std::vector<Activation> out;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!reachable(widget, window) || insideList(widget, window)) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      QString label = button->text();
      if (label.isEmpty()) label = button->accessibleName();
      out.push_back({Act::click, pathOf(button, window), -1, nameOf(button), label.toStdString()});
    } else if (auto* list = qobject_cast<QAbstractItemView*>(widget)) {
      QAbstractItemModel* model = list->model();
      if (model == nullptr) continue;
      const int rows = std::min(model->rowCount(list->rootIndex()), kRowsPerList);
      for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, 0, list->rootIndex());
        if (!(model->flags(index) & Qt::ItemIsEnabled)) continue;
        const std::string label = index.data(Qt::DisplayRole).toString().left(40).toStdString();
        out.push_back({Act::rowClick, pathOf(list, window), row, nameOf(list), label});
        out.push_back({Act::rowReturn, pathOf(list, window), row, nameOf(list), label});
      }
    } else if (takesClick(widget)) {
      out.push_back({Act::press, pathOf(widget, window), -1, nameOf(widget), widget->accessibleName().toStdString()});
      out.push_back(
          {Act::pressReturn, pathOf(widget, window), -1, nameOf(widget), widget->accessibleName().toStdString()});
    }
  }
  return out;
}

void sendClick(QWidget* target, QPoint at) {
  const QPointer<QWidget> guard(target);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  if (!guard) return;
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

void sendKey(QWidget* target, int key) {
  const QPointer<QWidget> guard(target);
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  if (!guard) return;
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

// Makes the activation on what `path` names now; false when it is not there
// as it was (gone, hidden, disabled, or the row out of the list).
bool perform(QWidget* window, const Activation& a) {
  QWidget* widget = resolve(window, a.path);
  if (widget == nullptr || !reachable(widget, window)) return false;
  switch (a.act) {
    case Act::click: {
      auto* button = qobject_cast<QAbstractButton*>(widget);
      if (button == nullptr) return false;
      button->click();
      return true;
    }
    case Act::press: sendClick(widget, widget->rect().center()); return true;
    case Act::pressReturn:
      widget->setFocus(Qt::OtherFocusReason);
      sendKey(widget, Qt::Key_Return);
      return true;
    case Act::rowClick:
    case Act::rowReturn: {
      auto* list = qobject_cast<QAbstractItemView*>(widget);
      if (list == nullptr || list->model() == nullptr || a.row >= list->model()->rowCount(list->rootIndex())) {
        return false;
      }
      const QModelIndex index = list->model()->index(a.row, 0, list->rootIndex());
      if (a.act == Act::rowClick) {
        list->scrollTo(index);
        const QRect rect = list->visualRect(index);
        if (rect.isEmpty()) return false;
        sendClick(list->viewport(), rect.center());
      } else {
        list->setFocus(Qt::OtherFocusReason);
        // The current row moves as the arrow keys move it; the selection
        // stays the screen's.
        if (list->selectionModel() != nullptr) {
          list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
        sendKey(list, Qt::Key_Return);
      }
      return true;
    }
  }
  return false;
}

// ---- the walk's surroundings ---------------------------------------------------

// What the death callback names: the scene and the activation under way.
std::string& underWay() {
  static std::string text;
  return text;
}

#ifdef QM_SCENE_WALK_DEATH_CALLBACK
void sayUnderWay() {
  const std::string& text = underWay();
  if (!text.empty()) {
    const std::string line = "scene walk: the sanitizer's report came during " + text + "\n";
    (void)::write(2, line.data(), line.size());
  }
}
#endif

// Delivers what was posted: layout requests, the resumptions of work under
// way, deferred deletions; each round only what was posted before it.
void settle() {
  for (int i = 0; i < 8; ++i) {
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Takes every address a screen opens itself, so that none leaves the
// process.
class AddressSink final : public QObject {
  Q_OBJECT

 public:
  AddressSink() {
    for (const char* scheme : {"http", "https", "file", "mailto", "bitcoin", "pay"}) {
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "take");
    }
  }
  ~AddressSink() override {
    for (const char* scheme : {"http", "https", "file", "mailto", "bitcoin", "pay"}) {
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
  }
  Q_INVOKABLE void take(const QUrl& url) { taken.push_back(url.toString().toStdString()); }

  std::vector<std::string> taken;
};

// Fails an activation that runs an event loop of its own, and closes what
// that loop shows, so that it ends and the walk goes on.
class NestedLoopWatch final {
 public:
  NestedLoopWatch() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (!during_) return;
      nested_ = true;
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
          dialog->reject();
        } else {
          modal->close();
        }
      }
    });
  }
  // Runs `act`, telling whether an event loop ran inside it.
  bool ranNested(const std::function<void()>& act) {
    nested_ = false;
    during_ = true;
    timer_.start();
    act();
    during_ = false;
    timer_.stop();
    return nested_;
  }

 private:
  QTimer timer_;
  bool during_ = false;
  bool nested_ = false;
};

// ---- one scene ---------------------------------------------------------------------

struct Tally {
  int scenes = 0;
  int activations = 0;
  int rebuilds = 0;
  // Activations not there as they were in a scene built anew either.
  int unreached = 0;
};

class SceneRun {
 public:
  explicit SceneRun(const Scene& scene) : scene_(scene) {}
  ~SceneRun() { takeDown(); }

  // Builds and shows the scene; false (with a failure) when it cannot be.
  bool build() {
    takeDown();
    try {
      instance_ = scene_.build();
    } catch (const std::exception& e) {
      ADD_FAILURE() << scene_.name << ": could not be built: " << e.what();
      return false;
    }
    window_ = instance_.window.get();
    window_->resize(scene_.size);
    window_->show();
    settle();
    known_ = openNow();
    return true;
  }
  QWidget* window() const { return window_; }

  // Closes what the last activation opened: popups, windows of their own,
  // sheets over the window that may be dismissed. False when something stays
  // open (a confirmation that cannot be dismissed) or the window went.
  bool closeWhatOpened() {
    for (int i = 0; i < 8 && QApplication::activePopupWidget() != nullptr; ++i) {
      QApplication::activePopupWidget()->close();
      settle();
    }
    for (int round = 0; round < 4; ++round) {
      bool closed = false;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window_ || !top->isVisible() || known(top)) continue;
        if (auto* dialog = qobject_cast<QDialog*>(top)) {
          dialog->reject();
        } else {
          top->close();
        }
        closed = true;
      }
      if (window_ != nullptr) {
        for (OverlayHost* sheet : window_->findChildren<OverlayHost*>()) {
          if (!sheet->isVisible() || known(sheet)) continue;
          sendKey(sheet, Qt::Key_Escape);
          closed = true;
        }
      }
      settle();
      if (!closed) break;
    }
    if (window_ == nullptr) return false;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top != window_ && top->isVisible() && !known(top)) return false;
    }
    for (OverlayHost* sheet : window_->findChildren<OverlayHost*>()) {
      if (sheet->isVisible() && !known(sheet)) return false;
    }
    return true;
  }

 private:
  // What shows before any activation: a scene may show a sheet or a window
  // of its own, which the walk leaves.
  std::vector<QPointer<QWidget>> openNow() const {
    std::vector<QPointer<QWidget>> open;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible()) open.emplace_back(top);
    }
    for (OverlayHost* sheet : window_->findChildren<OverlayHost*>()) {
      if (sheet->isVisible()) open.emplace_back(sheet);
    }
    return open;
  }
  // Among what showed before any activation (and is still there: a widget
  // made later at a freed one's address is not taken for it).
  bool known(const QWidget* widget) const {
    for (const QPointer<QWidget>& open : known_) {
      if (open == widget) return true;
    }
    return false;
  }

  void takeDown() {
    if (!instance_.window && instance_.keep.empty()) return;
    if (window_ != nullptr) window_->close();
    // The window goes before what it stands on.
    instance_.window.reset();
    window_ = nullptr;
    settle();
    instance_.keep.clear();
    settle();
    // Whatever a scene's waits missed is the screenshot program's to judge.
    (void)takeSceneWaitFailures();
  }

  const Scene& scene_;
  SceneInstance instance_;
  QPointer<QWidget> window_;
  std::vector<QPointer<QWidget>> known_;
};

void walkScene(const Scene& scene, NestedLoopWatch& watch, Tally& tally) {
  ++tally.scenes;
  SceneRun run(scene);
  if (!run.build()) return;
  const std::vector<Activation> activations = activationsOf(run.window());
  bool fresh = true;
  for (const Activation& a : activations) {
    underWay() = scene.name + ", " + describe(a);
    bool done = false;
    for (int attempt = 0; attempt < 2 && !done; ++attempt) {
      if (attempt == 1) {
        // Not there as it was after what came before: the scene anew.
        if (fresh) break;
        ++tally.rebuilds;
        if (!run.build()) return;
        fresh = true;
      }
      QWidget* window = run.window();
      if (window == nullptr) continue;
      bool reached = false;
      std::string thrown;
      const bool nested = watch.ranNested([&] {
        try {
          reached = perform(window, a);
        } catch (const std::exception& e) {
          reached = true;
          thrown = e.what();
        }
      });
      if (!reached) continue;
      if (qEnvironmentVariableIsSet("QM_SCENE_WALK_VERBOSE")) std::printf("scene walk: %s\n", underWay().c_str());
      // An exception out of a click crosses Qt's event handling, which
      // is not made for it: the screen must handle what fails.
      EXPECT_EQ(thrown, "") << scene.name << ": the " << describe(a) << " threw";
      done = true;
      fresh = false;
      ++tally.activations;
      EXPECT_FALSE(nested) << scene.name << ": the " << describe(a)
                           << " ran an event loop of its own (a dialog or menu opened modally)";
      settle();
      if (!run.closeWhatOpened()) {
        ++tally.rebuilds;
        if (!run.build()) return;
        fresh = true;
      }
    }
    if (!done) ++tally.unreached;
  }
  underWay() = scene.name + ", taken down";
}

// ---- the scenes' groups ----------------------------------------------------------

// The name a scene has in every theme and language.
std::string sceneBase(std::string name) {
  for (const std::string_view language : l10n::catalogueLocaleNames()) {
    const std::string suffix = "-" + std::string(language);
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  if (name.ends_with("-rtl")) name.resize(name.size() - 4);
  for (const BuiltInTheme theme : kBuiltInThemes) {
    const std::string part = "-" + std::string(builtInThemeName(theme));
    for (std::size_t at = name.find(part); at != std::string::npos; at = name.find(part)) {
      const std::size_t end = at + part.size();
      if (end != name.size() && name[end] != '-') break;
      name.erase(at, part.size());
    }
  }
  return name;
}

std::string groupOf(const std::string& name) { return name.substr(0, name.find('-')); }

// The scenes walked, one for each base name, by group in the order of the
// scenes.
std::map<std::string, std::vector<Scene>>& groups() {
  static std::map<std::string, std::vector<Scene>> byGroup;
  return byGroup;
}

void collectGroups() {
  std::set<std::string> bases;
  for (Scene& scene : allScenes()) {
    if (!bases.insert(sceneBase(scene.name)).second) continue;
    const std::string group = groupOf(scene.name);
    groups()[group].push_back(std::move(scene));
  }
}

class GroupWalk : public ::testing::Test {
 public:
  explicit GroupWalk(std::string group) : group_(std::move(group)) {}

  void TestBody() override {
    ASSERT_FALSE(groups()[group_].empty());
    NestedLoopWatch watch;
    Tally tally;
    QElapsedTimer took;
    took.start();
    for (const Scene& scene : groups()[group_]) walkScene(scene, watch, tally);
    underWay().clear();
    std::printf("scene walk: %s: %d scenes, %d activations, %d scenes built anew, %d not reached, %.1f s\n",
                group_.c_str(), tally.scenes, tally.activations, tally.rebuilds, tally.unreached,
                static_cast<double>(took.elapsed()) / 1000.0);
  }

 private:
  std::string group_;
};

}  // namespace scene_walk
}  // namespace qm::ui::screens

int main(int argc, char** argv) {
  namespace walk = qm::ui::screens::scene_walk;
  ::testing::InitGoogleTest(&argc, argv);
  // A home and a working folder of the walk's own: what a scene's
  // activation writes goes there and is removed with it.
  const qm::db::testing::TempDir home;
  const std::string homePath = home.path();
  ::setenv("HOME", homePath.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (homePath + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (homePath + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (homePath + "/cache").c_str(), 1);
  std::filesystem::current_path(homePath);
  return qm::ui::testing::runInUiEnvironment(argc, argv, [] {
    QApplication::setCursorFlashTime(0);
    qm::ui::screens::StillAnimationClock stillClock;
    stillClock.install();
    qm::ui::screens::holdStill();
    const walk::AddressSink addresses;
#ifdef QM_SCENE_WALK_DEATH_CALLBACK
    __sanitizer_set_death_callback(walk::sayUnderWay);
#endif
    walk::collectGroups();
    for (const auto& [group, scenes] : walk::groups()) {
      const std::string name = group;
      ::testing::RegisterTest("SceneWalk", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [name]() -> ::testing::Test* { return new walk::GroupWalk(name); });
    }
    const int status = RUN_ALL_TESTS();
    walk::groups().clear();
    return status;
  });
}

#include "scene_walk_test.moc"
