/*
 * Finds whom a "to" text means by trying a payment link, then a payment key, then the shape of a
 * plain address, and last a contact's name. The first form that fits decides, and a text that
 * cannot be paid leaves as a PayeeProblemError. The recipient tool runs this resolution without
 * paying, turns that error into an ordinary answer, and with an amount also predicts what the
 * spending policy and the wallet's balance would say.
 */
#include "app/agent/agent_payee_resolution.h"

#include <memory>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/agent/agent_call_log.h"
#include "app/agent/agent_environment.h"
#include "app/agent/agent_tools.h"
#include "app/l10n/english_count.h"
#include "app/l10n/formats.h"
#include "app/models/agent_call.h"
#include "app/models/payment_request_ref.h"
#include "app/models/text_trim.h"
#include "app/services/payment_link.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/utf8.h"

namespace qm::app::agent {

namespace payee_resolution_detail {

std::string lowered(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Counts bytes instead when the text is not valid UTF-8.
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
  // One leading character plus the 25 to 34 of the pattern makes 26 to 35. Bytes serve as
  // characters here, since anything outside ASCII fails the loop below.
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

// The English sentence becomes the reason, while the check keeps the mismatch itself as data.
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
  // With 5000 asked, an amount of 5000 passes, and both 4999 and 5001 get the sentence.
  if (!asksSats || *asksSats == amount) return std::nullopt;
  const std::string asked = std::to_string(*asksSats);
  return "This link asks for exactly " + l10n::englishSatoshisOfBsv(*asksSats) + ", not " + std::to_string(amount) +
         ". Pay " + asked + ", or ask the payee for a new link";
}

std::string agentContactName(const Contact& contact) {
  return l10n::contactShownName(l10n::englishCatalogue(), contact);
}

bool agentNamesContact(const Contact& contact, std::string_view text) {
  using payee_resolution_detail::lowered;
  const std::string wanted = trimmedText(text);
  if (wanted.empty()) return false;
  // Compared before any lowering, because peer ids that differ only in case belong to different
  // contacts.
  if (contact.peerId == wanted) return true;
  const std::string lower = lowered(wanted);
  if (lowered(agentContactName(contact)) == lower) return true;
  // A stored name that is the peer id is no name (Contact::ownName): it
  // names the contact only exactly, as the peer id does.
  const std::string stored = trimmedText(contact.name);
  return !stored.empty() && stored != contact.peerId && lowered(stored) == lower;
}

// The result refers into `contacts`, so the vector must outlive it and stay unchanged while it is
// used.
const Contact& agentContactNamed(const std::vector<Contact>& contacts, std::string_view text,
                                 std::string_view whichOne) {
  using payee_resolution_detail::nameProblem;
  const std::string trimmed = trimmedText(text);
  const Contact* found = nullptr;
  for (const Contact& contact : contacts) {
    if (!agentNamesContact(contact, trimmed)) continue;
    // The scan goes on after a match, as only a full pass can show that the name is not shared.
    // Two entries with the same peer id also count as two matches.
    if (found != nullptr) {
      throw nameProblem(PayeeProblem::contactAmbiguous,
                        "More than one contact is called \"" + trimmed + "\". " + std::string(whichOne), trimmed);
    }
    found = &contact;
  }
  if (found == nullptr) {
    throw nameProblem(PayeeProblem::contactUnknown,
                      "No contact called \"" + trimmed + "\". Use list_contacts to see the names.", trimmed);
  }
  return *found;
}

Payee keyPayee(const ParsedPaymentKey& key, std::optional<std::string_view> network) {
  using namespace payee_resolution_detail;
  // Tested before the bare-key rule, so a key that names another network is refused with that
  // reason.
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
  // One spelling per key: the id is later compared as plain text with the approved keys and passed
  // to the paid-before lookup, where a change of case would make it another payee.
  out.payee.id = lowered(key.key);
  return out;
}

// Both parameters are taken by value because the coroutine keeps its own copies across each
// co_await, where a reference to a caller's temporary could dangle.
Future<Payee> resolvePayee(PayeeBook book, std::string to) {
  using namespace payee_resolution_detail;
  const std::optional<std::string> network = book.network;
  if (std::optional<PaymentLink> link = PaymentLink::parse(to)) {
    // Checked ahead of both kinds of link, so neither a key nor a peer id of another network gets
    // further.
    if (std::optional<NetworkMismatch> mismatch = link->mismatch(network)) throw mismatchProblem(*mismatch);
    if (!link->peerId()) {
      // The link has said its network, and it is ours: the key inside is of
      // that network, not a bare key of unknown origin.
      co_return keyPayee(ParsedPaymentKey{*link->paymentKey(), link->network()}, network);
    }
    // The lookup only adds a name and the contact flag. A peer id that matches no contact still
    // resolves, with `isContact` false, unlike an unknown name further down.
    Future<std::vector<Contact>> asking = book.contacts();
    std::vector<Contact> contacts = co_await asking;
    Payee out;
    out.payee.kind = AgentPayeeKind::link;
    out.payee.id = *link->peerId();
    for (const Contact& contact : contacts) {
      if (contact.peerId == *link->peerId()) {
        // A contact without a name of its own is named by its peer id, in
        // each reader's words (AgentPayee::englishName, agentPayeeName).
        out.payee.contact = contact.ownName();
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
  // The limit counts the trimmed text: at 80 characters a parsed key is taken, at 81 the text goes
  // on to the address and name checks.
  if (std::optional<ParsedPaymentKey> key = PaymentKeyText::parse(to); key && codePoints(trimmed) <= 80) {
    co_return keyPayee(*key, network);
  }
  // Comes before the contact lookup, so an address gets its own reason and not "No contact
  // called". A contact's name of this shape is refused here too.
  if (looksLikeAddress(trimmed)) {
    throw PayeeProblemError("Agents cannot pay plain BSV addresses. Ask for a Quillmoor code or a contact name.",
                            refusedPayee(PayeeProblem::plainAddress));
  }
  Future<std::vector<Contact>> asking = book.contacts();
  // Held in a local because `named` below refers into it until its fields are copied out.
  std::vector<Contact> contacts = co_await asking;
  const Contact& named =
      agentContactNamed(contacts, trimmed, "Ask the owner which one, or use their Quillmoor payment link.");
  Payee out;
  out.payee.kind = AgentPayeeKind::contact;
  out.payee.id = named.peerId;
  out.payee.contact = named.ownName();
  out.isContact = true;
  co_return out;
}

PayeeBook payeeBookOf(AgentEnvironment& environment) {
  PayeeBook book;
  book.network = environment.network();
  AgentEnvironment* env = &environment;
  book.contacts = [env] { return env->contacts(); };
  return book;
}

// Not a coroutine itself: the network is read during this call. The contacts are read later
// through the environment, which must live until the future is done.
Future<Payee> resolvePayee(AgentEnvironment& environment, std::string to) {
  return resolvePayee(payeeBookOf(environment), std::move(to));
}

Future<AgentToolResult> AgentTools::resolveRecipient(ToolCall call) {
  // Keeps the tools object alive while the coroutine is suspended, even if every other owner lets
  // go.
  const std::shared_ptr<AgentTools> self = shared_from_this();
  const std::optional<std::string> to = text(call.arg("to"));
  const std::optional<std::int64_t> amount = integer(call.arg("amount_sats"));
  if (!to) co_return error("Give \"to\".");
  if (amount && *amount < 1) co_return error("amount_sats must be more than 0.");

  // A catch block cannot contain co_await, so the error is copied out here and logged after the
  // handler ends. Other exceptions, such as a failed contact lookup, are not caught and fail this
  // call.
  std::optional<Payee> found;
  std::optional<PayeeProblemError> problem;
  try {
    Future<Payee> resolving = resolvePayee(*s_.environment, *to);
    found = co_await resolving;
  } catch (const PayeeProblemError& e) {
    problem = e;
  }
  // An unpayable payee is a valid answer to the question asked: it is logged as a read, and the
  // result carries `valid` false with the reason.
  if (problem) {
    LogParts parts;
    parts.reason = problem->reason();
    Future<AgentCall> logging =
        log(call.client, call.wallet, "resolve_recipient", AgentCallResult::read, "check payee", *to, std::move(parts));
    co_await logging;
    ValueMapBuilder b;
    b.set("valid", false);
    b.set("reason", problem->reason());
    co_return AgentToolResult{"Not payable: " + problem->reason(), std::move(b).buildValue(), false};
  }
  // Set whenever no problem was caught. The reference stays good across the awaits below, as
  // `found` lives in the coroutine's frame.
  const Payee& payee = *found;

  ValueMapBuilder b;
  b.set("valid", true);
  b.set("name", payee.name());
  const bool isKey = payee.payee.kind == AgentPayeeKind::paymentKey;
  // A link whose peer id belongs to a contact reports "contact"; "quillmoor_peer" is left for
  // links to peers outside the contacts.
  b.set("kind", isKey ? "brc100_key" : payee.isContact ? "contact" : "quillmoor_peer");
  b.set("detail", payee.detail());
  if (payee.intoWallet) b.set("into_wallet", *payee.intoWallet);
  if (payee.asksSats) b.set("asks_sats", *payee.asksSats);
  if (payee.requestRef) b.set("request_ref", *payee.requestRef);
  b.set("route", isKey ? "ViruDuz" : "direct with proof, or their mailbox when offline");

  std::string text = payee.name() + ": " + payee.detail() + ".";
  if (payee.asksSats) {
    text += " The link asks for exactly " + l10n::englishSatoshisOfBsv(*payee.asksSats) + ".";
  }

  // Without an amount there is no decision in the answer. With one, the link's exact amount is
  // tested first, then the agent's access, then the policy, and last the balance.
  if (amount) {
    std::string decision;
    std::optional<std::string> reason;
    if (std::optional<std::string> mismatch = payee.amountProblem(*amount)) {
      decision = "refused";
      reason = std::move(mismatch);
    } else if (call.client.access == AgentAccess::pay) {
      // Read once, so that the window of past spends and the policy check share the same instant.
      const DateTime now = loopNow().toLocal();
      bool keyApproved = false;
      if (isKey) {
        for (const std::string& key : call.policy.approvedKeys) keyApproved = keyApproved || key == payee.payee.id;
      }
      Future<bool> asking = s_.calls->paidBefore(call.wallet.walletId, payee.payee.id);
      const bool paidBefore = co_await asking;
      // 604800 seconds is 7 days of 86400, so the policy sees the wallet's spends of the past
      // week.
      Future<std::vector<PastSpend>> reading =
          s_.calls->spendsSince(call.wallet.walletId, now - Duration::seconds(604800));
      const std::vector<PastSpend> spends = co_await reading;
      SpendRequest request;
      request.actor = SpendActor::agent;
      request.sats = *amount;
      request.payeeIsContact = payee.isContact;
      request.payeeKeyApproved = keyApproved;
      request.firstPaymentToPayee = !paidBefore;
      const SpendDecision verdict = SpendPolicy::check(call.policy, request, spends, now);
      // The verdict holds one of three types, and the last branch takes what remains as
      // SpendRefused. A fourth type would make std::get throw there.
      if (std::holds_alternative<SpendAllowed>(verdict)) {
        decision = "would_pay";
      } else if (const auto* ask = std::get_if<SpendNeedsApproval>(&verdict)) {
        decision = "would_ask_owner";
        reason = ask->reason.english();
      } else {
        decision = "refused";
        reason = std::get<SpendRefused>(verdict).reason();
      }
      // Runs after the policy and overrides its verdict, even "would_pay" or "would_ask_owner":
      // approval cannot help a wallet whose balance is unknown or too small. The coins are
      // compared only once the balance is known.
      const WalletHistoryState history = s_.environment->history(call.wallet.walletId);
      if (!balanceKnown(history)) {
        // pay refuses every payment of such a wallet, and says why.
        decision = "refused";
        reason = historyNotCheckedText(history);
        // The sentence built below adds its own full stop.
        if (reason->ends_with('.')) reason->pop_back();
      } else if (std::optional<SpendRefused> refused =
                     SpendPolicy::coinsCheck(history, *amount, call.wallet.availableSats)) {
        decision = "refused";
        reason = refused->reason();
      }
    } else {
      decision = "refused";
      reason = "This agent may read, but not pay";
    }
    // Each decision other than "would_pay" has set a reason by now, and the dereferences below
    // rely on it. A new decision must set one too.
    b.set("decision", decision);
    if (reason) b.set("reason", *reason);
    const std::string paying = " Paying " + l10n::englishSatoshisOfBsv(*amount) + " would ";
    if (decision == "would_pay") {
      text += paying + "go through.";
    } else if (decision == "would_ask_owner") {
      text += paying + "ask the owner first: " + *reason + ".";
    } else {
      text += paying + "be refused: " + *reason + ".";
    }
  }

  // Logged as a read whatever the decision, since no payment is made here. The entry names the
  // resolved payee, where the refusal above logs the text as the agent gave it.
  Future<AgentCall> logging =
      log(call.client, call.wallet, "resolve_recipient", AgentCallResult::read, "check payee", payee.name());
  co_await logging;
  co_return AgentToolResult{std::move(text), std::move(b).buildValue(), false};
}

}  // namespace qm::app::agent
