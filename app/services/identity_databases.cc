/*
 * Adapts a DbService to the IdentityDatabases interface: both calls go straight to the service and
 * nothing is kept between them, so a switch of identity shows at the next call.
 */
#include "app/services/identity_databases.h"

#include "app/models/db_service.h"

namespace qm::app {

namespace {

class ServiceIdentityDatabases final : public IdentityDatabases {
 public:
  explicit ServiceIdentityDatabases(DbService& service) : service_(&service) {}
  Future<std::shared_ptr<db::Database>> openDB() override { return service_->openDB(); }
  std::optional<std::string> identityDbName() const override { return service_->identityDbName(); }

 private:
  DbService* service_;
};

}  // namespace

std::shared_ptr<IdentityDatabases> identityDatabasesOf(DbService& service) {
  return std::make_shared<ServiceIdentityDatabases>(service);
}

}  // namespace qm::app
