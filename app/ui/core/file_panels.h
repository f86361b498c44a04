#pragma once

// The file-panel port: the desktop's panels to open one file, to save one and
// to pick an image. Each answers a path, or nothing when the user cancels,
// and never blocks the loop while the panel is open. Titles and filter labels
// come from the caller.

#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace qm::ui {

struct FileFilter {
  std::string label;
  // Name patterns such as "*.json".
  std::vector<std::string> patterns;
};

class FilePanels {
 public:
  virtual ~FilePanels() = default;
  // One existing file, optionally limited to `filters`.
  virtual Future<std::optional<std::string>> openFile(std::string title, std::vector<FileFilter> filters) = 0;
  // A destination, starting from `proposedName`, optionally offering
  // `filters` (the first chosen).
  virtual Future<std::optional<std::string>> saveFile(std::string title, std::string proposedName,
                                                      std::vector<FileFilter> filters = {}) = 0;
  // One image file; `filterLabel` names the image filter.
  virtual Future<std::optional<std::string>> pickImage(std::string title, std::string filterLabel) = 0;
};

}  // namespace qm::ui
