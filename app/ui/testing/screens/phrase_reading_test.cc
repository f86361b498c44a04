// The person runs read the identity phrase off the screen
// (scripts/person-read-phrase over the picture quillmoor_screen_grab --read
// makes): here over pictures of the program's own identity export, its
// phrase revealed, drawn at test time by its own view code over a page
// whose text stands beside the dialog at the phrase's height, or over an
// empty page. Drawn rather than kept as files, so that the pictures are
// always of the dialog as it is now. The phrases are chosen for the lines
// they make: words without a tall letter (which stand lower than the others
// on the line) first, last, or throughout. Needs tesseract
// (scripts/bootstrap installs tesseract-ocr), as the person runs do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/app_lock_service.h"
#include "app/services/identity_account.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/people/export_identity_view.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "platform/crypto/bytes.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/host/preferences.h"
#include "testing/scripted_device_authenticator.h"

extern char** environ;

namespace qm::ui::screens {
// The paths the test reads (CMakeLists.txt).
extern const char* const kScreenGrab;
extern const char* const kReadPhrase;
extern const char* const kWordList;

namespace {

namespace fs = std::filesystem;

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

enum class Behind { text, nothing };

// A page of lines of text across the whole window, so that the page shows
// text beside the dialog at every height, the phrase's too; or nothing.
QWidget* behindPage(Behind behind) {
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 12, 24, 12);
  if (behind == Behind::text) {
    for (int line = 0; line < 24; ++line) {
      column->addWidget(new QLabel(QStringLiteral(
          "Kept inside the app: keep the two apart, and never leave the phrase beside the backup file. Nobody can "
          "open this backup, not even with the phrase, once the file is gone.")));
    }
  }
  column->addStretch(1);
  return page;
}

struct ProgramAnswer {
  int status = -1;
  std::string out;
  std::string err;
};

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `argv` to its end, its output and errors kept in files under `scratch`.
ProgramAnswer run(const std::vector<std::string>& argv, const fs::path& scratch) {
  const fs::path out = scratch / "out.txt";
  const fs::path err = scratch / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  ProgramAnswer answer;
  const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    answer.err = "cannot start " + argv[0];
    return answer;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  answer.out = fileText(out);
  answer.err = fileText(err);
  return answer;
}

// The window of a person's run: the page, and the export dialog over it
// with its phrase revealed.
struct ExportOverPage {
  ExportOverPage(BuiltInTheme theme, Behind behind)
      : navigator(AnyRoute(Route<NoResult>{
            "root", widgetPage([behind](const PageContext&) { return behindPage(behind); }), nullptr})) {
    const auto data = withSharedComponentThemes(*desktopTheme(*builtInThemeData(theme)));
    applyApplicationTheme(data);
    view = std::make_unique<NavigatorView>(navigator);
    applyWindowTheme(view.get(), data);
    view->setAutoFillBackground(true);
    view->resize(1280, 722);
    view->show();
    services.provide<app::AppLockService>(app::AppLockService::load(preferences, authenticator));
  }

  // Opens the export of `phrase`'s identity and reveals it; false when the
  // words never show.
  bool reveal(const std::string& phrase) {
    identity = std::make_shared<const app::IdentityAccount>(testing::uiLoop().runUntilComplete(
        app::IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(phrase)))));
    IdentityViewDeps deps{services};
    deps.snacks = queue->handle();
    deps.formats = english;
    deps.clipboard = clipboard;
    deps.preferences = preferences;
    shown.push_back(openExportIdentity(deps, navigator, identity));
    // The warning's button, then the reveal.
    for (const char* name : {"exportIdentityWarningUnderstand", "exportIdentityReveal"}) {
      QPushButton* button = nullptr;
      if (!testing::waitUntil([&] {
            button = view->findChild<QPushButton*>(name);
            return button != nullptr && button->isVisible();
          })) {
        return false;
      }
      button->click();
    }
    const bool revealed = testing::waitUntil([&] {
      auto* words = view->findChild<QLabel*>("exportIdentityWords");
      return words != nullptr && words->isVisible() && words->text().toStdString() == phrase;
    });
    testing::deliverPostedWork();
    return revealed;
  }

  Services services;
  std::shared_ptr<SnackQueue> queue = SnackQueue::create();
  std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>(std::make_shared<FakeClipboardBackend>());
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  std::shared_ptr<qm::testing::ScriptedDeviceAuthenticator> authenticator =
      std::make_shared<qm::testing::ScriptedDeviceAuthenticator>();
  std::shared_ptr<const app::IdentityAccount> identity;
  Navigator navigator;
  std::unique_ptr<NavigatorView> view;
  std::vector<Future<void>> shown;
};

// The pictures stay where the CTest entry says (beside the person runs'),
// for a look when a case fails; else in the test's own folder.
fs::path picturesFolder(const fs::path& scratch) {
  const char* named = std::getenv("QM_PHRASE_READING_OUT");
  if (named == nullptr || *named == '\0') return scratch;
  fs::create_directories(named);
  return named;
}

TEST(PhraseReading, ThePhraseIsReadOffTheExportWholeWhateverItsWordsAndThePageBehindIt) {
  struct Case {
    const char* name;
    const char* phrase;
    Behind behind;
    BuiltInTheme theme;
    // The words the field lies between, as the reading looks for them.
    const char* from = "Recovery";
    const char* to = "Copy";
  };
  // Without a tall letter: "young", "wave", "year", "sausage", and every
  // word of the second phrase.
  const char* kShortFirst = "young odor human hole alone noodle slam reform loud opera pledge chicken";
  const char* kAllShort = "purpose essence snap away case corn runway can worry mean arrange arrow";
  const char* kMixed = "legal winner thank year wave sausage worth useful legal winner thank yellow";
  const Case cases[] = {
      {"a first word without a tall letter, text behind", kShortFirst, Behind::text, BuiltInTheme::blueDarkOne},
      {"a first word without a tall letter, nothing behind", kShortFirst, Behind::nothing, BuiltInTheme::blueDarkOne},
      {"no word with a tall letter, text behind", kAllShort, Behind::text, BuiltInTheme::blueDarkOne},
      {"short words amid tall ones, text behind", kMixed, Behind::text, BuiltInTheme::blueDarkOne},
      {"a first word without a tall letter, text behind, light", kShortFirst, Behind::text, BuiltInTheme::light},
      // As when tesseract reads either word a letter wrong.
      {"the field's bounds one letter off, text behind", kMixed, Behind::text, BuiltInTheme::blueDarkOne, "Recavery",
       "Cody"},
  };
  db::testing::TempDir scratch;
  const fs::path pictures = picturesFolder(scratch.path());
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    ExportOverPage window(c.theme, c.behind);
    ASSERT_TRUE(window.reveal(c.phrase)) << "the words never showed";
    const QImage shot = window.view->grab().toImage();
    const fs::path picture = pictures / ("phrase-" + std::to_string(number) + ".png");
    ASSERT_TRUE(shot.save(QString::fromStdString(picture.string())));
    // The reading as the person runs make it: the whole window, twice its
    // size.
    const fs::path reading = pictures / ("phrase-" + std::to_string(number) + ".pgm");
    const std::string area = "0,0," + std::to_string(shot.width()) + "," + std::to_string(shot.height());
    const ProgramAnswer made = run({kScreenGrab, "--read", area, "2", reading.string(), picture.string()}, scratch.path());
    ASSERT_EQ(made.status, 0) << made.err;
    const ProgramAnswer read =
        run({kReadPhrase, reading.string(), kWordList, c.from, c.to}, scratch.path());
    EXPECT_EQ(read.status, 0) << read.err << " (the picture: " << picture.string() << ")";
    EXPECT_EQ(read.out, std::string(c.phrase) + "\n") << read.err;
  }
}

}  // namespace
}  // namespace qm::ui::screens
