#pragma once

// The wallet worker's catalogue on the declarative catalogue of app/models
// (app/models/catalogue_message.h says how a message is declared): its
// classes derive from CatalogueMessage<D, Keys>, whose base is the wallet
// catalogue's WalletIsolateMessage unless a family names WalletCommand or
// WalletEvent, and name their rules key::... as there.

#include "app/models/catalogue_message.h"
#include "app/wallet_worker/wallet_isolate_message.h"

namespace qm::app::worker {

namespace key = catalogue::key;
using catalogue::keysOf;
using catalogue::NoKeys;
using catalogue::readKeys;
using catalogue::recordFromJson;
using catalogue::recordToJson;
using catalogue::TextMap;
using catalogue::valueOfKey;
using catalogue::writeKeys;

template <class D, class K, class Base = WalletIsolateMessage>
using CatalogueMessage = catalogue::CatalogueMessage<D, K, Base>;

}  // namespace qm::app::worker
