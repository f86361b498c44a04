#include "app/models/db_schemas.h"

#include "app/models/agent_call.h"
#include "app/models/agent_draft.h"
#include "app/models/app_notification.h"
#include "app/models/blocked_entry.h"
#include "app/models/contact.h"
#include "app/models/identity_profile_summary.h"
#include "app/models/inbox_message.h"
#include "app/models/node_config.h"
#include "app/models/notification_settings.h"
#include "app/models/offline_payment_send.h"
#include "app/models/p2p_settings.h"
#include "app/models/payment_anchor.h"
#include "app/models/payment_received.h"
#include "app/models/payment_request.h"
#include "app/models/recovery_entry.h"
#include "app/models/report_mail.h"
#include "app/models/trust_safety_notice.h"
#include "app/models/user_profile.h"
#include "app/models/viru_duz_send.h"
#include "app/models/wallet_policy.h"
#include "wallet/storage/vaduzored_schemas.h"

namespace qm::app {

std::vector<db::CollectionSchema> configSchemas() {
  std::vector<db::CollectionSchema> list;
  list.push_back(NodeConfig::schema());
  list.push_back(P2PSettings::schema());
  list.push_back(IdentityProfileSummary::schema());
  list.push_back(WalletPolicy::schema());
  list.push_back(AgentCall::schema());
  list.push_back(AgentDraft::schema());
  list.push_back(PaymentRequest::schema());
  return list;
}

std::vector<db::CollectionSchema> walletSchemas() { return wallet::VadUzoredSchemas::allSchemas(); }

std::vector<db::CollectionSchema> identitySchemas() {
  std::vector<db::CollectionSchema> list;
  list.push_back(InboxMessage::schema());
  list.push_back(UserProfile::schema());
  list.push_back(Contact::schema());
  list.push_back(PaymentReceived::schema());
  list.push_back(PaymentAnchor::schema());
  list.push_back(OfflinePaymentSend::schema());
  list.push_back(ViruDuzSend::schema());
  list.push_back(RecoveryEntry::schema());
  list.push_back(AppNotification::schema());
  list.push_back(BlockedEntry::schema());
  list.push_back(ReportMail::schema());
  list.push_back(TrustSafetyNotice::schema());
  list.push_back(NotificationSettings::schema());
  return list;
}

}  // namespace qm::app
