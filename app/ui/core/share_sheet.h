#pragma once

// The share-sheet port. Where the desktop has a share sheet the text goes
// there; Linux desktops have none, so `ClipboardShareSheet` copies the text
// and answers Copied, and the caller shows its "copied" message.

#include <memory>
#include <string>

#include "platform/async/future.h"

namespace qm::ui {

class Clipboard;

enum class ShareOutcome { Shared, Copied, Dismissed };

class ShareSheet {
 public:
  virtual ~ShareSheet() = default;
  virtual Future<ShareOutcome> shareText(std::string text) = 0;
};

class ClipboardShareSheet final : public ShareSheet {
 public:
  // `clipboard` must outlive the share sheet.
  explicit ClipboardShareSheet(Clipboard& clipboard) : clipboard_(clipboard) {}
  Future<ShareOutcome> shareText(std::string text) override;

 private:
  Clipboard& clipboard_;
};

}  // namespace qm::ui
