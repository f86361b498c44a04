#include "app/ui/two_identity/two_identity_send.h"

#include "app/ui/pay/model/pay_link_ports.h"
#include "app/ui/pay/model/pay_service_ports.h"
#include "app/ui/two_identity/two_identity_people.h"

namespace qm::ui::testing {

SendPaymentModel::Deps recordingSendPorts(Services& services, std::vector<SentRoute>& sent,
                                          std::vector<std::string>* failed) {
  SendPaymentModel::Deps d;
  fillSendPaymentPorts(d, services);
  d.amountValid = [] { return true; };
  d.showSent = [&sent](SentRoute route, std::int64_t, std::string, std::optional<std::string>) {
    sent.push_back(route);
    return makeReadyFuture();
  };
  d.showFailed = [failed](FailedCardRequest request) {
    if (failed != nullptr) failed->push_back(request.message(englishFormats()));
    return makeReadyFuture(FailedChoice::close);
  };
  d.formats = englishFormats;
  return d;
}

PayLinkScreen::Deps recordingPayLinkPorts(Services& services, std::vector<SentRoute>* sent,
                                          std::vector<std::string>* failed) {
  PayLinkScreen::Deps d;
  fillPayLinkPorts(d, services);
  d.blockLabel = [](const std::string&, const std::string&) { return std::string(); };
  d.toggleBlock = [](const std::string&, const std::string&) {};
  d.canReport = [] { return false; };
  d.report = [](const std::string&, const std::string&) {};
  d.showSent = [sent](SentRoute route, std::int64_t, SentRecipient, std::optional<std::string>) {
    if (sent != nullptr) sent->push_back(route);
    return makeReadyFuture();
  };
  d.showFailed = [failed](FailedCardRequest request) {
    if (failed != nullptr) failed->push_back(request.message(englishFormats()));
    return makeReadyFuture(FailedChoice::close);
  };
  d.formats = englishFormats;
  return d;
}

}  // namespace qm::ui::testing
