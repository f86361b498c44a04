#include "app/ui/widgets/model/widget_services.h"

#include "app/services/blocks.h"
#include "app/services/participant_avatar_service.h"
#include "app/ui/core/services.h"

namespace qm::ui {

ReportSubject noteSubject(std::string payerName, std::string noteText, std::string transactionId,
                          std::string payerPeerId) {
  ReportSubject subject;
  subject.kind = app::BlockedKind::message;
  subject.name = std::move(payerName);
  subject.text = std::move(noteText);
  subject.id = std::move(transactionId);
  subject.authorPeerId = std::move(payerPeerId);
  return subject;
}

namespace {

template <class Service, class StandIn>
std::shared_ptr<Service> orStandIn(Services& services) {
  if (auto service = services.read<Service>()) return service;
  static const std::shared_ptr<Service> standIn = std::make_shared<StandIn>();
  return standIn;
}

}  // namespace

std::shared_ptr<app::Blocks> blocksOf(Services& services) { return orStandIn<app::Blocks, app::NoBlocks>(services); }

std::shared_ptr<app::ParticipantAvatarService> avatarsOf(Services& services) {
  return orStandIn<app::ParticipantAvatarService, app::NoAvatars>(services);
}

std::shared_ptr<ReportSheet> reportSheetOf(Services& services) {
  return orStandIn<ReportSheet, NoReportSheet>(services);
}

}  // namespace qm::ui
