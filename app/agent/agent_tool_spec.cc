/*
 * Holds what an agent is told about each tool and turns one entry into the JSON value that is
 * sent. The table is built at compile time from string literals, with the input schemas as raw
 * JSON text, and agentToolSpecs hands it out as a view without copying. toJson then reads an
 * entry's schema text into a value and works out the annotations from the read-only mark and the
 * name. The names here have to match the route table in agent_tools.cc, since a call is matched to
 * its handler by name alone.
 */
#include "app/agent/agent_tool_spec.h"

#include <array>

#include "platform/value/json.h"

namespace qm::app::agent {

namespace {

// name, title, description, input schema, read-only.
constexpr std::array<AgentToolSpec, 12> kSpecs = {{
    {"get_balance", "Agent wallet balance",
     "The balance of the Quillmoor BSV (Bitcoin SV) wallet this agent may use, in satoshis of BSV, and how much of its spending limits is left. The coin is BSV, not BTC.",
     R"json({"type":"object","properties":{}})json",
     true},
    {"list_payments", "Payments",
     "BSV payments in and out of the agent wallet, newest first, with filters. Amounts are in satoshis of BSV. When there are more, the answer has next_cursor: pass it as cursor for the next page.",
     R"json({"type":"object","properties":{"limit":{"type":"integer","minimum":1,"maximum":50,"description":"How many per page (default 20)."},"cursor":{"type":"string","description":"next_cursor from the previous page."},"since":{"type":"string","description":"Only from this time on: ISO 8601 date or date-time."},"until":{"type":"string","description":"Only before this time: ISO 8601 date or date-time."},"direction":{"type":"string","enum":["in","out"],"description":"in: received; out: sent."},"contact":{"type":"string","description":"Only payments with this contact (by name)."},"min_amount_sats":{"type":"integer","minimum":1,"description":"Only payments of at least this."}}})json",
     true},
    {"get_payment", "One payment",
     "One payment of the agent wallet, by its transaction id, or by the request_id you gave to pay.",
     R"json({"type":"object","properties":{"txid":{"type":"string","description":"The transaction id."},"request_id":{"type":"string","description":"The request_id of a payment you made with pay."}}})json",
     true},
    {"list_contacts", "Contacts",
     "The owner's Quillmoor contacts, with when the agent wallet last paid or was paid by each, the totals, and whether a payment to them skips the owner's first-payment question. Pay one by passing the name as \"to\".",
     R"json({"type":"object","properties":{"search":{"type":"string","description":"Only names that contain this text."}}})json",
     true},
    {"resolve_recipient", "Check a payee",
     "Check who a contact name, Quillmoor payment link or BRC-100 payment key is, without paying. With amount_sats (satoshis of BSV) it also says whether pay would go through, would ask the owner first, or would be refused, and why.",
     R"json({"type":"object","properties":{"to":{"type":"string","description":"Contact name, Quillmoor payment link, or BRC-100 payment key."},"amount_sats":{"type":"integer","minimum":1,"description":"The amount you would pay (optional)."}},"required":["to"]})json",
     true},
    {"request_payment", "Ask to be paid",
     "A payment request: a Quillmoor payment link that pays BSV into the agent wallet, to give to the payer, and a ref that Quillmoor follows. Check it with get_payment_request: open, paid, expired or cancelled. Only a BSV wallet (Quillmoor) can pay it; it is not a BTC request.",
     R"json({"type":"object","properties":{"amount_sats":{"type":"integer","minimum":1,"description":"The amount asked for, in satoshis of BSV (optional: without it, any amount)."},"note":{"type":"string","description":"A note the payer sees (optional)."},"expires_in_minutes":{"type":"integer","minimum":5,"maximum":43200,"description":"How long the request stays open (default 1440 = 24 hours; at most 30 days)."},"request_id":{"type":"string","description":"Your id for it (optional). The same id gives back the same request, not a second one."}}})json",
     false},
    {"get_payment_request", "One payment request",
     "Where a BSV payment request stands: open, paid, expired or cancelled, how many satoshis of BSV came in and the txids. Give the ref from request_payment, or your request_id. matched_by says how Quillmoor knew the payment was for this request: ref (the payer's Quillmoor named it) or amount (the exact amount, with no ref).",
     R"json({"type":"object","properties":{"ref":{"type":"string","description":"The ref from request_payment."},"request_id":{"type":"string","description":"The request_id you gave to request_payment."}}})json",
     true},
    {"list_payment_requests", "Payment requests",
     "The BSV payment requests of the agent wallet, newest first, with their status.",
     R"json({"type":"object","properties":{"status":{"type":"string","enum":["open","paid","expired","cancelled"],"description":"Only requests with this status."},"limit":{"type":"integer","minimum":1,"maximum":50,"description":"How many (default 20)."}}})json",
     true},
    {"cancel_payment_request", "Cancel a payment request",
     "Cancel an open BSV payment request. The link can still be paid: a payment that comes in later shows as paid late, so tell the payer it is cancelled.",
     R"json({"type":"object","properties":{"ref":{"type":"string","description":"The ref from request_payment."},"request_id":{"type":"string","description":"The request_id you gave to request_payment."}}})json",
     false},
    {"pay", "Pay",
     "Pay BSV (Bitcoin SV, not BTC) from the agent wallet, within the limits the owner set. \"to\" is a contact's name, a Quillmoor payment link, or a BRC-100 payment key. Plain BSV addresses are not accepted. Above some amounts, or to someone new, the owner is asked first: pay then waits up to wait_seconds for the answer and, without one, returns status waiting_for_owner (the owner has 10 minutes; check with get_payment or list_waiting_payments, and do not pay again). The same request_id never pays twice. If the owner prefers to send payments themselves, use prepare_payment instead.",
     R"json({"type":"object","properties":{"to":{"type":"string","description":"Contact name, Quillmoor payment link, or BRC-100 payment key."},"amount_sats":{"type":"integer","minimum":1,"description":"The amount in satoshis of BSV. A payment link with an amount takes exactly that amount."},"reason":{"type":"string","description":"Why you pay: shown to the owner and kept in their log."},"note":{"type":"string","description":"A note the payee sees (optional)."},"request_id":{"type":"string","description":"Your id for this payment. Send the same id again to retry safely."},"wait_seconds":{"type":"integer","minimum":0,"maximum":55,"description":"How long to wait for the owner when they are asked (default 30)."}},"required":["to","amount_sats","reason","request_id"]})json",
     false},
    {"prepare_payment", "Prepare a payment",
     "Prepare a BSV payment for the owner to send themselves in Quillmoor: you fill in who, how much and why; nothing is paid until the owner sends it (they have 24 hours). Limits do not apply, the owner decides. Follow it with get_payment or list_waiting_payments.",
     R"json({"type":"object","properties":{"to":{"type":"string","description":"Contact name, Quillmoor payment link, or BRC-100 payment key."},"amount_sats":{"type":"integer","minimum":1,"description":"The amount in satoshis of BSV. A payment link with an amount takes exactly that amount."},"reason":{"type":"string","description":"Why: shown to the owner."},"note":{"type":"string","description":"A note the payee sees (optional)."},"request_id":{"type":"string","description":"Your id for it. The same id never makes a second draft."}},"required":["to","amount_sats","reason","request_id"]})json",
     false},
    {"list_waiting_payments", "Waiting for the owner",
     "BSV payments waiting for the owner, from the last 7 days: drafts from prepare_payment and payments that asked for approval, with how each ended (waiting_for_owner, sent, declined, approved_and_paid, denied, expired).",
     R"json({"type":"object","properties":{"include_finished":{"type":"boolean","description":"Also the ones already decided (default true)."}}})json",
     true},
}};

}  // namespace

// The view points into a constant table that lasts as long as the program, so callers may keep it
// and the string views in it. The array's size is written out as 12: a further row without raising
// it does not compile, while raising it without a row leaves an entry with an empty name. A new
// tool therefore needs the size, a row here and a route in AgentTools::routes.
std::span<const AgentToolSpec> agentToolSpecs() { return kSpecs; }

// Builds a new value on each call and leaves the entry unchanged. The schema is kept as text and
// decoded here, so a slip in that text, such as a missing brace, is not caught by the compiler and
// shows only when toJson runs.
Value AgentToolSpec::toJson() const {
  // The schemas are constant: each is read once.
  const Value schema = jsonDecode(inputSchema);
  // Three of the four hints vary, all worked out from readOnlyHint and the name. For get_balance,
  // which is read-only, they come out as readOnly true, idempotent true and openWorld false. For
  // pay they are readOnly false, idempotent true and openWorld true, and for request_payment
  // readOnly false, idempotent false and openWorld true.
  ValueMapBuilder annotations;
  annotations.set("readOnlyHint", readOnlyHint);
  // Sent as false for each tool instead of being left out, because in the Model Context Protocol a
  // missing destructiveHint counts as true for a tool that is not read-only.
  annotations.set("destructiveHint", false);
  // Reading twice changes nothing, so a read-only tool is idempotent. pay is as well, on the
  // strength of its request_id: its description promises that the same id never pays twice. The
  // test is on the literal name, so renaming the tool in the table without changing it here would
  // silently drop the hint.
  annotations.set("idempotentHint", readOnlyHint || name == "pay");
  // Always the opposite of the read-only hint, so a tool that should carry some other pair of
  // values would need a field of its own in AgentToolSpec. A missing openWorldHint counts as true
  // in the protocol, which is why the false is written out for the read-only tools.
  annotations.set("openWorldHint", !readOnlyHint);
  ValueMapBuilder b;
  // The three texts are copied out of their string views into strings of their own before they go
  // into the map.
  b.set("name", std::string(name));
  b.set("title", std::string(title));
  b.set("description", std::string(description));
  // Goes in as a decoded object, not as a string, so the client gets a nested JSON schema and not
  // quoted text it would have to decode again.
  b.set("inputSchema", schema);
  // The move uses up the annotations builder, so any further hint must be set above this line. The
  // same holds for b and the return below.
  b.set("annotations", std::move(annotations).buildValue());
  return std::move(b).buildValue();
}

}  // namespace qm::app::agent
