/*
 * Drives `WalletServiceRequests` with requests as the worker would send them and checks three
 * things: the answers, the commands that reached the wallet worker and the console lines. A test
 * builds a `HandlerRig`, whose `ask` hands a request to the handlers and runs a loop on virtual
 * time until the answers are in. The handlers' commands pass through the real facade to a scripted
 * worker (`walletScript` or `pluginWalletScript`), which picks its reply by the invoice id or
 * description, so these texts act as switches. Received commands, console lines and mail pile up
 * for the life of a rig, so most tables take a fresh rig per case.
 */
#include "app/services/p2p_wallet_request_handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/p2p_worker/p2p_isolate_messages.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/coin_services_test_support.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "platform/crypto/random.h"
#include "platform/value/json.h"

namespace qm::app::p2p_service {
namespace {

namespace pw = p2p_worker;
using qm::app::testing::CoinServicesRig;
using qm::app::testing::coinText;

// ---- the scripted wallet worker ----

// A worker map answering `request`: "type", the given id and the keys.
Value answerTo(std::string type, std::string messageId, ValueMap keys) {
  // The type and id go in first and the event's own keys follow in their order. The key maps
  // handed in here carry no "type" or "messageId" of their own, so nothing competes with these
  // two.
  ValueMapBuilder out;
  out.set("type", Value(std::move(type)));
  out.set("messageId", Value(std::move(messageId)));
  for (const auto& [k, v] : keys) out.set(k, v);
  return std::move(out).buildValue();
}

// Builds the keys of a payment's outcome; the caller adds type and id through `answerTo`. "error"
// is there in any case, null when none is given, while "errorCode" and "witnessTxid" are left out
// altogether when not given. So a quiet refusal, `beefCreated(id, false, "")`, has an empty
// transaction, a null error and no code key. "AQID" is base64 for the bytes 1, 2, 3.
ValueMap beefCreated(std::string invoiceId, bool success, std::string txid, std::optional<std::string> error = {},
                     std::optional<std::string> code = {}, std::optional<std::string> witnessTxid = {}) {
  ValueMapBuilder out;
  out.set("invoiceId", Value(std::move(invoiceId)));
  out.set("beefBytesBase64", Value(success ? "AQID" : ""));
  out.set("txid", Value(std::move(txid)));
  out.set("amountPaid", Value("0"));
  out.set("changeAmount", Value("0"));
  out.set("ancestorCount", Value(0));
  out.set("success", Value(success));
  out.set("error", error ? Value(*error) : Value());
  if (code) out.set("errorCode", Value(*code));
  if (witnessTxid) out.set("witnessTxid", Value(*witnessTxid));
  return std::move(out).build();
}

// The wallet of these tests. Invoices: a description "refuse" is refused
// (with the code "walletNotSelected" unless it is "refuse plain"), "refuse
// quietly" is refused with neither a text nor a code, "refuse funds" with
// the text "Insufficient funds" and no code, "no address" succeeds with no
// address, "silent" is never answered, "short" gets one address fewer than
// asked; the wallet named "" becomes "active-w". Payments: invoice
// "inv-fail" fails with the main-network address code, "inv-quiet" with
// neither a text nor a code, "inv-funds" with "Insufficient funds" and no
// code, "inv-silent" is never answered; a payment of plug-in outputs is
// refused as the wallet refuses an unknown plug-in.
// Checks: invoice "now" is valid at once, "bad" invalid, "accept" accepted
// first (the final answer comes from the test), "silent" never answered.
// Imports succeed.
qm::testing::FakeWalletReply walletScript(const ValueMap& m) {
  const std::string type = coinText(m, "type");
  const std::string id = coinText(m, "messageId");
  // A reply without maps is how the script keeps silent: returning it unfilled leaves the handler
  // waiting until its own time limit ends the wait.
  qm::testing::FakeWalletReply reply;
  if (type == "CreateInvoice") {
    const std::string description = coinText(m, "description");
    if (description == "silent") return reply;
    // Read without a null check, so the script relies on each CreateInvoice command carrying
    // "numberOfAddresses". The count is then bent by the description: asked for 5, "short" gives
    // addr1 to addr4, and "no address" gives an empty list while the answer still says success.
    std::int64_t count = m.find("numberOfAddresses")->asInt();
    if (description == "short") --count;
    if (description == "no address") count = 0;
    std::string walletId = coinText(m, "walletId");
    if (walletId.empty()) walletId = "active-w";
    ValueList addresses;
    for (std::int64_t i = 1; i <= count; ++i) addresses.emplace_back("addr" + std::to_string(i));
    // A prefix test, so the four refusing descriptions share this path, and a new description that
    // begins with "refuse" would be refused too. A refusal still names the wallet but has an empty
    // invoice id, no addresses and no expiry.
    const bool refused = description.starts_with("refuse");
    ValueMapBuilder keys;
    keys.set("walletId", Value(walletId));
    keys.set("invoiceId", Value(refused ? "" : "inv-1"));
    keys.set("addresses", Value(refused ? ValueList{} : addresses));
    keys.set("amount", m.find("amount") ? *m.find("amount") : Value("0"));
    keys.set("expiresAt", Value(refused ? "" : "2026-03-04T06:06:07.123Z"));
    keys.set("success", Value(!refused));
    // The condition groups as (not refused, or "refuse quietly"), so both a success and the quiet
    // refusal give a null error. Of the other refusals, "refuse funds" has its own text and the
    // rest say "No wallet keys".
    keys.set("error", !refused || description == "refuse quietly" ? Value()
                      : description == "refuse funds"                ? Value("Insufficient funds")
                                                                      : Value("No wallet keys"));
    // Compared as a whole, unlike the prefix test above, so "refuse plain", "refuse quietly" and
    // "refuse funds" go out without the key. That is what lets the tests tell a wallet's own code
    // from the handler's fallback.
    if (description == "refuse") keys.set("errorCode", Value("walletNotSelected"));
    // This answer repeats the command's id as its message id. The answers further down get a fresh
    // id and carry the invoice, transaction or request id among their keys instead, so a waiter
    // can't match those by message id.
    reply.maps.push_back(answerTo("InvoiceCreated", id, std::move(keys).build()));
  } else if (type == "PayInvoice") {
    const std::string invoiceId = coinText(m, "invoiceId");
    const Value* specs = m.find("outputSpecs");
    // Judges the payment by its first output alone. The order of the conditions matters: the key
    // may be absent, not a list or empty, and `front()` may be reached only after all three are
    // ruled out.
    const bool plugin = specs != nullptr && specs->isList() && !specs->asList().empty() &&
                        coinText(specs->asList().front().asMap(), "type") == "plugin";
    if (invoiceId == "inv-silent") return reply;
    // Starts out as a paid invoice and is then overwritten by whichever case applies. The last
    // assignment wins, so a payment of plug-in outputs is refused as an unknown plug-in whatever
    // its invoice id is.
    ValueMap keys = beefCreated(invoiceId, true, "tx-paid", {}, {}, std::string("tx-witness"));
    if (invoiceId == "inv-fail") {
      // The code here is the wallet's own name for the case; the handler is expected to translate
      // it to "paymentPayeeOnMainnet" for the peer.
      keys = beefCreated(invoiceId, false, "", std::string("Payee is on mainnet"), "addressMainnet");
    }
    if (invoiceId == "inv-quiet") keys = beefCreated(invoiceId, false, "");
    if (invoiceId == "inv-funds") keys = beefCreated(invoiceId, false, "", std::string("Insufficient funds"));
    if (plugin) keys = beefCreated(invoiceId, false, "", std::string("Unknown script plug-in: tstoken"));
    reply.maps.push_back(answerTo("BEEFCreated", crypto::uuidV4(), std::move(keys)));
  } else if (type == "ValidateBEEF") {
    const std::string invoiceId = coinText(m, "invoiceId");
    ValueMapBuilder keys;
    keys.set("invoiceId", Value(invoiceId));
    // These two ids get the final result straight away, without an acceptance before it. Valid and
    // broadcast go together here, and the error text is set just for "bad".
    if (invoiceId == "now" || invoiceId == "bad") {
      const bool valid = invoiceId == "now";
      keys.set("valid", Value(valid));
      keys.set("txid", Value("tx-v"));
      keys.set("error", valid ? Value() : Value("Script failed"));
      keys.set("broadcasted", Value(valid));
      keys.set("networkStatus", valid ? Value("SEEN_ON_NETWORK") : Value());
      reply.maps.push_back(answerTo("BEEFValidationResult", crypto::uuidV4(), std::move(keys).build()));
    } else if (invoiceId == "accept") {
      // An acceptance has no "valid" key and ends nothing: the script stops here, and the test
      // itself must emit the BEEFValidationResult that settles the payment. Ids not named in this
      // branch, "silent" among them, get no reply.
      keys.set("walletId", Value("w"));
      keys.set("txid", Value("tx-a"));
      keys.set("networkStatus", Value("RECEIVED"));
      reply.maps.push_back(answerTo("PaymentAccepted", crypto::uuidV4(), std::move(keys).build()));
    }
  } else if (type == "ImportTransaction") {
    ValueMapBuilder keys;
    keys.set("walletId", Value(coinText(m, "walletId")));
    keys.set("transactionId", Value(coinText(m, "transactionId")));
    keys.set("success", Value(true));
    reply.maps.push_back(answerTo("TransactionImported", crypto::uuidV4(), std::move(keys).build()));
  } else if (type == "GenerateAddress") {
    ValueMapBuilder keys;
    // The answer's message id is a fresh one, so the command's id travels as "requestId". The
    // address is built from the same id, so two commands with different ids get two different
    // addresses, which the witness funding test depends on.
    keys.set("requestId", Value(id));
    keys.set("walletId", Value(coinText(m, "walletId")));
    keys.set("address", Value("gen-" + id));
    reply.maps.push_back(answerTo("AddressGenerated", crypto::uuidV4(), std::move(keys).build()));
  }
  // Command types not handled above also end here with an empty reply, so a handler that starts to
  // send a new command and waits for its event will time out until a branch is added.
  return reply;
}

// The same wallet with a token script plug-in: plug-in outputs are paid.
qm::testing::FakeWalletReply pluginWalletScript(const ValueMap& m) {
  // Answers a payment as made without looking at its outputs or its invoice id, so the failing ids
  // such as "inv-fail" have no effect with this script. Other commands fall through to
  // `walletScript`.
  if (coinText(m, "type") == "PayInvoice") {
    qm::testing::FakeWalletReply reply;
    reply.maps.push_back(
        answerTo("BEEFCreated", crypto::uuidV4(),
                 beefCreated(coinText(m, "invoiceId"), true, "tx-token", {}, {}, std::string("tx-token-witness"))));
    return reply;
  }
  return walletScript(m);
}

// ---- the stored wallets ----

class FakeBook final : public P2PWalletBook {
 public:
  // A wallet absent from this set can't take a payment; the fake does not tell a deleted wallet
  // from one without keys. The tests use "elsewhere", "deleted-w" and "keyless-w" for that, so
  // adding one of these names here would turn their meaning round.
  std::set<std::string> wallets = {"w", "savings", "active-w"};
  // A wallet without an entry has the rule `automatic`, so a test of splitting must set the rule
  // for the wallet the invoice ends up in, which may be the active one.
  std::map<std::string, ReceiveSplit> splits;
  // Looked up by exact text. The tests store references in upper case and write one in lower case
  // in the description, so the handler has to change it to upper case before it asks the book.
  std::map<std::string, std::string> requests;
  bool closed = false;

  Future<void> open() override {
    if (closed) throw StateError("Wallet database not initialized");
    // This makes the function a coroutine, and so the StateError above ends up in the returned
    // future, where the handler meets it on awaiting, instead of leaving the call directly.
    co_return;
  }
  Future<bool> hasWallet(std::string walletId) override { co_return wallets.contains(walletId); }
  Future<ReceiveSplit> receiveSplitOf(std::string walletId) override {
    auto it = splits.find(walletId);
    co_return it == splits.end() ? ReceiveSplit::automatic : it->second;
  }
  Future<std::optional<std::string>> paymentRequestWallet(std::string ref) override {
    auto it = requests.find(ref);
    // Two different misses meet here: an unknown reference gives none, while a known one gives its
    // wallet's name even if that wallet is gone. The second must still be put to `hasWallet`, as
    // the "GONE0000" case shows.
    if (it == requests.end()) co_return std::nullopt;
    co_return it->second;
  }
};

// The functions given to the handlers capture `this`, so a rig must stay where it was built: a
// copied or moved rig would have handlers that still read and write the first one. `network` is
// the wallet's network, while `appNetwork` is the application's; they differ by default ("test"
// and "main"), which shows up a handler that takes the wrong one.
struct HandlerRig {
  explicit HandlerRig(std::string network = "test", qm::testing::FakeWalletWorker::Script script = walletScript)
      : wallet(std::move(script), std::move(network)) {
    // The book has to exist before the handlers are created, because the options copy the pointer;
    // assigned afterwards, it would reach the rig's member but not the handlers. A test changes
    // the book's contents instead, which both share.
    book = std::make_shared<FakeBook>();
    handlers = WalletServiceRequests::create(
        {.walletService = [this] { return connected ? wallet.facade : nullptr; },
         .book = book,
         .sendToMailbox = [this](std::string folder, Bytes payload, std::int64_t priority, std::string recipient,
                                 bool persistent) -> Future<bool> {
           // The lambda has no co_await or co_return, so this throw leaves the call itself rather
           // than failing a future. The notice delivery therefore has to catch around the call as
           // well as around the wait, and no mail is recorded.
           if (!started) throw StateError("P2P service not started");
           mail.push_back({folder, std::string(payload.begin(), payload.end()), priority, recipient, persistent});
           return makeReadyFuture(true);
         },
         .network = [this] { return appNetwork; }});
  }

  // Hands the request over and runs the loop until `count` answers came
  // (at most `within` of virtual time).
  std::vector<P2PMessagePtr> ask(P2PMessagePtr request, std::size_t count = 1,
                                 Duration within = Duration::seconds(300)) {
    // Without this, answers left from an earlier request would satisfy the count at once. The
    // result is a copy taken when `count` is reached; answers that come later still land in the
    // member, which is where the tests of a two-step check look for the second one.
    answers.clear();
    handlers->handleWalletRequest(std::move(request), [this](P2PMessagePtr m) { answers.push_back(std::move(m)); });
    // The limit is virtual time. The usual 300 seconds lie beyond the handlers' waits of 30 and
    // 180 seconds, so a silent wallet ends in the handler's own timeout and not in an empty result
    // here.
    qm::app::testing::settleUntil(
        *wallet.loop, [&] { return answers.size() >= count; }, within);
    return answers;
  }
  ValueMap only(P2PMessagePtr request) {
    const std::vector<P2PMessagePtr> got = ask(std::move(request));
    // No answer at all, or several in the same turn of the loop, gives an empty map, in which
    // `text` then reports each key as "(absent)".
    if (got.size() != 1) return {};
    return got.front()->toJson();
  }
  std::vector<std::string> walletRequests() const { return wallet.requestTypes(); }

  // One call of the mailbox sender. The payload is kept as text rather than bytes so that it can
  // be compared directly with the encoded notice.
  struct Mail {
    std::string folder;
    std::string text;
    std::int64_t priority;
    std::string recipient;
    bool persistent;
  };

  // Declared first, so that they outlive the wallet facade's shutdown and
  // whatever it still makes the handlers say.
  bool connected = true;
  // Read at the moment of each send, like `connected` and `appNetwork` at their uses, so a test
  // can switch it after the rig is built.
  bool started = true;
  std::string appNetwork = "main";
  std::vector<Mail> mail;
  std::vector<P2PMessagePtr> answers;
  CoinServicesRig wallet;
  std::shared_ptr<FakeBook> book;
  // Declared last, so the rig gives up its hold on the handlers before the wallet is shut down. A
  // task still under way can keep them alive longer, which is why the state they write to stands
  // above the wallet.
  std::shared_ptr<WalletServiceRequests> handlers;
};

// Compares whole lines, so a changed space or sign in a message makes the count 0. The cast turns
// the signed result of std::count into the type the tests compare with.
std::size_t linesOf(const HandlerRig& rig, const std::string& line) {
  const std::vector<std::string>& lines = rig.wallet.console.lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}
// For lines whose tail is the text of a failure, which the tests do not pin down.
std::size_t linesStartingWith(const HandlerRig& rig, const std::string& prefix) {
  const std::vector<std::string>& lines = rig.wallet.console.lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Never dereferences a missing key, and gives marks that show in a failed comparison what was
// wrong. A key that is there but null reads "(not text)", a missing one "(absent)", so the two can
// be told apart.
std::string text(const ValueMap& m, std::string_view key) {
  const Value* v = m.find(key);
  return v != nullptr && v->isText() ? v->asText() : std::string(v == nullptr ? "(absent)" : "(not text)");
}

// The description does double duty: it is what the scripted wallet switches on and where the
// handler looks for a request reference. The correlation id is fixed, so a test can expect
// "req_ci" in the answer.
P2PMessagePtr createInvoice(std::string walletId, std::string amount, std::string description, bool split = false) {
  return std::make_shared<const pw::WalletCreateInvoiceCommand>(
      pw::WalletCreateInvoiceKeys{.walletId = std::move(walletId),
                                  .amount = std::move(amount),
                                  .description = std::move(description),
                                  .correlationId = "req_ci",
                                  .split = split});
}

// No network means that the invoice does not say which one it is for, and the handler then has
// nothing to compare. The marker and memo are fixed so that the tests can check that they reach
// the wallet unchanged.
P2PMessagePtr payInvoice(std::string invoiceId, std::optional<std::string> network,
                         std::optional<std::vector<ValueMap>> outputs = std::nullopt) {
  return std::make_shared<const pw::WalletPayInvoiceCommand>(
      pw::WalletPayInvoiceKeys{.walletId = "w",
                               .invoiceId = std::move(invoiceId),
                               .addresses = {"addr1"},
                               .amount = "1500",
                               .correlationId = "req_pi",
                               .counterpartyMarker = "peer:12D3KooWPayee",
                               .network = std::move(network),
                               .memo = "lunch",
                               .outputs = std::move(outputs)});
}

P2PMessagePtr validateBeef(std::string invoiceId) {
  return std::make_shared<const pw::WalletValidateBEEFCommand>(pw::WalletValidateBEEFKeys{
      .walletId = "w", .invoiceId = std::move(invoiceId), .beef = "AQID", .correlationId = "req_vb"});
}

// A well-formed set from which the cases change one value at a time. The count 0 is the lowest
// allowed. "issuer-w" is not in the fake book, yet the stamp tests expect answers for it, so the
// stamp requests are not to depend on `hasWallet`.
pw::WalletStampKeys stampKeys() {
  return {.walletId = "issuer-w",
          .correlationId = "req_st",
          .tokenIdHex = "ab01",
          .prevTokenTxHex = "0100",
          .prevWitnessTxHex = "0200",
          .stampMetadata = "m",
          .stampCount = 0,
          .threshold = 3};
}

// ---- every request without a wallet facade ----

TEST(WalletRequestHandlers, WithoutAWalletServiceEveryRequestButTheStampCheckIsRefused) {
  HandlerRig rig;
  rig.connected = false;
  // Several of these carry nothing but a correlation id. That is enough, because the missing
  // facade is to be reported before the values of a request are looked at.
  const std::vector<P2PMessagePtr> requests = {
      createInvoice("w", "1500", ""),
      payInvoice("inv-1", std::nullopt),
      validateBeef("now"),
      std::make_shared<const pw::WalletGetReceiveAddressCommand>(pw::WalletIdKeys{.correlationId = "req_1"}),
      std::make_shared<const pw::WalletProvisionWitnessFundingCommand>(pw::WalletIdKeys{.correlationId = "req_2"}),
      std::make_shared<const pw::WalletBuildTokenTransferCommand>(
          pw::WalletBuildTokenTransferKeys{.correlationId = "req_3"}),
      std::make_shared<const pw::WalletBuildWitnessTxCommand>(pw::WalletBuildWitnessTxKeys{.correlationId = "req_4"}),
      std::make_shared<const pw::WalletImportTokenBeefCommand>(pw::WalletImportTokenBeefKeys{.correlationId = "req_5"}),
      std::make_shared<const pw::WalletBuildStampTxCommand>(stampKeys()),
  };
  for (const P2PMessagePtr& request : requests) {
    const std::string type(request->messageType());
    const ValueMap answer = rig.only(request);
    // Derives the response's name from the request's by cutting the seven letters of "Command":
    // "WalletPayInvoiceCommand" has 23 letters, the first 16 give "WalletPayInvoice", and with
    // "Response" that is the expected type. A request type with another ending would need its own
    // rule.
    EXPECT_EQ(text(answer, "type"), type.substr(0, type.size() - 7) + "Response") << type;
    EXPECT_EQ(answer.find("correlationId")->asText(), request->valueOf("correlationId").asText()) << type;
    EXPECT_FALSE(answer.find("success")->asBool()) << type;
    EXPECT_EQ(text(answer, "error"), "Wallet service not available") << type;
  }
  // The three payment requests say so on the console.
  EXPECT_EQ(linesOf(rig, "[P2PCoordinator] ⚠️  Wallet service not available"), 3u);
  // The stamp check needs no wallet.
  const ValueMap stamp = rig.only(std::make_shared<const pw::WalletValidateStampRequestCommand>(stampKeys()));
  EXPECT_TRUE(stamp.find("success")->asBool());
  EXPECT_EQ(text(stamp, "walletId"), "issuer-w");
  // Covers the whole life of the rig: neither the nine refused requests nor the stamp check may
  // have sent the worker a command.
  EXPECT_TRUE(rig.walletRequests().empty());
}

// ---- the stamp check ----

TEST(WalletRequestHandlers, TheStampCheckAnswersTrueOnlyForAWellFormedRequest) {
  HandlerRig rig;
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything; each works on
    // the keys handed to it.
    void (*change)(pw::WalletStampKeys&);
    const char* error;
  };
  // Hex text must be non-empty and made of whole pairs of digits in either case: "AB01" passes,
  // "010" has three digits, and "0x02" has an even length but fails on the "x". The counts may be
  // zero but not negative. A null error marks the cases that are accepted.
  const Case cases[] = {
      {"well formed", [](pw::WalletStampKeys&) {}, nullptr},
      {"upper-case hex", [](pw::WalletStampKeys& k) { k.tokenIdHex = "AB01"; }, nullptr},
      {"a non-hex token id", [](pw::WalletStampKeys& k) { k.tokenIdHex = "zz"; }, "tokenIdHex is not hexadecimal text"},
      {"an empty token id", [](pw::WalletStampKeys& k) { k.tokenIdHex = ""; }, "tokenIdHex is not hexadecimal text"},
      {"an odd-length transaction", [](pw::WalletStampKeys& k) { k.prevTokenTxHex = "010"; },
       "prevTokenTxHex is not hexadecimal text"},
      {"a non-hex witness", [](pw::WalletStampKeys& k) { k.prevWitnessTxHex = "0x02"; },
       "prevWitnessTxHex is not hexadecimal text"},
      {"a negative stamp count", [](pw::WalletStampKeys& k) { k.stampCount = -1; }, "stampCount is below zero"},
      {"a negative threshold", [](pw::WalletStampKeys& k) { k.threshold = -5; }, "threshold is below zero"},
  };
  for (const Case& c : cases) {
    // The rig is shared by the cases here, so the console is emptied each time; otherwise a line
    // from an earlier case could be counted again.
    rig.wallet.console.clear();
    // A fresh copy for each case, so that one broken value does not carry over and the error names
    // the value under test.
    pw::WalletStampKeys keys = stampKeys();
    c.change(keys);
    const ValueMap answer = rig.only(std::make_shared<const pw::WalletValidateStampRequestCommand>(keys));
    EXPECT_EQ(text(answer, "type"), "WalletValidateStampRequestResponse") << c.name;
    EXPECT_EQ(answer.find("success")->asBool(), c.error == nullptr) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(text(answer, "error"), c.error) << c.name;
      // A refused check still has the "walletId" key, with null in it. Elsewhere, as with
      // "errorCode", a missing value means a missing key.
      EXPECT_TRUE(answer.find("walletId")->isNull()) << c.name;
      EXPECT_EQ(linesOf(rig, std::string("[P2PCoordinator] Stamp validation error: ") + c.error), 1u) << c.name;
    } else {
      EXPECT_EQ(text(answer, "walletId"), "issuer-w") << c.name;
    }
  }
  EXPECT_TRUE(rig.walletRequests().empty());
}

// ---- create invoice ----

TEST(WalletRequestHandlers, CreateInvoiceRoutesByRequestReferenceAndNamedWallet) {
  struct Case {
    const char* name;
    std::string walletId;
    std::string description;
    std::string askedWallet;
    const char* line;
  };
  // The order of choice is the reference's wallet, the payer's, then the active one, each skipped
  // when the book does not have it. "GONE0000" leads to "deleted-w", which is not here, so the
  // choice falls back to the named "w"; "elsewhere" falls back to "active-w" and leaves a warning.
  const Case cases[] = {
      {"the named wallet", "w", "for lunch", "w", nullptr},
      {"no wallet named: the active wallet, named to the worker", "", "for lunch", "active-w", nullptr},
      {"a reference in lower case", "w", "Thanks ref 7k2m9q4x", "savings",
       "[P2PCoordinator] Payment for request 7K2M9Q4X goes into its wallet savings"},
      {"a reference whose wallet is gone", "w", "ref GONE0000", "w", nullptr},
      {"an unknown reference", "w", "ref ZZZZ9999", "w", nullptr},
      {"a wallet not here", "elsewhere", "x", "active-w",
       "[P2PCoordinator] ⚠️ Payer named wallet elsewhere, which is not here; using the active wallet"},
  };
  for (const Case& c : cases) {
    HandlerRig rig;
    // Set before the request because the handler asks the facade for the active wallet while it
    // chooses. In the cases that expect "w" or "savings", this also shows that the active wallet
    // does not push aside a better choice.
    rig.wallet.run(rig.wallet.facade->setActiveWalletId("active-w"));
    rig.book->requests = {{"7K2M9Q4X", "savings"}, {"GONE0000", "deleted-w"}};
    const ValueMap answer = rig.only(createInvoice(c.walletId, "1500", c.description));
    EXPECT_TRUE(answer.find("success")->asBool()) << c.name;
    EXPECT_EQ(text(answer, "correlationId"), "req_ci") << c.name;
    EXPECT_EQ(text(answer, "invoiceId"), "inv-1") << c.name;
    // The wallet's network, not the application's, which is "main" in this rig. The payer compares
    // this value with its own wallet's network before paying.
    EXPECT_EQ(text(answer, "network"), "test") << c.name;
    EXPECT_EQ(text(answer, "expiresAt"), "2026-03-04T06:06:07.123Z") << c.name;
    EXPECT_FALSE(answer.contains("outputs")) << c.name;
    const std::vector<ValueMap> sent = rig.wallet.receivedOf("CreateInvoice");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    // Looks at the command and not at the answer, because the scripted wallet replaces an empty
    // name by "active-w" itself: the answer would look right even if the handler had left the
    // choice to the worker.
    EXPECT_EQ(coinText(sent[0], "walletId"), c.askedWallet) << c.name;
    EXPECT_EQ(coinText(sent[0], "amount"), "1500") << c.name;
    EXPECT_EQ(sent[0].find("numberOfAddresses")->asInt(), 1) << c.name;
    EXPECT_EQ(coinText(sent[0], "description"), c.description) << c.name;
    if (c.line != nullptr) {
      EXPECT_EQ(linesOf(rig, c.line), 1u) << c.name;
    }
  }
}

// Splitting needs three things at once: the request asks for it, the wallet's rule allows it and
// the amount is large enough for two parts. If one is missing, a single address is asked for and
// the answer has no "outputs" key.
TEST(WalletRequestHandlers, CreateInvoiceSplitsOnlyWhenAskedAndChecksTheAddressCount) {
  struct Case {
    const char* name;
    std::string walletId;
    std::string amount;
    std::string description;
    bool split;
    ReceiveSplit rule;
    std::int64_t addresses;  // asked of the wallet
    std::size_t outputs;     // in the answer
    const char* error;
  };
  // 50000 under the rule `five` takes five addresses, while 1500 under the same rule stays whole.
  // "lots" fails while the parts are worked out, before a command is sent. In the last case the
  // wallet has already answered, with four addresses for five parts, and the handler must fail
  // rather than leave a part without an address.
  const Case cases[] = {
      {"split false, no wallet", "", "50000", "x", false, ReceiveSplit::five, 1, 0, nullptr},
      {"split into five", "w", "50000", "x", true, ReceiveSplit::five, 5, 5, nullptr},
      {"split through the active wallet", "", "50000", "x", true, ReceiveSplit::five, 5, 5, nullptr},
      {"too small for two parts", "w", "1500", "x", true, ReceiveSplit::five, 1, 0, nullptr},
      {"split off", "w", "50000", "x", true, ReceiveSplit::off, 1, 0, nullptr},
      {"an amount that is no number", "w", "lots", "x", true, ReceiveSplit::five, 0, 0, "FormatException"},
      {"the count mismatch", "w", "50000", "short", true, ReceiveSplit::five, 5, 0,
       "The wallet gave 4 addresses for 5 parts"},
  };
  for (const Case& c : cases) {
    HandlerRig rig;
    // The rule is given to both wallets, since the cases without a named wallet end up in the
    // active one and must find it there.
    rig.book->splits = {{"w", c.rule}, {"active-w", c.rule}};
    rig.wallet.run(rig.wallet.facade->setActiveWalletId("active-w"));
    const ValueMap answer = rig.only(createInvoice(c.walletId, c.amount, c.description, c.split));
    const std::vector<ValueMap> sent = rig.wallet.receivedOf("CreateInvoice");
    if (c.error != nullptr) {
      EXPECT_FALSE(answer.find("success")->asBool()) << c.name;
      // Looks for a part of the text, as the failure's own wording may stand around it. No error
      // code goes with it: that is kept for refusals, and here a step has failed.
      EXPECT_NE(text(answer, "error").find(c.error), std::string::npos) << c.name << ": " << text(answer, "error");
      EXPECT_FALSE(answer.contains("errorCode")) << c.name;
      EXPECT_EQ(linesStartingWith(rig, "[P2PCoordinator] ❌ Create invoice failed: "), 1u) << c.name;
      // Zero addresses marks a failure that has to come before the command. The count mismatch has
      // 5 here and skips this check, because it can be noticed only after the wallet was asked.
      if (c.addresses == 0) {
        EXPECT_TRUE(sent.empty()) << c.name;
      }
      continue;
    }
    EXPECT_TRUE(answer.find("success")->asBool()) << c.name;
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].find("numberOfAddresses")->asInt(), c.addresses) << c.name;
    if (c.outputs == 0) {
      EXPECT_FALSE(answer.contains("outputs")) << c.name;
      continue;
    }
    const ValueList& outputs = answer.find("outputs")->asList();
    ASSERT_EQ(outputs.size(), c.outputs) << c.name;
    // The parts' sizes are not prescribed, but together they must make exactly the invoiced 50000,
    // so that no satoshi is lost or added by the division. The addresses must keep the order in
    // which the wallet gave them.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      EXPECT_EQ(text(outputs[i].asMap(), "address"), "addr" + std::to_string(i + 1)) << c.name;
      total += outputs[i].asMap().find("sats")->asInt();
    }
    EXPECT_EQ(total, 50000) << c.name;
  }
}

// Separates a refusal from a failure. A refusal, which includes a success without an address,
// carries a code, either the wallet's own or "paymentNoInvoice". A timeout is a failed step and
// carries none.
TEST(WalletRequestHandlers, CreateInvoiceRefusalsAndSilence) {
  struct Case {
    const char* name;
    std::string description;
    const char* error;
    const char* code;  // none: no key
  };
  const Case cases[] = {
      {"refused with a code", "refuse", "No wallet keys", "walletNotSelected"},
      {"refused without a code", "refuse plain", "No wallet keys", "paymentNoInvoice"},
      // The peer hears the wallet's own code: a text that reveals another
      // is not the wallet's.
      {"refused with a telling text and no code", "refuse funds", "Insufficient funds", "paymentNoInvoice"},
      {"refused without a text", "refuse quietly", "wallet returned no payment address", "paymentNoInvoice"},
      {"made with no address", "no address", "wallet returned no payment address", "paymentNoInvoice"},
      {"no answer", "silent", "Wallet event timeout: waiting for InvoiceCreatedEvent", nullptr},
  };
  for (const Case& c : cases) {
    HandlerRig rig;
    const ValueMap answer = rig.only(createInvoice("w", "1500", c.description));
    EXPECT_FALSE(answer.find("success")->asBool()) << c.name;
    EXPECT_NE(text(answer, "error").find(c.error), std::string::npos) << c.name << ": " << text(answer, "error");
    if (c.code != nullptr) {
      // A refusal passes on the wallet's words exactly, or the handler's fixed sentence when there
      // are none. The timeout case gets just the looser check above.
      EXPECT_EQ(text(answer, "error"), c.error) << c.name;
      EXPECT_EQ(text(answer, "errorCode"), c.code) << c.name;
      EXPECT_EQ(linesOf(rig, std::string("[P2PCoordinator] ❌ Wallet refused to create an invoice: ") + c.error), 1u)
          << c.name;
    } else {
      EXPECT_FALSE(answer.contains("errorCode")) << c.name;
    }
  }
  // A closed wallet database fails before anything is sent.
  HandlerRig rig;
  // "w" is in the book and could take the payment, so the closed database is the sole reason for
  // the failure. The empty command list shows that the book is opened before the wallet is asked.
  rig.book->closed = true;
  const ValueMap answer = rig.only(createInvoice("w", "1500", "x"));
  EXPECT_FALSE(answer.find("success")->asBool());
  EXPECT_TRUE(rig.wallet.receivedOf("CreateInvoice").empty());
}

// A payment goes into no wallet that cannot take it: with none named that
// is here and can, and no active wallet that can (none, or one the book
// says is being deleted or has no keys here), the invoice is refused and
// the worker is asked nothing, so it never falls to a wallet it still
// takes for active.
TEST(WalletRequestHandlers, CreateInvoiceIntoNoWalletThatCannotTakeIt) {
  struct Case {
    const char* name;
    std::string walletId;
    const char* active;  // none: no active wallet
  };
  // "keyless-w" is made active but is not in the fake book, so `hasWallet` answers false for it
  // just as it would for a wallet being deleted. Being active is not enough to receive.
  const Case cases[] = {
      {"no wallet named, none active", "", nullptr},
      {"a wallet not here named, none active", "elsewhere", nullptr},
      {"no wallet named, the active one cannot take it", "", "keyless-w"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandlerRig rig;
    // Left out when the case names no active wallet: a new rig has none.
    if (c.active != nullptr) rig.wallet.run(rig.wallet.facade->setActiveWalletId(c.active));
    const ValueMap answer = rig.only(createInvoice(c.walletId, "1500", "for lunch"));
    EXPECT_FALSE(answer.find("success")->asBool());
    EXPECT_EQ(text(answer, "errorCode"), "paymentPayeeNoWallet");
    EXPECT_EQ(text(answer, "correlationId"), "req_ci");
    // The decisive check: the scripted worker would have taken an empty wallet name as "active-w"
    // and made the invoice, so a command that slipped through would look like a success.
    EXPECT_TRUE(rig.wallet.receivedOf("CreateInvoice").empty());
    EXPECT_EQ(linesOf(rig, "[P2PCoordinator] ❌ No wallet here can take the payment"), 1u);
  }
}

// While the active wallet could not be read, a payment naming no wallet here
// is refused as not ready, not as one for which this side has no wallet:
// the active wallet may well take it once the keychain reads.
TEST(WalletRequestHandlers, CreateInvoiceWhileTheActiveWalletIsNotKnownIsNotReady) {
  HandlerRig rig;
  // Makes the read of the stored active wallet fail, so that the restore below ends without
  // knowing whether there is one. That differs from a read that finds nothing.
  rig.wallet.keychain.failOn("active_wallet_id", host::InMemorySecureStorage::kGet, "no bus");
  rig.wallet.run(rig.wallet.facade->restoreActiveWallet());
  // Guards the set-up. If the facade took the failed read for "no active wallet", the request
  // below would be testing the other refusal, so the test stops here instead.
  ASSERT_FALSE(rig.wallet.facade->activeWalletKnown());
  const ValueMap answer = rig.only(createInvoice("", "1500", "for lunch"));
  EXPECT_FALSE(answer.find("success")->asBool());
  // The code differs from the "paymentPayeeNoWallet" of a side that has no wallet to offer: this
  // state can pass, and the payer should be able to tell the two apart.
  EXPECT_EQ(text(answer, "errorCode"), "walletNotReady");
  EXPECT_TRUE(rig.wallet.receivedOf("CreateInvoice").empty());
}

// ---- pay invoice ----

TEST(WalletRequestHandlers, PayInvoiceChecksTheNetworkFirst) {
  struct Case {
    const char* name;
    std::string walletNetwork;
    std::optional<std::string> invoiceNetwork;
    const char* error;  // none: paid
    const char* code;
    const char* line;
  };
  // The names are compared as exact text, so "Main" does not match "main". The peer's message uses
  // the names of `networkName`, where everything but "main" is testnet, so "regtest" and "Main"
  // are both reported as testnet; the console line keeps the names as they came.
  const Case cases[] = {
      {"main invoice, test wallet", "test", "main", "The payee's invoice is for mainnet; this wallet is on testnet",
       "paymentPayeeOnMainnet", "[P2PCoordinator] ❌ Invoice is for main, this wallet is on test"},
      {"regtest invoice, main wallet", "main", "regtest",
       "The payee's invoice is for testnet; this wallet is on mainnet", "paymentPayeeOnTestnet",
       "[P2PCoordinator] ❌ Invoice is for regtest, this wallet is on main"},
      {"case matters", "main", "Main", "The payee's invoice is for testnet; this wallet is on mainnet",
       "paymentPayeeOnTestnet", "[P2PCoordinator] ❌ Invoice is for Main, this wallet is on main"},
      {"the same network", "test", "test", nullptr, nullptr, nullptr},
      {"no network", "test", std::nullopt, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Sets the wallet's network and leaves the application's at "main". A "test" invoice on a
    // "test" wallet must therefore pass, which it would not if the application's network were
    // compared.
    HandlerRig rig(c.walletNetwork);
    const ValueMap answer = rig.only(payInvoice("inv-1", c.invoiceNetwork));
    EXPECT_EQ(text(answer, "type"), "WalletPayInvoiceResponse") << c.name;
    if (c.error != nullptr) {
      EXPECT_FALSE(answer.find("success")->asBool()) << c.name;
      EXPECT_EQ(text(answer, "error"), c.error) << c.name;
      EXPECT_EQ(text(answer, "errorCode"), c.code) << c.name;
      EXPECT_EQ(linesOf(rig, c.line), 1u) << c.name;
      // No command of any kind may have gone out: the comparison comes before all wallet work, so
      // an invoice for the wrong network can't spend or reserve anything.
      EXPECT_TRUE(rig.walletRequests().empty()) << c.name;
      continue;
    }
    EXPECT_TRUE(answer.find("success")->asBool()) << c.name;
    EXPECT_EQ(text(answer, "beef"), "AQID") << c.name;
    EXPECT_EQ(text(answer, "txid"), "tx-paid") << c.name;
    const std::vector<ValueMap> sent = rig.wallet.receivedOf("PayInvoice");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(coinText(sent[0], "invoiceId"), "inv-1") << c.name;
    EXPECT_EQ(coinText(sent[0], "amount"), "1500") << c.name;
    EXPECT_EQ(coinText(sent[0], "counterpartyMarker"), "peer:12D3KooWPayee") << c.name;
    EXPECT_EQ(coinText(sent[0], "memo"), "lunch") << c.name;
  }
}

TEST(WalletRequestHandlers, PayInvoiceOutputsFailuresAndSilence) {
  {
    HandlerRig rig;
    // The amounts come once as a number and once as text. Both must reach the wallet as text, 1500
    // as "1500" and "700" unchanged, in the order of the invoice's outputs.
    const ValueMap parts[] = {Value::map({{"address", "addrA"}, {"sats", 1500}}).asMap(),
                              Value::map({{"address", "addrB"}, {"sats", "700"}}).asMap()};
    const ValueMap answer = rig.only(payInvoice("inv-1", std::nullopt, std::vector<ValueMap>(parts, parts + 2)));
    EXPECT_TRUE(answer.find("success")->asBool());
    const std::vector<ValueMap> sent = rig.wallet.receivedOf("PayInvoice");
    ASSERT_EQ(sent.size(), 1u);
    const ValueList& specs = sent[0].find("outputSpecs")->asList();
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(Value(specs[0]), Value::map({{"type", "p2pkh"}, {"address", "addrA"}, {"amount", "1500"}}));
    EXPECT_EQ(Value(specs[1]), Value::map({{"type", "p2pkh"}, {"address", "addrB"}, {"amount", "700"}}));
  }
  {
    HandlerRig rig;
    // Without a network on the invoice the handler's own comparison has nothing to go by, so here
    // it is the wallet that notices the mismatch.
    const ValueMap answer = rig.only(payInvoice("inv-fail", std::nullopt));
    EXPECT_FALSE(answer.find("success")->asBool());
    EXPECT_EQ(text(answer, "error"), "Payee is on mainnet");
    // The wallet's code "addressMainnet" becomes the payment code that the worker knows, the same
    // one that the handler's own network comparison gives. The payer sees one code for both ways
    // of finding out.
    EXPECT_EQ(text(answer, "errorCode"), "paymentPayeeOnMainnet");
    EXPECT_EQ(linesOf(rig, "[P2PCoordinator] ❌ BEEF creation failed: Payee is on mainnet"), 1u);
  }
  struct Refusal {
    const char* invoiceId;
    const char* error;  // the answer's
    const char* line;
  };
  // The peer hears the wallet's own code or none, and the step's name for a
  // refusal that names nothing; the log gives the wallet's words alone.
  const Refusal refusals[] = {
      {"inv-quiet", "BEEF creation failed", "[P2PCoordinator] ❌ BEEF creation failed: "},
      {"inv-funds", "Insufficient funds", "[P2PCoordinator] ❌ BEEF creation failed: Insufficient funds"},
  };
  for (const Refusal& r : refusals) {
    HandlerRig rig;
    const ValueMap answer = rig.only(payInvoice(r.invoiceId, std::nullopt));
    EXPECT_FALSE(answer.find("success")->asBool()) << r.invoiceId;
    EXPECT_EQ(text(answer, "error"), r.error) << r.invoiceId;
    EXPECT_FALSE(answer.contains("errorCode")) << r.invoiceId;
    // For "inv-quiet" the expected line ends after the colon and space: the log leaves the
    // wallet's missing words empty, while the answer fills them with the step's name.
    EXPECT_EQ(linesOf(rig, r.line), 1u) << r.invoiceId;
  }
  {
    HandlerRig rig;
    const ValueMap answer = rig.only(payInvoice("inv-silent", std::nullopt));
    EXPECT_FALSE(answer.find("success")->asBool());
    EXPECT_NE(text(answer, "error").find("Wallet event timeout: waiting for BEEFCreatedEvent"), std::string::npos);
    // A wait that ends in a timeout is logged as a failed request, not as "BEEF creation failed",
    // which stands for a refusal by the wallet. After a timeout it is unknown whether the wallet
    // has made the payment.
    EXPECT_EQ(linesStartingWith(rig, "[P2PCoordinator] ❌ Pay invoice failed: "), 1u);
  }
}

// ---- validate BEEF ----

TEST(WalletRequestHandlers, ValidateBeefAnsweredAtOnceOrFirstThenFinal) {
  {
    HandlerRig rig;
    const ValueMap answer = rig.only(validateBeef("now"));
    EXPECT_TRUE(answer.find("success")->asBool());
    EXPECT_TRUE(answer.find("valid")->asBool());
    EXPECT_EQ(text(answer, "txid"), "tx-v");
    EXPECT_TRUE(answer.find("broadcasted")->asBool());
    EXPECT_EQ(text(answer, "networkStatus"), "SEEN_ON_NETWORK");
    // The wallet gave its final result at once, so the worker is told that no
    // `PaymentNetworkResult` will follow. Compare the accepted case below, where this is false.
    EXPECT_TRUE(answer.find("networkFinal")->asBool());
    EXPECT_TRUE(answer.find("error")->isNull());
    const std::vector<ValueMap> sent = rig.wallet.receivedOf("ValidateBEEF");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(coinText(sent[0], "beefBytesBase64"), "AQID");
  }
  {
    HandlerRig rig;
    const ValueMap answer = rig.only(validateBeef("bad"));
    // Success tells that the check was carried out, and "valid" is its verdict. An invalid payment
    // is thus a successful answer with valid false, and its reason stands in "error".
    EXPECT_TRUE(answer.find("success")->asBool());
    EXPECT_FALSE(answer.find("valid")->asBool());
    EXPECT_EQ(text(answer, "error"), "Script failed");
  }
  struct Case {
    const char* name;
    std::vector<Value> later;  // emitted by the wallet after the acceptance
    bool onNetwork;
    std::optional<std::string> error;
  };
  // The text goes under a different key depending on the verdict: "broadcastError" for a valid
  // payment, "error" for an invalid one. The handler must read the right one of the two, since the
  // expected result has a single error field.
  auto result = [](bool valid, const char* status, bool awaitingHeader, const char* error) {
    ValueMapBuilder keys;
    keys.set("invoiceId", Value("accept"));
    keys.set("valid", Value(valid));
    keys.set("txid", Value("tx-a"));
    keys.set("networkStatus", Value(status));
    keys.set(valid ? "broadcastError" : "error", error != nullptr ? Value(error) : Value());
    keys.set("awaitingHeader", Value(awaitingHeader));
    return answerTo("BEEFValidationResult", crypto::uuidV4(), std::move(keys).build());
  };
  // Being on the network takes both a valid verdict and a status that counts: "REJECTED" fails on
  // the status although valid, and the last case fails on the verdict although "SEEN_ON_NETWORK".
  // In the second case two results are emitted and still one `PaymentNetworkResult` is expected,
  // because the first is awaiting a header and does not settle the payment.
  const Case cases[] = {
      {"mined", {result(true, "MINED", false, nullptr)}, true, std::nullopt},
      {"awaiting a header first",
       {result(true, "SEEN_ON_NETWORK", true, nullptr), result(true, "MINED", false, nullptr)},
       true,
       std::nullopt},
      {"not on the network", {result(true, "REJECTED", false, "Double spend")}, false, "Double spend"},
      {"invalid in the end", {result(false, "SEEN_ON_NETWORK", false, "Bad script")}, false, "Bad script"},
  };
  for (const Case& c : cases) {
    HandlerRig rig;
    // Stops at the first answer. The second one goes to `rig.answers`, so no other request may be
    // asked on this rig before it has come, or `ask` would clear the list.
    const std::vector<P2PMessagePtr> first = rig.ask(validateBeef("accept"));
    ASSERT_EQ(first.size(), 1u) << c.name;
    const ValueMap answer = first[0]->toJson();
    EXPECT_TRUE(answer.find("valid")->asBool()) << c.name;
    EXPECT_EQ(text(answer, "txid"), "tx-a") << c.name;
    EXPECT_TRUE(answer.find("broadcasted")->asBool()) << c.name;
    EXPECT_EQ(text(answer, "networkStatus"), "RECEIVED") << c.name;
    // Tells the worker to expect a later result. Until then the payment counts as valid and
    // broadcast on the strength of the acceptance alone.
    EXPECT_FALSE(answer.find("networkFinal")->asBool()) << c.name;
    // The final result is emitted right after the first answer, so the wait for it must be in
    // place by then. An event without a listener is lost, and the second answer would never come.
    for (const Value& m : c.later) rig.wallet.fake.emit(m);
    qm::app::testing::settleUntil(*rig.wallet.loop, [&] { return rig.answers.size() >= 2; });
    ASSERT_EQ(rig.answers.size(), 2u) << c.name;
    // The second message is not a response with a correlation id but a message type of its own,
    // tied to the payment by transaction and invoice. The cast gives null for any other type, and
    // the ASSERT keeps the lines below from using it.
    const auto network = std::dynamic_pointer_cast<const pw::PaymentNetworkResult>(rig.answers[1]);
    ASSERT_TRUE(network) << c.name;
    EXPECT_EQ(network->txid, "tx-a") << c.name;
    EXPECT_EQ(network->invoiceId, "accept") << c.name;
    EXPECT_EQ(network->onNetwork, c.onNetwork) << c.name;
    EXPECT_EQ(network->error, c.error) << c.name;
  }
}

TEST(WalletRequestHandlers, ValidateBeefSilences) {
  {
    // No first answer in 30 seconds.
    HandlerRig rig;
    // Unlike the silence after an acceptance, this one is answered, since the worker is still
    // waiting for its response. "networkFinal" is true because no later result will follow.
    const ValueMap answer = rig.only(validateBeef("silent"));
    EXPECT_FALSE(answer.find("success")->asBool());
    EXPECT_FALSE(text(answer, "error").empty());
    EXPECT_FALSE(answer.find("broadcasted")->asBool());
    EXPECT_TRUE(answer.find("networkFinal")->asBool());
  }
  {
    // Accepted, then no final answer in 180 seconds: logged, nothing sent.
    HandlerRig rig;
    ASSERT_EQ(rig.ask(validateBeef("accept")).size(), 1u);
    // Stops one second short of the limit of 180 seconds, when nothing may have been said yet. The
    // two seconds further down take the total to 181, just past it.
    rig.wallet.loop->advance(Duration::seconds(179));
    EXPECT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(linesStartingWith(rig, "[P2PCoordinator] ⚠️ No network answer for invoice accept: "), 0u);
    rig.wallet.loop->advance(Duration::seconds(2));
    // The list still holds just the first answer: running out of time says nothing about the
    // payment, so the worker is not sent a result that would claim it failed.
    EXPECT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(linesStartingWith(rig, "[P2PCoordinator] ⚠️ No network answer for invoice accept: "), 1u);
  }
}

// ---- the token requests ----

TEST(WalletRequestHandlers, TokenRequestsAskTheWalletAsTheirTablesSay) {
  // One rig serves all the blocks, so the command lists grow from block to block. The counts below
  // work because the blocks send different commands, and the last block uses the carried-over
  // count on purpose.
  HandlerRig rig;
  // A receive address: an invoice of 546 satoshis.
  {
    const ValueMap answer = rig.only(std::make_shared<const pw::WalletGetReceiveAddressCommand>(
        pw::WalletIdKeys{.walletId = "w", .correlationId = "req_ra"}));
    EXPECT_TRUE(answer.find("success")->asBool());
    EXPECT_EQ(text(answer, "address"), "addr1");
    const std::vector<ValueMap> sent = rig.wallet.receivedOf("CreateInvoice");
    ASSERT_EQ(sent.size(), 1u);
    // An invoice is used to obtain the address, so it needs an amount; it is the same 546 satoshis
    // that a token output carries.
    EXPECT_EQ(coinText(sent[0], "amount"), "546");
  }
  // Witness funding: 546 and 1,000 satoshis to two of the wallet's own
  // addresses.
  {
    const ValueMap answer = rig.only(std::make_shared<const pw::WalletProvisionWitnessFundingCommand>(
        pw::WalletIdKeys{.walletId = "w", .correlationId = "req_wf"}));
    EXPECT_TRUE(answer.find("success")->asBool());
    EXPECT_EQ(text(answer, "fundingTxHex"), "tx-paid");
    EXPECT_EQ(text(answer, "fundingTxHash"), "tx-paid");
    const std::vector<ValueMap> sent = rig.wallet.receivedOf("PayInvoice");
    ASSERT_EQ(sent.size(), 1u);
    const ValueList& specs = sent[0].find("outputSpecs")->asList();
    // The order of the outputs is part of what is checked, 546 first and 1000 second.
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(coinText(specs[0].asMap(), "amount"), "546");
    EXPECT_EQ(coinText(specs[1].asMap(), "amount"), "1000");
    EXPECT_EQ(coinText(specs[0].asMap(), "type"), "p2pkh");
    // Each output must get an address of its own, so the handler has to ask twice. The scripted
    // wallet derives the address from the command's id, so one address used for both would show
    // here.
    EXPECT_NE(coinText(specs[0].asMap(), "address"), coinText(specs[1].asMap(), "address"));
    EXPECT_EQ(rig.wallet.receivedOf("GenerateAddress").size(), 2u);
  }
  // An import: the decoded bytes under the transfer's txid, from the sender.
  {
    const ValueMap answer = rig.only(std::make_shared<const pw::WalletImportTokenBeefCommand>(
        pw::WalletImportTokenBeefKeys{.walletId = "w",
                                      .correlationId = "req_im",
                                      .beefBase64 = "AQID",
                                      .transferTxid = "tx-t",
                                      .senderPeerId = "12D3KooWSender"}));
    EXPECT_TRUE(answer.find("success")->asBool());
    const std::vector<ValueMap> sent = rig.wallet.receivedOf("ImportTransaction");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(coinText(sent[0], "transactionId"), "tx-t");
    EXPECT_EQ(coinText(sent[0], "fromCounterparty"), "12D3KooWSender");
    // "AQID" is decoded before it is sent: the import takes the bytes 1, 2, 3, whereas the
    // ValidateBEEF command passes the base64 text on as it is.
    EXPECT_EQ(Value(*sent[0].find("beef")), Value(Bytes{1, 2, 3}));
  }
  // Not base64: fails before anything is sent.
  {
    const ValueMap answer =
        rig.only(std::make_shared<const pw::WalletImportTokenBeefCommand>(pw::WalletImportTokenBeefKeys{
            .correlationId = "req_im2", .beefBase64 = "not base64!", .transferTxid = "tx-u"}));
    EXPECT_FALSE(answer.find("success")->asBool());
    // The one command counted is the import of the block before. It staying at 1 shows that the
    // bad text was found while decoding, before the wallet was asked.
    EXPECT_EQ(rig.wallet.receivedOf("ImportTransaction").size(), 1u);
    EXPECT_EQ(linesStartingWith(rig, "[P2PCoordinator] ❌ Import token BEEF failed: "), 1u);
  }
}

TEST(WalletRequestHandlers, TokenScriptBuildsAskForTheTokenPluginAndCarryTheWalletsRefusal) {
  struct Case {
    const char* name;
    P2PMessagePtr request;
    std::string scriptType;
    ValueMap params;
    const char* prefix;
  };
  // The archetype is put in lower case before it is used: "RNFT" and "Rnft" both give the script
  // type "pp1_rnft" and the actions "rnft.transfer" and "rnft.witness". The stamp has no archetype
  // and uses a fixed type and action. Some keys change their name on the way: the transfer's
  // "tokenFundingTxHex" and the witness's "witnessFundingTxHex" both reach the plug-in as
  // "fundingTxHex".
  const Case cases[] = {
      {"transfer",
       std::make_shared<const pw::WalletBuildTokenTransferCommand>(
           pw::WalletBuildTokenTransferKeys{.walletId = "w",
                                            .correlationId = "req_bt",
                                            .archetype = "RNFT",
                                            .parentTokenTxHex = "01",
                                            .prevWitnessTxHex = "02",
                                            .tokenIdHex = "ab",
                                            .recipientAddress = "addrR",
                                            .tokenFundingTxHex = "03",
                                            .witnessFundingTxHash = "04",
                                            .amount = 7}),
       "pp1_rnft",
       Value::map({{"action", "rnft.transfer"},
                   {"prevTokenTxHex", "01"},
                   {"prevWitnessTxHex", "02"},
                   {"tokenIdHex", "ab"},
                   {"recipientAddress", "addrR"},
                   {"fundingTxHex", "03"},
                   {"witnessFundingTxHex", "04"},
                   {"amount", 7}})
           .asMap(),
       "[P2PCoordinator] ❌ Build token transfer failed: "},
      {"witness",
       std::make_shared<const pw::WalletBuildWitnessTxCommand>(
           pw::WalletBuildWitnessTxKeys{.walletId = "w",
                                        .correlationId = "req_bw",
                                        .archetype = "Rnft",
                                        .tokenTxHex = "tx-t",
                                        .parentTokenTxHex = "01",
                                        .tokenChangePKH = "pkh",
                                        .witnessFundingTxHex = "05"}),
       "pp1_rnft",
       Value::map({{"action", "rnft.witness"},
                   {"tokenTxHex", "tx-t"},
                   {"parentTokenTxHex", "01"},
                   {"tokenChangePKH", "pkh"},
                   {"fundingTxHex", "05"}})
           .asMap(),
       "[P2PCoordinator] ❌ Build witness TX failed: "},
      {"stamp", std::make_shared<const pw::WalletBuildStampTxCommand>(stampKeys()), "pp1_at",
       Value::map({{"action", "at.stampWithWitness"},
                   {"prevTokenTxHex", "0100"},
                   {"prevWitnessTxHex", "0200"},
                   {"stampMetadata", "m"}})
           .asMap(),
       "[P2PCoordinator] Build stamp TX failed: "},
  };
  for (const Case& c : cases) {
    HandlerRig rig;
    const ValueMap answer = rig.only(c.request);
    // The wallet has no "tstoken" plug-in: its refusal is the answer.
    EXPECT_FALSE(answer.find("success")->asBool()) << c.name;
    EXPECT_NE(text(answer, "error").find("Unknown script plug-in: tstoken"), std::string::npos)
        << c.name << ": " << text(answer, "error");
    EXPECT_EQ(linesStartingWith(rig, c.prefix), 1u) << c.name;
    const std::vector<ValueMap> sent = rig.wallet.receivedOf("PayInvoice");
    // The command did go out once, so the refusal comes from the wallet and not from a check in
    // the handler. A plug-in that becomes known to the wallet therefore needs no change there.
    ASSERT_EQ(sent.size(), 1u) << c.name;
    const ValueList& specs = sent[0].find("outputSpecs")->asList();
    ASSERT_EQ(specs.size(), 1u) << c.name;
    const ValueMap& spec = specs[0].asMap();
    EXPECT_EQ(coinText(spec, "type"), "plugin") << c.name;
    EXPECT_EQ(coinText(spec, "pluginId"), "tstoken") << c.name;
    EXPECT_EQ(coinText(spec, "pluginScriptType"), c.scriptType) << c.name;
    EXPECT_EQ(coinText(spec, "amount"), "546") << c.name;
    // The parameters are compared whole, so a key that is added, dropped or renamed on the way to
    // the plug-in fails the case, not just a wrong value.
    EXPECT_EQ(Value(*spec.find("params")), Value(c.params)) << c.name;
    EXPECT_EQ(spec.find("params")->asMap().keys(), c.params.keys()) << c.name;
  }
}

TEST(WalletRequestHandlers, TokenScriptBuildsAnswerThePaymentWhenTheWalletCanBuildThem) {
  // The same requests as above, but with a worker that pays for plug-in outputs, so the way from
  // the wallet's result to the answer can be checked.
  HandlerRig rig("test", pluginWalletScript);
  const ValueMap stamp = rig.only(std::make_shared<const pw::WalletBuildStampTxCommand>(stampKeys()));
  EXPECT_TRUE(stamp.find("success")->asBool());
  EXPECT_EQ(text(stamp, "beefBase64"), "AQID");
  EXPECT_EQ(text(stamp, "txid"), "tx-token");
  EXPECT_EQ(text(stamp, "witnessTxid"), "tx-token-witness");
  // stampCount 0 gives 1.
  EXPECT_EQ(stamp.find("newStampCount")->asInt(), 1);
  const ValueMap transfer = rig.only(std::make_shared<const pw::WalletBuildTokenTransferCommand>(
      pw::WalletBuildTokenTransferKeys{.walletId = "w", .correlationId = "req_bt", .archetype = "rnft"}));
  EXPECT_TRUE(transfer.find("success")->asBool());
  EXPECT_EQ(text(transfer, "beefBase64"), "AQID");
  EXPECT_EQ(text(transfer, "txid"), "tx-token");
  const ValueMap witness = rig.only(std::make_shared<const pw::WalletBuildWitnessTxCommand>(
      pw::WalletBuildWitnessTxKeys{.walletId = "w", .correlationId = "req_bw", .archetype = "rnft"}));
  EXPECT_TRUE(witness.find("success")->asBool());
  // For this request the transaction just built is itself the witness, so the answer takes the
  // payment's own id. The stamp above reports the separate witness id, "tx-token-witness", under
  // the same key.
  EXPECT_EQ(text(witness, "witnessTxid"), "tx-token");
  // The stamp's token id, count and threshold are not passed to the wallet.
  const ValueMap params =
      rig.wallet.receivedOf("PayInvoice").at(0).find("outputSpecs")->asList().at(0).asMap().find("params")->asMap();
  // The index 0 above picks the stamp's command, as it was the first payment on this rig. The
  // transfer's parameters do contain "tokenIdHex", so putting another request before the stamp
  // would break this check.
  EXPECT_FALSE(params.contains("tokenIdHex") || params.contains("stampCount") || params.contains("threshold"));
}

// ---- waits ----

TEST(WalletRequestHandlers, AnEventBeforeTheWaitBeganDoesNotCompleteIt) {
  HandlerRig rig;
  ValueMapBuilder keys;
  keys.set("walletId", Value("w"));
  keys.set("transactionId", Value("tx-early"));
  keys.set("success", Value(true));
  rig.wallet.fake.emit(answerTo("TransactionImported", crypto::uuidV4(), std::move(keys).build()));
  // Lets the event run through the stream while nobody listens. Without this pause it could still
  // be on its way when the wait begins.
  qm::app::testing::settle(*rig.wallet.loop, Duration::seconds(1));
  // The test accepts exactly the event that was emitted, so its timing is the one reason why the
  // wait is not completed. This is why the handlers must set up a wait before they send the
  // command that causes the event.
  Future<std::shared_ptr<const worker::TransactionImportedEvent>> wait =
      WalletServiceRequests::waitForWalletEvent<worker::TransactionImportedEvent>(
          "TransactionImportedEvent", rig.wallet.facade->eventStream(),
          [](const worker::TransactionImportedEvent& e) { return e.transactionId == "tx-early"; });
  const std::string failure = rig.wallet.failureOf(wait);
  EXPECT_NE(failure.find("Wallet event timeout: waiting for TransactionImportedEvent"), std::string::npos) << failure;
}

TEST(WalletRequestHandlers, NetworkHelpers) {
  // The status is matched as exact text, so "mined" does not count. "RECEIVED" does not count
  // either: the processor has the transaction then, but the network has not been seen to have it.
  struct Case {
    const char* status;
    bool onNetwork;
  };
  const Case statuses[] = {{"SEEN_ON_NETWORK", true}, {"SEEN_MULTIPLE_NODES", true}, {"MINED", true},
                           {"mined", false},          {"RECEIVED", false},           {"", false}};
  for (const Case& c : statuses) EXPECT_EQ(WalletServiceRequests::onNetwork(c.status), c.onNetwork) << c.status;
  EXPECT_EQ(WalletServiceRequests::networkName("main"), "mainnet");
  // A name that has been converted already does not survive a second conversion: "main" gives
  // "mainnet", and "mainnet" gives "testnet". The function must be applied once, to the raw name.
  EXPECT_EQ(WalletServiceRequests::networkName("mainnet"), "testnet");
  EXPECT_EQ(WalletServiceRequests::networkName("test"), "testnet");
  EXPECT_EQ(WalletServiceRequests::networkName("regtest"), "testnet");
}

// ---- the payment notice ----

TEST(WalletRequestHandlers, ThePaymentNoticeGoesToThePayersMailboxFolderOfTheNetwork) {
  struct Case {
    const char* network;
    const char* folder;
  };
  // "main" and "regtest" get a subfolder, "mainnet" and "regtest", while "test" uses the bare
  // folder. This is not the naming of `networkName`, which would put regtest together with
  // testnet.
  const Case cases[] = {{"main", "wallet/payment-results/mainnet"},
                        {"regtest", "wallet/payment-results/regtest"},
                        {"test", "wallet/payment-results"}};
  const ValueMap notice =
      Value::map({{"type", "payment_network"}, {"sessionId", "pay_1"}, {"txid", "tx"}, {"onNetwork", true}}).asMap();
  for (const Case& c : cases) {
    HandlerRig rig;
    // The wallet of the rig stays on "test" in all three cases, so the folder can follow the
    // application's network alone. It is set after the handlers were created, so they must ask for
    // it when they send.
    rig.appNetwork = c.network;
    // A notice has no answer function; what became of it shows in the recorded mail or in the
    // console.
    rig.handlers->sendPaymentNetworkNotice(std::make_shared<const pw::PaymentNetworkNoticeCommand>(
        pw::PaymentNetworkNoticeKeys{.recipientPeerId = "12D3KooWPayer", .notice = notice}));
    qm::app::testing::settle(*rig.wallet.loop, Duration::milliseconds(10));
    ASSERT_EQ(rig.mail.size(), 1u) << c.network;
    EXPECT_EQ(rig.mail[0].folder, c.folder) << c.network;
    // The payload is the notice's own map as JSON, with nothing wrapped around it or added.
    EXPECT_EQ(rig.mail[0].text, jsonEncode(Value(notice))) << c.network;
    EXPECT_EQ(rig.mail[0].priority, 2) << c.network;
    EXPECT_EQ(rig.mail[0].recipient, "12D3KooWPayer") << c.network;
    EXPECT_TRUE(rig.mail[0].persistent) << c.network;
  }
  HandlerRig rig;
  // Makes the sender throw from within the call. The failure must end as one console line naming
  // the recipient: there is no one to answer, and it must not reach the caller.
  rig.started = false;
  rig.handlers->sendPaymentNetworkNotice(std::make_shared<const pw::PaymentNetworkNoticeCommand>(
      pw::PaymentNetworkNoticeKeys{.recipientPeerId = "12D3KooWPayer", .notice = notice}));
  qm::app::testing::settle(*rig.wallet.loop, Duration::milliseconds(10));
  EXPECT_TRUE(rig.mail.empty());
  EXPECT_EQ(linesStartingWith(rig, "[P2PCoordinator] ⚠️ Payment notice to 12D3KooWPayer not sent: "), 1u);
}

}  // namespace
}  // namespace qm::app::p2p_service
