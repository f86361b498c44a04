#pragma once

// The forms in which the payment-request tools show a request to an agent:
// the structured map, the one-line English status and the whole answer.
// Pure functions of the stored request; times are ISO 8601 in UTC.

#include <optional>
#include <string>

#include "app/agent/agent_records.h"
#include "app/models/payment_request.h"
#include "platform/value/value.h"

namespace qm::app::agent {

// The request as a map: "ref", "request_id" (when there is one), "status",
// "currency", "amount_sats" (null for any amount), "note", "link",
// "created_at", "expires_at", "cancelled_at", "paid_sats", "txids",
// "paid_at", "paid_late" and "paid_outside_agent_wallet" (only when true),
// "requested_by"; optional keys only with a value.
Value requestData(const PaymentRequest& request);

// "Request <ref>: <amount>[ "<note>"], <state>." and, when some of it went
// into another wallet of the owner, the sentence that says so.
std::string requestLine(const PaymentRequest& request);

// The answer for a request: the link to hand to the payer while the request
// is open and unpaid (after "You made this request already …" for a
// repeat), else its line; the map with "repeat": true for a repeat.
AgentToolResult requestResult(const PaymentRequest& request, bool repeat);

// "2026-09-01T10:00:00.000Z", with three more digits when the microseconds
// are not zero.
std::string utcText(const DateTime& at);

}  // namespace qm::app::agent
