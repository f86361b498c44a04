/*
 * Writes the text to the clipboard, then answers with an already completed future.
 */
#include "app/ui/core/share_sheet.h"

#include "app/ui/core/clipboard.h"

namespace qm::ui {

Future<ShareOutcome> ClipboardShareSheet::shareText(std::string text) {
  clipboard_.writeText(text);
  return makeReadyFuture(ShareOutcome::Copied);
}

}  // namespace qm::ui
