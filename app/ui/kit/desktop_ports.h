#pragma once

// The Linux forms of the platform ports (app/ui/core): the desktop's
// clipboard, file panels, address opener and preferred languages. The
// haptics port needs no desktop form (SilentHaptics), the share sheet is the
// clipboard's (ClipboardShareSheet), and reduced motion comes from
// motion_settings.h.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPointer>

#include "app/ui/core/address_opener.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/device_locales.h"
#include "app/ui/core/file_panels.h"

class QWidget;

namespace qm::ui {

// The desktop's clipboard. A secret carries the hint
// "x-kde-passwordManagerHint: secret", which clipboard managers and histories
// honour by not keeping it.
class QtClipboardBackend final : public ClipboardBackend {
 public:
  std::string text() override;
  void setText(const std::string& text, bool secret) override;
  void clear() override;
  std::optional<ClipboardImage> image() override;
};

// The desktop's file panels, opened with QFileDialog::open() over `parent`
// (the desktop's portal panel where Qt's platform theme offers one): nothing
// waits for them; the future completes from the panel's signals.
//
// Each panel starts in the user's documents folder (host::Folders::
// userDocuments; the home folder when that folder does not exist), never in
// the process's working folder. Qt's own panel is drawn in the theme of the
// window it opens over (the welcome theme over the first-run screens), as
// large as that window leaves room for, with its columns as wide as their
// contents and the name column taking the rest.
class QtFilePanels final : public FilePanels {
 public:
  // `startFolder` none: the user's documents folder, read when a panel opens.
  explicit QtFilePanels(QWidget* parent, std::optional<std::filesystem::path> startFolder = std::nullopt)
      : parent_(parent), startFolder_(std::move(startFolder)) {}
  Future<std::optional<std::string>> openFile(std::string title, std::vector<FileFilter> filters) override;
  Future<std::optional<std::string>> saveFile(std::string title, std::string proposedName,
                                              std::vector<FileFilter> filters = {}) override;
  Future<std::optional<std::string>> pickImage(std::string title, std::string filterLabel) override;

  // The folder a panel opened now starts in.
  std::filesystem::path startFolder() const;

 private:
  QPointer<QWidget> parent_;
  std::optional<std::filesystem::path> startFolder_;
};

// Hands checked addresses to the desktop (QDesktopServices::openUrl).
class QtAddressOpenerBackend final : public AddressOpenerBackend {
 public:
  bool openUrl(const std::string& url) override;
  bool openLocalFile(const std::string& path) override;
};

// QLocale::uiLanguages(), in the user's order.
class QtDeviceLocales final : public DeviceLocales {
 public:
  std::vector<std::string> preferred() const override;
};

}  // namespace qm::ui
