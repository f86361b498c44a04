// The recipient check and the payment-request tools, called through
// `AgentTools::call` over the scripted environment, with the real call log,
// drafts, payment requests and wallet policies on a configuration database
// in a temporary folder, on the virtual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_access_service.h"
#include "app/agent/agent_approvals.h"
#include "app/agent/agent_call_log.h"
#include "app/agent/agent_drafts.h"
#include "app/agent/agent_payee_resolution.h"
#include "app/agent/agent_tools.h"
#include "app/models/agent_call.h"
#include "app/models/app_db_test_support.h"
#include "app/models/console_line.h"
#include "app/models/db_schemas.h"
#include "app/models/payment_request_ref.h"
#include "app/services/payment_link.h"
#include "app/services/payment_requests.h"
#include "app/services/secure_storage_service.h"
#include "app/services/wallet_policy_service.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"
#include "testing/fake_agent_environment.h"

namespace qm::app::agent {
namespace agent_request_tools_test {

using qm::testing::FakeAgentEnvironment;

// The wallet the constructor stores a policy for and selects with `setWallet`. The wallet below
// exists in the environment but has no policy and is not selected, so a payment into it counts as
// made outside the agent wallet.
const std::string kAgentWallet = "w-agent";
const std::string kOtherWallet = "w-main";

// Fills all 32 key bytes with one value, so equal arguments give equal peer ids and different ones
// differ. The rig's own peer is `peerOf(1)`. The contacts and strangers below start at 2, so none
// of them is the agent itself.
std::string peerOf(std::uint8_t fill) {
  crypto::Bytes32 key{};
  key.fill(fill);
  return p2p::PeerId::fromEd25519PublicKey(key).toText();
}

// Gives 66 characters, the hex form of a 33-byte compressed public key: the prefix 02 and 64 times
// the same character. The fill has to be a hex digit, as 'a' and 'b' are in the tests, or the text
// would not read as a key.
std::string keyOf(char fill) { return "02" + std::string(64, fill); }

// Takes the fields by value, so a caller can name just the ones a link needs in a designated
// initializer and leave the rest at their defaults.
std::string linkOf(PaymentLink::Fields fields) { return PaymentLink(std::move(fields)).format(); }

// One agent wallet with its policy, the access service that chose it and
// the tools over the scripted environment.
class ToolsRig : public app::testing::AppDbFixture {
 public:
  // Members are built in the order they are declared, and later ones use earlier ones: `keychain`
  // needs `secure`, while `calls` and `requests` need `configDb`. Moving a line up past the one it
  // depends on would pass on an object not yet constructed.
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  host::InMemorySecureStorage secure;
  std::shared_ptr<SecureStorageService> keychain = std::make_shared<SecureStorageService>(secure);
  std::shared_ptr<db::Database> configDb = open("config", configSchemas());
  // Shared with the tools, so a test can change the network, contacts, balances or transactions
  // between two calls and the next call works on the changed state. It also counts what the tools
  // asked for, in `linkAsks` and `paymentReads`.
  std::shared_ptr<FakeAgentEnvironment> env = std::make_shared<FakeAgentEnvironment>();
  std::shared_ptr<AgentCallLog> calls = std::make_shared<AgentCallLog>(configDb);
  std::shared_ptr<PaymentRequests> requests = std::make_shared<PaymentRequests>(configDb);
  // The same object the tools get, so that `pending()` shows whether a call has put a question to
  // the owner.
  std::shared_ptr<AgentApprovals> approvals = AgentApprovals::create();
  // Stays null until the constructor body has stored the wallets and the policy.
  std::shared_ptr<AgentAccessService> service;
  // The three clients differ in access level and go through the same tools on the same wallet, so
  // a different answer to the same arguments comes from the access level. The id and name are also
  // what the call log and the stored requests are compared with.
  AgentClient payClient{"client-pay1", "Pay bot", AgentAccess::pay};
  AgentClient prepareClient{"client-prep", "Prep bot", AgentAccess::prepare};
  AgentClient readClient{"client-read", "Read bot", AgentAccess::read};
  ConsoleCapture console;

  // Sets up data before its readers: wallets and own peer id first, then the saved policy, then
  // the service, which is loaded and pointed at the agent wallet last. Each future is run to its
  // end before the next step starts.
  ToolsRig() {
    env->wallets.push_back(FakeAgentEnvironment::walletOf(kAgentWallet, "Agent", 100000));
    env->wallets.push_back(FakeAgentEnvironment::walletOf(kOtherWallet, "Main", 500000));
    env->peerId = peerOf(1);
    // Anyone may be paid and a first payment needs no question, so in the plain cases the verdict
    // depends on access, history, balance and amount. The amount limits are not set here, so the
    // defaults of `WalletPolicy` apply. The cases below expect them at 5000 sats for asking and
    // 10000 sats for a single payment.
    WalletPolicy policy;
    policy.walletId = kAgentWallet;
    policy.kind = "agent";
    policy.recipients = "anyone";
    policy.askFirstPayment = false;
    run(WalletPolicyService(configDb).save(policy));
    // A local copy of the shared pointer lets the first lambda hold the database itself instead of
    // reaching it through `this`.
    auto db = configDb;
    // The factory is handed the service as `s` because the member `service` is assigned only when
    // `create` has returned. It captures `this`, so the rig must stay at its address for as long
    // as the factory can be called.
    service = AgentAccessService::create(
        [db] { return WalletPolicyService(db); }, DeviceAgentAccessStore(preferences, keychain),
        [this](AgentAccessService& s) -> std::shared_ptr<AgentToolCalls> {
          // The tools share the rig's environment, log, requests and approvals, which is how a
          // test sees the effects of a call. The drafts are created in place, so the rig has no
          // member through which to inspect them.
          return AgentTools::create(AgentTools::Services{
              .environment = env,
              .access = &s,
              .policies = WalletPolicyService(configDb),
              .calls = calls,
              .drafts = std::make_shared<AgentDrafts>(configDb),
              .requests = requests,
              .approvals = approvals,
          });
        });
    run(service->load());
    run(service->setWallet(kAgentWallet));
  }

  // Drives the loop until the future is done and hands back its value. Tests can therefore be
  // written as plain sequential code, and the effects of one call are complete before the next
  // begins.
  template <class T>
  T run(Future<T> f) {
    return loop().runUntilComplete(f);
  }
  // For a `Future<void>` overload resolution picks this one over the template, because a
  // non-template function wins when both match equally well.
  void run(Future<void> f) { loop().runUntilComplete(f); }

  // Goes through the service to its tools, the entry point that checks access, arguments and
  // policy. Without arguments the tool receives an empty map, not a null value.
  AgentToolResult call(const AgentClient& client, const std::string& name, Value arguments = Value::emptyMap()) {
    return run(service->tools()->call(client, name, std::move(arguments)));
  }
  // Asks for 100 entries, far more than a test here writes, so the sizes compared below count the
  // whole log. Entries written at the same virtual time should not be told apart by their
  // position; the tests that need the newest one take the highest id.
  std::vector<AgentCall> logged() { return run(calls->recent(100, std::nullopt)); }
  // Reads the stored policy, changes it and saves it whole, so fields that `change` leaves alone
  // keep earlier changes. It needs a policy to exist for the agent wallet, which the constructor
  // ensures. The tools read from the same database, so the next call is judged by the new rules.
  void policy(const std::function<void(WalletPolicy&)>& change) {
    WalletPolicyService policies(configDb);
    std::optional<WalletPolicy> p = run(policies.policyFor(kAgentWallet));
    change(*p);
    run(policies.save(*p));
  }
};

// ---- the recipient check ----

struct LoggedEntry {
  // Compared with the entry's `payeeName`, which holds the resolved name or, for a text that did
  // not resolve, that text without its outer spaces: "  bob " is logged as "bob".
  std::string detail;
  // Without a value, the entry must have no reason either; the field is compared in both cases.
  std::optional<std::string> reason;
};

// One row of the recipient table: the surroundings (network, contacts, `before`), the call (client
// and arguments) and the expected answer and log entry.
struct RecipientCase {
  const char* name;
  std::string network;
  std::vector<Contact> contacts;
  Value arguments;
  // A pointer to a member, because the table is built before any rig exists. Each row is later
  // bound to its own rig with `rig.*c.client`.
  AgentClient ToolsRig::*client;
  // True when the arguments cannot be used at all, such as a blank `to` or an amount of 0. A
  // recipient that cannot be paid is a proper answer to the question, so "Not payable" rows have
  // false here.
  bool isError;
  std::string text;
  // The structured answer, as compact JSON text; empty: not checked.
  std::string structured;
  // None: no entry is written.
  std::optional<LoggedEntry> entry;
  // Runs after the network and contacts are set, so it can change anything in the rig just before
  // the call. Being last with a default lets the rows without special surroundings leave it out.
  std::function<void(ToolsRig&)> before = nullptr;
};

// Calls `resolve_recipient` once per row on a new rig. The answer text is compared whole, the JSON
// where a row gives it, and the log must hold one entry, or none after an argument error.
TEST(AgentRecipientCheck, EachTextResolvesOrIsRefusedWithItsReason) {
  const std::string address = "1BoatSLRHtKNngkdXEeobR76b53LETtpyT";
  const std::string bob = peerOf(2);
  const std::string bob2 = peerOf(3);
  const std::string carol = peerOf(4);
  const std::string stranger = peerOf(5);
  // Added by its peer id alone: no name of its own.
  const std::string dave = peerOf(6);
  // A contact with neither name nor display name is shown as "peer ", an ellipsis and the last six
  // characters of its peer id. The escapes are the UTF-8 bytes of the ellipsis. Where hex digits
  // follow it in the table, the literal is split, since a hex escape would otherwise take in those
  // digits as well.
  const std::string daveShown = "peer \xE2\x80\xA6" + dave.substr(dave.size() - 6);
  // Shown shortened in the answers: the first eight characters, an ellipsis and the last six, so
  // this one becomes 02aaaaaa…aaaaaa.
  const std::string key = keyOf('a');
  // Expected in three places: after "Not payable: " in the text, as the JSON `reason` and in the
  // log. The full stop stays in the JSON here, whereas the reason of a refused amount is given
  // there without its final stop.
  const std::string plain = "Agents cannot pay plain BSV addresses. Ask for a Quillmoor code or a contact name.";
  // Expected for a bare key on "test" alone. The same key is accepted on "main" and "regtest", and
  // on "test" too when it comes inside a link that names that network.
  const std::string bare =
      "This key does not say its network, so it is probably a mainnet key. Agents cannot pay such a key from a "
      "testnet wallet.";
  const std::string testnetCode =
      "This code is for testnet; this wallet is on mainnet. Paying it would send coins the other wallet never sees.";
  // The third argument is the display name, which goes before the name unless it is blank. The
  // first two contacts therefore both answer to "bob" when case is ignored, although the second is
  // named "bobby". The third has only spaces as display name and is found as Carol, and the fourth
  // can be found only by its peer id or the short form made from it.
  const std::vector<Contact> people = {FakeAgentEnvironment::contactOf("Bob", bob, std::string("Bob")),
                                       FakeAgentEnvironment::contactOf("bobby", bob2, std::string("bob")),
                                       FakeAgentEnvironment::contactOf("Carol", carol, std::string("   ")),
                                       FakeAgentEnvironment::contactOf("", dave, std::string())};
  const std::string linkToBob = linkOf({.network = "regtest", .peerId = bob});
  // The wallet id and the label end up in different places: "wid-9" in the JSON as `into_wallet`,
  // "Savings" in the sentence a person reads.
  const std::string linkToBobSavings =
      linkOf({.network = "regtest", .peerId = bob, .walletId = std::string("wid-9"), .walletLabel = std::string("Savings")});
  // This peer is not among the contacts, so the answer has the kind `quillmoor_peer` and the
  // shortened id, where a link to Bob gives `contact` and his name.
  const std::string linkToStranger = linkOf({.network = "regtest", .peerId = stranger});
  // Asks for 5000 and is offered 4000 in the table. That offer is within the policy limits and the
  // balance of 100000, so the refusal can come only from the two amounts being different.
  const std::string linkAsking = linkOf({.network = "regtest", .peerId = stranger, .amountSats = 5000,
                                         .requestRef = std::string("7K3QZ9MD")});
  const std::string testLink = linkOf({.network = "test", .peerId = stranger});
  // Carries a payment key instead of a peer id. The link states the network that a bare key lacks,
  // which is why this one resolves on a testnet wallet.
  const std::string keyLinkTest = linkOf({.network = "test", .paymentKey = key});
  // 80 characters with the key inside is a key; 81 is a name.
  const std::string key80 = std::string(13, 'x') + " " + key;
  // One more fill character makes 81, and the key inside no longer counts: the whole text is
  // looked up as a name.
  const std::string key81 = std::string(14, 'x') + " " + key;
  // Returns a function that keeps its own copy of `sats`, as it runs long after this call has
  // ended. The table uses it on both sides of the limit for a payment of 1000: 999 is refused and
  // 1000 goes through, so a payment may use up the whole balance.
  auto withSpendable = [](std::int64_t sats) {
    return [sats](ToolsRig& rig) { rig.env->findWallet(kAgentWallet)->availableSats = BigInt(sats); };
  };
  // Coins found so far of a history in that state.
  auto notChecked = [](std::int64_t sats, WalletHistory kind) {
    // Sets the balance together with the history state. With 5000 sats found, a payment of 1000
    // would be covered, yet it is still refused, which shows that the unchecked history decides
    // before the balance does.
    return [sats, kind](ToolsRig& rig) {
      rig.env->findWallet(kAgentWallet)->availableSats = BigInt(sats);
      rig.env->histories[kAgentWallet] = WalletHistoryState(kind);
    };
  };
  const std::string carolRefused = "Carol: In your contacts. Paying 1000 satoshis of BSV would be refused: ";
  // Builds the arguments of one check. Without an amount the tool says who the recipient is and
  // gives no verdict: the JSON then has no `decision`.
  auto args = [](std::string to, std::optional<std::int64_t> amount = std::nullopt) {
    ValueMapBuilder b;
    b.set("to", std::move(to));
    // Tests whether an amount was given, not whether it is nonzero. An amount of 0 is therefore
    // sent along and reaches the tool's own "must be more than 0" check.
    if (amount) b.set("amount_sats", *amount);
    return std::move(b).buildValue();
  };

  // The policy rows step over the limits one at a time with Carol as payee: 1000 goes through,
  // 6000 is above 5000 and asks the owner, 20000 is above 10000 and is refused. Clients with read
  // or prepare access still get the recipient resolved, but the verdict on the amount is a
  // refusal. The JSON is compared as text, so the order of its keys counts too.
  const RecipientCase cases[] = {
      {"an address of 34 characters starting with 1", "main", people, args(address), &ToolsRig::payClient, false,
       "Not payable: " + plain, R"({"valid":false,"reason":")" + plain + "\"}", LoggedEntry{address, plain}},
      {"the address with a 0 inside is a name", "main", people, args("1BoatSLRHtKNngkdXEeobR76b53LETtp0T"),
       &ToolsRig::payClient, false,
       "Not payable: No contact called \"1BoatSLRHtKNngkdXEeobR76b53LETtp0T\". Use list_contacts to see the names.", "",
       LoggedEntry{"1BoatSLRHtKNngkdXEeobR76b53LETtp0T",
                   "No contact called \"1BoatSLRHtKNngkdXEeobR76b53LETtp0T\". Use list_contacts to see the names."}},
      {"the address with an O inside is a name", "main", people, args("1BoatSLRHtKNngkdXEeobR76b53LETtpOT"),
       &ToolsRig::payClient, false,
       "Not payable: No contact called \"1BoatSLRHtKNngkdXEeobR76b53LETtpOT\". Use list_contacts to see the names.", "",
       std::nullopt},
      {"the address with an I inside is a name", "main", people, args("1BoatSLRHtKNngkdXEeobR76b53LETtpIT"),
       &ToolsRig::payClient, false,
       "Not payable: No contact called \"1BoatSLRHtKNngkdXEeobR76b53LETtpIT\". Use list_contacts to see the names.", "",
       std::nullopt},
      {"the address with an l inside is a name", "main", people, args("1BoatSLRHtKNngkdXEeobR76b53LETtplT"),
       &ToolsRig::payClient, false,
       "Not payable: No contact called \"1BoatSLRHtKNngkdXEeobR76b53LETtplT\". Use list_contacts to see the names.", "",
       std::nullopt},
      {"Bob and bob make bob ambiguous", "main", people, args("  bob "), &ToolsRig::payClient, false,
       "Not payable: More than one contact is called \"bob\". Ask the owner which one, or use their Quillmoor payment "
       "link.",
       "", LoggedEntry{"bob", "More than one contact is called \"bob\". Ask the owner which one, or use their "
                              "Quillmoor payment link."}},
      {"a blank display name is found by its name", "main", people, args("CAROL"), &ToolsRig::payClient, false,
       "Carol: In your contacts.",
       R"({"valid":true,"name":"Carol","kind":"contact","detail":"In your contacts","route":"direct with proof, or their mailbox when offline"})",
       LoggedEntry{"Carol", std::nullopt}},
      {"a contact without a name, by its peer id", "main", people, args(" " + dave + " "), &ToolsRig::payClient, false,
       daveShown + ": In your contacts.",
       R"({"valid":true,"name":")" + daveShown +
           R"(","kind":"contact","detail":"In your contacts","route":"direct with proof, or their mailbox when offline"})",
       LoggedEntry{daveShown, std::nullopt}},
      {"a contact without a name, by the name the contacts list gives it", "main", people, args("PEER \xE2\x80\xA6" +
       dave.substr(dave.size() - 6)), &ToolsRig::payClient, false, daveShown + ": In your contacts.", "",
       LoggedEntry{daveShown, std::nullopt}},
      {"a peer id is matched exactly", "main", people, args(dave.substr(0, dave.size() - 1)), &ToolsRig::payClient,
       false,
       "Not payable: No contact called \"" + dave.substr(0, dave.size() - 1) +
           "\". Use list_contacts to see the names.",
       "", std::nullopt},
      {"a link to a contact without a name", "regtest", people, args(linkOf({.network = "regtest", .peerId = dave})),
       &ToolsRig::payClient, false, daveShown + ": Quillmoor code.", "", std::nullopt},
      {"a testnet code read by a mainnet wallet", "main", people, args(testLink), &ToolsRig::payClient, false,
       "Not payable: " + testnetCode, "", LoggedEntry{testLink, testnetCode}},
      {"a bare key on testnet", "test", people, args(key), &ToolsRig::payClient, false, "Not payable: " + bare, "",
       LoggedEntry{key, bare}},
      {"a bare key on regtest", "regtest", people, args(key), &ToolsRig::payClient, false,
       "BRC-100 key 02aaaaaa\xE2\x80\xA6" "aaaaaa: BRC-100 payment key, paid over ViruDuz.",
       R"({"valid":true,"name":"BRC-100 key 02aaaaaa…aaaaaa","kind":"brc100_key","detail":"BRC-100 payment key, paid over ViruDuz","route":"ViruDuz"})",
       LoggedEntry{"BRC-100 key 02aaaaaa\xE2\x80\xA6" "aaaaaa", std::nullopt}},
      {"a bare key on mainnet", "main", people, args(key), &ToolsRig::payClient, false,
       "BRC-100 key 02aaaaaa\xE2\x80\xA6" "aaaaaa: BRC-100 payment key, paid over ViruDuz.", "", std::nullopt},
      {"a key in a testnet code is of that network", "test", people, args(keyLinkTest), &ToolsRig::payClient, false,
       "BRC-100 key 02aaaaaa\xE2\x80\xA6" "aaaaaa: BRC-100 payment key, paid over ViruDuz.", "", std::nullopt},
      {"a key text of 80 characters is a key", "regtest", people, args(key80), &ToolsRig::payClient, false,
       "BRC-100 key 02aaaaaa\xE2\x80\xA6" "aaaaaa: BRC-100 payment key, paid over ViruDuz.", "", std::nullopt},
      {"a key text of 81 characters is a name", "regtest", people, args(key81), &ToolsRig::payClient, false,
       "Not payable: No contact called \"" + key81 + "\". Use list_contacts to see the names.", "", std::nullopt},
      {"a link to a contact", "regtest", people, args(linkToBob), &ToolsRig::payClient, false,
       "Bob: Quillmoor code.",
       R"({"valid":true,"name":"Bob","kind":"contact","detail":"Quillmoor code","route":"direct with proof, or their mailbox when offline"})",
       LoggedEntry{"Bob", std::nullopt}},
      {"a link to a contact's wallet", "regtest", people, args(linkToBobSavings), &ToolsRig::payClient, false,
       "Bob: Into \"Savings\".",
       R"({"valid":true,"name":"Bob","kind":"contact","detail":"Into \"Savings\"","into_wallet":"wid-9","route":"direct with proof, or their mailbox when offline"})",
       std::nullopt},
      {"a link to a stranger", "regtest", people, args(linkToStranger), &ToolsRig::payClient, false,
       "peer \xE2\x80\xA6" + stranger.substr(stranger.size() - 6) + ": Quillmoor code.",
       R"({"valid":true,"name":"peer …)" + stranger.substr(stranger.size() - 6) +
           R"(","kind":"quillmoor_peer","detail":"Quillmoor code","route":"direct with proof, or their mailbox when offline"})",
       std::nullopt},
      {"5,000 asked and 4,000 offered", "regtest", people, args(linkAsking, 4000), &ToolsRig::payClient, false,
       "peer \xE2\x80\xA6" + stranger.substr(stranger.size() - 6) +
           ": Quillmoor code. The link asks for exactly 5000 satoshis of BSV. Paying 4000 satoshis of BSV would be "
           "refused: This link asks for exactly 5000 satoshis of BSV, not 4000. Pay 5000, or ask the payee for a new "
           "link.",
       R"({"valid":true,"name":"peer …)" + stranger.substr(stranger.size() - 6) +
           R"(","kind":"quillmoor_peer","detail":"Quillmoor code","asks_sats":5000,"request_ref":"7K3QZ9MD","route":"direct with proof, or their mailbox when offline","decision":"refused","reason":"This link asks for exactly 5000 satoshis of BSV, not 4000. Pay 5000, or ask the payee for a new link"})",
       std::nullopt},
      {"a pay client within the limits", "regtest", people, args("Carol", 1000), &ToolsRig::payClient, false,
       "Carol: In your contacts. Paying 1000 satoshis of BSV would go through.", "",
       LoggedEntry{"Carol", std::nullopt}},
      {"one satoshi", "regtest", people, args("Carol", 1), &ToolsRig::payClient, false,
       "Carol: In your contacts. Paying 1 satoshi of BSV would go through.", "", std::nullopt},
      {"one satoshi to a contact without a name", "regtest", people, args(dave, 1), &ToolsRig::payClient, false,
       daveShown + ": In your contacts. Paying 1 satoshi of BSV would go through.", "", std::nullopt},
      {"a pay client above the ask limit", "regtest", people, args("Carol", 6000), &ToolsRig::payClient, false,
       "Carol: In your contacts. Paying 6000 satoshis of BSV would ask the owner first: "
       "Above your \"ask me\" limit of 5000 sats.",
       "", std::nullopt},
      {"a pay client above the single limit", "regtest", people, args("Carol", 20000), &ToolsRig::payClient, false,
       "Carol: In your contacts. Paying 20000 satoshis of BSV would be refused: "
       "Over the single-payment limit of 10000 sats.",
       "", std::nullopt},
      {"a prepare client", "regtest", people, args("Carol", 1000), &ToolsRig::prepareClient, false,
       "Carol: In your contacts. Paying 1000 satoshis of BSV would be refused: This agent may read, but not pay.", "",
       std::nullopt},
      {"a read client", "regtest", people, args("Carol", 1000), &ToolsRig::readClient, false,
       "Carol: In your contacts. Paying 1000 satoshis of BSV would be refused: This agent may read, but not pay.", "",
       std::nullopt},
      {"not enough spendable", "regtest", people, args("Carol", 1000), &ToolsRig::payClient, false,
       "Carol: In your contacts. Paying 1000 satoshis of BSV would be refused: Not enough in the agent wallet: 999 "
       "sats it can spend now.",
       "", std::nullopt, withSpendable(999)},
      {"an amount equal to the spendable one", "regtest", people, args("Carol", 1000), &ToolsRig::payClient, false,
       "Carol: In your contacts. Paying 1000 satoshis of BSV would go through.", "", std::nullopt,
       withSpendable(1000)},
      // Of a history not checked, pay refuses any amount and says why; no
      // shortfall is named.
      {"not checked, nothing found", "regtest", people, args("Carol", 1000), &ToolsRig::payClient, false,
       carolRefused +
           "The agent wallet's history is not checked yet, so its balance and payments are not known. They are known "
           "once its history is checked.",
       R"({"valid":true,"name":"Carol","kind":"contact","detail":"In your contacts","route":"direct with proof, or their mailbox when offline","decision":"refused","reason":"The agent wallet's history is not checked yet, so its balance and payments are not known. They are known once its history is checked"})",
       std::nullopt, notChecked(0, WalletHistory::owed)},
      {"being checked, some found", "regtest", people, args("Carol", 1000), &ToolsRig::payClient, false,
       carolRefused +
           "The agent wallet's history is being checked now, so its balance and payments are not known yet. They are "
           "known once its history is checked.",
       "", std::nullopt, notChecked(400, WalletHistory::checking)},
      {"waiting its turn, enough found", "regtest", people, args("Carol", 1000), &ToolsRig::payClient, false,
       carolRefused +
           "The agent wallet's history waits its turn to be checked, behind another wallet's, so its balance and "
           "payments are not known yet. They are known once its history is checked.",
       "", std::nullopt, notChecked(5000, WalletHistory::queued)},
      {"no to", "regtest", people, Value::map({{"to", "   "}}), &ToolsRig::payClient, true, "Give \"to\".", "",
       std::nullopt},
      {"an amount of 0", "regtest", people, args("Carol", 0), &ToolsRig::payClient, true,
       "amount_sats must be more than 0.", "", std::nullopt},
  };
  for (const RecipientCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row gives it an empty log, full balances and no pending approvals, so no
    // row depends on the ones before it.
    ToolsRig rig;
    rig.env->currentNetwork = c.network;
    rig.env->contactList = c.contacts;
    if (c.before) c.before(rig);
    // Member access binds tighter than `.*`, so this reads as `rig.*(c.client)`: the client of
    // this rig that the row chose.
    const AgentToolResult result = rig.call(rig.*c.client, "resolve_recipient", c.arguments);
    EXPECT_EQ(result.isError, c.isError);
    EXPECT_EQ(result.text, c.text);
    if (!c.structured.empty()) {
      // Stops the whole test if there is no structured answer, since the next line dereferences
      // it.
      ASSERT_TRUE(result.structured);
      EXPECT_EQ(jsonEncode(*result.structured), c.structured);
    }
    const std::vector<AgentCall> entries = rig.logged();
    // Arguments that cannot be used leave no trace in the log. A recipient that was refused does:
    // it takes the other branch and is logged as a "read".
    if (c.isError) {
      EXPECT_TRUE(entries.empty());
    } else {
      // Has to be an `ASSERT`, because `front()` on an empty vector is undefined.
      ASSERT_EQ(entries.size(), 1u);
      const AgentCall& e = entries.front();
      EXPECT_EQ(e.tool, "resolve_recipient");
      EXPECT_EQ(e.result, "read");
      EXPECT_EQ(e.summary, "check payee");
      // The parentheses are needed: without them `c.client.id` would be taken first, and a member
      // pointer has no `id`.
      EXPECT_EQ(e.clientId, (rig.*c.client).id);
      EXPECT_EQ(e.walletId, kAgentWallet);
      // A row without an expected entry skips just the detail and the reason. That one entry was
      // written, with its tool, client and wallet, has been checked above for it as well.
      if (c.entry) {
        EXPECT_EQ(e.payeeName, std::optional<std::string>(c.entry->detail));
        EXPECT_EQ(e.reason, c.entry->reason);
      }
    }
    // A check pays nothing and asks nobody.
    EXPECT_TRUE(rig.env->peerPayments.empty());
    EXPECT_TRUE(rig.env->keyPayments.empty());
    EXPECT_TRUE(rig.approvals->pending().empty());
  }
}

// Takes one key from "would ask" to "would pay" by lifting one obstacle at a time: first the key
// is approved, then an earlier payment to it is on record.
TEST(AgentRecipientCheck, AnEarlierPaymentAndAnApprovedKeyChangeTheVerdict) {
  ToolsRig rig;
  const std::string key = keyOf('b');
  // Puts both rules in the key's way: it is neither a contact nor approved, and nothing has been
  // paid to it yet. Lifting only one of them must not be enough.
  rig.policy([](WalletPolicy& p) {
    p.askFirstPayment = true;
    p.recipients = "contactsAndApproved";
  });
  // Asks about 100 sats, well below the limit of 5000 for asking, so the amount is not the reason
  // for any of the verdicts. It returns just the `decision`, as the wording is covered by the
  // table above.
  auto verdict = [&](const std::string& to) {
    AgentToolResult r = rig.call(rig.payClient, "resolve_recipient", Value::map({{"to", to}, {"amount_sats", 100}}));
    return r.structured->requireText("decision");
  };
  EXPECT_EQ(verdict(key), "would_ask_owner");  // a key not approved
  // Changes nothing but the approved keys; asking before a first payment stays on from the earlier
  // change.
  rig.policy([&](WalletPolicy& p) { p.approvedKeys = {key}; });
  EXPECT_EQ(verdict(key), "would_ask_owner");  // approved, but the first payment to it
  // An earlier payment, written straight into the call log without moving coins. That the next
  // verdict changes shows that the log is where the tool looks for earlier payments. `payeeId`
  // holds the key itself, not its shortened display form.
  AgentCall paid;
  paid.at = loopNow().toLocal();
  paid.clientId = rig.payClient.id;
  paid.clientName = rig.payClient.name;
  paid.walletId = kAgentWallet;
  paid.tool = "pay";
  paid.result = "paid";
  paid.summary = "pay 100 sats";
  paid.amountSats = 100;
  paid.payeeId = key;
  rig.run(rig.calls->add(paid));
  EXPECT_EQ(verdict(key), "would_pay");
  // Two of the verdicts were "would_ask_owner", yet no question is waiting: a check tells what
  // would happen and does not start it.
  EXPECT_TRUE(rig.approvals->pending().empty());
}

// ---- the payment-request tools ----

Value argsOf(std::initializer_list<std::pair<std::string, Value>> entries) { return Value::map(entries); }

// For each row, an accepted call must leave one stored request and one log entry that agree with
// the answer, and a refused one must leave neither.
TEST(AgentPaymentRequests, RequestPaymentTakesItsArgumentsByTheirRules) {
  struct Case {
    const char* name;
    Value arguments;
    bool isError;
    std::string text;  // whole text for errors, else its start
    // The amount expected in the stored request and the log; no value means that the payer chooses
    // the amount.
    std::optional<std::int64_t> amount;
    // Zero in the error rows, where it is not looked at because the loop goes on to the next row
    // first.
    std::int64_t lifetimeMinutes;
  };
  // Bounds are tried on both sides and are inclusive: 2100000000000000 sats is 21 million times
  // 100 million, and 43200 minutes is 30 times 24 times 60. A number such as 100.0 counts as
  // whole, and a null amount is the same as none. A fractional amount is an error, while a
  // fractional lifetime falls back to the default of 1440 minutes, one day.
  const Case cases[] = {
      {"any amount", argsOf({}), false, "Give this Quillmoor payment link to the payer.", std::nullopt, 1440},
      {"amount 0", argsOf({{"amount_sats", 0}}), true, "amount_sats must be more than 0.", std::nullopt, 0},
      {"amount -3", argsOf({{"amount_sats", -3}}), true, "amount_sats must be more than 0.", std::nullopt, 0},
      {"amount 100.5", argsOf({{"amount_sats", 100.5}}), true, "amount_sats must be a whole number of satoshis.",
       std::nullopt, 0},
      {"amount \"100\"", argsOf({{"amount_sats", "100"}}), true, "amount_sats must be a whole number of satoshis.",
       std::nullopt, 0},
      {"amount 100.0", argsOf({{"amount_sats", 100.0}}), false, "Give this Quillmoor payment link", 100, 1440},
      {"amount null", argsOf({{"amount_sats", nullptr}}), false, "Give this Quillmoor payment link", std::nullopt,
       1440},
      {"21 million BSV", argsOf({{"amount_sats", std::int64_t{2100000000000000}}}), false, "Give this", 2100000000000000,
       1440},
      {"one satoshi more", argsOf({{"amount_sats", std::int64_t{2100000000000001}}}), true,
       "amount_sats must be at most 2100000000000000 (21 million BSV).", std::nullopt, 0},
      {"lifetime 4", argsOf({{"expires_in_minutes", 4}}), true, "expires_in_minutes is from 5 to 43200 (30 days).",
       std::nullopt, 0},
      {"lifetime 5", argsOf({{"expires_in_minutes", 5}}), false, "Give this", std::nullopt, 5},
      {"lifetime 43,200", argsOf({{"expires_in_minutes", 43200}}), false, "Give this", std::nullopt, 43200},
      {"lifetime 43,201", argsOf({{"expires_in_minutes", 43201}}), true,
       "expires_in_minutes is from 5 to 43200 (30 days).", std::nullopt, 0},
      {"lifetime 7.5 is the default", argsOf({{"expires_in_minutes", 7.5}}), false, "Give this", std::nullopt, 1440},
      {"a request id of 200 bytes", argsOf({{"request_id", std::string(200, 'r')}}), false, "Give this", std::nullopt,
       1440},
      {"a request id of 201 bytes", argsOf({{"request_id", std::string(201, 'r')}}), true,
       "request_id is too long: at most 200 bytes.", std::nullopt, 0},
      {"a note of 2,001 bytes", argsOf({{"note", std::string(2001, 'n')}}), true,
       "note is too long: at most 2000 bytes.", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsRig rig;
    // Taken before the call, to be compared with the creation time of the request.
    const DateTime now = loopNow().toLocal();
    const AgentToolResult r = rig.call(rig.payClient, "request_payment", c.arguments);
    EXPECT_EQ(r.isError, c.isError);
    const std::vector<PaymentRequest> stored = rig.run(rig.requests->all());
    const std::vector<AgentCall> entries = rig.logged();
    if (c.isError) {
      // Errors are compared whole. Accepted calls have a ref, a time and a link in their text, so
      // for them the table gives the beginning only.
      EXPECT_EQ(r.text, c.text);
      EXPECT_TRUE(stored.empty());
      EXPECT_TRUE(entries.empty());
      continue;
    }
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
    ASSERT_EQ(stored.size(), 1u);
    const PaymentRequest& q = stored.front();
    EXPECT_EQ(q.walletId, kAgentWallet);
    EXPECT_EQ(q.amountSats, c.amount);
    // Checks the distance between the two times, not the times themselves: a lifetime of 5 minutes
    // must give 300 seconds.
    EXPECT_EQ(q.expiresAt - q.createdAt, Duration::seconds(c.lifetimeMinutes * 60));
    // Can be exact because the clock is virtual and does not run on while the call is worked on.
    EXPECT_EQ(q.createdAt, now);
    EXPECT_EQ(q.clientId, std::optional<std::string>(rig.payClient.id));
    EXPECT_EQ(q.clientName, std::optional<std::string>(rig.payClient.name));
    EXPECT_EQ(r.structured->requireText("ref"), q.ref);
    EXPECT_EQ(r.structured->requireText("link"), q.link);
    // Checks both directions at once: the value must be null when no amount was asked for, and
    // must not be null when one was.
    EXPECT_TRUE((*r.structured)["amount_sats"].isNull() == !c.amount);
    // The ref, the end of the lifetime and the link must stand together in this form. The time is
    // given in UTC, whatever the local zone of the stored value.
    EXPECT_NE(r.text.find("Ref " + q.ref + "; open until " + q.expiresAt.toUtc().toIso8601String() + ":\n" + q.link),
              std::string::npos);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].tool, "request_payment");
    EXPECT_EQ(entries[0].result, "requested");
    EXPECT_EQ(entries[0].summary, "request payment " + q.ref);
    EXPECT_EQ(entries[0].payeeName,
              std::optional<std::string>(c.amount ? std::to_string(*c.amount) + " sats" : "any amount"));
    EXPECT_EQ(entries[0].amountSats, c.amount);
  }
}

// The second call gives another amount and no note under the same request id. The first request
// wins: the answer repeats its 700 sats and its note, and the 900 are ignored.
TEST(AgentPaymentRequests, ARequestIdMakesOneRequestForTwoCalls) {
  ToolsRig rig;
  const AgentToolResult first = rig.call(rig.payClient, "request_payment",
                                         argsOf({{"amount_sats", 700}, {"request_id", "inv-1"}, {"note", "Lunch"}}));
  const AgentToolResult second =
      rig.call(rig.payClient, "request_payment", argsOf({{"amount_sats", 900}, {"request_id", "inv-1"}}));
  ASSERT_FALSE(first.isError);
  ASSERT_FALSE(second.isError);
  EXPECT_EQ(second.text.rfind("You made this request already (request_id inv-1). Give this Quillmoor payment link", 0),
            0u)
      << second.text;
  EXPECT_TRUE(second.structured->requireBool("repeat"));
  // A first answer leaves the key out altogether instead of setting it to false.
  EXPECT_FALSE(first.structured->containsKey("repeat"));
  EXPECT_EQ(second.structured->requireInt("amount_sats"), 700);
  EXPECT_EQ(second.structured->requireText("note"), "Lunch");
  EXPECT_EQ(second.structured->requireText("request_id"), "inv-1");
  EXPECT_EQ(rig.run(rig.requests->all()).size(), 1u);
  EXPECT_EQ(rig.logged().size(), 1u);  // the repeat writes nothing
  // The repeat is answered from the stored request, without asking the environment for a second
  // link.
  EXPECT_EQ(rig.env->linkAsks.size(), 1u);
}

// Without a peer id no link can be made, and that has to be found out before anything is saved. A
// request stored too early would hold on to its request id, and the retry would be answered as a
// repeat.
TEST(AgentPaymentRequests, NotConnectedStoresNothingAndLogsNothing) {
  ToolsRig rig;
  rig.env->peerId.reset();
  const AgentToolResult r = rig.call(rig.payClient, "request_payment", argsOf({{"request_id", "inv-2"}}));
  EXPECT_TRUE(r.isError);
  EXPECT_EQ(r.text, "Quillmoor is not connected yet. Try again in a minute.");
  EXPECT_TRUE(rig.run(rig.requests->all()).empty());
  EXPECT_TRUE(rig.logged().empty());
  // Once connected, the same request id makes the request.
  rig.env->peerId = peerOf(1);
  EXPECT_FALSE(rig.call(rig.payClient, "request_payment", argsOf({{"request_id", "inv-2"}})).isError);
  EXPECT_EQ(rig.run(rig.requests->all()).size(), 1u);
}

// Makes a request as the pay client and returns the stored record, found by the ref in the answer,
// so later comparisons use the times and link that were saved. It uses `EXPECT` because the
// `ASSERT` macros work only in functions that return void.
PaymentRequest makeRequest(ToolsRig& rig, Value arguments) {
  const AgentToolResult r = rig.call(rig.payClient, "request_payment", std::move(arguments));
  EXPECT_FALSE(r.isError) << r.text;
  return *rig.run(rig.requests->byRef(r.structured->requireText("ref")));
}

// Adds a transaction to the wallet without touching the stored request. What ties the two together
// is the ref inside the note text, and a request is seen as paid once a lookup has read the
// wallets. The transaction carries the current virtual time, so it matters whether the clock is
// moved before or after this.
void payInto(ToolsRig& rig, const std::string& walletId, const std::string& txid, std::int64_t sats,
             const std::string& ref) {
  rig.env->transactions[walletId].push_back(FakeAgentEnvironment::transactionOf(
      txid, walletId, true, sats, loopNow().toLocal(), std::nullopt, "Thanks · ref " + ref));
}

// Each row makes the same request of 800 sats for 60 minutes, changes something in `between`, and
// then does one lookup or cancellation. Besides the answer it checks how many wallets were read
// and what was logged.
TEST(AgentPaymentRequests, LookupsRefreshEveryWalletAndAnswerByTheirRules) {
  struct Case {
    const char* name;
    std::string tool;
    // A function and not a value, because the ref is not known until the row's request has been
    // made. The same holds for the expected text.
    std::function<Value(const PaymentRequest&)> arguments;
    // What happens between the request and the lookup.
    std::function<void(ToolsRig&, const PaymentRequest&)> between;
    bool isError;
    std::function<std::string(const PaymentRequest&)> text;
    std::function<void(const AgentToolResult&, ToolsRig&, const PaymentRequest&)> check = nullptr;
    // The entry the lookup writes (result, summary, detail), or none.
    std::optional<std::string> result = std::nullopt;
  };
  auto byRef = [](const PaymentRequest& q) { return argsOf({{"ref", q.ref}}); };
  auto nothing = [](ToolsRig&, const PaymentRequest&) {};
  // A payment made without moving the clock has the time of the request itself, which is why the
  // expected "paid at" is `createdAt`. Rows that let a request run out advance 61 minutes, one
  // past its lifetime of 60.
  const Case cases[] = {
      {"an open request answers with its link", "get_payment_request", byRef, nothing, false,
       [](const PaymentRequest& q) {
         return "Give this Quillmoor payment link to the payer. It is paid in BSV, from a BSV wallet, into the agent "
                "wallet. Ref " +
                q.ref + "; open until " + q.expiresAt.toUtc().toIso8601String() + ":\n" + q.link;
       },
       nullptr, "read"},
      {"a lower-case ref is found", "get_payment_request",
       [](const PaymentRequest& q) {
         std::string lower = q.ref;
         // The cast to `unsigned char` is needed because `std::tolower` is undefined for negative
         // values other than EOF. The spaces added around the result show that the ref is trimmed
         // as well.
         for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         return argsOf({{"ref", " " + lower + " "}});
       },
       nothing, false, [](const PaymentRequest& q) { return "Give this Quillmoor payment link to the payer. It is paid in BSV, from a BSV wallet, into the agent wallet. Ref " + q.ref + "; open until " + q.expiresAt.toUtc().toIso8601String() + ":\n" + q.link; },
       nullptr, "read"},
      {"found by its request id", "get_payment_request", [](const PaymentRequest&) { return argsOf({{"request_id", "inv-7"}}); },
       nothing, false, [](const PaymentRequest& q) { return "Give this Quillmoor payment link to the payer. It is paid in BSV, from a BSV wallet, into the agent wallet. Ref " + q.ref + "; open until " + q.expiresAt.toUtc().toIso8601String() + ":\n" + q.link; },
       nullptr, "read"},
      {"a paid request answers with its line", "get_payment_request", byRef,
       [](ToolsRig& rig, const PaymentRequest& q) { payInto(rig, kAgentWallet, std::string(64, '1'), 800, q.ref); },
       false,
       [](const PaymentRequest& q) {
         return "Request " + q.ref + ": 800 satoshis of BSV \"Rent\", paid 800 sats at " +
                q.createdAt.toUtc().toIso8601String() + ".";
       },
       [](const AgentToolResult& r, ToolsRig&, const PaymentRequest&) {
         EXPECT_EQ(r.structured->requireText("status"), "paid");
         EXPECT_EQ(r.structured->requireInt("paid_sats"), 800);
         EXPECT_EQ(jsonEncode((*r.structured)["txids"]), "[\"" + std::string(64, '1') + "\"]");
         // The key is absent when all of the money went into the agent wallet; it is not set to
         // false.
         EXPECT_FALSE(r.structured->containsKey("paid_outside_agent_wallet"));
       },
       "read"},
      {"paid into another of the owner's wallets", "get_payment_request", byRef,
       [](ToolsRig& rig, const PaymentRequest& q) { payInto(rig, kOtherWallet, std::string(64, '2'), 800, q.ref); },
       false,
       [](const PaymentRequest& q) {
         // Money into any of the owner's wallets settles the request, so this one is paid in full.
         // The extra sentence tells the agent why its own balance has not grown.
         return "Request " + q.ref + ": 800 satoshis of BSV \"Rent\", paid 800 sats at " +
                q.createdAt.toUtc().toIso8601String() +
                ". Some of it went into another of the owner's wallets, not the agent wallet.";
       },
       [](const AgentToolResult& r, ToolsRig&, const PaymentRequest&) {
         EXPECT_TRUE(r.structured->requireBool("paid_outside_agent_wallet"));
       },
       "read"},
      {"part paid", "get_payment_request", byRef,
       [](ToolsRig& rig, const PaymentRequest& q) { payInto(rig, kAgentWallet, std::string(64, '3'), 300, q.ref); },
       false,
       [](const PaymentRequest& q) {
         // 300 of 800 leaves the request open: it counts as paid once the whole amount has
         // arrived.
         return "Request " + q.ref + ": 800 satoshis of BSV \"Rent\", open, 300 sats paid so far, until " +
                q.expiresAt.toUtc().toIso8601String() + ".";
       },
       nullptr, "read"},
      {"neither ref nor request id", "get_payment_request", [](const PaymentRequest&) { return argsOf({}); }, nothing,
       true, [](const PaymentRequest&) { return std::string("Give the ref or the request_id."); }},
      {"an unknown ref", "get_payment_request", [](const PaymentRequest&) { return argsOf({{"ref", "ZZZZZZZZ"}}); },
       nothing, true,
       [](const PaymentRequest&) { return std::string("No payment request ZZZZZZZZ in the agent wallet."); }},
      {"an unknown request id", "get_payment_request",
       [](const PaymentRequest&) { return argsOf({{"request_id", "nope"}}); }, nothing, true,
       [](const PaymentRequest&) { return std::string("No payment request with request_id nope in the agent wallet."); }},
      {"a request of another wallet is missing", "get_payment_request",
       [](const PaymentRequest&) { return argsOf({{"ref", "ZXCV2345"}}); },
       [](ToolsRig& rig, const PaymentRequest& q) {
         // Copies the record and turns it into a separate one. The automatic id makes saving it
         // insert a new row instead of overwriting the original, and clearing the request id
         // leaves "inv-7" with one request. Its ref does exist in the database, but the answer is
         // the same as for an unknown one.
         PaymentRequest other = q;
         other.id = db::kAutoIncrement;
         other.ref = "ZXCV2345";
         other.walletId = kOtherWallet;
         other.clientRequestId.reset();
         rig.run(rig.requests->save(other));
       },
       true, [](const PaymentRequest&) { return std::string("No payment request ZXCV2345 in the agent wallet."); }},
      {"cancel an open request", "cancel_payment_request", byRef, nothing, false,
       [](const PaymentRequest& q) {
         return "Cancelled payment request " + q.ref +
                ". Tell the payer: a payment to its link still arrives, and shows as paid late.";
       },
       [](const AgentToolResult& r, ToolsRig& rig, const PaymentRequest& q) {
         EXPECT_EQ(r.structured->requireText("status"), "cancelled");
         EXPECT_TRUE(r.structured->containsKey("cancelled_at"));
         // Looks at the database as well, since the answer alone would not show that the new
         // status was saved.
         EXPECT_EQ(rig.run(rig.requests->byRef(q.ref))->status, "cancelled");
       },
       "cancelled"},
      {"cancel a paid request", "cancel_payment_request", byRef,
       [](ToolsRig& rig, const PaymentRequest& q) { payInto(rig, kAgentWallet, std::string(64, '4'), 800, q.ref); },
       false,
       [](const PaymentRequest& q) { return "Payment request " + q.ref + " is paid already: nothing to cancel."; },
       [](const AgentToolResult& r, ToolsRig&, const PaymentRequest&) {
         // Cancelling what is already paid is neither an error nor a logged action: the row has no
         // expected entry. The payment is noticed because the wallets are read before the status
         // is judged.
         EXPECT_EQ(r.structured->requireText("status"), "paid");
       }},
      {"cancel an expired request", "cancel_payment_request", byRef,
       [](ToolsRig& rig, const PaymentRequest&) { rig.loop().advance(Duration::seconds(61 * 60)); }, false,
       [](const PaymentRequest& q) { return "Payment request " + q.ref + " is expired already: nothing to cancel."; }},
      {"a refresh expires what ran out", "get_payment_request", byRef,
       [](ToolsRig& rig, const PaymentRequest&) { rig.loop().advance(Duration::seconds(61 * 60)); }, false,
       [](const PaymentRequest& q) { return "Request " + q.ref + ": 800 satoshis of BSV \"Rent\", expired."; },
       nullptr, "read"},
      // Every count agrees with its number.
      {"one sat paid so far", "get_payment_request", byRef,
       [](ToolsRig& rig, const PaymentRequest& q) { payInto(rig, kAgentWallet, std::string(64, '5'), 1, q.ref); },
       false,
       [](const PaymentRequest& q) {
         return "Request " + q.ref + ": 800 satoshis of BSV \"Rent\", open, 1 sat paid so far, until " +
                q.expiresAt.toUtc().toIso8601String() + ".";
       },
       nullptr, "read"},
      {"expired with some paid", "get_payment_request", byRef,
       [](ToolsRig& rig, const PaymentRequest& q) {
         // Pay first, then move the clock: the payment then falls inside the lifetime and the
         // request runs out with 300 of 800 sats paid. In the other order the payment would be
         // dated after the expiry.
         payInto(rig, kAgentWallet, std::string(64, '6'), 300, q.ref);
         rig.loop().advance(Duration::seconds(61 * 60));
       },
       false,
       [](const PaymentRequest& q) {
         return "Request " + q.ref + ": 800 satoshis of BSV \"Rent\", expired with 300 sats paid.";
       },
       nullptr, "read"},
      {"expired with one sat paid", "get_payment_request", byRef,
       [](ToolsRig& rig, const PaymentRequest& q) {
         payInto(rig, kAgentWallet, std::string(64, '7'), 1, q.ref);
         rig.loop().advance(Duration::seconds(61 * 60));
       },
       false,
       [](const PaymentRequest& q) {
         return "Request " + q.ref + ": 800 satoshis of BSV \"Rent\", expired with 1 sat paid.";
       },
       nullptr, "read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsRig rig;
    const PaymentRequest made = makeRequest(
        rig, argsOf({{"amount_sats", 800}, {"note", "Rent"}, {"request_id", "inv-7"}, {"expires_in_minutes", 60}}));
    c.between(rig, made);
    // Taken after `between`, so that reads and log entries from making the request and preparing
    // the row are not counted as the lookup's.
    const int readsBefore = rig.env->paymentReads;
    const std::size_t entriesBefore = rig.logged().size();
    const AgentToolResult r = rig.call(rig.payClient, c.tool, c.arguments(made));
    EXPECT_EQ(r.isError, c.isError);
    EXPECT_EQ(r.text, c.text(made));
    if (c.check) c.check(r, rig, made);
    // Both wallets were read before the lookup (none for a missing
    // argument).
    const bool argumentError = c.text(made) == "Give the ref or the request_id.";
    // Two reads are one for each wallet in the rig. Unknown refs cost them too, because the
    // wallets are read before the request is looked for. A call without ref or request id is
    // turned away before that.
    EXPECT_EQ(rig.env->paymentReads - readsBefore, argumentError ? 0 : 2);
    const std::vector<AgentCall> entries = rig.logged();
    // Applies to errors and to cancellations that found nothing to cancel: the log must not have
    // grown.
    if (!c.result) {
      EXPECT_EQ(entries.size(), entriesBefore);
      continue;
    }
    ASSERT_EQ(entries.size(), entriesBefore + 1);
    // The lookup's entry is the last written (both have the same time).
    const AgentCall& e = *std::max_element(entries.begin(), entries.end(),
                                           [](const AgentCall& a, const AgentCall& b) { return a.id < b.id; });
    EXPECT_EQ(e.result, *c.result);
    EXPECT_EQ(e.tool, c.tool);
    // The two tools fill the entry differently. A lookup has the ref as its detail; a cancellation
    // has the ref in the summary, the amount as detail, and the request's own id and amount in
    // their fields.
    if (c.tool == "get_payment_request") {
      EXPECT_EQ(e.summary, "get payment request");
      EXPECT_EQ(e.payeeName, std::optional<std::string>(made.ref));
    } else {
      EXPECT_EQ(e.summary, "cancel payment request " + made.ref);
      EXPECT_EQ(e.payeeName, std::optional<std::string>("800 sats"));
      EXPECT_EQ(e.amountSats, std::optional<std::int64_t>(800));
      EXPECT_EQ(e.requestId, std::optional<std::string>("inv-7"));
    }
  }
}

// Three requests with amounts of 100, 101 and 102 sats, the oldest of them paid, are listed with
// different filters and limits.
TEST(AgentPaymentRequests, TheListFiltersByExactStatusAndPages) {
  ToolsRig rig;
  std::vector<PaymentRequest> made;
  for (int i = 0; i < 3; ++i) {
    made.push_back(makeRequest(rig, argsOf({{"amount_sats", 100 + i}})));
    // Gives each request its own creation time, without which "newest first" would not be a
    // definite order.
    rig.loop().advance(Duration::seconds(1));
  }
  payInto(rig, kAgentWallet, std::string(64, '5'), 100, made[0].ref);
  struct Case {
    const char* name;
    Value arguments;
    bool isError;
    std::string text;
    std::vector<std::string> refs;  // the page, newest first
    // Counts what matches the status before the limit is applied: with a limit of 1 the page has
    // one request and the total is still 3.
    std::int64_t total;
  };
  // The expected line of an open request without a note. It reads the amount without checking it,
  // which works because each request in this test has one.
  auto line = [](const PaymentRequest& q) {
    return "Request " + q.ref + ": " + std::to_string(*q.amountSats) + " satoshis of BSV, open until " +
           q.expiresAt.toUtc().toIso8601String() + ".";
  };
  // The requests were made at seconds 0, 1 and 2 and the clock moved once more after the last, so
  // the payment is dated second 3, one second after `made[2]`.
  const std::string paidLine = "Request " + made[0].ref + ": 100 satoshis of BSV, paid 100 sats at " +
                               made[2].createdAt.add(Duration::seconds(1)).toUtc().toIso8601String() + ".";
  // The status must match exactly, so "Open" is an error, while a status that fits no request
  // gives an empty page and no error. Limits outside the range are not errors either: 0 is treated
  // as 1, and 99 returns all three.
  const Case cases[] = {
      {"all", argsOf({}), false, line(made[2]) + "\n" + line(made[1]) + "\n" + paidLine,
       {made[2].ref, made[1].ref, made[0].ref}, 3},
      {"open", argsOf({{"status", "open"}}), false, line(made[2]) + "\n" + line(made[1]), {made[2].ref, made[1].ref}, 2},
      {"paid", argsOf({{"status", "paid"}}), false, paidLine, {made[0].ref}, 1},
      {"none cancelled", argsOf({{"status", "cancelled"}}), false, "No payment requests that are cancelled.", {}, 0},
      {"Open is refused", argsOf({{"status", "Open"}}), true, "status is open, paid, expired or cancelled.", {}, 0},
      {"limit 1", argsOf({{"limit", 1}}), false, line(made[2]), {made[2].ref}, 3},
      {"limit 0 is 1", argsOf({{"limit", 0}}), false, line(made[2]), {made[2].ref}, 3},
      {"limit 99 is 50", argsOf({{"limit", 99}}), false, line(made[2]) + "\n" + line(made[1]) + "\n" + paidLine,
       {made[2].ref, made[1].ref, made[0].ref}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one rig, so the log keeps growing, and each row is measured against the size
    // it found.
    const std::size_t before = rig.logged().size();
    const AgentToolResult r = rig.call(rig.payClient, "list_payment_requests", c.arguments);
    EXPECT_EQ(r.isError, c.isError);
    EXPECT_EQ(r.text, c.text);
    const std::vector<AgentCall> entries = rig.logged();
    if (c.isError) {
      EXPECT_EQ(entries.size(), before);
      continue;
    }
    std::vector<std::string> refs;
    for (const Value& m : r.structured->requireList("requests")) refs.push_back(m.requireText("ref"));
    // Compares the order as well as the content, as both vectors run from newest to oldest.
    EXPECT_EQ(refs, c.refs);
    EXPECT_EQ(r.structured->requireInt("total_matching"), c.total);
    EXPECT_EQ(r.structured->requireText("wallet"), "Agent");
    EXPECT_EQ(r.structured->requireText("wallet_id"), kAgentWallet);
    ASSERT_EQ(entries.size(), before + 1);
    // The highest id is the newest entry. Time cannot decide it, because the clock stands still
    // while the rows run.
    const AgentCall& e = *std::max_element(entries.begin(), entries.end(),
                                           [](const AgentCall& a, const AgentCall& b) { return a.id < b.id; });
    EXPECT_EQ(e.summary, "list payment requests");
    // The detail is the page size and the total, such as "1 of 3" for the limit of 1.
    EXPECT_EQ(e.payeeName,
              std::optional<std::string>(std::to_string(c.refs.size()) + " of " + std::to_string(c.total)));
  }
}

// Without a filter the sentence names no status, unlike the "that are cancelled" answer above. The
// JSON keeps `requests` as an empty array and still names the wallet.
TEST(AgentPaymentRequests, AnEmptyListSaysSo) {
  ToolsRig rig;
  const AgentToolResult r = rig.call(rig.payClient, "list_payment_requests");
  EXPECT_EQ(r.text, "No payment requests.");
  EXPECT_EQ(jsonEncode(*r.structured), R"({"wallet":"Agent","wallet_id":"w-agent","requests":[],"total_matching":0})");
}

// Access is checked before anything else, so a refused call must store nothing, ask for no link
// and read no wallet. Unlike an argument error, it does leave a log entry.
TEST(AgentPaymentRequests, AReadClientMayNeitherAskToBePaidNorCancel) {
  struct Case {
    const char* name;
    std::string tool;
    Value arguments;
    std::string text;
    std::string summary;
    // What the log entry shows in `payeeName`. A cancellation that was refused has none, as the
    // ref stands in its summary.
    std::optional<std::string> detail;
    std::optional<std::int64_t> amount;
    std::optional<std::string> requestId;
  };
  // The amount of 0.5 would be an error for a client allowed to ask. Here access is refused first,
  // and the log records "any amount" because there is no usable amount to show. The cancelled ref
  // does not exist, and the answer does not say so.
  const Case cases[] = {
      {"a request with an amount", "request_payment", argsOf({{"amount_sats", 500}, {"request_id", "r-1"}}),
       "This agent may read, but not ask to be paid.", "request payment", "500 sats", 500, "r-1"},
      {"a request for any amount", "request_payment", argsOf({}), "This agent may read, but not ask to be paid.",
       "request payment", "any amount", std::nullopt, std::nullopt},
      {"a bad amount is still refused first", "request_payment", argsOf({{"amount_sats", 0.5}}),
       "This agent may read, but not ask to be paid.", "request payment", "any amount", std::nullopt, std::nullopt},
      {"a cancel with a ref", "cancel_payment_request", argsOf({{"ref", "ABCDEFGH"}}),
       "This agent may read, but not cancel payment requests.", "cancel payment request ABCDEFGH", std::nullopt,
       std::nullopt, std::nullopt},
      {"a cancel without arguments", "cancel_payment_request", argsOf({}),
       "This agent may read, but not cancel payment requests.", "cancel payment request", std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolsRig rig;
    const AgentToolResult r = rig.call(rig.readClient, c.tool, c.arguments);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.text, c.text);
    EXPECT_TRUE(rig.run(rig.requests->all()).empty());
    EXPECT_TRUE(rig.env->linkAsks.empty());
    // Zero reads show that the refusal comes before the refresh with which an allowed lookup or
    // cancellation starts.
    EXPECT_EQ(rig.env->paymentReads, 0);
    const std::vector<AgentCall> entries = rig.logged();
    ASSERT_EQ(entries.size(), 1u);
    const AgentCall& e = entries.front();
    EXPECT_EQ(e.tool, c.tool);
    EXPECT_EQ(e.result, "refused");
    EXPECT_EQ(e.summary, c.summary);
    EXPECT_EQ(e.payeeName, c.detail);
    EXPECT_EQ(e.amountSats, c.amount);
    EXPECT_EQ(e.requestId, c.requestId);
    // The log gives a short reason of its own, different from the sentence the agent was answered
    // with.
    EXPECT_EQ(e.reason, std::optional<std::string>("Read access: no payment requests"));
    // The entry keeps the outcome of the check as text. Parsing it back shows that the text can be
    // read again and names both the kind of refusal and the access level behind it.
    const std::optional<AgentCheck> check = AgentCheck::parse(e.check);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, AgentCheckKind::refusedAccess);
    EXPECT_EQ(check->access, std::optional<AgentAccess>(AgentAccess::read));
    EXPECT_FALSE(check->draft);
  }
  // A read client still reads requests; prepare clients ask and cancel.
  ToolsRig rig;
  // Made by the pay client, so the calls below act on a request that the calling client did not
  // make itself.
  const PaymentRequest made = makeRequest(rig, argsOf({{"amount_sats", 800}}));
  EXPECT_FALSE(rig.call(rig.readClient, "get_payment_request", argsOf({{"ref", made.ref}})).isError);
  EXPECT_FALSE(rig.call(rig.readClient, "list_payment_requests").isError);
  EXPECT_FALSE(rig.call(rig.prepareClient, "request_payment", argsOf({{"amount_sats", 5}})).isError);
  // A request belongs to the agent wallet and not to the client that asked for it, so a prepare
  // client can cancel what the pay client made.
  EXPECT_FALSE(rig.call(rig.prepareClient, "cancel_payment_request", argsOf({{"ref", made.ref}})).isError);
  EXPECT_EQ(rig.run(rig.requests->byRef(made.ref))->status, "cancelled");
}

}  // namespace agent_request_tools_test
}  // namespace qm::app::agent
