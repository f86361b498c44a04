#include "app/agent/agent_payee_resolution.h"

#include <memory>
#include <utility>

#include <unicode/unistr.h>

#include "app/models/payment_request_ref.h"
#include "app/models/text_trim.h"
#include "app/services/payment_link.h"
#include "platform/crypto/utf8.h"

namespace qm::app::agent {

namespace payee_resolution_detail {

std::string lowered(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

std::size_t codePoints(std::string_view text) {
  auto points = crypto::utf8CodePoints(text);
  return points ? points->size() : text.size();
}

bool isBase58(char c) {
  if (c >= '1' && c <= '9') return true;
  if (c >= 'A' && c <= 'Z') return c != 'I' && c != 'O';
  if (c >= 'a' && c <= 'z') return c != 'l';
  return false;
}

// ^[13mn][1-9A-HJ-NP-Za-km-z]{25,34}$
bool looksLikeAddress(std::string_view text) {
  if (text.size() < 26 || text.size() > 35) return false;
  const char first = text.front();
  if (first != '1' && first != '3' && first != 'm' && first != 'n') return false;
  for (char c : text.substr(1)) {
    if (!isBase58(c)) return false;
  }
  return true;
}

AgentCheck refusedPayee(PayeeProblem problem) {
  AgentCheck check;
  check.kind = AgentCheckKind::refusedPayee;
  check.draft = false;
  check.payee = problem;
  return check;
}

PayeeProblemError mismatchProblem(const NetworkMismatch& mismatch) {
  AgentCheck check = refusedPayee(PayeeProblem::otherNetwork);
  check.mismatch = mismatch;
  return PayeeProblemError(mismatch.english(), std::move(check));
}

PayeeProblemError nameProblem(PayeeProblem problem, std::string reason, std::string name) {
  AgentCheck check = refusedPayee(problem);
  check.name = std::move(name);
  return PayeeProblemError(std::move(reason), std::move(check));
}

}  // namespace payee_resolution_detail

PayeeProblemError::PayeeProblemError(std::string reason, AgentCheck check)
    : reason_(std::move(reason)), check_(std::move(check)) {}

std::optional<std::string> Payee::noteFor(std::optional<std::string> note) const {
  if (!requestRef) return note;
  return PaymentRequestRef::addTo(note, *requestRef);
}

std::optional<std::string> Payee::amountProblem(std::int64_t amount) const {
  if (!asksSats || *asksSats == amount) return std::nullopt;
  const std::string asked = std::to_string(*asksSats);
  return "This link asks for exactly " + asked + " satoshis of BSV, not " + std::to_string(amount) + ". Pay " + asked +
         ", or ask the payee for a new link";
}

std::string agentContactName(const Contact& contact) {
  std::string display = trimmedText(contact.displayName.value_or(""));
  return display.empty() ? contact.name : display;
}

Payee keyPayee(const ParsedPaymentKey& key, std::optional<std::string_view> network) {
  using namespace payee_resolution_detail;
  if (std::optional<NetworkMismatch> mismatch = PaymentKeyText::mismatch(key, network)) {
    throw mismatchProblem(*mismatch);
  }
  if (PaymentKeyText::refusesBareKey(key, network)) {
    throw PayeeProblemError(
        "This key does not say its network, so it is probably a mainnet key. Agents cannot pay such a key from a "
        "testnet wallet.",
        refusedPayee(PayeeProblem::bareKey));
  }
  Payee out;
  out.payee.kind = AgentPayeeKind::paymentKey;
  out.payee.id = lowered(key.key);
  return out;
}

Future<Payee> resolvePayee(PayeeBook book, std::string to) {
  using namespace payee_resolution_detail;
  const std::optional<std::string> network = book.network;
  if (std::optional<PaymentLink> link = PaymentLink::parse(to)) {
    if (std::optional<NetworkMismatch> mismatch = link->mismatch(network)) throw mismatchProblem(*mismatch);
    if (!link->peerId()) {
      // The link has said its network, and it is ours: the key inside is of
      // that network, not a bare key of unknown origin.
      co_return keyPayee(ParsedPaymentKey{*link->paymentKey(), link->network()}, network);
    }
    Future<std::vector<Contact>> asking = book.contacts();
    std::vector<Contact> contacts = co_await asking;
    Payee out;
    out.payee.kind = AgentPayeeKind::link;
    out.payee.id = *link->peerId();
    for (const Contact& contact : contacts) {
      if (contact.peerId == *link->peerId()) {
        out.payee.contact = agentContactName(contact);
        out.isContact = true;
        break;
      }
    }
    out.payee.wallet = link->walletLabel();
    out.intoWallet = link->walletId();
    out.requestRef = link->requestRef();
    out.asksSats = link->amountSats();
    co_return out;
  }

  const std::string trimmed = trimmedText(to);
  if (std::optional<ParsedPaymentKey> key = PaymentKeyText::parse(to); key && codePoints(trimmed) <= 80) {
    co_return keyPayee(*key, network);
  }
  if (looksLikeAddress(trimmed)) {
    throw PayeeProblemError("Agents cannot pay plain BSV addresses. Ask for a Quillmoor code or a contact name.",
                            refusedPayee(PayeeProblem::plainAddress));
  }
  Future<std::vector<Contact>> asking = book.contacts();
  std::vector<Contact> contacts = co_await asking;
  const std::string wanted = lowered(trimmed);
  std::vector<const Contact*> found;
  for (const Contact& contact : contacts) {
    if (lowered(agentContactName(contact)) == wanted || lowered(contact.name) == wanted) found.push_back(&contact);
  }
  if (found.size() > 1) {
    throw nameProblem(PayeeProblem::contactAmbiguous,
                      "More than one contact is called \"" + trimmed +
                          "\". Ask the owner which one, or use their Quillmoor payment link.",
                      trimmed);
  }
  if (found.empty()) {
    throw nameProblem(PayeeProblem::contactUnknown,
                      "No contact called \"" + trimmed + "\". Use list_contacts to see the names.", trimmed);
  }
  Payee out;
  out.payee.kind = AgentPayeeKind::contact;
  out.payee.id = found.front()->peerId;
  out.payee.contact = agentContactName(*found.front());
  out.isContact = true;
  co_return out;
}

}  // namespace qm::app::agent
