/*
 * Turns a payment request into what an agent receives. requestResult joins the two forms: its map
 * comes from requestData, and its text from requestLine unless the request is open with nothing
 * paid, when the text hands over the link. Nothing is looked up here, so an answer is only as
 * fresh as the request passed in.
 */
#include "app/agent/agent_request_forms.h"

#include <utility>

#include "app/l10n/english_count.h"

namespace qm::app::agent {

std::string utcText(const DateTime& at) { return at.toUtc().toIso8601String(); }

Value requestData(const PaymentRequest& request) {
  ValueMapBuilder b;
  b.set("ref", request.ref);
  if (request.clientRequestId) b.set("request_id", *request.clientRequestId);
  // This is the stored text as it stands, whereas requestLine and requestResult choose their words
  // by requestStatus(). A status with an unknown name reads as open there but appears unchanged in
  // the map.
  b.set("status", request.status);
  b.set("currency", "BSV");
  b.set("amount_sats", request.amountSats ? Value(*request.amountSats) : Value(nullptr));
  if (request.note) b.set("note", *request.note);
  b.set("link", request.link);
  b.set("created_at", utcText(request.createdAt));
  b.set("expires_at", utcText(request.expiresAt));
  if (request.cancelledAt) b.set("cancelled_at", utcText(*request.cancelledAt));
  b.set("paid_sats", request.paidSats);
  ValueList txids;
  txids.reserve(request.paidTxids.size());
  for (const std::string& txid : request.paidTxids) txids.emplace_back(txid);
  b.set("txids", Value(std::move(txids)));
  if (request.paidAt) b.set("paid_at", utcText(*request.paidAt));
  if (request.paidLate()) b.set("paid_late", true);
  if (!request.otherWalletIds().empty()) b.set("paid_outside_agent_wallet", true);
  if (request.clientName) b.set("requested_by", *request.clientName);
  return std::move(b).buildValue();
}

std::string requestLine(const PaymentRequest& request) {
  std::string out = "Request " + request.ref + ": ";
  out += request.amountSats ? l10n::englishSatoshisOfBsv(*request.amountSats) : std::string("any amount");
  if (request.note) out += " \"" + *request.note + "\"";
  out += ", ";
  const std::string paid = l10n::englishSats(request.paidSats);
  switch (request.requestStatus()) {
    case PaymentRequestStatus::open:
      // A part payment leaves the request open, so the line names both the sum received so far and
      // the time until which the rest can come.
      if (request.paidSats > 0) {
        out += "open, " + paid + " paid so far, until " + utcText(request.expiresAt);
      } else {
        out += "open until " + utcText(request.expiresAt);
      }
      break;
    case PaymentRequestStatus::paid:
      out += "paid " + paid + " at " + (request.paidAt ? utcText(*request.paidAt) : std::string("an unknown time"));
      if (request.paidLate()) out += " (late)";
      break;
    case PaymentRequestStatus::expired:
      out += "expired";
      if (request.paidSats > 0) out += " with " + paid + " paid";
      break;
    case PaymentRequestStatus::cancelled:
      out += "cancelled";
      if (request.paidSats > 0) out += " with " + paid + " paid";
      break;
  }
  out += ".";
  if (!request.otherWalletIds().empty()) out += " Some of it went into another of the owner's wallets, not the agent wallet.";
  return out;
}

AgentToolResult requestResult(const PaymentRequest& request, bool repeat) {
  AgentToolResult result;
  Value data = requestData(request);
  if (repeat) {
    ValueMapBuilder b(data.asMap());
    b.set("repeat", true);
    data = std::move(b).buildValue();
  }
  result.structured = std::move(data);
  // Any payment, even a partial one, switches the text to the status line; the link then remains
  // in the map alone. The sentence about a repeat belongs to the unpaid case, so in the other
  // cases a repeat shows just as the map's "repeat" key. requestPayment passes repeat after
  // finding the request by its request_id, so that id is there to print.
  if (request.requestStatus() == PaymentRequestStatus::open && request.paidSats == 0) {
    if (repeat) result.text = "You made this request already (request_id " + request.clientRequestId.value_or("") + "). ";
    result.text += "Give this Quillmoor payment link to the payer. It is paid in BSV, from a BSV wallet, into the agent "
                   "wallet. Ref " +
                   request.ref + "; open until " + utcText(request.expiresAt) + ":\n" + request.link;
  } else {
    result.text = requestLine(request);
  }
  return result;
}

}  // namespace qm::app::agent
