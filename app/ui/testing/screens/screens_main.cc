// The screenshot program: opens each scene in a real window (scripts/screens
// runs it under Xvfb), waits until the window is exposed and painted, grabs
// it from the screen, checks robust facts about the image and writes
// <out>/<scene>.png and the contact sheets, a set of pages per language
// (<out>/index-<language>-<page>.png; <out>/index.png is the first English
// one), and the list of texts the long-text
// pseudo-locale's scenes show with plain English words
// (<out>/en_XA-plain.txt: a text that bypassed the catalogue, or sample data
// that reads as English). Each scene is also started in a theme of the other
// brightness and switched into its own at run time, and each scene in
// English, Arabic or Japanese started in another language and changed into
// its own: the picture must be the same (<out>/switched/<scene>.png, or
// <scene>-from-<language>.png, when it is not; theme_switch_check.h,
// language_switch_check.h).
//
//   quillmoor_screens --out DIR [--only NAME[,NAME...]]   (NAME: a scene, or a group:
//                                                "theme" is every "theme-…")
//
// Exits with 1 when a check failed or a scene could not be shown, 2 on bad
// arguments.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtGui/QCursor>
#include <QtGui/QFont>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include "app/l10n/catalogue.h"
#include "app/ui/kit/qt_loop_driver.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/fonts.h"
#include "app/ui/testing/language_check.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/language_switch_check.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/screens/still_motion.h"
#include "app/ui/testing/screens/theme_switch_check.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/frame_driver.h"
#include "platform/async/event_loop.h"

namespace {

using qm::ui::screens::Scene;
using qm::ui::screens::SceneInstance;

// A scene shot: its name, the file it was written to and its size. The
// pictures stay on disk: a run holds well over a thousand.
struct Shot {
  std::string name;
  QString path;
  QSize size;
};

// The lines of <out>/en_XA-plain.txt, by scene.
std::vector<std::string> pseudoPlain;

// The program sets the whole application's direction for a right-to-left
// language, and every painter lays text out in the application's direction:
// a scene whose window is right to left is shown so too, or its picture
// would not be the program's. The direction before is put back after.
class SceneDirection {
 public:
  explicit SceneDirection(const QWidget* window) : before_(QGuiApplication::layoutDirection()) {
    QGuiApplication::setLayoutDirection(window->layoutDirection());
  }
  ~SceneDirection() { QGuiApplication::setLayoutDirection(before_); }
  SceneDirection(const SceneDirection&) = delete;
  SceneDirection& operator=(const SceneDirection&) = delete;

 private:
  Qt::LayoutDirection before_;
};

// What a scene's making posted runs: its layouts' requests, and the steps
// of its work under way, which may stand on what the scene keeps. A round
// sends only what was posted before it began, and a line that wraps deep in
// a page asks for its height up through each parent in turn, a round for
// each: enough rounds for the deepest.
void settle() {
  for (int i = 0; i < 8; ++i) {
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
  }
}

// Lets the layouts settle (their requests are posted events), then paints
// now: the pixels reach the server before the grab reads them back, since
// the connection keeps its requests in order.
void settleAndPaint(QWidget* window) {
  settle();
  // What moves frame by frame comes to rest (a ring fading in; with still
  // motion nothing moves for long), or a second passes (a pulse that lasts):
  // either way the picture is taken, so the wait's answer is not asked for.
  (void)qm::ui::testing::waitUntil(
      [window] {
        for (QObject* driver : window->findChildren<QObject*>(QString::fromLatin1(qm::ui::FrameDriver::kObjectName))) {
          if (static_cast<qm::ui::FrameDriver*>(driver)->active()) return false;
        }
        return true;
      },
      std::chrono::seconds(1));
  window->repaint();
  QApplication::processEvents();
}

// Shows the window at `size` and waits until it is exposed; false when it
// never was. The pointer is put beyond the window first: a row or a button
// under it would show hovered in one picture of the scene and not another.
bool showScene(QWidget* window, QSize size) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QCursor::setPos(screen, screen->geometry().bottomRight());
  }
  window->resize(size);
  window->show();
  return qm::ui::testing::waitUntil(
      [window] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); });
}

QImage grab(QWidget* window) {
  return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

using qm::ui::screens::holdStill;

// The checks of a change at run time: each kind's time, for the run's last
// lines, and the scenes it did not check, with why.
struct ChangeCheck {
  qint64 milliseconds = 0;
  std::vector<std::string> unchecked;
};
ChangeCheck themeCheck;
ChangeCheck languageCheck;
// The scenes shot in a language no change of language is checked into.
std::size_t languageNotChecked = 0;

// The differences of the scenes known to differ after a change of language
// (knownLanguageDifference), listed at the end of the run.
std::vector<std::string> knownDifferences;

// What a try of a check of a change at run time saw: "" when the picture
// after the change was the fresh start's, else how they differ, with the
// picture after the change.
struct ChangeSeen {
  std::string difference;
  QImage switched;
};

// Shows `window`, the scene built as it starts for a check of a change at
// run time, lets it settle, makes the change (`change`, which says what went
// wrong) and grabs it: the picture must be `expected`, the scene's own,
// pixel for pixel. Motion is still, the caret does not blink, the pointer is
// off the window and Qt's animation clock stands, so nothing else moves
// between the two pictures.
ChangeSeen compareAfterChange(const Scene& scene, QWidget* window, const QImage& expected,
                              const std::function<std::vector<std::string>(QWidget*)>& change,
                              std::vector<std::string>& problems) {
  const SceneDirection direction(window);
  if (!showScene(window, scene.size)) {
    problems.push_back(scene.name + ": the window started otherwise was never exposed");
    return {};
  }
  settleAndPaint(window);
  for (const std::string& p : change(window)) problems.push_back(scene.name + ": " + p);
  settleAndPaint(window);
  ChangeSeen seen;
  seen.switched = grab(window);
  seen.difference = qm::ui::testing::pictureDifference(seen.switched, expected);
  window->close();
  return seen;
}

// The scene built and shown anew, as shoot() shows it: its picture now, and
// the themes it was shot in (none when it could not be shown).
std::optional<QImage> freshPicture(const Scene& scene, qm::ui::screens::ShotThemes* themes) {
  holdStill();
  SceneInstance instance;
  try {
    instance = scene.build();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  QWidget* window = instance.window.get();
  std::optional<SceneDirection> direction(std::in_place, window);
  if (!showScene(window, scene.size)) return std::nullopt;
  settleAndPaint(window);
  QImage image = grab(window);
  if (themes != nullptr) *themes = qm::ui::screens::shotThemesOf(window);
  window->close();
  direction.reset();
  instance.window.reset();
  instance.keep.clear();
  return image;
}

// A difference a check's first try saw is confirmed by a second: the scene
// shot again and the change made again. What changes from one moment to the
// next (a clock's minute that turned between the two pictures) is then not
// taken for a fault, while a screen that keeps what the change should
// change differs in both tries. The second try's picture goes to
// <out>/switched/<file>.png and its difference is a problem that says what
// was changed (`changed`), or, for a scene `known` to differ (which takes
// no second try), one of the known differences. `attempt` makes one try
// against the fresh picture it is given; `themes`, when given, is what the fresh shot's themes are kept
// in for the next try.
void confirmDifference(const Scene& scene, QImage expected, qm::ui::screens::ShotThemes* themes,
                       const std::function<ChangeSeen(const QImage&)>& attempt, const QString& outDir,
                       const std::string& file, const std::string& changed, const std::optional<std::string>& known,
                       std::vector<std::string>& problems) {
  const QString folder = outDir + "/switched";
  const QString path = folder + "/" + QString::fromStdString(file) + ".png";
  // The folder holds the pictures of this run's differences only.
  QFile::remove(path);
  ChangeSeen seen = attempt(expected);
  if (seen.difference.empty()) return;
  // A scene known to differ fails nothing: no second try is needed.
  if (std::optional<QImage> again = known ? std::nullopt : freshPicture(scene, themes)) {
    seen = attempt(*again);
    if (seen.difference.empty()) return;
  }
  QDir().mkpath(folder);
  seen.switched.save(path);
  const std::string said = scene.name + ": " + changed + ", " + seen.difference + " from a fresh start (" +
                           path.toStdString() + ")";
  if (known) {
    knownDifferences.push_back(said + ": " + *known);
  } else {
    problems.push_back(said);
  }
}

// Counts the time of a check into its kind's.
class Timed {
 public:
  explicit Timed(ChangeCheck& check) : check_(check) { took_.start(); }
  ~Timed() { check_.milliseconds += took_.elapsed(); }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  ChangeCheck& check_;
  QElapsedTimer took_;
};

// A change of theme at run time leaves a screen as a fresh start in the new
// theme paints it. The scene is built again with every theme it applies
// replaced by one of the other brightness, shown, and then switched into
// the themes it was shot in as the application switches. A scene that
// applies no theme a change reaches (only the welcome theme, or none of its
// own) is not checked.
void checkThemeSwitch(const Scene& scene, const qm::ui::screens::ShotThemes& shot, const QImage& expected,
                      const QString& outDir, std::vector<std::string>& problems) {
  const Timed timed(themeCheck);
  qm::ui::screens::ShotThemes themes = shot;
  bool checked = true;
  auto attempt = [&](const QImage& fresh) -> ChangeSeen {
    bool replaced = false;
    holdStill();
    qm::ui::detail::replaceAppliedThemes([&replaced](const std::shared_ptr<const qm::ui::Theme>& theme) {
      std::shared_ptr<const qm::ui::Theme> other = qm::ui::screens::otherBrightness(theme);
      replaced = replaced || other != theme;
      return other;
    });
    SceneInstance instance;
    try {
      instance = scene.build();
    } catch (const std::exception& e) {
      qm::ui::detail::replaceAppliedThemes(nullptr);
      problems.push_back(scene.name + ": started in a theme of the other brightness, could not be built: " +
                         e.what());
      return {};
    }
    qm::ui::detail::replaceAppliedThemes(nullptr);
    if (!replaced) {
      checked = false;
      // Its work under way ends before what it stands on goes.
      settle();
      return {};
    }
    return compareAfterChange(
        scene, instance.window.get(), fresh,
        [&themes](QWidget* window) { return qm::ui::screens::applyShotThemes(window, themes); }, problems);
  };
  confirmDifference(scene, expected, &themes, attempt, outDir, scene.name,
                    "started in a theme of the other brightness and switched at run time", std::nullopt, problems);
  if (!checked) themeCheck.unchecked.push_back(scene.name);
}

// The language a scene's name ends in, among the catalogue's (a scene may be
// shot in any of them, not only the scenes' usual few), or "".
std::string languageOfName(const std::string& name) {
  for (const std::string_view language : qm::l10n::catalogueLocaleNames()) {
    const std::string suffix = "-" + std::string(language);
    if (name.size() > suffix.size() && name.ends_with(suffix)) return std::string(language);
  }
  return {};
}

// A change of language at run time leaves a screen as a fresh start in the
// new language paints it. The scene is built again started in another
// language (languageStartedIn), with its demo data as they were, shown,
// and then changed into its own language as the program changes it
// (language_switch_check.h). Not checked: a scene shot in a language no
// change is checked into, one that asks no language a change reaches, and
// one that no change reaches as it shows (sceneNoLanguageChange: the program
// makes it anew, or it is modal over the window).
void checkLanguageSwitch(const Scene& scene, const QImage& expected, const QString& outDir,
                         std::vector<std::string>& problems) {
  const std::string named = languageOfName(scene.name);
  if (!named.empty() && !qm::ui::screens::languageStartedIn(named)) {
    ++languageNotChecked;
    return;
  }
  const Timed timed(languageCheck);
  std::optional<std::string> unchecked;
  auto attempt = [&](const QImage& fresh) -> ChangeSeen {
    holdStill();
    qm::ui::screens::StartedInAnotherLanguage started;
    SceneInstance instance;
    try {
      instance = scene.build();
    } catch (const std::exception& e) {
      problems.push_back(scene.name + ": started in another language, could not be built: " + e.what());
      return {};
    }
    if (started.unreached()) {
      unchecked = *started.unreached();
    } else if (started.asked().empty()) {
      unchecked = "asks no language";
    } else if (started.asked().size() > 1) {
      unchecked = "shows more than one language";
    }
    if (unchecked) {
      // Its work under way ends before what it stands on goes.
      settle();
      return {};
    }
    return compareAfterChange(
        scene, instance.window.get(), fresh,
        [&started](QWidget* window) {
          started.change(window);
          return std::vector<std::string>();
        },
        problems);
  };
  // The picture's file and the problem name the language the scene was
  // started in and the one it was changed to.
  const std::string from = named.empty() ? "another language" : *qm::ui::screens::languageStartedIn(named);
  const std::string to = named.empty() ? "its own" : named;
  confirmDifference(scene, expected, nullptr, attempt, outDir,
                    scene.name + "-from-" + (named.empty() ? "another" : from),
                    "started in " + from + " and changed to " + to + " at run time",
                    qm::ui::screens::knownLanguageDifference(scene.name), problems);
  if (unchecked) languageCheck.unchecked.push_back(scene.name + " (" + *unchecked + ")");
}

// Shows the scene, grabs it and checks it, then checks a run-time change of
// theme into it; false when it could not be shown.
bool shoot(const Scene& scene, const QString& outDir, std::vector<Shot>& shots, std::vector<std::string>& problems) {
  // Its waits that ended unmet fail it, however the shot ends (their
  // scene's timers may wait once it is shown, and the check of a change of
  // theme builds it again).
  struct WaitsReported {
    const Scene& scene;
    std::vector<std::string>& problems;
    ~WaitsReported() {
      for (const std::string& what : qm::ui::screens::takeSceneWaitFailures()) {
        problems.push_back(scene.name + ": waited in vain for " + what);
      }
    }
  } waitsReported{scene, problems};
  holdStill();
  SceneInstance instance;
  try {
    instance = scene.build();
  } catch (const std::exception& e) {
    problems.push_back(scene.name + ": could not be built: " + e.what());
    return false;
  }
  QWidget* window = instance.window.get();
  std::optional<SceneDirection> direction(std::in_place, window);
  if (!showScene(window, scene.size)) {
    problems.push_back(scene.name + ": the window was never exposed");
    return false;
  }
  settleAndPaint(window);

  const QImage image = grab(window);
  const QSize expected = scene.size * window->devicePixelRatio();
  if (image.size() != expected) {
    problems.push_back(scene.name + ": grabbed " + std::to_string(image.width()) + "x" +
                       std::to_string(image.height()) + ", expected " + std::to_string(expected.width()) + "x" +
                       std::to_string(expected.height()));
  }
  for (const std::string& p : scene.check(image, window)) problems.push_back(scene.name + ": " + p);
  for (const std::string& p : qm::ui::testing::clippedLabels(window)) problems.push_back(scene.name + ": " + p);
  const std::string pseudo = "-en_XA";
  if (scene.name.size() > pseudo.size() && scene.name.ends_with(pseudo)) {
    for (const std::string& line : qm::ui::testing::englishWordsShown(window, *qm::l10n::catalogueNamed("en_XA"))) {
      pseudoPlain.push_back(scene.name + ": " + line);
    }
  }

  const QString path = outDir + "/" + QString::fromStdString(scene.name) + ".png";
  if (!image.save(path)) problems.push_back(scene.name + ": cannot write " + path.toStdString());
  shots.push_back(Shot{scene.name, path, image.size()});
  const qm::ui::screens::ShotThemes themes = qm::ui::screens::shotThemesOf(window);
  window->close();
  direction.reset();
  // The window goes before what it stands on.
  instance.window.reset();
  instance.keep.clear();
  checkThemeSwitch(scene, themes, image, outDir, problems);
  checkLanguageSwitch(scene, image, outDir, problems);
  return true;
}

// One tile per scene with its name above it, two to a row.
QImage contactSheet(const std::vector<Shot>& shots) {
  constexpr int kTileWidth = 640;
  constexpr int kLabelHeight = 32;
  constexpr int kGap = 16;
  constexpr int kColumns = 2;
  int tileHeight = 0;
  for (const Shot& s : shots) {
    tileHeight = std::max(tileHeight, s.size.height() * kTileWidth / std::max(1, s.size.width()));
  }
  const int columns = std::min<int>(kColumns, static_cast<int>(shots.size()));
  const int rows = (static_cast<int>(shots.size()) + kColumns - 1) / kColumns;
  QImage sheet(kGap + columns * (kTileWidth + kGap), kGap + rows * (kLabelHeight + tileHeight + kGap),
               QImage::Format_RGB32);
  sheet.fill(QColor(0xE8, 0xE8, 0xE8));
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QFont font = painter.font();
  font.setPointSize(12);
  font.setBold(true);
  painter.setFont(font);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const int col = static_cast<int>(i) % kColumns;
    const int row = static_cast<int>(i) / kColumns;
    const int x = kGap + col * (kTileWidth + kGap);
    const int y = kGap + row * (kLabelHeight + tileHeight + kGap);
    painter.setPen(Qt::black);
    painter.drawText(QRect(x, y, kTileWidth, kLabelHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromStdString(shots[i].name));
    const QImage tile = QImage(shots[i].path).scaledToWidth(kTileWidth, Qt::SmoothTransformation);
    painter.drawImage(x, y + kLabelHeight, tile);
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  // A caret that blinks would make two pictures of one screen differ.
  QApplication::setCursorFlashTime(0);
  qm::ui::screens::StillAnimationClock stillClock;
  stillClock.install();
  // Every face at once: the scenes draw every script.
  qm::ui::registerApplicationFonts();
  QString outDir;
  std::string only;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      outDir = args[++i];
    } else if (args[i] == "--only" && i + 1 < args.size()) {
      only = args[++i].toStdString();
    } else {
      std::fprintf(stderr, "usage: quillmoor_screens --out DIR [--only NAME]\n");
      return 2;
    }
  }
  if (outDir.isEmpty() || !QDir().mkpath(outDir)) {
    std::fprintf(stderr, "quillmoor_screens: give a folder to write to with --out\n");
    return 2;
  }

  qm::EventLoop::Options options;
  options.ioThread = true;
  qm::EventLoop loop(options);
  qm::ui::QtLoopDriver driver(loop);

  std::vector<Shot> shots;
  std::vector<std::string> problems;
  bool found = false;
  QElapsedTimer run;
  run.start();
  for (const Scene& scene : qm::ui::screens::allScenes()) {
    // "--only theme" names the group of "theme-…" scenes; several names or
    // groups are separated by commas ("--only startup,lock").
    if (!only.empty()) {
      bool wanted = false;
      for (const QString& part : QString::fromStdString(only).split(',', Qt::SkipEmptyParts)) {
        const std::string name = part.trimmed().toStdString();
        wanted = wanted || scene.name == name || scene.name.rfind(name + "-", 0) == 0;
      }
      if (!wanted) continue;
    }
    found = true;
    shoot(scene, outDir, shots, problems);
    std::printf("screens: %s\n", scene.name.c_str());
  }
  if (!found) {
    std::fprintf(stderr, "quillmoor_screens: no scene named %s\n", only.c_str());
    return 2;
  }
  // The contact sheets: one per language, in pages of kSheetPage scenes
  // (index-<language>-<page>.png, from 1), the English one's first page
  // also as index.png.
  constexpr std::size_t kSheetPage = 8;
  for (const char* language : qm::ui::screens::sceneLanguages()) {
    const std::string suffix = std::string("-") + language;
    std::vector<Shot> ofLanguage;
    for (const Shot& shot : shots) {
      if (shot.name.size() > suffix.size() && shot.name.ends_with(suffix)) ofLanguage.push_back(shot);
    }
    for (std::size_t first = 0; first < ofLanguage.size(); first += kSheetPage) {
      const std::vector<Shot> page(ofLanguage.begin() + static_cast<std::ptrdiff_t>(first),
                                   ofLanguage.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(ofLanguage.size(), first + kSheetPage)));
      const QImage sheet = contactSheet(page);
      const QString path = outDir + "/index-" + QString::fromLatin1(language) + "-" +
                           QString::number(first / kSheetPage + 1) + ".png";
      if (!sheet.save(path)) problems.push_back("cannot write " + path.toStdString());
      if (first == 0 && std::string_view(language) == "en" && !sheet.save(outDir + "/index.png")) {
        problems.push_back("cannot write the contact sheet");
      }
    }
  }
  if (!pseudoPlain.empty()) {
    if (std::FILE* list = std::fopen((outDir + "/en_XA-plain.txt").toLocal8Bit().constData(), "w")) {
      for (const std::string& line : pseudoPlain) std::fprintf(list, "%s\n", line.c_str());
      std::fclose(list);
    }
  }
  std::printf("screens: the checks of a run-time change of theme took %.1f s, of language %.1f s, of the run's %.1f s\n",
              static_cast<double>(themeCheck.milliseconds) / 1000.0,
              static_cast<double>(languageCheck.milliseconds) / 1000.0, static_cast<double>(run.elapsed()) / 1000.0);
  if (!themeCheck.unchecked.empty()) {
    std::printf("screens: no run-time change of theme checked for %zu scenes that apply no theme a change reaches:",
                themeCheck.unchecked.size());
    for (const std::string& name : themeCheck.unchecked) std::printf(" %s", name.c_str());
    std::printf("\n");
  }
  std::printf("screens: changes of language checked: en to ar, ar to en, en to ja (not for the %zu scenes in "
              "other languages)\n",
              languageNotChecked);
  if (!languageCheck.unchecked.empty()) {
    std::printf("screens: no run-time change of language checked for %zu scenes:", languageCheck.unchecked.size());
    for (const std::string& name : languageCheck.unchecked) std::printf(" %s", name.c_str());
    std::printf("\n");
  }
  for (const std::string& known : knownDifferences) {
    std::printf("screens: known to differ, not failing: %s\n", known.c_str());
  }
  for (const std::string& p : problems) std::fprintf(stderr, "screens: %s\n", p.c_str());
  return problems.empty() ? 0 : 1;
}
