#pragma once

// The real services in the start-up's slots: `realLaterServices` gives the
// factories that make the peer-to-peer coordinator service with its worker,
// the store-and-forward inbox, presence, the directory and the identity
// switch over them, the deep-link router, and the peer-session start, each
// seen through the start-up's interface (later_services.h) by a small
// adapter. The other factories stay those of `inertLaterServices` until
// their services are put in place.

#include <functional>
#include <memory>
#include <string>

#include "app/services/startup/later_services.h"
#include "platform/worker/worker.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {

class DbService;
class DeepLinkSource;

namespace identity_services {
class PeopleCoordinator;
}
namespace p2p_service {
class P2PSettingsSource;
}

struct RealServiceOptions {
  // The database service the inbox and the wallet book read; the process's
  // when null.
  DbService* databases = nullptr;
  // The preferences the directory flag and the update check live in.
  std::shared_ptr<host::Preferences> preferences;
  // The peer-to-peer worker's entry (the real worker by default).
  Worker::Entry p2pEntry;
  // Told of each peer-to-peer worker started (tests move its virtual clock).
  std::function<void(Worker&)> p2pSpawned;
  // In place of the settings service's source (tests: their loopback relay).
  std::function<std::shared_ptr<p2p_service::P2PSettingsSource>(std::shared_ptr<P2PSettingsService>)> p2pSettings;
  // The desktop's links (the program's single-instance socket): the deep
  // links are routed from it. None: the stand-in, which opens nothing.
  std::shared_ptr<DeepLinkSource> linkSource;
};

LaterServices realLaterServices(RealServiceOptions options);

// The people operations (directory, presence, restart) of the coordinator
// service, held weakly.
std::shared_ptr<identity_services::PeopleCoordinator> peopleCoordinatorOver(
    std::weak_ptr<p2p_service::TollamereP2PCoordinator> coordinator);

}  // namespace qm::app
