#include "app/ui/wallet/model/backup_copy_file.h"

#include "app/services/partial_file_copy.h"
#include "platform/log/errors.h"
#include "platform/worker/one_shot_worker.h"

namespace qm::ui {

void copyBackupFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!to.is_absolute() || !to.has_filename() || to.filename() == "." || to.filename() == "..") {
    throw ArgumentError("destination", "not a file path", to.filename().string());
  }
  app::copyFileThroughPartial(from, to, app::PartialCopyName::fresh);
}

Future<void> copyBackupFileOffLoop(std::string from, std::string to) {
  Future<void> copying = runOneShotWorker(
      [](std::string source, std::string target) { copyBackupFile(source, target); }, std::move(from),
      std::move(to));
  co_await copying;
}

}  // namespace qm::ui
