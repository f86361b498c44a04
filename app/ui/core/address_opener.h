#pragma once

// The address-opener port: web and mail addresses go to the desktop's
// browser or mail program; files to their default application.
//
// Only http, https and mailto addresses are opened. Any other scheme (file:,
// javascript:, smb:, a custom handler) could run or reach something on the
// user's machine and is refused and logged, never handed to the desktop. A
// file is opened only from an absolute local path.

#include <memory>
#include <string>
#include <string_view>

namespace qm::ui {

class AddressOpenerBackend {
 public:
  virtual ~AddressOpenerBackend() = default;
  // Hands a checked address to the desktop; false when the desktop refused.
  virtual bool openUrl(const std::string& url) = 0;
  // Opens a checked absolute local path with its default application.
  virtual bool openLocalFile(const std::string& path) = 0;
};

class AddressOpener {
 public:
  explicit AddressOpener(std::shared_ptr<AddressOpenerBackend> backend);

  // The scheme of `url` in lower case ("" when it has none).
  static std::string schemeOf(std::string_view url);
  // Whether `url` is an address this port opens.
  static bool isOpenable(std::string_view url);

  // Opens `url` when openable; false when refused or the desktop failed.
  bool openUrl(const std::string& url);
  // Opens an absolute local path; false for anything else.
  bool openFile(const std::string& path);

 private:
  std::shared_ptr<AddressOpenerBackend> backend_;
};

}  // namespace qm::ui
