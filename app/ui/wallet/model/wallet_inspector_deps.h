#pragma once

// What the wallet detail screen's inspector reads through: the stored
// detail of a transaction in the given wallet database, the note shown with
// it (the row's own, else one stored with its payment in the open identity
// database or with the invoice of that wallet database it paid), the
// current formats and the row actions' ports.

#include <functional>
#include <memory>

#include "app/ui/shell/model/transaction_inspector_model.h"

namespace qm::db {
class Database;
}

namespace qm::ui {

TransactionInspectorModel::Deps walletInspectorDeps(std::shared_ptr<db::Database> walletDb,
                                                    std::function<l10n::Formats()> formats,
                                                    TransactionActionPorts actions);

}  // namespace qm::ui
