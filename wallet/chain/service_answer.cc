#include "wallet/chain/service_answer.h"

#include "platform/log/errors.h"
#include "platform/net/net_errors.h"
#include "wallet/chain/cdn_header_sync_service.h"

namespace qm::wallet {

ServiceAnswer serviceAnswerOf(const std::exception_ptr& failure) {
  if (!failure) return ServiceAnswer::answered;
  try {
    std::rethrow_exception(failure);
  } catch (const CdnSyncException&) {
    return ServiceAnswer::answeredError;
  } catch (const FormatError&) {
    return ServiceAnswer::answeredError;
  } catch (const TypeError&) {
    return ServiceAnswer::answeredError;
  } catch (const net::AnswerTimeoutError&) {
    return ServiceAnswer::tooSlow;
  } catch (const net::HttpError& e) {
    // An answer arrived, too long or not HTTP; one cut short or never begun
    // is a link that failed.
    const bool sent = e.kind() == net::HttpError::Kind::bodyTooLarge || e.kind() == net::HttpError::Kind::malformed;
    return sent ? ServiceAnswer::answeredError : ServiceAnswer::unanswered;
  } catch (...) {
  }
  return ServiceAnswer::unanswered;
}

}  // namespace qm::wallet
