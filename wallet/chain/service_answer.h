#pragma once

// How an outside service met one request of the wallet: what the network's
// state is made of (the header download service and the block explorer
// alike). A service that answered with an error status or with data that
// could not be read was reached, and so was one that took the request's
// connection but did not answer within the time-out; only the last kind
// says that the link itself may be down.

#include <exception>

#include "wallet/model/enum.h"

namespace qm::wallet {

// answered: an answer the caller reads as one; answeredError: an error
// status, or an answer that could not be read (malformed, too long, not
// what was asked for); tooSlow: the connection stood open and no whole
// answer came within the time-out; unanswered: not reached (refused, no
// name, no route, a TLS handshake that failed) or no connection in time.
QM_ENUM(ServiceAnswer, answered, answeredError, tooSlow, unanswered)

// What a failure of a request to a service says of the service:
// answeredError for what it sent (a CdnSyncException, a FormatError or
// TypeError of reading its answer, an HttpError of an answer too long or
// not HTTP), tooSlow for a time-out once the connection was open
// (net::AnswerTimeoutError), unanswered for anything else (the link's
// failures, a time-out before any connection, a failure of this side); a
// null failure is answered.
ServiceAnswer serviceAnswerOf(const std::exception_ptr& failure);

}  // namespace qm::wallet
