#pragma once

// `ShellSidebar`: the column on the leading side of the shell's window, 236
// wide in the `sidebar` colour with a `border` hairline along its trailing
// edge. Top to bottom: a scrolling list of headings and rows (the panes,
// one row per wallet with its badge, unseen count, on-the-way clock and
// balance, the new-wallet row, the agents' rows while agent access is on),
// the Settings row kept below the list, and the network footer.
//
// The rows come from sidebarContent (model/shell_chrome.h), built again
// whenever the shell, the incoming-payment tracker, agent access or the
// waiting agent requests notify; rows that stay are updated in place, so a
// change of selection fades. `NetworkFooter` follows the sync status and
// the peer-to-peer coordinator the same way. The views must go before the
// shell's model and the registry.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/core/services.h"
#include "platform/async/broadcast.h"

class QLabel;
class QVBoxLayout;

namespace qm::ui {

class ChromeRow;
class DesktopShellModel;
class StatusDot;
struct SidebarEntry;

using FormatsFn = std::function<l10n::Formats()>;

class NetworkFooter final : public QWidget {
 public:
  NetworkFooter(Services& services, std::function<l10n::Catalogue()> catalogue, QWidget* parent = nullptr);
  StatusDot* dot() const { return dot_; }
  // The state's words: whole, on a second line where a language's words
  // do not fit one.
  QLabel* statusLabel() const { return status_; }
  QLabel* peerLabel() const { return peer_; }
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Services& services_;
  std::function<l10n::Catalogue()> catalogue_;
  ServiceWatch sync_;
  ServiceWatch coordinator_;
  StatusDot* dot_ = nullptr;
  QVBoxLayout* dotColumn_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* peer_ = nullptr;
};

class ShellSidebar final : public QWidget {
 public:
  static constexpr int kWidth = 236;

  ShellSidebar(DesktopShellModel& shell, Services& services, FormatsFn formats, QWidget* parent = nullptr);
  ~ShellSidebar() override;

  // The list's widgets in order (headings are SectionLabels, rows
  // ChromeRows), the Settings row (null while not offered) and the footer.
  std::vector<QWidget*> listWidgets() const { return items_; }
  ChromeRow* rowOf(const std::string& paneKey) const;
  ChromeRow* settingsRow() const { return settings_; }
  NetworkFooter* footer() const { return footer_; }
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* makeItem(const SidebarEntry& entry);
  void applyRow(ChromeRow& row, const SidebarEntry& entry);

  DesktopShellModel& shell_;
  Services& services_;
  FormatsFn formats_;
  std::uint64_t listener_ = 0;
  std::vector<ServiceWatch> watches_;
  // The wallet facade's changes of its pending imports, heard from when it
  // is first there: a wallet row's balance is not known while its history
  // is not checked.
  StreamSubscription<std::string> historyChanges_;
  bool hearsHistory_ = false;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  std::vector<QWidget*> items_;
  // What the list was built from (kind, label or key of each entry), to tell
  // an update in place from a new list.
  std::vector<std::string> shape_;
  ChromeRow* settings_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  NetworkFooter* footer_ = nullptr;
};

}  // namespace qm::ui
