#pragma once

// Whom an agent means by its "to" text: a contact's name, a Quillmoor
// payment link, or a BRC-100 payment key, turned into a `Payee` for one tool
// call or refused with a `PayeeProblemError` that carries the English reason
// and the rule check to log. Plain BSV addresses are never payable by
// agents: a mistyped address would lose the money with no one to ask, and a
// link or a contact names someone who can answer.
//
// Nothing here is stored: the call log and the drafts keep the
// `AgentPayee` inside (its `encode`).

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agent/agent_check.h"
#include "app/agent/agent_payee.h"
#include "app/models/contact.h"
#include "app/services/payment_key_text.h"
#include "platform/async/future.h"

namespace qm::app::agent {

class AgentEnvironment;

// A payee as one tool call sees it.
struct Payee {
  AgentPayee payee;
  // The payee is one of the owner's contacts (for a link: its peer id is a
  // contact's).
  bool isContact = false;
  // What a payment link names: the payee's wallet id ("w"), the payment
  // request reference ("r") and the exact amount it asks for ("a").
  std::optional<std::string> intoWallet;
  std::optional<std::string> requestRef;
  std::optional<std::int64_t> asksSats;

  std::string name() const { return payee.englishName(); }
  std::string detail() const { return payee.englishDetail(); }

  // The note unchanged without a request reference; else the note with
  // "ref " and the reference added (see PaymentRequestRef::addTo).
  std::optional<std::string> noteFor(std::optional<std::string> note) const;
  // None when the link asks for no amount or for exactly `amount`; else the
  // sentence (without its final full stop) that tells the agent to pay the
  // asked amount.
  std::optional<std::string> amountProblem(std::int64_t amount) const;

  bool operator==(const Payee&) const = default;
};

// Why a "to" text cannot be paid: the English reason the agent reads (also
// the log entry's reason) and the check of kind refusedPayee to log.
class PayeeProblemError : public std::exception {
 public:
  PayeeProblemError(std::string reason, AgentCheck check);
  const char* what() const noexcept override { return reason_.c_str(); }
  const std::string& reason() const { return reason_; }
  const AgentCheck& check() const { return check_; }

 private:
  std::string reason_;
  AgentCheck check_;
};

// What the resolution reads: our network (the wallet service's network
// name, "main", "test" or "regtest") and the owner's contacts, asked for only
// when a name or a link's peer id must be looked up.
struct PayeeBook {
  std::optional<std::string> network;
  std::function<Future<std::vector<Contact>>()> contacts;
};

// The book over an environment: its network, read now, and its contacts.
// The environment must outlive the book.
PayeeBook payeeBookOf(AgentEnvironment& environment);

// The payee of the "to" text; fails with PayeeProblemError, and with the
// contact lookup's error when that fails.
Future<Payee> resolvePayee(PayeeBook book, std::string to);
Future<Payee> resolvePayee(AgentEnvironment& environment, std::string to);

// The payee of a parsed payment key on our network; throws
// PayeeProblemError for a key of another network and for a bare key on the
// test network.
Payee keyPayee(const ParsedPaymentKey& key, std::optional<std::string_view> network);

// A contact's name as agents read it: the name every screen shows it under
// (l10n::contactShownName), in English: its own name, else the short form of
// its peer id.
std::string agentContactName(const Contact& contact);
// Whether an agent's text names the contact: its peer id exactly (peer ids
// that differ in case are different contacts), or, case aside, its agent
// name or its stored name. A blank text names no contact.
bool agentNamesContact(const Contact& contact, std::string_view text);
// The one contact among `contacts` that an agent's text names (above): a
// name two contacts share names neither. Throws PayeeProblemError of
// contactAmbiguous when more than one does ("More than one contact is
// called "<text>". " and `whichOne`, what the agent can do instead) and of
// contactUnknown when none does ("No contact called "<text>". Use
// list_contacts to see the names."), the text trimmed.
const Contact& agentContactNamed(const std::vector<Contact>& contacts, std::string_view text,
                                 std::string_view whichOne);

}  // namespace qm::app::agent
