/*
 * Runs the desktop ports against a live Qt application and checks what the user or another program
 * would meet: the dialog on screen, the clipboard's raw data, the answer of a future. The panel
 * tests share one course: ask the port for a panel, wait until a visible QFileDialog turns up
 * among the application's top-level widgets, inspect it, close it, then wait for the future.
 * Closing comes before that wait because the future completes from the panel's own signals. The
 * clipboard, address and locale tests call their ports directly.
 */
#include "app/ui/kit/desktop_ports.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeView>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/ui/core/motion_policy.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/kit/motion_settings.h"
#include "app/ui/testing/directions.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

// Finds the panel from outside, since the port hands back only a future and never the dialog.
// Hidden dialogs are passed over, so one that was closed but not yet destroyed is not taken for
// the next panel. Null means none is showing yet, which is why callers poll this through waitUntil
// before using the result.
QFileDialog* openPanel() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* dialog = dynamic_cast<QFileDialog*>(w); dialog != nullptr && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

TEST(DesktopPortsTest, AFilePanelNeverBlocksTheLoop) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  QtFilePanels panels(&window);
  auto chosen = panels.openFile("Choose a backup", {FileFilter{"Backups", {"*.olvanebackup"}}});
  ASSERT_TRUE(waitUntil([] { return openPanel() != nullptr; }));
  QFileDialog* dialog = openPanel();
  EXPECT_EQ(dialog->windowTitle(), "Choose a backup");
  // U+2066 is the left-to-right isolate: it keeps the patterns in reading order whatever the
  // direction of the label before them.
  EXPECT_EQ(dialog->nameFilters(), QStringList{QString::fromUtf8("Backups \u2066(*.olvanebackup)")});

  // The loop keeps running while the panel is open.
  bool fired = false;
  // If opening the panel blocked, or nested its work in a way that starved the loop, this timer
  // would not fire while the dialog is still up. The two checks after the wait confirm that the
  // panel was neither closed nor answered meanwhile.
  Timer timer = testing::uiLoop().startTimer(Duration::milliseconds(30), [&] { fired = true; });
  ASSERT_TRUE(waitUntil([&] { return fired; }));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(chosen.isCompleted());

  // Cancelling still completes the future, with no value, so a caller waiting on it is released.
  dialog->reject();
  ASSERT_TRUE(waitUntil([&] { return chosen.isCompleted(); }));
  EXPECT_EQ(chosen.get(), std::nullopt);
}

TEST(DesktopPortsTest, ASaveFilePanelProposesTheNameAndAnswersTheChosenPath) {
  QWidget window;
  window.show();
  QtFilePanels panels(&window);
  auto chosen = panels.saveFile("Save the backup", "wallet.olvanebackup");
  ASSERT_TRUE(waitUntil([] { return openPanel() != nullptr; }));
  QFileDialog* dialog = openPanel();
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  ASSERT_FALSE(dialog->selectedFiles().isEmpty());
  EXPECT_TRUE(dialog->selectedFiles().front().endsWith("wallet.olvanebackup"));
  // QFileDialog declares accept() protected, while QDialog has it public. The call through the
  // base is virtual and still runs the file dialog's own acceptance.
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(waitUntil([&] { return chosen.isCompleted(); }));
  ASSERT_TRUE(chosen.get().has_value());
  EXPECT_TRUE(chosen.get()->ends_with("wallet.olvanebackup"));
}

// Both panels start in the user's documents folder (never the process's
// working folder) with the filter they are given, in the theme of the window
// they open over, and with no column cut.
TEST(DesktopPortsTest, PanelsStartInTheDocumentsFolderWithTheFilterInTheWindowsTheme) {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/qm_panel_documents_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path documents = pattern;
  std::ofstream(documents / "quillmoor_backup_2026-12-29_21-17-13.olvanebackup") << "sealed";
  // Left out by the filter, whose patterns Qt still reads behind the isolate.
  std::ofstream(documents / "notes.txt") << "notes";
  const char* before = std::getenv("XDG_DOCUMENTS_DIR");
  // Copied into a string because setenv may invalidate the pointer getenv returned. An empty
  // optional records that the variable was unset, which differs from set but empty when it is put
  // back.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  // Were the two folders the same, the start folder checks would pass even for a panel that opened
  // in the working folder.
  ASSERT_NE(std::filesystem::current_path(), documents);

  QWidget window;
  window.resize(1280, 800);
  const std::shared_ptr<const Theme> own = lightTheme();
  applyWindowTheme(&window, own);
  window.show();
  QtFilePanels panels(&window);
  // No start folder was passed, so the answer comes from the variable set above.
  EXPECT_EQ(panels.startFolder(), documents);
  const FileFilter backups{"Quillmoor backups", {"*.olvanebackup", "*.zip"}};
  struct Case {
    const char* name;
    std::function<Future<std::optional<std::string>>()> open;
  };
  const Case cases[] = {
      {"open", [&] { return panels.openFile("Choose a backup", {backups}); }},
      {"save", [&] { return panels.saveFile("Save your backup", "wallet.olvanebackup", {backups}); }},
  };
  // Each pass closes its panel before the next opens; otherwise openPanel() could return the
  // earlier one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Future<std::optional<std::string>> chosen = c.open();
    ASSERT_TRUE(waitUntil([] { return openPanel() != nullptr; }));
    QFileDialog* dialog = openPanel();
    EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), documents);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QString::fromUtf8("Quillmoor backups \u2066(*.olvanebackup *.zip)")});
    EXPECT_EQ(dialog->palette().color(QPalette::Text), paletteFor(*own).color(QPalette::Text));
    EXPECT_EQ(dialog->palette().color(QPalette::Window), paletteFor(*own).color(QPalette::Window));
    EXPECT_GE(dialog->width(), 900) << "as large as the window leaves room for";
    auto* list = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(list, nullptr);
    // The file model fills in the background, so the count is waited for. Of the two files, the
    // backup matches *.olvanebackup and notes.txt matches neither pattern, which leaves 1 row.
    ASSERT_TRUE(waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    QHeaderView* header = list->header();
    // Starts at 1 because column 0, the name, stretches over the remaining width and is checked
    // separately.
    for (int column = 1; column < header->count(); ++column) {
      SCOPED_TRACE(column);
      EXPECT_EQ(header->sectionResizeMode(column), QHeaderView::ResizeToContents);
    }
    EXPECT_TRUE(header->isSectionHidden(2)) << "no type column";
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return chosen.isCompleted(); }));
  }
  if (kept) {
    ::setenv("XDG_DOCUMENTS_DIR", kept->c_str(), 1);
  } else {
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }
  std::filesystem::remove_all(documents);
}

// In a right-to-left window the filter's patterns read left to right after
// the label ("(*.olvanebackup *.zip)", not "(olvanebackup *.zip.*"), and
// still filter the folder.
TEST(DesktopPortsTest, ARightToLeftFilterReadsItsPatternsLeftToRight) {
  char pattern[] = "/tmp/qm_panel_rtl_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path documents = pattern;
  std::ofstream(documents / "quillmoor_backup_2026-12-29_21-17-13.olvanebackup") << "sealed";
  std::ofstream(documents / "notes.txt") << "notes";
  QWidget window;
  window.setLayoutDirection(Qt::RightToLeft);
  window.resize(1280, 800);
  window.show();
  // The folder is given outright here, so the environment stays untouched.
  QtFilePanels panels(&window, documents);
  // "نسخ احتياطية"
  const std::string label = "\u0646\u0633\u062e \u0627\u062d\u062a\u064a\u0627\u0637\u064a\u0629";
  Future<std::optional<std::string>> chosen =
      panels.openFile("\u0627\u062e\u062a\u0631", {FileFilter{label, {"*.olvanebackup", "*.zip"}}});
  ASSERT_TRUE(waitUntil([] { return openPanel() != nullptr; }));
  QFileDialog* dialog = openPanel();
  auto* list = dialog->findChild<QTreeView*>("treeView");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1; }))
      << list->model()->rowCount(list->rootIndex()) << " files shown";
  ASSERT_EQ(dialog->nameFilters().size(), 1);
  const QString filter = dialog->nameFilters().front();

  // Lays the filter out as a right-to-left line in the dialog's font, so the checks below measure
  // positions as drawn and not the order of characters in the string.
  const std::unique_ptr<QTextLayout> layout = testing::rightToLeftLine(filter, dialog->font());
  const QTextLine line = layout->lineAt(0);
  ASSERT_TRUE(line.isValid());
  // The label has 12 characters (0 to 11); with a space at 12 and the isolate at 13, the
  // parenthesis is at 14, and the walk first compares 16 with 15.
  const int open = filter.indexOf('(');
  ASSERT_GT(open, 0);
  ASSERT_TRUE(filter.endsWith(')'));
  // Left to right from the parenthesis on (the cursor at the run's first
  // edge stands on the right-to-left side, so the walk starts after it).
  for (int i = open + 2; i < filter.size(); ++i) {
    // In a left-to-right run the cursor's x grows with the index; in a reversed run it would
    // shrink.
    EXPECT_GT(line.cursorToX(i), line.cursorToX(i - 1)) << "character " << i << " of " << filter.toStdString();
  }
  // The label, read from the right, stands right of the patterns.
  EXPECT_GT(line.cursorToX(0), line.cursorToX(filter.size() - 1));
  dialog->reject();
  ASSERT_TRUE(waitUntil([&] { return chosen.isCompleted(); }));
  std::filesystem::remove_all(documents);
}

TEST(DesktopPortsTest, ASecretOnTheClipboardCarriesThePasswordManagerHint) {
  QtClipboardBackend clipboard;
  clipboard.setText("abandon ability able", true);
  // Read from Qt's clipboard and not through the port, because the port's text() would not show
  // the hint.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), "abandon ability able");
  EXPECT_EQ(data->data("x-kde-passwordManagerHint"), QByteArray("secret"));
  EXPECT_EQ(clipboard.text(), "abandon ability able");

  // Ordinary text replaces the whole clipboard entry, so the hint of the secret before it must not
  // linger.
  clipboard.setText("a transaction id", false);
  EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"));
  clipboard.clear();
  EXPECT_EQ(clipboard.text(), "");
}

TEST(DesktopPortsTest, TheDesktopFormOpensNothingButWebAndMailAddresses) {
  QtAddressOpenerBackend backend;
  // Refused before the desktop is asked (the port refuses them earlier still).
  EXPECT_FALSE(backend.openUrl("javascript:alert(1)"));
  // Local files have their own entry, openLocalFile(), so a file address is refused here.
  EXPECT_FALSE(backend.openUrl("file:///etc/passwd"));
  EXPECT_FALSE(backend.openUrl("smb://host/share"));
}

TEST(DesktopPortsTest, DeviceLocalesAndDesktopMotionSettingsAnswerWithoutWaiting) {
  QtDeviceLocales locales;
  EXPECT_FALSE(locales.preferred().empty());
  auto policy = std::make_shared<MotionPolicy>();
  DesktopMotionSettings settings(policy);
  // With or without a portal on this machine, the question was sent without
  // waiting for it and its answer (if any) arrives through Qt's loop.
  EXPECT_TRUE(waitUntil([&] { return settings.answered(); }));
}

}  // namespace
}  // namespace qm::ui
