#pragma once

// The filter the file panels of backup and restore offer: the backup's own
// file name ending ("*.olvanebackup"), and, where a backup is picked to
// restore, the older unsealed form (".zip"), which still restores. Its label
// comes from the catalogue.

#include "app/l10n/catalogue.h"
#include "app/ui/core/file_panels.h"

namespace qm::ui {

FileFilter backupFileFilter(const l10n::Catalogue& words, bool withOlderForm);

}  // namespace qm::ui
