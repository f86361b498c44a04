#pragma once

// `SettingsPane`: the first page of the shell's "settings" pane, a
// two-column preferences window over SettingsPaneModel. On the left a
// column in the `sidebar` colour (a `border` hairline along its trailing
// edge) lists the categories under their headings: 220 wide, wider where a
// language's category names need it (Japanese ones run long), up to 300,
// past which a name is cut with an ellipsis, and wider by its scroll bar
// where the window is too low for the whole list, so that the bar never
// takes the names' room; on the right,
// at most 820 wide and aligned to the top and start, a NavigatorView shows
// the selected category's own stack, so the pages a settings screen opens
// stay inside it. Choosing another category replaces that stack.
//
// The pane follows the shell's language: titles and headings are read again
// when the shell relabels, and the selection stays.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

class QVBoxLayout;
class QHBoxLayout;
class QScrollArea;

namespace qm::ui {

class ChromeRow;
class DesktopShellModel;
class NavigatorView;
class SettingsPaneModel;
struct ShellRoutes;

class SettingsPane final : public QWidget {
 public:
  static constexpr int kColumnWidth = 220;
  static constexpr int kColumnMaxWidth = 300;
  static constexpr int kContentMaxWidth = 820;

  explicit SettingsPane(DesktopShellModel& shell, QWidget* parent = nullptr);
  ~SettingsPane() override;

  SettingsPaneModel& model() { return *model_; }
  // The category rows in order, and the row of an id (or null).
  std::vector<ChromeRow*> rows() const { return rows_; }
  ChromeRow* rowOf(const std::string& id) const;
  // The headings as shown, in order.
  std::vector<QWidget*> headings() const { return headings_; }
  NavigatorView* content() const { return content_; }
  QWidget* column() const { return column_; }
  // The width of the category rows in the language shown; the column is
  // wider by its scroll bar while the list scrolls.
  int columnWidth() const { return columnWidth_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildColumn();
  void showNavigator();
  // Gives the column the rows' width, and its scroll bar's beside it when
  // the list is taller than the pane: again whenever the pane's height or
  // the list's changes (new headings show only once the loop runs, so a
  // change of language settles the list's height after it relabels).
  void fitColumn();

  DesktopShellModel& shell_;
  std::unique_ptr<SettingsPaneModel> model_;
  std::uint64_t shellListener_ = 0;
  std::uint64_t modelListener_ = 0;
  std::string language_;
  int columnWidth_ = kColumnWidth;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  std::vector<QWidget*> columnItems_;
  std::vector<ChromeRow*> rows_;
  std::vector<QWidget*> headings_;
  QHBoxLayout* right_ = nullptr;
  NavigatorView* content_ = nullptr;
};

// Makes the settings pane the first page of the "settings" pane once any
// category has its screen; until then the pane is not offered.
void connectSettingsPane(ShellRoutes& routes);

}  // namespace qm::ui
