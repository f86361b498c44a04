#include "app/models/db_schemas.h"

#include "app/models/node_config.h"
#include "app/models/p2p_settings.h"
#include "app/models/payment_request.h"
#include "app/models/wallet_policy.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::app {

std::vector<db::CollectionSchema> configSchemas() {
  std::vector<db::CollectionSchema> list;
  list.push_back(NodeConfig::schema());
  list.push_back(P2PSettings::schema());
  // [rec61] IdentityProfileSummary
  list.push_back(WalletPolicy::schema());
  // [agent] AgentCall
  // [agent] AgentDraft
  list.push_back(PaymentRequest::schema());
  return list;
}

std::vector<db::CollectionSchema> walletSchemas() { return wallet::VadUzoredSchemas::allSchemas(); }

std::vector<db::CollectionSchema> identitySchemas() {
  std::vector<db::CollectionSchema> list;
  // [rec61] InboxMessage
  // [rec61] UserProfile
  // [rec61] Contact
  // [rec62] PaymentReceived
  // [rec63] PaymentAnchor
  // [rec62] OfflinePaymentSend
  // [rec62] ViruDuzSend
  // [rec62] RecoveryEntry
  // [rec61] AppNotification
  // [rec63] BlockedEntry
  // [rec63] ReportMail
  // [rec63] TrustSafetyNotice
  // [rec61] NotificationSettings
  return list;
}

}  // namespace qm::app
