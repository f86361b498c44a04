/*
 * Drives the wallet facade on a virtual clock against a scripted wallet worker, an in-memory
 * keychain and a network state that the tests set by hand. A rig wires these together: commands
 * the facade sends are recorded by the fake and answered by a script or by events a test emits,
 * and what the facade publishes is collected from its stream. Facts that must outlive a run, such
 * as the active wallet, pending imports and deletions under way, are read back from the keychain
 * as text. Stored entries, faults and the network state are set before the rig starts, because the
 * facade reads them at its start and at the worker's "ready". Because time is virtual, back-offs
 * of half an hour and time-outs of seconds can be checked against the loop's clock.
 */
#include "app/services/bitcoin_wallet_service.h"

#include <gtest/gtest.h>


#include <set>
#include <thread>

#include "app/models/db_schemas.h"
#include "app/services/facade_test_support.h"
#include "app/services/network_state_test_support.h"
#include "app/services/stored_list_read.h"
#include "app/services/wallet_bridge_test_support.h"
#include "app/services/wallet_policy_service.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "app/wallet_worker/key_storage_messages.h"
#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/db/database.h"
#include "platform/value/json.h"
#include "platform/host/in_memory_secure_storage.h"
#include "testing/thread_count.h"

namespace qm::app {
namespace {

using qm::testing::FakeWalletReply;
using qm::testing::FakeWalletWorker;
using testing::settle;
using testing::settleUntil;

// ---- keychain helpers ----

std::optional<std::string> keychainText(host::InMemorySecureStorage& keychain, const std::string& key) {
  // Runs the current event loop until the read is done, so a loop must exist (a rig creates one)
  // and other work that is due may run along with it. A read the keychain fails is thrown out of
  // here, which is why tests clear a fault on reading before they look at the stored text.
  auto value = EventLoop::currentOrThrow().runUntilComplete(keychain.getString(key));
  // An entry that is not stored gives nullopt, which the tests keep apart from a stored empty
  // list: after the last import ends the text is "[]", not absent.
  if (!value) return std::nullopt;
  return std::string(host::secretTextView(*value));
}

// Writes as an earlier run of the program would have left the entry. Called before the rig starts,
// it decides what the facade finds; called later, it changes the keychain behind the facade's
// back, and the facade notices only when it next reads.
void keychainPut(host::InMemorySecureStorage& keychain, const std::string& key, const std::string& value) {
  EventLoop::currentOrThrow().runUntilComplete(keychain.setString(key, host::secretText(value)));
}

// Stands for the wallet database. The order of the ids is the answer's order, so a test lists the
// newest wallet first. The rig keeps a shared pointer to the object it gives the facade, and tests
// change the ids in the middle of a run to make a wallet appear or go.
class ListedWallets final : public WalletDirectory {
 public:
  explicit ListedWallets(std::vector<std::string> ids) : ids(std::move(ids)) {}
  Future<std::vector<std::string>> allWalletIdsNewestFirst() override { return makeReadyFuture(ids); }
  Future<bool> walletExists(std::string walletId) override {
    // Existence follows the same list as the ids above, so a stored active wallet counts as gone
    // as soon as its id is not in the list, whatever the keychain holds for it.
    return makeReadyFuture(std::find(ids.begin(), ids.end(), walletId) != ids.end());
  }
  std::vector<std::string> ids;
};

// A missing key and a value that is not text both give the empty string. A check that must tell
// "absent" from "null" or from "empty" therefore uses find directly, as the checks of the piece
// size and of the resumed key do.
std::string textOf(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  return v != nullptr && v->isText() ? v->asText() : std::string();
}

// Builds a message as the worker would send it. A key left out here is absent in the message,
// while a key given as Value() is present and null; the refusals in the script below use both
// forms.
Value workerMap(std::string type, std::initializer_list<std::pair<std::string, Value>> keys) {
  ValueMapBuilder out;
  for (const auto& [k, v] : keys) out.set(k, v);
  return FakeWalletWorker::message(std::move(type), std::move(out).build());
}

// The wallet library's answers, as far as these tests need them. Wallet
// "w-quiet" refuses an invoice, a payment, an address, a split and a
// rename without a word; "w-no-address" answers an address request with
// success and no address; "w-funds" refuses a rename with a text that
// reveals a code.
FakeWalletReply facadeScript(const ValueMap& map) {
  // Answers one message with the list of messages the worker would send back, chosen by type and
  // then by wallet. The branches are tried from the top, so the particular wallets must come
  // before the general answers of the same type.
  const std::string type = textOf(map, "type");
  // The id is taken from every message, whatever its type, so the script relies on each map it is
  // given having a "messageId". Answers hand it back under "messageId" or "requestId", depending
  // on the event, and the facade finds its own answer by it.
  const Value id = *map.find("messageId");
  const std::string walletId = textOf(map, "walletId");
  // Only the five types below are refused for these two wallets. Any other type falls through to
  // the general answers, so locking coins from "w-quiet" would get the same answer as from any
  // other wallet.
  if (walletId == "w-quiet" || walletId == "w-funds") {
    const Value refused = Value(false);
    // The refusal fills the invoice's other fields with empty values but has no "error" key, which
    // the facade's failure then spells as "Invoice creation failed: null".
    if (type == "CreateInvoice") {
      return {{workerMap("InvoiceCreated", {{"messageId", id},
                                            {"walletId", Value(walletId)},
                                            {"invoiceId", Value("")},
                                            {"addresses", Value(ValueList{})},
                                            {"amount", Value("0")},
                                            {"expiresAt", Value("")},
                                            {"success", refused}})}};
    }
    // This answer has no request id: the invoice id of the command is handed back instead, so it
    // is the one thing in the answer that ties it to the payment.
    if (type == "PayInvoice") {
      return {{workerMap("BEEFCreated", {{"invoiceId", *map.find("invoiceId")},
                                         {"beefBytesBase64", Value("")},
                                         {"txid", Value("")},
                                         {"amountPaid", Value("0")},
                                         {"changeAmount", Value("0")},
                                         {"ancestorCount", Value(0)},
                                         {"success", refused}})}};
    }
    if (type == "GenerateAddress") {
      return {{workerMap("AddressGenerated",
                         {{"requestId", id}, {"walletId", Value(walletId)}, {"success", refused}})}};
    }
    // The split's answer names only the wallet, with no id of the command, both here and in the
    // successful answer further down.
    if (type == "SplitUTXOsToBenford") {
      return {{workerMap("BenfordSplitCompleted", {{"walletId", Value(walletId)},
                                                   {"transactionCount", Value(0)},
                                                   {"newUtxoCount", Value(0)},
                                                   {"success", refused}})}};
    }
    // The one refusal in this group whose "error" key is present. It is null for "w-quiet" and a
    // text for "w-funds", so the two cases show the rename's refusal without and with a detail.
    if (type == "RenameWallet") {
      return {{workerMap("WalletRenamed", {{"requestId", id},
                                           {"walletId", Value(walletId)},
                                           {"name", *map.find("name")},
                                           {"success", refused},
                                           {"error", walletId == "w-funds" ? Value("Insufficient funds") : Value()}})}};
    }
  }
  // Has to stand before the general address answer below, which would otherwise give this wallet
  // an address too. Success with no "address" key is a case of its own: the facade must report a
  // failure although the worker said it succeeded.
  if (type == "GenerateAddress" && walletId == "w-no-address") {
    return {{workerMap("AddressGenerated",
                       {{"requestId", id}, {"walletId", Value(walletId)}, {"success", Value(true)}})}};
  }
  if (type == "GenerateAddress") {
    return {{workerMap("AddressGenerated", {{"requestId", id}, {"walletId", *map.find("walletId")},
                                            {"success", Value(true)}, {"address", Value("mzTestAddress")}})}};
  }
  if (type == "RenameWallet") {
    return {{workerMap("WalletRenamed", {{"requestId", id}, {"walletId", *map.find("walletId")},
                                         {"name", *map.find("name")}, {"success", Value(true)}})}};
  }
  if (type == "CreateInvoice") {
    // Another request's invoice arrives first; only the command's own counts.
    auto invoice = [&](Value messageId, std::string invoiceId) {
      // The expiry and the amount are texts, as they travel between the threads; both invoices
      // built here are equal but for the two ids, so only the message id can tell the right one
      // from the other.
      return workerMap("InvoiceCreated",
                       {{"messageId", std::move(messageId)}, {"walletId", Value("w-1")}, {"invoiceId", Value(invoiceId)},
                        {"addresses", Value(ValueList{Value("mzPay")})}, {"amount", Value("1000")},
                        {"expiresAt", Value("2026-12-18T10:00:00.000")}, {"success", Value(true)}});
    };
    return {{invoice(Value("someone-else"), "inv-other"), invoice(id, "inv-own")}};
  }
  // The lock height and the amount are echoed from the command, while the refusal has both a text
  // and a code. The caller gets this event back instead of an exception, so both can be checked on
  // it.
  if (type == "LockCoins") {
    return {{workerMap("CoinsLocked", {{"walletId", *map.find("walletId")}, {"requestId", id}, {"success", Value(false)},
                                       {"lockHeight", *map.find("lockHeight")}, {"sats", *map.find("sats")},
                                       {"error", Value("not enough coins")},
                                       {"errorCode", Value("insufficientFunds")}})}};
  }
  // Two ways to end without a package: the id "refused" gives an error text, and any other id
  // gives success with no package in it. The facade turns the first into that text and the second
  // into "no BEEF".
  if (type == "TransactionBeef") {
    const std::string txid = textOf(map, "txid");
    if (txid == "refused") {
      return {{workerMap("TransactionBeefReady", {{"requestId", id}, {"txid", Value(txid)}, {"success", Value(false)},
                                                  {"error", Value("Transaction not found")}})}};
    }
    return {{workerMap("TransactionBeefReady", {{"requestId", id}, {"txid", Value(txid)}, {"success", Value(true)}})}};
  }
  if (type == "SplitUTXOsToBenford") {
    // Wallet "w-odd-fee" answers a fee that is not a number.
    const Value fee = textOf(map, "walletId") == "w-odd-fee" ? Value("unknown") : Value("1234");
    // The fee is a text: "1234" is read as the number 1234, while "unknown" gives a split without
    // a fee whose coins and transactions still count.
    return {{workerMap("BenfordSplitCompleted", {{"walletId", *map.find("walletId")}, {"transactionCount", Value(2)},
                                                 {"newUtxoCount", Value(10)}, {"totalFeePaid", fee},
                                                 {"success", Value(true)}})}};
  }
  // Any other type gets no answer at all. Imports, deletions and fee quotes end up here, so a test
  // either emits the answer itself, at the moment it wants, or lets the request run into its own
  // limit.
  return {};
}

// Holds each start of the worker while `holding`, until `release()`: a
// worker that starts again has no port all that while.
struct HeldStarts {
  // Read once at the beginning of each start: setting it holds the next start, not one already
  // past the check. The first start of a rig passes, since nobody has set it yet.
  bool holding = false;
  // One gate for each held start. A start leaves its gate here and waits on the gate's future, so
  // completing the gate in this list lets that start go on.
  std::vector<Completer<void>> waiting;
  // Clears the flag before it completes the gates, and takes the list out before walking it. A
  // start that begins because of a completed gate is then not held again, and a gate added
  // meanwhile does not change the list being walked.
  void release() {
    holding = false;
    for (Completer<void>& gate : std::exchange(waiting, {})) gate.complete();
  }
};

// The parameters are taken by value because the coroutine may be suspended at the gate long after
// its caller has returned; references would dangle by then. While it waits, the inner launcher has
// not been called, so there is no worker and no port to send to.
Future<std::shared_ptr<WalletWorkerChannel>> startWhenLetGo(WalletWorkerLauncher inner, std::shared_ptr<HeldStarts> held,
                                                            WalletWorkerEvents events) {
  if (held->holding) {
    Completer<void> gate;
    held->waiting.push_back(gate);
    co_await gate.future();
  }
  // The events are moved on only after the gate, so a held start keeps the bridge's callbacks in
  // the coroutine's own frame until the worker is really launched.
  co_return co_await inner(std::move(events));
}

// Wraps the launcher instead of replacing it. With nothing held, a start goes straight through to
// the fake, so tests that do not care about restarts see no difference.
WalletWorkerLauncher heldLauncher(WalletWorkerLauncher inner, std::shared_ptr<HeldStarts> held) {
  return [inner, held](WalletWorkerEvents events) { return startWhenLetGo(inner, held, std::move(events)); };
}

// The facade holds pointers into the rig's keychain and fake and a lambda over its splits, so the
// order of the members matters. They are destroyed from the last to the first: the subscription,
// then the facade, and only after them the network state, the fake, the keychain, the documents
// folder and the loop.
struct FacadeRig {
  // Nothing is started here. A test can still fill the keychain, arm faults and choose a network
  // state between the construction and start(), and the stored entries it puts there are then
  // found as those of an earlier run.
  explicit FacadeRig(FakeWalletWorker::Options fakeOptions = {.script = facadeScript},
                     std::vector<std::string> walletIds = {})
      : loop(EventLoop::createVirtual()), fake(std::move(fakeOptions)) {
    wallets = std::make_shared<ListedWallets>(std::move(walletIds));
    BitcoinWalletService::Options options = testing::facadeOptionsOver(keychain, documents.path(), fake);
    // The fake's own launcher is taken out of the options and put back inside the holding one.
    // Both the first start and every restart by the bridge go through it.
    options.launcher = heldLauncher(std::move(options.launcher), held);
    options.wallets = wallets;
    // Reads the rig's map at each call, not a copy made now. A test that replaces the map sees the
    // new splits at the facade's next load, and until that load the facade goes on with the old
    // ones.
    options.receiveSplitLoader = [this]() { return makeReadyFuture(splits); };
    facade = BitcoinWalletService::create(std::move(options));
    // Subscribed before the facade starts, so the first status events are collected too; start()
    // depends on this, as it waits for a "ready" found in this list.
    heard = facade->eventStream().listen([this](const worker::WalletMessagePtr& m) { seen.push_back(m); });
  }
  // Shuts down only a facade that is still initialized, since many tests stop it themselves and a
  // refused start leaves it uninitialized. The second of virtual time after it lets what is still
  // queued run while the keychain and the fake exist.
  ~FacadeRig() {
    if (facade->isInitialized()) loop->runUntilComplete(facade->shutdown());
    settle(*loop, Duration::seconds(1));
  }

  void start(std::string network = "test") {
    // The network state has to be given before initialize, because owed imports are decided at the
    // worker's first "ready". Without one, as in the cases that set none, imports resume at
    // "ready" with no regard to a network.
    if (networkState) facade->setNetworkState(networkState);
    Future<void> started = facade->initialize(nullptr, std::move(network));
    loop->runUntilComplete(started);
    // Waits for "ready" and then settles once more, so what the facade does because of it, such as
    // resuming stored imports, has also happened when start() returns. A test can count the sent
    // commands straight away.
    settleUntil(*loop, [&] { return readySeen(); });
    settle(*loop);
  }
  // True from the first "ready" on and for good, unless the test clears the collected events. It
  // cannot tell a second "ready" from the first, so tests of a restart count runs or commands
  // instead.
  bool readySeen() const {
    for (const auto& m : seen) {
      if (auto s = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(m); s && s->status == "ready") return true;
    }
    return false;
  }
  // The maps of a type the worker received.
  std::vector<ValueMap> receivedOf(const std::string& type) const {
    // Collects over all runs of the fake, not just the latest: after a crash the commands of the
    // ended worker are still counted. The maps are copied, so a caller may keep one while the
    // worker receives more.
    std::vector<ValueMap> out;
    for (const ValueMap& m : fake.received()) {
      if (textOf(m, "type") == type) out.push_back(m);
    }
    return out;
  }
  template <class T>
  std::size_t seenOf() const {
    // Counts events on the facade's stream. A count of 0 is also a finding: the worker's keychain
    // requests are answered off the stream, and the tests check that none of them shows up here.
    std::size_t n = 0;
    for (const auto& m : seen) n += dynamic_cast<const T*>(m.get()) != nullptr ? 1 : 0;
    return n;
  }

  LogCapture logs;
  std::unique_ptr<EventLoop> loop;
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  FakeWalletWorker fake;
  std::shared_ptr<HeldStarts> held = std::make_shared<HeldStarts>();
  std::shared_ptr<ListedWallets> wallets;
  std::map<std::string, ReceiveSplit> splits;
  // The network's state the facade is given at its start; none: none given.
  std::shared_ptr<FixedNetworkState> networkState;
  std::shared_ptr<BitcoinWalletService> facade;
  std::vector<worker::WalletMessagePtr> seen;
  StreamSubscription<worker::WalletMessagePtr> heard;
};

// Runs the loop until the future ends and turns its failure into the text a person would read. A
// future that succeeds gives a text of its own, so a missing failure shows up as a plain mismatch
// rather than as an empty string.
template <class T>
std::string failureText(EventLoop& loop, const Future<T>& future) {
  try {
    loop.runUntilComplete(future);
  } catch (...) {
    return errorText(std::current_exception());
  }
  return "(no failure)";
}

// ---- walletRequest ----

TEST(WalletRequest, SubscribesBeforeSendingAndWaitsAtMostItsLimit) {
  auto loop = EventLoop::createVirtual();
  StreamController<worker::WalletMessagePtr> events;
  struct Case {
    const char* name;
    bool answerDuringSend;
    bool sendFails;
    std::optional<Duration> limit;
    std::string expected;  // the answer's wallet id, or the failure text
  };
  const Case cases[] = {
      {"an answer published while sending is caught", true, false, Duration::seconds(30), "w-1"},
      {"no answer fails with the platform's time-out at the limit", false, false, Duration::seconds(15),
       "TimeoutException after 0:00:15.000000: Future not completed"},
      {"a failed send is thrown at once", false, true, Duration::seconds(30), "Bad state: not connected"},
  };
  for (const Case& c : cases) {
    // A new query for each case gives a new message id, so an answer left over from one case could
    // not satisfy the next.
    auto query = std::make_shared<const worker::GetWalletBalanceQuery>(worker::GetWalletBalanceKeys{"w-1"});
    const std::string id = query->messageId();
    WalletSend send = [&](worker::WalletMessagePtr m) {
      // The send throws before anything is published. The request has to pass this on at once and
      // drop its subscription, not wait out its 30 seconds.
      if (c.sendFails) throw StateError("not connected");
      if (!c.answerDuringSend) return;
      // Both answers are published inside the send, one for another query first. If the request
      // subscribed only after sending, both would be gone and the case would end with the time-out
      // text instead of "w-1".
      worker::QueryResponseKeys other;
      other.queryId = "another-query";
      events.add(std::make_shared<const worker::QueryResponseEvent>(other));
      worker::QueryResponseKeys own;
      own.queryId = m->messageId();
      ValueMapBuilder data;
      data.set("walletId", Value("w-1"));
      own.data = std::move(data).build();
      events.add(std::make_shared<const worker::QueryResponseEvent>(own));
    };
    std::function<bool(const worker::QueryResponseEvent&)> match = [id](const worker::QueryResponseEvent& e) {
      return e.queryId == id;
    };
    std::string outcome;
    // The loop's clock is virtual, so the 15 seconds pass without waiting and the elapsed time can
    // be compared for equality rather than within a margin.
    const Duration before = loop->now();
    try {
      // The call itself is inside the try as well as the wait, so the outcome is the same text
      // whether a failed send is thrown from the call or through the future.
      auto answer = walletRequest<worker::QueryResponseEvent>(query, events.stream(), match, send, c.limit);
      outcome = textOf(*loop->runUntilComplete(answer)->data, "walletId");
    } catch (...) {
      outcome = errorText(std::current_exception());
    }
    EXPECT_EQ(outcome, c.expected) << c.name;
    if (c.expected.starts_with("TimeoutException")) {
      EXPECT_EQ(loop->now() - before, *c.limit) << c.name;
    }
    // Checked after success, time-out and failed send alike. A subscription left behind would stay
    // on the stream and run its match against every later event.
    EXPECT_FALSE(events.hasListener()) << c.name << ": the subscription ends with the request";
  }
}

// The time-out of a request ends only that request's own subscription; the event it waited for is
// still worth something to others, so it must pass through the stream as any other.
TEST(WalletRequest, ALateAnswerStillReachesOtherSubscribers) {
  auto loop = EventLoop::createVirtual();
  StreamController<worker::WalletMessagePtr> events;
  std::vector<worker::WalletMessagePtr> others;
  auto watcher = events.stream().listen([&](const worker::WalletMessagePtr& m) { others.push_back(m); });
  auto query = std::make_shared<const worker::GetWalletBalanceQuery>(worker::GetWalletBalanceKeys{"w-1"});
  const std::string id = query->messageId();
  auto answer = walletRequest<worker::QueryResponseEvent>(
      query, events.stream(), [id](const worker::QueryResponseEvent& e) { return e.queryId == id; },
      [](worker::WalletMessagePtr) {}, Duration::seconds(1));
  // After this the request's subscription is gone. The answer below has the right query id but
  // comes too late for the request, so the watcher is the only one left to get it.
  EXPECT_EQ(failureText(*loop, answer), "TimeoutException after 0:00:01.000000: Future not completed");
  worker::QueryResponseKeys late;
  late.queryId = id;
  events.add(std::make_shared<const worker::QueryResponseEvent>(late));
  // Events are delivered by the loop, not inside add, so the loop has to run before the watcher's
  // list is looked at.
  loop->runUntilIdle();
  ASSERT_EQ(others.size(), 1u);
}

// ---- start-up, events and requests ----

TEST(BitcoinWalletService, StartUpEventsAndRequests) {
  struct Case {
    const char* name;
    FakeWalletWorker::Options fakeOptions;
    std::function<void(FacadeRig&)> run;
  };
  const Case cases[] = {
      {"a second initialize only logs", {.script = facadeScript},
       [](FacadeRig& rig) {
         // The first start is finished, so the second initialize finds a running worker. It
         // returns normally instead of failing, and the count of runs staying at 1 shows that no
         // second worker was launched.
         rig.start();
         rig.loop->runUntilComplete(rig.facade->initialize(nullptr, "test"));
         EXPECT_TRUE(rig.logs.contains("BitcoinWalletService already initialized"));
         EXPECT_EQ(rig.fake.runs(), 1u);
       }},
      {"a refused start fails with the worker's error and leaves no worker thread",
       {.start = FakeWalletWorker::Start::refuse, .refusal = "disk full"},
       [](FacadeRig& rig) {
         // Taken before initialize, so a worker thread started by the failing start is seen as new
         // if it is still there at the end.
         const qm::testing::ThreadWatch threads;
         EXPECT_EQ(failureText(*rig.loop, rig.facade->initialize(nullptr, "test")),
                   "Wallet isolate initialization failed: disk full");
         settle(*rig.loop, Duration::seconds(1));
         EXPECT_FALSE(rig.facade->isInitialized());
         // A worker that refused is still alive and has to be told to stop. The one "Shutdown" it
         // receives is what lets its thread end, which the watch then confirms.
         EXPECT_EQ(rig.receivedOf("Shutdown").size(), 1u);
         EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
       }},
      {"a start never answered fails after 30 seconds and leaves no worker thread",
       {.start = FakeWalletWorker::Start::silent},
       [](FacadeRig& rig) {
         const qm::testing::ThreadWatch threads;
         const Duration before = rig.loop->now();
         Future<void> started = rig.facade->initialize(nullptr, "test");
         EXPECT_EQ(failureText(*rig.loop, started),
                   "TimeoutException after 0:00:30.000000: Wallet isolate initialization timeout");
         // The limit is checked as a range: at least the 30 seconds, and less than 31, since the
         // clean-up after the time-out may take a little loop time but must not add a wait of its
         // own.
         EXPECT_GE(rig.loop->now() - before, Duration::seconds(30));
         EXPECT_LT(rig.loop->now() - before, Duration::seconds(31));
         settle(*rig.loop, Duration::seconds(1));
         EXPECT_FALSE(rig.facade->isInitialized());
         EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
       }},
      {"a read of a missing key is answered with success and no value, off the stream", {.script = facadeScript},
       [](FacadeRig& rig) {
         rig.start();
         rig.fake.emit(workerMap("SecureStorageRead", {{"key", Value("wallet_mnemonic_w-9")},
                                                       {"correlationId", Value("ss_1")}}));
         settleUntil(*rig.loop, [&] { return !rig.receivedOf("SecureStorageResponse").empty(); });
         // The correlation id "ss_1" is the worker's way to find the read this belongs to, so it
         // must come back unchanged.
         const ValueMap answer = rig.receivedOf("SecureStorageResponse").at(0);
         EXPECT_EQ(textOf(answer, "correlationId"), "ss_1");
         EXPECT_TRUE(answer.find("success")->asBool());
         // The key "value" is present and null, which is how "nothing stored" differs from a
         // failed read: success is true in this answer.
         EXPECT_TRUE(answer.find("value")->isNull());
         // A read request names a key of the keychain, so it is handled before the stream and
         // listeners of the facade do not get it.
         EXPECT_EQ(rig.seenOf<worker::SecureStorageReadCommand>(), 0u);
       }},
      {"a stored key is answered with its value", {.script = facadeScript},
       [](FacadeRig& rig) {
         keychainPut(rig.keychain, "wallet_wif_w-2", "cVwifvalue");
         rig.start();
         rig.fake.emit(workerMap("SecureStorageRead", {{"key", Value("wallet_wif_w-2")},
                                                       {"correlationId", Value("ss_2")}}));
         settleUntil(*rig.loop, [&] { return !rig.receivedOf("SecureStorageResponse").empty(); });
         EXPECT_EQ(textOf(rig.receivedOf("SecureStorageResponse").at(0), "value"), "cVwifvalue");
         EXPECT_FALSE(rig.logs.contains("cVwifvalue"));
       }},
      {"a failed keychain write is answered with success false and the error", {.script = facadeScript},
       [](FacadeRig& rig) {
         // The two operations are joined as bits, so setting and deleting fail while reading still
         // works. That is what allows the check at the end to look into the keychain and find
         // nothing stored.
         rig.keychain.failOn("wallet_mnemonic_w-3", host::InMemorySecureStorage::kSet | host::InMemorySecureStorage::kDelete, "locked");
         rig.start();
         rig.fake.emit(workerMap("SecureStorageWrite", {{"key", Value("wallet_mnemonic_w-3")},
                                                        {"value", Value("legal winner thank year wave sausage")},
                                                        {"correlationId", Value("ss_3")}}));
         rig.fake.emit(workerMap("SecureStorageDelete", {{"key", Value("wallet_mnemonic_w-3")},
                                                         {"correlationId", Value("ss_4")}}));
         // The write and the delete were emitted without waiting between them, so both answers are
         // awaited and each is named by its correlation id in the trace.
         settleUntil(*rig.loop, [&] { return rig.receivedOf("SecureStorageResponse").size() == 2; });
         for (const ValueMap& answer : rig.receivedOf("SecureStorageResponse")) {
           SCOPED_TRACE(textOf(answer, "correlationId"));
           EXPECT_FALSE(answer.find("success")->asBool());
           // The text has a fixed beginning and end with the operation's verb between them, so one
           // check fits both the write and the delete.
           const std::string error = textOf(answer, "error");
           EXPECT_TRUE(error.starts_with("SecureStorageException: Failed to ")) << error;
           EXPECT_TRUE(error.ends_with(" wallet_mnemonic_w-3 (caused by: locked)")) << error;
         }
         EXPECT_TRUE(rig.logs.contains("Secure storage write error for wallet_mnemonic_w-3: "));
         EXPECT_TRUE(rig.logs.contains("Secure storage delete error for wallet_mnemonic_w-3: "));
         // The word is part of the value that was to be written. The error lines may name the key,
         // as the two checks above show, but must not hold the value.
         EXPECT_FALSE(rig.logs.contains("sausage"));
         EXPECT_EQ(keychainText(rig.keychain, "wallet_mnemonic_w-3"), std::nullopt);
       }},
      {"a callback token request is refused and kept off the stream", {.script = facadeScript},
       [](FacadeRig& rig) {
         rig.start();
         rig.fake.emit(workerMap("SignCallbackToken",
                                 {{"correlationId", Value("cb_1")}, {"message", Value(Bytes{1, 2, 3})}}));
         settleUntil(*rig.loop, [&] { return !rig.receivedOf("SignCallbackTokenResponse").empty(); });
         // The worker waits for an answer to this request too, so a refusal is sent as an answer
         // with a null signature and an error, under the worker's own correlation id.
         const ValueMap answer = rig.receivedOf("SignCallbackTokenResponse").at(0);
         EXPECT_EQ(textOf(answer, "correlationId"), "cb_1");
         EXPECT_TRUE(answer.find("signature")->isNull());
         EXPECT_EQ(textOf(answer, "error"), "Bad state: status callbacks are off");
         EXPECT_EQ(rig.seenOf<worker::SignCallbackTokenCommand>(), 0u);
         EXPECT_TRUE(rig.logs.contains("Callback token not signed: Bad state: status callbacks are off"));
       }},
      {"the sync state keeps the last of each kind from the newest start, in arrival order", {.script = facadeScript},
       [](FacadeRig& rig) {
         rig.start();
         // Only the current count differs between the reports built here, so the last one kept can
         // be recognised by its number.
         auto cdn = [](std::int64_t current) {
           return workerMap("CdnSyncProgress",
                            {{"current", Value(current)}, {"total", Value(100)}, {"phase", Value("download")}});
         };
         // This report comes before the "initializing" status and so belongs to the earlier start:
         // the status drops it. Of the later ones, 10 is replaced by 20, and since 20 arrives
         // after the heights, the result is status, heights, progress.
         rig.fake.emit(cdn(1));
         rig.fake.emit(workerMap("WalletStatus", {{"status", Value("initializing")}, {"message", Value("again")}}));
         rig.fake.emit(cdn(10));
         rig.fake.emit(workerMap("HeaderSyncHeights", {{"localHeight", Value(812000)}, {"networkHeight", Value(812010)},
                                                       {"peerCount", Value(3)}}));
         rig.fake.emit(cdn(20));
         // The stream still delivers all three reports; only the state kept for late readers is
         // reduced to the last of each kind.
         settleUntil(*rig.loop, [&] { return rig.seenOf<worker::CdnSyncProgressEvent>() == 3; });
         const auto state = rig.facade->syncStateEvents();
         ASSERT_EQ(state.size(), 3u);
         auto status = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(state[0]);
         ASSERT_TRUE(status);
         EXPECT_EQ(status->message, "again");
         EXPECT_TRUE(std::dynamic_pointer_cast<const worker::HeaderSyncHeightsEvent>(state[1]));
         auto last = std::dynamic_pointer_cast<const worker::CdnSyncProgressEvent>(state[2]);
         ASSERT_TRUE(last);
         EXPECT_EQ(last->current, 20);
         // The height shown is the one the wallet has itself, 812000, and not the network's 812010
         // that came in the same report.
         EXPECT_EQ(rig.facade->blockHeight(), 812000);
       }},
      {"a command before the start fails without sending", {.script = facadeScript},
       [](FacadeRig& rig) {
         // The failure is thrown by the call itself, as sending returns no future that could hold
         // it. The code after the call would only run if the command had been accepted.
         try {
           rig.facade->sendCommand(std::make_shared<const worker::TriggerTransactionStatusCheckCommand>());
           ADD_FAILURE() << "sent before the start";
         } catch (const StateError& e) {
           EXPECT_EQ(e.toString(), "Bad state: Wallet service not initialized");
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a facade, a keychain and a fake of its own, made from its own options, so
    // neither stored entries nor log lines pass from one case to the next.
    FacadeRig rig(c.fakeOptions);
    c.run(rig);
  }
}

// The header service's check reports its answer every 20 seconds: the
// bridge, the listener and the facade pass each report on to the stream
// but log it at FINE (the worker logs the answer's changes), and every
// other message as before.
TEST(BitcoinWalletService, HeaderServiceCheckReportsPassWithoutInfoLines) {
  // The three loggers write FINE for this test, so that what they write of
  // the reports is seen.
  struct FineLoggers {
    const char* names[3] = {"WalletBridgeActor", "WalletEventListener", "BitcoinWalletService"};
    FineLoggers() {
      // The levels belong to loggers found by name for the whole program, so they outlast this
      // test unless they are put back; the destructor does that also when an assertion leaves the
      // test early.
      for (const char* name : names) Logger::get(name).setLevel(Level::FINE);
    }
    ~FineLoggers() {
      // Clears the logger's own level rather than setting a fixed one, which leaves it as it was
      // before if it had none.
      for (const char* name : names) Logger::get(name).setLevel(std::nullopt);
    }
  } fine;
  FacadeRig rig;
  rig.start();
  // The start writes status lines of its own, some of them at INFO. Both the log and the collected
  // events are emptied so that only the reports below are judged.
  rig.logs.clear();
  rig.seen.clear();
  const auto report = [](const char* status, const char* message) {
    return workerMap("WalletStatus", {{"status", Value(status)}, {"message", Value(message)}});
  };
  // The same report three times in a row: each one must reach the stream, as repeats are not
  // merged, which the list of four statuses below shows.
  for (int i = 0; i < 3; ++i) rig.fake.emit(report("header_service_answered", "The header service answers"));
  rig.fake.emit(report("header_service_unanswered", "Network is unreachable"));
  settle(*rig.loop);
  EXPECT_EQ(testing::statusesOf(rig.seen),
            (std::vector<std::string>{"header_service_answered", "header_service_answered", "header_service_answered",
                                      "header_service_unanswered"}));
  std::size_t quiet = 0;
  for (const LogRecord& r : rig.logs.records()) {
    // A line may name the report by its status or only by the event's type, so both are looked
    // for. A line with neither has nothing to do with the reports and is left out.
    if (r.message.find("header_service") == std::string::npos &&
        r.message.find("WalletStatusEvent") == std::string::npos) {
      continue;
    }
    EXPECT_EQ(r.level, Level::FINE) << r.message;
    ++quiet;
  }
  // Without this the loop above would also pass if nothing about the reports had been logged at
  // all, for instance because FINE lines were not captured.
  EXPECT_GT(quiet, 0u);

  rig.fake.emit(report("p2p_connected", "Connected to the Bitcoin network"));
  settle(*rig.loop);
  EXPECT_TRUE(rig.logs.contains("[WalletBridge] 📊 Status update: p2p_connected"));
  EXPECT_TRUE(rig.logs.contains("[WalletEventListener] Received: WalletStatusEvent"));
  EXPECT_TRUE(rig.logs.contains("📩 Event from isolate: WalletStatusEvent"));
  for (const LogRecord& r : rig.logs.records()) {
    // Only the lines that hold the status itself are checked for INFO. The other two lines above
    // name just the type, and their presence is enough.
    if (r.message.find("p2p_connected") != std::string::npos) EXPECT_EQ(r.level, Level::INFO) << r.message;
  }
}

// For two minutes after the start the facade writes the header sync's
// status every five seconds: lines for a reader who asks for detail (FINE),
// never an idle program's INFO.
TEST(BitcoinWalletService, TheHeaderSyncStatusOfTheFirstMinutesIsWrittenOnlyAtFine) {
  struct FineFacade {
    // Sets the level on construction and clears it on destruction, so the logger is back to its
    // usual level for the tests that follow.
    FineFacade() { Logger::get("BitcoinWalletService").setLevel(Level::FINE); }
    ~FineFacade() { Logger::get("BitcoinWalletService").setLevel(std::nullopt); }
  } fine;
  FacadeRig rig;
  rig.start();
  rig.logs.clear();
  // Three minutes reach past the two in which the status is written. At one line every five
  // seconds there are plenty to look at, so the count below cannot be zero by bad timing.
  settle(*rig.loop, Duration::minutes(3));
  std::size_t lines = 0;
  for (const LogRecord& r : rig.logs.records()) {
    if (!r.message.starts_with("⏳ Header sync status: ")) continue;
    EXPECT_EQ(r.level, Level::FINE) << r.message;
    ++lines;
  }
  EXPECT_GT(lines, 0u) << "the status is still written for a reader of FINE lines";
}

// Checks the function that rewrites a payment before it is sent, called directly with splits and
// an active wallet, so no worker is needed. It gets its result from the command's own wallet, or
// from the active one when the command names none, and returns the very same message when there is
// nothing to add.
TEST(BitcoinWalletService, SendingPrivacyFollowsTheWalletsReceiveSplit) {
  auto loop = EventLoop::createVirtual();
  // An empty wallet id stands for "no wallet named". The privacy is passed through as given, so
  // nullopt makes a command that leaves the choice to the facade.
  auto payment = [](std::string walletId, std::optional<ValueMap> privacy) {
    worker::PayInvoiceCommandKeys keys;
    keys.walletId = std::move(walletId);
    keys.invoiceId = "inv-1";
    keys.addresses = {"mzPay"};
    keys.amount = BigInt(5000);
    keys.privacy = std::move(privacy);
    return std::make_shared<const worker::PayInvoiceCommand>(std::move(keys));
  };
  const std::map<std::string, ReceiveSplit> splits{{"w-off", ReceiveSplit::off}, {"w-three", ReceiveSplit::three}};
  // What a wallet without an entry in the splits gets: up to 5 change parts, their number random.
  // The split of three below has a fixed limit of 3 and leaves the random choice off, so the two
  // cannot be mistaken for each other.
  wallet::PaymentPrivacy automatic;
  automatic.maxChangeParts = 5;
  automatic.randomChangeParts = true;
  automatic.spreadInputs = true;
  wallet::PaymentPrivacy three;
  three.maxChangeParts = 3;
  three.spreadInputs = true;
  // The default privacy, unlike both of the others. Given for "w-three", it would turn into three
  // change parts if the facade overrode what the command already says.
  const ValueMap given = wallet::PaymentPrivacy{}.toMap().asMap();
  struct Case {
    const char* name;
    std::shared_ptr<const worker::PayInvoiceCommand> command;
    std::string activeWallet;
    std::optional<ValueMap> expected;
    bool unchanged;
  };
  const Case cases[] = {
      {"a wallet whose split is off goes out unchanged", payment("w-off", std::nullopt), "", std::nullopt, true},
      {"a wallet without a policy gets the automatic split's privacy", payment("w-new", std::nullopt), "",
       automatic.toMap().asMap(), false},
      {"no wallet named: the active wallet's split", payment("", std::nullopt), "w-three", three.toMap().asMap(), false},
      {"a command that carries a privacy is never changed", payment("w-three", given), "", given, true},
  };
  for (const Case& c : cases) {
    worker::WalletMessagePtr out = BitcoinWalletService::withSendingPrivacy(c.command, splits, c.activeWallet);
    auto pay = std::dynamic_pointer_cast<const worker::PayInvoiceCommand>(out);
    ASSERT_TRUE(pay) << c.name;
    // Compares the pointers, not the contents: "unchanged" means that no copy was made, and a
    // changed command must be a new object because the original is const and may be held by the
    // caller.
    EXPECT_EQ(out == c.command, c.unchanged) << c.name;
    ASSERT_EQ(pay->privacy.has_value(), c.expected.has_value()) << c.name;
    if (c.expected) {
      // The maps are compared as JSON text, so keys, values and their order must all agree; a
      // mismatch prints both texts.
      EXPECT_EQ(jsonEncode(Value(*pay->privacy)), jsonEncode(Value(*c.expected))) << c.name;
    }
    // The rewritten command keeps the id of the original. The caller knows only that one, and an
    // answer matched by message id would be lost if the copy had an id of its own.
    EXPECT_EQ(pay->messageId(), c.command->messageId()) << c.name;
  }
}

// The facade keeps the splits it loaded and uses them for each payment. A change made through the
// policy service has to make it load them again, otherwise the second payment below would still go
// out with the privacy of the first.
TEST(BitcoinWalletService, APolicyChangeReloadsTheReceiveSplitsForTheNextPayment) {
  FacadeRig rig;
  rig.start();
  const std::string dir = rig.documents.path();
  // The settings database is opened in the rig's own documents folder, so the policy service
  // writes where this facade's settings are and no other test sees them.
  auto configDb = db::Database::open({dir, "ardentil_config", configSchemas()});
  WalletPolicyService policies(configDb);
  auto pay = [&] {
    worker::PayInvoiceCommandKeys keys;
    keys.walletId = "w-1";
    keys.invoiceId = "inv-1";
    keys.addresses = {"mzPay"};
    keys.amount = BigInt(5000);
    rig.facade->sendCommand(std::make_shared<const worker::PayInvoiceCommand>(std::move(keys)));
    settle(*rig.loop);
  };

  // No policy yet: the automatic split's privacy.
  pay();
  // The owner turns the split off; the facade reads the splits again on the
  // policy service's change, not only at its start.
  rig.splits = {{"w-1", ReceiveSplit::off}};
  // The rig's map is replaced before the policy is written, because the write is what starts the
  // reload. In the other order the reload could still read the old, empty map.
  rig.loop->runUntilComplete(policies.setReceiveSplit("w-1", ReceiveSplit::off));
  settle(*rig.loop);
  pay();

  const std::vector<ValueMap> sent = rig.receivedOf("PayInvoice");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("privacy"), nullptr) << "before the change";
  const Value* after = sent[1].find("privacy");
  // The key may be missing or null, and both mean that no privacy was added. The text after it is
  // built only if the check fails, and then the value is there to be printed.
  EXPECT_TRUE(after == nullptr || after->isNull()) << "after the change: " << jsonEncode(*after);
  // Closed while the rig still exists, so the database is no longer open when the rig's temporary
  // folder goes.
  configDb->close();
}

// ---- active wallet, settings, imports ----

// The future's end, its value dropped.
template <class T>
Future<void> ignoring(Future<T> future) {
  // The value is dropped but an error is not: it comes out of the await and ends this future in
  // the same way. The operations below return different types, and this brings them to one so that
  // they fit in a single table.
  co_await future;
}

// Follows the active wallet, the settings and the imports through the keychain. In every case the
// keychain is prepared before the start, and the checks look at three places that must agree: the
// facade's own state, the stored text and what the worker was told.
TEST(BitcoinWalletService, ActiveWalletSettingsAndImports) {
  struct Case {
    const char* name;
    std::vector<std::string> wallets;
    std::function<void(FacadeRig&)> run;
  };
  const Case cases[] = {
      {"the active wallet lives under the network's key", {},
       [](FacadeRig& rig) {
         // The test network has the bare key, and the others add their name. "main" and "mainnet"
         // are the same network and give the same key, so a wallet chosen under one name is found
         // under the other.
         EXPECT_EQ(BitcoinWalletService::activeWalletKeyFor("test"), "active_wallet_id");
         EXPECT_EQ(BitcoinWalletService::activeWalletKeyFor("main"), "active_wallet_id_main");
         EXPECT_EQ(BitcoinWalletService::activeWalletKeyFor("mainnet"), "active_wallet_id_main");
         EXPECT_EQ(BitcoinWalletService::activeWalletKeyFor("regtest"), "active_wallet_id_regtest");
         // Both networks have a wallet stored, so reading the wrong key would give "w-test"
         // instead of finding nothing.
         keychainPut(rig.keychain, "active_wallet_id", "w-test");
         keychainPut(rig.keychain, "active_wallet_id_main", "w-main");
         rig.start("main");
         EXPECT_EQ(rig.loop->runUntilComplete(rig.facade->getActiveWalletId()), "w-main");
       }},
      {"with none stored the newest of three wallets becomes active", {"w-new", "w-mid", "w-old"},
       [](FacadeRig& rig) {
         rig.start();
         std::vector<std::string> changes;
         auto sub = rig.facade->activeWalletChanges().listen([&](const std::string& id) { changes.push_back(id); });
         // The directory lists "w-new" first, so it is the choice. The choice is also written to
         // the keychain and told to the worker once, which makes the next start find it stored.
         rig.loop->runUntilComplete(rig.facade->restoreActiveWallet());
         settle(*rig.loop);
         EXPECT_EQ(keychainText(rig.keychain, "active_wallet_id"), "w-new");
         EXPECT_EQ(changes, std::vector<std::string>{"w-new"});
         ASSERT_EQ(rig.receivedOf("SetActiveWallet").size(), 1u);
         EXPECT_EQ(textOf(rig.receivedOf("SetActiveWallet")[0], "walletId"), "w-new");
       }},
      {"with none stored and no wallet nothing is chosen or emitted", {},
       [](FacadeRig& rig) {
         rig.start();
         std::vector<std::string> changes;
         auto sub = rig.facade->activeWalletChanges().listen([&](const std::string& id) { changes.push_back(id); });
         rig.loop->runUntilComplete(rig.facade->restoreActiveWallet());
         settle(*rig.loop);
         // With nothing to choose, no change is emitted either: a listener would otherwise be told
         // of an empty id as if it were a wallet.
         EXPECT_TRUE(changes.empty());
         EXPECT_EQ(keychainText(rig.keychain, "active_wallet_id"), std::nullopt);
       }},
      {"a stored active wallet the keychain could not read is not known: none other is chosen, and it is read again "
       "once the keychain opens",
       {"w-new", "w-mine"},
       [](FacadeRig& rig) {
         keychainPut(rig.keychain, "active_wallet_id", "w-mine");
         rig.start();
         std::vector<std::string> changes;
         auto sub = rig.facade->activeWalletChanges().listen([&](const std::string& id) { changes.push_back(id); });
         // Armed only after the start, so the start itself is undisturbed and the restore is the
         // first thing to meet the fault.
         rig.keychain.failOn("active_wallet_id", host::InMemorySecureStorage::kGet, "no bus");
         rig.loop->runUntilComplete(rig.facade->restoreActiveWallet());
         settle(*rig.loop);
         // An empty id alone would read as "no wallet is active". This flag is what tells a failed
         // read from a real none, and callers have to look at both.
         EXPECT_FALSE(rig.facade->activeWalletKnown());
         EXPECT_EQ(rig.facade->activeWalletId(), "");
         EXPECT_TRUE(changes.empty()) << "another wallet was made active in place of one not read";
         rig.keychain.clearAllFaults();
         // This is the first read to succeed after the fault. The keychain is seen to serve again
         // through it, and the stored id is still the person's own: the failed restore did not
         // write "w-new" over it.
         EXPECT_EQ(keychainText(rig.keychain, "active_wallet_id"), "w-mine");
         // The keychain serves again: the stored one is restored.
         settleUntil(*rig.loop, [&] { return rig.facade->activeWalletId() == "w-mine"; });
         EXPECT_TRUE(rig.facade->activeWalletKnown());
         EXPECT_EQ(changes, std::vector<std::string>{"w-mine"});
       }},
      {"a stored active wallet refused as locked is restored once the keychain is unlocked from outside, with "
       "nothing else of the program reading it",
       {"w-new", "w-mine"},
       [](FacadeRig& rig) {
         keychainPut(rig.keychain, "active_wallet_id", "w-mine");
         rig.start();
         std::vector<std::string> changes;
         auto sub = rig.facade->activeWalletChanges().listen([&](const std::string& id) { changes.push_back(id); });
         // Locks the keychain as a whole, unlike a fault on one key. The wait of one second
         // afterwards is short, so the restore has been refused but no later look has changed
         // anything.
         rig.keychain.setLocked(true);
         rig.loop->runUntilComplete(rig.facade->restoreActiveWallet());
         settle(*rig.loop, Duration::seconds(1));
         EXPECT_FALSE(rig.facade->activeWalletKnown());
         // The desktop's keyring manager unlocks it: no read of the
         // program's own tells, only the keychain's look.
         rig.keychain.setLocked(false);
         settleUntil(*rig.loop, [&] { return rig.facade->activeWalletId() == "w-mine"; },
                     host::SecureStorage::kOpenedLook);
         // No read by the test stands between the unlocking and this check. The wait is bounded by
         // the keychain's own interval between looks, so the restore has to come within one of
         // them.
         EXPECT_EQ(rig.facade->activeWalletId(), "w-mine");
         EXPECT_TRUE(rig.facade->activeWalletKnown());
         EXPECT_EQ(changes, std::vector<std::string>{"w-mine"});
       }},
      {"while the wallet deletions under way cannot be read, the active wallet is not known, not none", {"w-mine"},
       [](FacadeRig& rig) {
         keychainPut(rig.keychain, "active_wallet_id", "w-mine");
         // The stored active wallet can be read here, but the record of the deletions cannot. The
         // wallet might be one that is being deleted, so it is not made active until that is
         // known.
         rig.keychain.failOn("pending_wallet_deletions", host::InMemorySecureStorage::kGet, "no bus");
         rig.start();
         rig.loop->runUntilComplete(rig.facade->restoreActiveWallet());
         settle(*rig.loop);
         EXPECT_EQ(rig.facade->activeWalletId(), "");
         EXPECT_FALSE(rig.facade->activeWalletKnown()) << "a choice that waits was said to be none";
       }},
      {"a record of the deletions under way that does not read keeps no wallet from being active", {"w-mine"},
       [](FacadeRig& rig) {
         keychainPut(rig.keychain, "active_wallet_id", "w-mine");
         // The read succeeds and gives a text that is no JSON, unlike the case before. Waiting
         // would not help, as the text stays the same, so the active wallet is restored all the
         // same.
         keychainPut(rig.keychain, "pending_wallet_deletions", "garbage{");
         rig.start();
         rig.loop->runUntilComplete(rig.facade->restoreActiveWallet());
         settle(*rig.loop);
         EXPECT_EQ(rig.facade->activeWalletId(), "w-mine");
         EXPECT_TRUE(rig.facade->activeWalletKnown());
       }},
      {"a stored active wallet none of whose keys is here gives way to the newest that has them",
       {"w-bare", "w-new", "w-old"},
       [](FacadeRig& rig) {
         keychainPut(rig.keychain, "active_wallet_id", "w-bare");
         // Takes back the phrase that the loop at the end of this test stores for each listed
         // wallet. "w-bare" is then the newest wallet and the stored one, but has no key in the
         // keychain.
         rig.loop->runUntilComplete(rig.keychain.delete_("wallet_mnemonic_w-bare"));
         rig.start();
         rig.loop->runUntilComplete(rig.facade->restoreActiveWallet());
         settle(*rig.loop);
         // "w-bare" is first in the list, so the choice of the newest has to pass over it. The new
         // choice also replaces it in the keychain, as the next check shows.
         EXPECT_EQ(rig.facade->activeWalletId(), "w-new");
         EXPECT_EQ(keychainText(rig.keychain, "active_wallet_id"), "w-new");
         EXPECT_TRUE(rig.facade->keysNotHere("w-bare"));
         EXPECT_FALSE(rig.facade->keysNotHere("w-new"));
         // It is never made active, by the person either.
         Future<void> refused = rig.facade->setActiveWalletId("w-bare");
         // Runs the loop without waiting on the future, so the refusal stays inside it and its
         // code can be read; waiting would throw it here.
         rig.loop->runUntilIdle();
         ASSERT_TRUE(refused.hasError());
         EXPECT_EQ(AppError::of(refused.error()).code(), ErrorCode::walletKeysNotHere);
         EXPECT_EQ(rig.facade->activeWalletId(), "w-new");
         // Nor paid into or paid from: the worker is asked nothing.
         struct Op {
           const char* name;
           std::function<Future<void>()> run;
         };
         // Four operations that would bring coins to the wallet or spend them. Each has to fail in
         // the facade with the same code, before any command is built for the worker.
         const Op ops[] = {
             {"an address", [&] { return ignoring(rig.facade->newReceiveAddress("w-bare")); }},
             {"an invoice", [&] { return ignoring(rig.facade->createInvoice(BigInt(1000), "w-bare")); }},
             {"a payment", [&] { return ignoring(rig.facade->sendPayment({}, "w-bare")); }},
             {"a lock", [&] { return ignoring(rig.facade->lockCoins("w-bare", 900, 1000)); }},
         };
         for (const Op& op : ops) {
           // A refusal comes without an answer of the worker, so running until idle is enough.
           // Were the command sent, the future would still be open at this point or hold the
           // script's answer, and the check for an error would fail.
           Future<void> asked = op.run();
           rig.loop->runUntilIdle();
           ASSERT_TRUE(asked.hasError()) << op.name;
           EXPECT_EQ(AppError::of(asked.error()).code(), ErrorCode::walletKeysNotHere) << op.name;
         }
         EXPECT_TRUE(rig.receivedOf("GenerateAddress").empty());
         EXPECT_TRUE(rig.receivedOf("CreateInvoice").empty());
         EXPECT_TRUE(rig.receivedOf("PayInvoice").empty());
         EXPECT_TRUE(rig.receivedOf("LockCoins").empty());
         // Its phrase imported again brings its keys back, and it may be
         // active once more.
         keychainPut(rig.keychain, "wallet_mnemonic_w-bare", "words again");
         // The facade keeps what it found out about the keys, so storing a phrase changes nothing
         // until this check runs. It looks only whether a key is there: "words again" is no valid
         // phrase and still counts.
         rig.loop->runUntilComplete(rig.facade->checkWalletKeys());
         EXPECT_FALSE(rig.facade->keysNotHere("w-bare"));
         rig.loop->runUntilComplete(rig.facade->setActiveWalletId("w-bare"));
         EXPECT_EQ(rig.facade->activeWalletId(), "w-bare");
       }},
      {"a created wallet becomes active when the stored one is gone, not while one exists", {"w-live"},
       [](FacadeRig& rig) {
         // The stored id is in no list of wallets, so it counts as gone and the first wallet
         // created takes its place.
         keychainPut(rig.keychain, "active_wallet_id", "w-gone");
         rig.start();
         auto created = [](std::string id) {
           return workerMap("WalletCreated", {{"walletId", Value(id)}, {"walletName", Value("New")},
                                              {"rootAddress", Value("mzRoot")}, {"success", Value(true)}});
         };
         rig.fake.emit(created("w-first"));
         settleUntil(*rig.loop, [&] { return rig.facade->activeWalletId() == "w-first"; });
         EXPECT_EQ(keychainText(rig.keychain, "active_wallet_id"), "w-first");
         // The directory has to list the new wallet before the second one is created. Otherwise
         // "w-first" would count as gone as well, and "w-second" would take its place in turn.
         rig.wallets->ids.push_back("w-first");
         rig.fake.emit(created("w-second"));
         settle(*rig.loop);
         EXPECT_EQ(rig.facade->activeWalletId(), "w-first");
       }},
      {"an import takes exactly one key; a WIF key searches a gap of 1", {},
       [](FacadeRig& rig) {
         rig.start();
         // Turns the optional texts into secrets and passes a gap limit of 20 each time, so the
         // limit of 1 found in the command below must come from the facade.
         auto startImport = [&](std::optional<std::string> wif, std::optional<std::string> xpriv) {
           std::optional<crypto::SecretBytes> w, x;
           if (wif) w = host::secretText(*wif);
           if (xpriv) x = host::secretText(*xpriv);
           return rig.facade->startWalletImport(20, {}, "Imported", std::move(w), std::move(x));
         };
         // Both keys and no key at all are refused by the call itself, with an exception rather
         // than a failed future, so no wallet id is given out and nothing is stored.
         EXPECT_THROW(startImport("cWif", "tprvKey"), ArgumentError);
         EXPECT_THROW(startImport(std::nullopt, std::nullopt), ArgumentError);
         const std::string id = startImport("cVwifImportKey", std::nullopt);
         settleUntil(*rig.loop, [&] { return !rig.receivedOf("ImportWallet").empty(); });
         const ValueMap command = rig.receivedOf("ImportWallet").at(0);
         EXPECT_EQ(textOf(command, "walletId"), id);
         // A WIF key is a single key with a single address behind it, so there is no row of
         // addresses to search and the 20 asked for is not used.
         EXPECT_EQ(command.find("gapLimit")->asInt(), 1);
         EXPECT_EQ(textOf(command, "wif"), "cVwifImportKey");
         EXPECT_TRUE(rig.facade->isImportPending(id));
         EXPECT_FALSE(rig.logs.contains("cVwifImportKey"));
         // The stored entry is there to find the import again after a restart. It is looked up by
         // the same id that the call returned and the command names.
         const Value stored = jsonDecode(*keychainText(rig.keychain, "pending_wallet_imports"));
         EXPECT_EQ(textOf(stored.asList().at(0).asMap(), "walletId"), id);
       }},
      {"an old pending entry without gap and start time resumes with a gap of 20", {},
       [](FacadeRig& rig) {
         // Only the id and the name are stored, as an entry without the later fields would be. The
         // resume has to fill in the gap limit itself and must not drop the entry for what it
         // lacks.
         keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-old","walletName":"Savings"}])");
         rig.start();
         settleUntil(*rig.loop, [&] { return !rig.receivedOf("ImportWallet").empty(); });
         const ValueMap command = rig.receivedOf("ImportWallet").at(0);
         EXPECT_EQ(textOf(command, "walletId"), "w-old");
         EXPECT_EQ(command.find("gapLimit")->asInt(), 20);
         EXPECT_TRUE(command.find("resume")->asBool());
         EXPECT_TRUE(rig.logs.contains("Resumed 1 pending wallet import(s)"));
       }},
      {"an import finishing with missing transactions stays pending and resumes at the next ready", {},
       [](FacadeRig& rig) {
         rig.start();
         // No network state is given to this rig, so the "ready" further down is enough for the
         // resume and no network has to answer first.
         const std::string id =
             rig.facade->startWalletImport(20, {}, "Imported", std::nullopt, host::secretText("tprvImportKey"));
         // The end says success, but 2 transactions could not be fetched. The history is therefore
         // not whole, and the entry stays although the wallet itself is made.
         rig.fake.emit(workerMap("WalletImportCompleted", {{"walletId", Value(id)}, {"success", Value(true)},
                                                           {"addressCount", Value(4)}, {"transactionCount", Value(9)},
                                                           {"transactionsFailed", Value(2)}}));
         settleUntil(*rig.loop, [&] { return rig.seenOf<worker::WalletImportCompletedEvent>() == 1; });
         EXPECT_TRUE(rig.facade->isImportPending(id));
         rig.fake.emit(workerMap("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
         settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 2; });
         const ValueMap resumed = rig.receivedOf("ImportWallet").at(1);
         EXPECT_EQ(textOf(resumed, "walletId"), id);
         EXPECT_TRUE(resumed.find("resume")->asBool());
         // The resume has no key in it: the key was sent with the first command and is not part of
         // the stored entry, which only names the wallet.
         EXPECT_TRUE(resumed.find("xpriv")->isNull());
         // A clean completion clears it.
         rig.fake.emit(workerMap("WalletImportCompleted", {{"walletId", Value(id)}, {"success", Value(true)},
                                                           {"addressCount", Value(4)}, {"transactionCount", Value(9)}}));
         settleUntil(*rig.loop, [&] { return !rig.facade->isImportPending(id); });
         EXPECT_EQ(keychainText(rig.keychain, "pending_wallet_imports"), "[]");
       }},
      {"allowing header back-fill on a new facade sends nothing", {},
       [](FacadeRig& rig) {
         // True is what a new facade already has, so neither this call before the start nor the
         // one after it is a change. Only the step to false is told to the worker.
         rig.facade->setHeaderBackfillAllowed(true);
         rig.start();
         rig.facade->setHeaderBackfillAllowed(true);
         settle(*rig.loop);
         EXPECT_TRUE(rig.receivedOf("SetHeaderBackfillAllowed").empty());
         rig.facade->setHeaderBackfillAllowed(false);
         settleUntil(*rig.loop, [&] { return rig.receivedOf("SetHeaderBackfillAllowed").size() == 1; });
       }},
      {"an address scan needs a started wallet and answers the wallet's first completion", {},
       [](FacadeRig& rig) {
         try {
           // The scan fails through its future with a code that a screen can show, not with the
           // plain state error that sending a command before the start gives.
           rig.loop->runUntilComplete(rig.facade->scanAddresses({"mzA"}, "w-scan", "Scan"));
           ADD_FAILURE() << "scanned before the start";
         } catch (const WalletServiceFailure& e) {
           EXPECT_EQ(e.code(), ErrorCode::walletNotReady);
           EXPECT_EQ(e.message(), "Address scan before the wallet started");
         }
         rig.start();
         auto scan = rig.facade->scanAddresses({"mzA", "mzB"}, "w-scan", "Scan");
         settleUntil(*rig.loop, [&] { return !rig.receivedOf("ImportWallet").empty(); });
         const ValueMap command = rig.receivedOf("ImportWallet").at(0);
         EXPECT_EQ(command.find("addresses")->asList().size(), 2u);
         // The command for a scan is the same as for an import, marked by its list of addresses.
         // The gap limit of 20 is filled in by the facade, as the caller gives none.
         EXPECT_EQ(command.find("gapLimit")->asInt(), 20);
         // Another wallet's end comes first and must be passed over. Its count of 1 against the 7
         // of the right one shows which of the two was taken.
         rig.fake.emit(workerMap("WalletImportCompleted", {{"walletId", Value("w-other")}, {"success", Value(true)},
                                                           {"addressCount", Value(1)}, {"transactionCount", Value(1)}}));
         rig.fake.emit(workerMap("WalletImportCompleted", {{"walletId", Value("w-scan")}, {"success", Value(true)},
                                                           {"addressCount", Value(2)}, {"transactionCount", Value(7)}}));
         auto completed = rig.loop->runUntilComplete(scan);
         EXPECT_EQ(completed->walletId, "w-scan");
         EXPECT_EQ(completed->transactionCount, 7);
         // A scan is not stored as pending, so a restart in the middle of it does not resume it;
         // the one who asked has to ask again.
         EXPECT_FALSE(rig.facade->isImportPending("w-scan"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rig is made first because storing needs its loop and its keychain. The facade is not
    // started yet, so a case can still remove a key again or add a fault before start().
    FacadeRig rig({.script = facadeScript}, c.wallets);
    // Each wallet of the database has its keys here.
    for (const std::string& id : c.wallets) keychainPut(rig.keychain, "wallet_mnemonic_" + id, "words of " + id);
    c.run(rig);
  }
}

// ---- the history an import owes ----

// A completion of `walletId` as the worker reports it (its counts 0 unless
// given).
Value importCompleted(const std::string& walletId, const std::vector<std::pair<std::string, Value>>& keys) {
  // The two counts are set first and the given keys after them, so a given count replaces the
  // default: with {"addressCount", 3} the event says 3 addresses and 0 transactions.
  ValueMapBuilder out;
  out.set("walletId", Value(walletId));
  out.set("addressCount", Value(0));
  out.set("transactionCount", Value(0));
  for (const auto& [k, v] : keys) out.set(k, v);
  return FakeWalletWorker::message("WalletImportCompleted", std::move(out).build());
}

// The stored list's entry of `walletId`, or none.
std::optional<ValueMap> storedEntry(host::InMemorySecureStorage& keychain, const std::string& walletId) {
  // Reads the keychain itself and not the facade's memory, so it shows what a restart would find.
  // The text must be a JSON list of objects here; texts of other kinds have their own helpers
  // further down.
  const std::optional<std::string> text = keychainText(keychain, "pending_wallet_imports");
  if (!text) return std::nullopt;
  const Value list = jsonDecode(*text);
  for (const Value& item : list.asList()) {
    if (textOf(item.asMap(), "walletId") == walletId) return item.asMap();
  }
  return std::nullopt;
}

// The resumes of `walletId` the worker received (address scans left out).
std::size_t resumesOf(const FacadeRig& rig, const std::string& walletId) {
  // A resume is an import command with "resume" true and no addresses. A new import has the flag
  // off and a scan has addresses, so neither is counted: after one new import and one resume of
  // the same wallet the result is 1. It counts over all runs of the worker.
  std::size_t n = 0;
  for (const ValueMap& m : rig.receivedOf("ImportWallet")) {
    const Value* resume = m.find("resume");
    const Value* addresses = m.find("addresses");
    const bool scan = addresses != nullptr && !addresses->isNull();
    n += textOf(m, "walletId") == walletId && resume != nullptr && resume->isBool() && resume->asBool() && !scan ? 1 : 0;
  }
  return n;
}

// Each case starts one import or one stored entry and moves it through its states: pending,
// running, owed or waiting. The keychain entry is the lasting part. Running ends with the worker's
// completion, owed ends only when a history was checked whole, and a network that answers is what
// turns an owed entry into a resume.
TEST(BitcoinWalletService, AnOwedHistoryIsKeptAndResumesOnlyWhileTheNetworkAnswers) {
  struct Case {
    const char* name;
    std::function<void(FacadeRig&)> run;
  };
  const Case cases[] = {
      {"offline the wallet is made first, its entry stored before the worker hears of it, and owed",
       [](FacadeRig& rig) {
         rig.networkState->set(FixedNetworkState::offline());
         rig.start();
         std::vector<std::string> changes;
         auto sub = rig.facade->pendingImportChanges().listen([&](const std::string& id) { changes.push_back(id); });
         // A slow keychain: the worker is told only once the entry is in it.
         rig.keychain.delayOn("pending_wallet_imports", Duration::seconds(3), host::InMemorySecureStorage::kSet);
         const std::string id =
             rig.facade->startWalletImport(20, {}, "Offline", std::nullopt, host::secretText("tprvOffline"), true);
         EXPECT_TRUE(rig.facade->importRunning(id));
         // Two of the three seconds the write takes. The entry is not in the keychain yet, so the
         // worker must not have heard of the import, while the facade already counts it as
         // running.
         rig.loop->advance(Duration::seconds(2));
         settle(*rig.loop);
         EXPECT_TRUE(rig.receivedOf("ImportWallet").empty()) << "told before the entry was stored";
         EXPECT_FALSE(storedEntry(rig.keychain, id).has_value());
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.receivedOf("ImportWallet").empty(); }));
         ASSERT_TRUE(storedEntry(rig.keychain, id).has_value());
         EXPECT_TRUE(storedEntry(rig.keychain, id)->find("historyOwed")->asBool());
         // Asks the worker to make the wallet without looking its history up, which is possible
         // with no network. The debt is in the stored entry from the first write on.
         EXPECT_TRUE(rig.receivedOf("ImportWallet").at(0).find("deferHistory")->asBool());
         rig.keychain.clearAllFaults();
         // Made without its history: owed, not running, nothing resumed while
         // nothing answers.
         rig.fake.emit(importCompleted(id, {{"success", Value(true)}, {"historyDeferred", Value(true)}}));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->importRunning(id); }));
         EXPECT_TRUE(rig.facade->historyOwed(id));
         // The number returned is that of the pending entries, not of the resumes sent: it is 1
         // here although nothing goes to the worker while offline.
         EXPECT_TRUE(rig.loop->runUntilComplete(rig.facade->resumePendingImports()) == 1u);
         settle(*rig.loop);
         EXPECT_EQ(resumesOf(rig, id), 0u) << "the foreground resumed while offline";
         EXPECT_GE(std::count(changes.begin(), changes.end(), id), 2) << "added, then owed";
         // The network answers: one resume; a second resume joins it.
         rig.networkState->set(FixedNetworkState::answering());
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, id) == 1; }));
         EXPECT_TRUE(rig.facade->importRunning(id));
         // The resume that the network's answer started is still running, so a request of the
         // person follows that one and no second command is sent.
         EXPECT_EQ(rig.facade->resumeWalletImport(20, id, "Offline"), ImportStart::joined);
         rig.networkState->set(FixedNetworkState::answering());
         settle(*rig.loop);
         EXPECT_EQ(resumesOf(rig, id), 1u);
         // The history is checked whole: the entry goes.
         rig.fake.emit(importCompleted(id, {{"success", Value(true)}, {"addressCount", Value(3)},
                                            {"transactionCount", Value(5)}}));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->isImportPending(id); }));
         EXPECT_FALSE(rig.facade->historyOwed(id));
         EXPECT_FALSE(rig.facade->importRunning(id));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !storedEntry(rig.keychain, id).has_value(); }));
       }},
      {"the network answering while the wallet is still being made: it resumes as soon as it is made",
       [](FacadeRig& rig) {
         rig.networkState->set(FixedNetworkState::offline());
         rig.start();
         const std::string id =
             rig.facade->startWalletImport(20, {}, "Queued", std::nullopt, host::secretText("tprvQueued"), true);
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 1; }));
         // Made in the worker (or queued behind another import) when the
         // network answers: nothing is sent beside it.
         rig.networkState->set(FixedNetworkState::answering());
         // The network's answer is no reason to send a resume while the first command is still in
         // the worker: the wallet is not made yet, and two commands for it would run one after the
         // other.
         settle(*rig.loop);
         EXPECT_EQ(resumesOf(rig, id), 0u);
         // Its end needs no further change of the network.
         rig.fake.emit(importCompleted(id, {{"success", Value(true)}, {"historyDeferred", Value(true)}}));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, id) == 1; }));
         EXPECT_TRUE(rig.facade->importRunning(id));
       }},
      {"a start offline reads the owed entry at ready and waits; the person's resume waits too", [](FacadeRig& rig) {
         // The text is split into two raw strings only for its length. Its "startedAt" has no
         // zone, as the facade stores it.
         keychainPut(rig.keychain, "pending_wallet_imports",
                     R"([{"walletId":"w-owed","walletName":"Savings","gapLimit":20,)"
                     R"("startedAt":"2026-03-01T09:00:00.000","historyOwed":true}])");
         rig.networkState->set(FixedNetworkState::offline());
         rig.start();
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->historyOwed("w-owed"); }));
         settle(*rig.loop);
         EXPECT_EQ(resumesOf(rig, "w-owed"), 0u);
         // The person's own request does not break through the lack of a network. The answer says
         // that it waits, which is neither a start nor a refusal.
         EXPECT_EQ(rig.facade->resumeWalletImport(20, "w-owed", "Savings"), ImportStart::waiting);
         settle(*rig.loop);
         EXPECT_EQ(resumesOf(rig, "w-owed"), 0u);
         EXPECT_TRUE(storedEntry(rig.keychain, "w-owed").has_value()) << "the entry stays";
         // A rescan of a wallet without an entry waits the same way, owed.
         EXPECT_EQ(rig.facade->resumeWalletImport(20, "w-other", "Other"), ImportStart::waiting);
         // There was no entry for this wallet before. The request itself makes the debt, so the
         // wallet is resumed with the other one as soon as the network answers.
         EXPECT_TRUE(rig.facade->historyOwed("w-other"));
         rig.networkState->set(FixedNetworkState::answering());
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-owed") == 1 && resumesOf(rig, "w-other") == 1; }));
       }},
      {"a failure that keeps the wallet stays owed and is tried again after a back-off that doubles",
       [](FacadeRig& rig) {
         keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-kept","walletName":"Kept"}])");
         rig.networkState->set(FixedNetworkState::answering());
         rig.start();
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-kept") == 1; }));
         // One failed run: the worker says that the wallet itself is kept, so the entry stays. It
         // needs a run under way, as it waits for that run to end.
         auto failKept = [&] {
           rig.fake.emit(importCompleted("w-kept", {{"success", Value(false)},
                                                    {"error", Value("Could not check the history of mzA")},
                                                    {"walletKept", Value(true)}}));
           ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->importRunning("w-kept"); }));
         };
         failKept();
         EXPECT_TRUE(rig.facade->historyOwed("w-kept"));
         EXPECT_TRUE(rig.logs.contains("its history stays owed: tried again in 30 s while the network answers"));
         // Each failure in a row doubles the wait, up to half an hour.
         const std::int64_t waits[] = {30, 60, 120, 240, 480, 960, 1800, 1800};
         // The first resume, at "ready", has already been sent, and its failure is the one given
         // before the loop. That is why the loop gives none in its first round.
         std::size_t tries = 1;
         for (std::int64_t wait : waits) {
           SCOPED_TRACE("a wait of " + std::to_string(wait) + " s");
           // The waits double from 30 s: the sixth failure gives 960 s, and the seventh would give
           // 1920 s, which is cut to the longest wait of 1800 s. The eighth stays there.
           if (tries > 1) failKept();
           // One second short of the wait nothing may have been sent, and with the last second the
           // resume must come. Together the two steps pin the wait from both sides.
           rig.loop->advance(Duration::seconds(wait - 1));
           settle(*rig.loop);
           EXPECT_EQ(resumesOf(rig, "w-kept"), tries) << "tried again before the back-off";
           rig.loop->advance(Duration::seconds(1));
           ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-kept") == tries + 1; }));
           ++tries;
         }
         // While nothing answers the wait ends without a try; the next
         // answer tries.
         failKept();
         rig.networkState->set(FixedNetworkState::offline());
         // An hour is longer than the longest wait, so the time of the next try passes during the
         // outage. It is not sent then and has to be made up when the network answers.
         rig.loop->advance(Duration::hours(1));
         settle(*rig.loop);
         EXPECT_EQ(resumesOf(rig, "w-kept"), tries);
         rig.networkState->set(FixedNetworkState::answering());
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-kept") == tries + 1; }));
         // The person's own try is not held back.
         failKept();
         // A back-off is running at this moment. It holds back the facade's own tries only: the
         // person's request starts a run at once.
         EXPECT_EQ(rig.facade->resumeWalletImport(20, "w-kept", "Kept"), ImportStart::started);
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-kept") == tries + 2; }));
       }},
      {"an online import is owed from the moment it is told, and cut off it is owed at the next start",
       [](FacadeRig& rig) {
         rig.networkState->set(FixedNetworkState::answering());
         rig.start();
         const std::string id =
             rig.facade->startWalletImport(20, {}, "Online", std::nullopt, host::secretText("tprvOnline"));
         EXPECT_TRUE(rig.facade->historyOwed(id));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 1; }));
         // The history is looked up in the same run here, so the worker is not asked to defer it.
         // The debt is stored all the same, because the run may be cut off before its end.
         EXPECT_FALSE(rig.receivedOf("ImportWallet").at(0).find("deferHistory")->asBool());
         ASSERT_TRUE(storedEntry(rig.keychain, id).has_value());
         EXPECT_TRUE(storedEntry(rig.keychain, id)->find("historyOwed")->asBool()) << "stored before the worker was told";
         // The program ends during the lookup; it starts again offline.
         rig.loop->runUntilComplete(rig.facade->shutdown());
         const std::optional<std::string> stored = keychainText(rig.keychain, "pending_wallet_imports");
         ASSERT_TRUE(stored.has_value());
         // A second rig with a keychain of its own stands for the next start of the program. The
         // one thing it gets from the first is the stored text.
         FacadeRig next({.script = facadeScript});
         keychainPut(next.keychain, "pending_wallet_imports", *stored);
         next.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
         next.start();
         ASSERT_TRUE(settleUntil(*next.loop, [&] { return next.facade->isImportPending(id); }));
         EXPECT_TRUE(next.facade->historyOwed(id)) << "shown as a checked, empty wallet";
         EXPECT_FALSE(next.facade->importRunning(id));
         EXPECT_EQ(resumesOf(next, id), 0u);
       }},
      {"a failure whose worker could not read whether the wallet is made keeps the entry", [](FacadeRig& rig) {
         keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-unread","walletName":"Unread","historyOwed":true}])");
         rig.networkState->set(FixedNetworkState::answering());
         rig.start();
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-unread") == 1; }));
         // The worker could not tell whether the wallet exists. That is neither a kept wallet nor
         // a missing one, so the entry stays and is tried again, but the wallet is not made
         // active.
         rig.fake.emit(importCompleted("w-unread", {{"success", Value(false)}, {"error", Value("Could not check the history")},
                                                    {"walletUnknown", Value(true)}}));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->importRunning("w-unread"); }));
         settle(*rig.loop);
         EXPECT_TRUE(rig.facade->historyOwed("w-unread"));
         EXPECT_TRUE(storedEntry(rig.keychain, "w-unread").has_value());
         EXPECT_TRUE(rig.facade->importRetry("w-unread").has_value()) << "tried again after a back-off";
         EXPECT_TRUE(rig.logs.contains("whether the wallet is made was not read, so its entry stays"));
         EXPECT_TRUE(rig.receivedOf("SetActiveWallet").empty()) << "made active without being known to be made";
         // Its real absence, at the next try, ends it.
         rig.loop->advance(BitcoinWalletService::kImportRetryFirst);
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-unread") == 2; }));
         // This failure says neither "kept" nor "unknown", so the wallet is known not to exist and
         // there is nothing left to resume: the entry ends.
         rig.fake.emit(importCompleted("w-unread", {{"success", Value(false)},
                                                    {"error", Value("Cannot resume the import of w-unread: the wallet does not exist")}}));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->isImportPending("w-unread"); }));
       }},
      {"a failure before anything was made, a cancel and a deletion each end the entry", [](FacadeRig& rig) {
         keychainPut(rig.keychain, "pending_wallet_imports",
                     R"([{"walletId":"w-gone","walletName":"Gone"},{"walletId":"w-cancel","walletName":"Cancel"},)"
                     R"({"walletId":"w-deleted","walletName":"Deleted","historyOwed":true}])");
         rig.networkState->set(FixedNetworkState::offline());
         rig.start();
         // All three entries are read while offline, so none has been sent yet. The network's
         // answer then sends all three, and each can be ended in its own way.
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->pendingImports().size() == 3; }));
         rig.networkState->set(FixedNetworkState::answering());
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 3; }));
         rig.fake.emit(importCompleted("w-gone", {{"success", Value(false)},
                                                  {"error", Value("Cannot resume the import of w-gone: the wallet does not exist")}}));
         // A cancel ends the entry even though the wallet is kept. With any other failure that
         // same flag would make the history stay owed and be tried again.
         rig.fake.emit(importCompleted("w-cancel", {{"success", Value(false)}, {"error", Value("Import cancelled")},
                                                    {"errorCode", Value("importCancelled")}, {"walletKept", Value(true)}}));
         rig.fake.emit(workerMap("WalletDeleted", {{"walletId", Value("w-deleted")}, {"success", Value(true)}}));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->pendingImports().empty(); }));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return keychainText(rig.keychain, "pending_wallet_imports") == "[]"; }));
         EXPECT_TRUE(rig.logs.contains("Import of w-gone failed (Cannot resume the import of w-gone: the wallet does not exist); marker cleared"));
       }},
      {"a change of the entries still being written when the facade stops is stored before it stops",
       [](FacadeRig& rig) {
         rig.networkState->set(FixedNetworkState::answering());
         rig.start();
         const std::string id = rig.facade->startWalletImport(20, {}, "Slow", std::nullopt, host::secretText("tprvSlow"));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 1; }));
         // Slowed only now, after the entry itself has been stored, so it is the removal of the
         // entry that is still being written when the facade is stopped.
         rig.keychain.delayOn("pending_wallet_imports", Duration::seconds(3), host::InMemorySecureStorage::kSet);
         rig.fake.emit(importCompleted(id, {{"success", Value(true)}}));
         // The facade's own state changes at once, well within the three seconds of the write. The
         // keychain still has the entry, which the next line shows before the shutdown.
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->isImportPending(id); }, Duration::seconds(1)));
         EXPECT_TRUE(storedEntry(rig.keychain, id).has_value()) << "written already";
         // The shutdown has to wait for the write. Were it dropped, the next start would find the
         // ended import and run it again.
         rig.loop->runUntilComplete(rig.facade->shutdown());
         EXPECT_FALSE(storedEntry(rig.keychain, id).has_value());
       }},
      {"the imports of a worker that exits resume at the new worker's ready", [](FacadeRig& rig) {
         rig.networkState->set(FixedNetworkState::answering());
         rig.start();
         const std::string id = rig.facade->startWalletImport(20, {}, "Cut", std::nullopt, host::secretText("tprvCut"));
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 1; }));
         rig.fake.crash("scripted end");
         // The new worker knows nothing of the import that the old one had in hand. Its "ready" is
         // what sends the entry again, as a resume, since the first command had already reached a
         // worker.
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.fake.runs() == 2 && resumesOf(rig, id) == 1; }));
         EXPECT_TRUE(rig.facade->importRunning(id));
       }},
      {"a resume waits while an address scan of the wallet runs, and goes when the scan ends", [](FacadeRig& rig) {
         keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-scan","walletName":"Scan","historyOwed":true}])");
         rig.networkState->set(FixedNetworkState::offline());
         rig.start();
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->historyOwed("w-scan"); }));
         // The scan is sent while offline, as it does not wait for the network's state, and it
         // holds the wallet's resume back when the network answers.
         auto scan = rig.facade->scanAddresses({"mzA"}, "w-scan", "Scan");
         rig.networkState->set(FixedNetworkState::answering());
         EXPECT_EQ(rig.facade->resumeWalletImport(20, "w-scan", "Scan"), ImportStart::waiting);
         settle(*rig.loop);
         EXPECT_EQ(rig.receivedOf("ImportWallet").size(), 1u) << "only the scan";
         rig.fake.emit(importCompleted("w-scan", {{"success", Value(true)}, {"addressCount", Value(1)}}));
         EXPECT_EQ(rig.loop->runUntilComplete(scan)->walletId, "w-scan");
         // The end of the scan frees the wallet, and the waiting resume goes without a further
         // change of the network or a request.
         ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-scan") == 1; }));
         EXPECT_TRUE(rig.facade->historyOwed("w-scan")) << "the scan's end checked no whole history";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = facadeScript});
    // Given to the rig before the case runs, since start() hands it to the facade. Each case then
    // sets the state it wants, before or after its start.
    rig.networkState = std::make_shared<FixedNetworkState>();
    c.run(rig);
  }
}

// A stored entry is an import that never ended whole: it reads as owed
// whatever its "historyOwed" says (absent in an entry written before it
// existed, false from an earlier build), so its wallet shows no balance as
// checked, and its history is looked up once the network answers.
TEST(BitcoinWalletService, EveryStoredEntryReadsAsOwed) {
  struct Case {
    const char* name;
    const char* stored;
  };
  const Case cases[] = {
      {"written before the owed flag existed",
       R"([{"walletId":"w-old","walletName":"Old","gapLimit":20,"startedAt":"2026-03-01T09:00:00.000"}])"},
      {"stored as not owed by an earlier build",
       R"([{"walletId":"w-old","walletName":"Old","gapLimit":20,"startedAt":"2026-03-01T09:00:00.000","historyOwed":false}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = facadeScript});
    // Stored as an earlier run left it. The facade reads it at the first "ready", so the wait
    // below is for that read and not for the network.
    keychainPut(rig.keychain, "pending_wallet_imports", c.stored);
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
    rig.start();
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->isImportPending("w-old"); }));
    EXPECT_TRUE(rig.facade->historyOwed("w-old"));
    // Reading the entry as owed is not yet a reason to look the history up: offline it stays at 0,
    // and the answer of the network brings the one resume.
    EXPECT_EQ(resumesOf(rig, "w-old"), 0u);
    rig.networkState->set(FixedNetworkState::answering());
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-old") == 1; }));
    EXPECT_TRUE(rig.facade->historyOwed("w-old"));
  }
}

// A command the worker never got (a worker starting again has no port yet)
// runs nowhere: nothing counts it as running, the person's resume is not
// told to follow it, and it goes again at the new worker's "ready", a new
// import with its keys, a resume from its entry.
TEST(BitcoinWalletService, ACommandTheWorkerNeverGotIsNotCountedAsRunningAndGoesAgainAtReady) {
  FacadeRig rig({.script = facadeScript});
  keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-owed","walletName":"Owed","historyOwed":true}])");
  rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
  rig.start();
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->historyOwed("w-owed"); }));
  // Counts the worker's ends as the bridge reports them on the stream. A count and not a flag, so
  // a further end that nobody scripted would show as 2.
  auto exits = [&] {
    std::size_t n = 0;
    for (const auto& m : rig.seen) {
      auto s = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(m);
      n += s && s->status == "isolate_exited" ? 1 : 0;
    }
    return n;
  };
  // The worker ends and its next start is held: no port.
  rig.held->holding = true;
  // The start is held before the crash, because the bridge starts a new worker at once. In the
  // other order the new one could be running before it was held.
  rig.fake.crash("scripted end");
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return exits() == 1; }));

  // The network answers: the owed resume goes to the bridge and does not
  // reach a worker.
  rig.networkState->set(FixedNetworkState::answering());
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.logs.contains("Import of w-owed did not reach the wallet worker"); }));
  // The resume was handed to the bridge and came back undelivered, so the facade takes its mark of
  // a run away again. Left in place, it would make every later resume join a run that does not
  // exist.
  EXPECT_FALSE(rig.facade->importRunning("w-owed"));
  EXPECT_FALSE(rig.facade->runningImport("w-owed").has_value());
  EXPECT_TRUE(rig.facade->historyOwed("w-owed"));
  // The person's resume is no "joined" to an import that does not exist.
  EXPECT_EQ(rig.facade->resumeWalletImport(20, "w-owed", "Owed"), ImportStart::started);
  // A new import made meanwhile does not reach it either.
  const std::string made =
      rig.facade->startWalletImport(20, {}, "Made", std::nullopt, host::secretText("tprvMadeMeanwhile"), true);
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.logs.contains("Import of " + made + " did not reach"); }));
  // Both the repeated resume and the new import have come back undelivered by now. Neither runs,
  // but the new import is still pending, with its key kept for the next "ready".
  settle(*rig.loop);
  EXPECT_FALSE(rig.facade->importRunning("w-owed"));
  EXPECT_FALSE(rig.facade->importRunning(made));
  EXPECT_TRUE(rig.facade->isImportPending(made));
  // An address scan that cannot reach it fails at once instead of never,
  // and holds nothing back.
  try {
    // The one who asked for the scan is waiting for an answer, and a scan is not stored to be sent
    // later. It therefore fails at once with "not ready" and does not wait for a worker.
    rig.loop->runUntilComplete(rig.facade->scanAddresses({"mzA"}, "w-owed", "Owed"));
    ADD_FAILURE() << "a scan answered without a worker";
  } catch (const WalletServiceFailure& e) {
    EXPECT_EQ(e.code(), ErrorCode::walletNotReady);
  }
  rig.loop->advance(Duration::seconds(30));
  settle(*rig.loop);
  // Nothing has been received even after 30 seconds, which shows that the commands above went
  // nowhere and were not just late.
  EXPECT_EQ(rig.receivedOf("ImportWallet").size(), 0u);

  // The new worker starts: at its "ready" both go, and run.
  rig.held->release();
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-owed") == 1 && rig.receivedOf("ImportWallet").size() == 2; }));
  // Two runs: the one that ended and the one just let go. All the import commands counted here
  // therefore went to the second.
  EXPECT_EQ(rig.fake.runs(), 2u);
  EXPECT_TRUE(rig.facade->importRunning("w-owed"));
  EXPECT_TRUE(rig.facade->importRunning(made));
  std::optional<ValueMap> sentAgain;
  // The order in which the two commands arrive is not fixed here, so the new import is looked up
  // by its id. Its key must be in it: without a first delivery no worker has it stored.
  for (const ValueMap& m : rig.receivedOf("ImportWallet")) {
    if (textOf(m, "walletId") == made) sentAgain = m;
  }
  ASSERT_TRUE(sentAgain.has_value());
  EXPECT_EQ(textOf(*sentAgain, "xpriv"), "tprvMadeMeanwhile") << "sent again with its key";
  EXPECT_TRUE(sentAgain->find("deferHistory")->asBool());
  EXPECT_FALSE(rig.logs.contains("tprvMadeMeanwhile"));
  // They end as the worker says.
  rig.fake.emit(importCompleted("w-owed", {{"success", Value(true)}, {"transactionCount", Value(2)}}));
  // The completion is matched to the wallet's entry as for any run, so an import that was sent
  // again ends in the same way as one delivered the first time.
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->isImportPending("w-owed"); }));
  EXPECT_FALSE(rig.facade->importRunning("w-owed"));
}

// The facade's script, with a deletion answered as the worker answers it
// once the wallet's rows are gone.
FakeWalletReply deletingScript(const ValueMap& map) {
  // Only the deletion is answered here; everything else goes on to the general script, which
  // leaves imports unanswered. An import under way therefore stays under way until the deletion
  // ends it.
  if (textOf(map, "type") == "DeleteWallet") {
    return {{workerMap("WalletDeleted", {{"walletId", *map.find("walletId")}, {"success", Value(true)}})}};
  }
  return facadeScript(map);
}

// A deletion reaches the worker as an import does: one sent while the
// worker starts again (no port yet) goes at the new worker's "ready", and
// the wallet leaves every list; a new import of it the worker never got is
// dropped there, its keys never sent.
TEST(BitcoinWalletService, ADeletionTheWorkerNeverGotGoesAtItsReadyAndTheImportItNeverGotIsDropped) {
  struct Case {
    const char* name;
    bool newImport;  // the wallet is a new import the worker never got, not an owed entry of an earlier run
  };
  const Case cases[] = {
      {"an owed wallet of an earlier run", false},
      {"a new import the worker never got", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = deletingScript});
    // In the owed case the entry is there before the start and is resumed once by the first
    // worker. In the other case the keychain is empty and the import is begun only when there is
    // no worker.
    if (!c.newImport) {
      keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-del","walletName":"Deleted","historyOwed":true}])");
    }
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    rig.start();
    if (!c.newImport) ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-del") == 1; }));
    // The end has to be seen before anything is sent, so that the commands below meet a bridge
    // without a port and not a worker that is just going.
    auto exits = [&] {
      std::size_t n = 0;
      for (const auto& m : rig.seen) {
        auto st = std::dynamic_pointer_cast<const worker::WalletStatusEvent>(m);
        n += st && st->status == "isolate_exited" ? 1 : 0;
      }
      return n;
    };
    // The worker ends and its next start is held: no port.
    rig.held->holding = true;
    rig.fake.crash("scripted end");
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return exits() == 1; }));
    std::string id = "w-del";
    if (c.newImport) {
      id = rig.facade->startWalletImport(20, {}, "Never made", std::nullopt, host::secretText("tprvNeverMade"));
      ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.logs.contains("Import of " + id + " did not reach"); }));
    }
    // 1 in the owed case, for the resume of the first run, and 0 for the new import. It is
    // compared again at the end, so any import sent after the deletion would show.
    const std::size_t importsSent = rig.receivedOf("ImportWallet").size();

    rig.facade->sendCommand(std::make_shared<const worker::DeleteWalletCommand>(worker::DeleteWalletKeys{id}));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] {
      return rig.logs.contains("Deletion of wallet " + id + " did not reach the wallet worker");
    }));
    // Time alone must not send the deletion, as there is still no worker. The entry also stays: it
    // is the worker's answer that ends it and not the request.
    rig.loop->advance(Duration::seconds(30));
    settle(*rig.loop);
    EXPECT_TRUE(rig.receivedOf("DeleteWallet").empty());
    EXPECT_TRUE(rig.facade->isImportPending(id)) << "ended before the worker answered";

    // The new worker starts: the deletion goes at its "ready", and its
    // answer ends the entry.
    rig.held->release();
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("DeleteWallet").size() == 1; }));
    // Looks at the second run alone, while the count above covers both, so the deletion is shown
    // to have gone to the new worker.
    const std::vector<std::string> secondRun = testing::typesOfRun(rig.fake, 2);
    EXPECT_NE(std::find(secondRun.begin(), secondRun.end(), "DeleteWallet"), secondRun.end());
    EXPECT_EQ(textOf(rig.receivedOf("DeleteWallet")[0], "walletId"), id);
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->isImportPending(id); }));
    EXPECT_FALSE(rig.facade->historyOwed(id));
    EXPECT_FALSE(rig.facade->importRunning(id));
    EXPECT_TRUE(rig.facade->pendingImports().empty());
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return keychainText(rig.keychain, "pending_wallet_imports") == "[]"; }));

    // Nothing of the wallet goes again, at this "ready" or a later one.
    rig.fake.emit(workerMap("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
    // An hour is longer than any back-off, so a retry left behind for the wallet would have fired
    // by now, as would anything that a second "ready" sets off.
    rig.loop->advance(Duration::hours(1));
    settle(*rig.loop, Duration::seconds(1));
    EXPECT_EQ(rig.receivedOf("DeleteWallet").size(), 1u);
    EXPECT_EQ(rig.receivedOf("ImportWallet").size(), importsSent);
    if (c.newImport) {
      for (const ValueMap& m : rig.receivedOf("ImportWallet")) {
        EXPECT_NE(textOf(m, "walletId"), id) << "the deleted wallet's import was sent";
      }
    }
    // Counted over both runs: the 1 of the owed case is the resume that the first worker got
    // before it ended, and none came after it.
    EXPECT_EQ(resumesOf(rig, id), c.newImport ? 0u : 1u);
    EXPECT_FALSE(rig.logs.contains("tprvNeverMade"));
  }
}

// Every state of the network, the first seconds' "starting" and a node
// that runs "alone" included: the facade looks an owed history up exactly
// where the block explorer's own answer is in (whatever else answers or
// not), and says so through networkAnswers for the places that must agree
// with it.
TEST(BitcoinWalletService, AnOwedHistoryIsLookedUpInExactlyTheStatesThatAnswer) {
  // Starts from the default facts, which stand for "starting", and changes only what the case
  // names. Everything else in a case is therefore as it is in the first seconds.
  auto facts = [](auto change) {
    NetworkStateFacts f;
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    NetworkStateFacts facts;
    NetworkStateKind kind;
    bool answers;
  };
  // The kind of state and the question whether an owed history can be looked up are not the same.
  // Online through peers appears twice, and only the one with the explorer's answer counts; an
  // answer that is an error counts too, even with the peers down.
  const Case cases[] = {
      {"starting", facts([](NetworkStateFacts&) {}), NetworkStateKind::starting, false},
      {"alone", facts([](NetworkStateFacts& f) { f.running = true; }), NetworkStateKind::alone, false},
      {"offline", FixedNetworkState::offline(), NetworkStateKind::offline, false},
      {"suspended", facts([](NetworkStateFacts& f) { f.suspended = true; }), NetworkStateKind::suspended, false},
      {"online through the header service", FixedNetworkState::answering(), NetworkStateKind::online, true},
      {"online through peers", facts([](NetworkStateFacts& f) {
         f.running = true;
         f.peers = 2;
         f.sync.explorer = wallet::ServiceAnswer::answered;
       }),
       NetworkStateKind::online, true},
      {"online through peers, the explorer's answer not in yet", facts([](NetworkStateFacts& f) {
         f.running = true;
         f.peers = 2;
       }),
       NetworkStateKind::online, false},
      {"peers down while a Bitcoin peer answers", facts([](NetworkStateFacts& f) {
         f.lastError = std::make_exception_ptr(StateError("no relay"));
         f.sync.peerCount = 3;
         f.sync.explorer = wallet::ServiceAnswer::answeredError;
       }),
       NetworkStateKind::peersDown, true},
      {"only the explorer answers", facts([](NetworkStateFacts& f) {
         f.lastError = std::make_exception_ptr(StateError("no relay"));
         f.sync.offline = true;
         f.sync.explorer = wallet::ServiceAnswer::answered;
       }),
       NetworkStateKind::explorerOnly, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure the facts give the state that the case is named after. If the rules for the
    // states change, the case stops here and does not go on to test something else under its old
    // name.
    ASSERT_EQ(networkStateKind(c.facts), c.kind);
    FacadeRig rig({.script = facadeScript});
    keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-state","walletName":"State","historyOwed":true}])");
    rig.networkState = std::make_shared<FixedNetworkState>(c.facts);
    rig.start();
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->historyOwed("w-state"); }));
    settle(*rig.loop);
    EXPECT_EQ(rig.facade->networkAnswers(), c.answers);
    EXPECT_EQ(resumesOf(rig, "w-state"), c.answers ? 1u : 0u);
    // The person's request shows the same decision from outside: where the network answers, the
    // run is already there and is joined; where it does not, the request waits.
    EXPECT_EQ(rig.facade->resumeWalletImport(20, "w-state", "State"),
              c.answers ? ImportStart::joined : ImportStart::waiting);
  }
}

// The back-off counts a failure that comes while the network's state
// answers, whether or not the state went and came back during its run; one
// that comes while the state does not answer is the outage's, and is tried
// again as soon as the state answers. One that counts keeps its back-off
// through a later outage, as the outage explains none of it.
TEST(BitcoinWalletService, TheBackOffCountsAFailureThatComesWhileTheNetworkAnswers) {
  // Three courses of one run: the network stays, goes before the failure, or goes and is back
  // before it. Only the state at the moment of the failure decides, so the first and the third
  // count alike.
  enum class During { answers, goes, goesAndComesBack };
  struct Case {
    const char* name;
    During during;
    bool counted;
  };
  const Case cases[] = {
      {"the network answers throughout: the failure counts and waits out its back-off", During::answers, true},
      {"the network goes during the run and the failure comes while it does not answer: tried again as soon as "
       "it answers",
       During::goes, false},
      {"the network goes and comes back during the run, the failure comes while it answers: it counts",
       During::goesAndComesBack, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = facadeScript});
    keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-link","walletName":"Link","historyOwed":true}])");
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    rig.start();
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-link") == 1; }));
    // The run is already in the worker when the network goes. It is not stopped by that, and the
    // failure emitted below is its end.
    if (c.during != During::answers) rig.networkState->set(FixedNetworkState::offline());
    if (c.during == During::goesAndComesBack) rig.networkState->set(FixedNetworkState::answering());
    settle(*rig.loop);
    EXPECT_EQ(resumesOf(rig, "w-link"), 1u) << "a second while one runs";
    // The failure names no error code, so nothing in it says whether the explorer was reached. The
    // network's state at this moment is all there is to judge by.
    rig.fake.emit(importCompleted("w-link", {{"success", Value(false)}, {"error", Value("Connection reset")},
                                             {"walletKept", Value(true)}}));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.seenOf<worker::WalletImportCompletedEvent>() == 1; }));
    settle(*rig.loop, Duration::seconds(1));
    EXPECT_TRUE(rig.facade->historyOwed("w-link"));
    if (c.counted) {
      ASSERT_TRUE(rig.facade->importRetry("w-link").has_value());
      EXPECT_EQ(rig.facade->importRetry("w-link")->failures, 1);
      EXPECT_EQ(resumesOf(rig, "w-link"), 1u);
      // The network goes and comes back: the back-off is kept, shown again
      // as it was, and tried at its time.
      const DateTime nextTryAt = rig.facade->importRetry("w-link")->nextTryAt;
      rig.networkState->set(FixedNetworkState::offline());
      // The back-off is still there but is not shown, since no try would be made at its time while
      // nothing answers. The next lines show it again with the same time and the same count.
      EXPECT_FALSE(rig.facade->importRetry("w-link").has_value()) << "a back-off shown while nothing answers";
      rig.networkState->set(FixedNetworkState::answering());
      settle(*rig.loop);
      EXPECT_EQ(resumesOf(rig, "w-link"), 1u) << "the outage's end undid the back-off";
      ASSERT_TRUE(rig.facade->importRetry("w-link").has_value());
      EXPECT_EQ(rig.facade->importRetry("w-link")->nextTryAt, nextTryAt);
      EXPECT_EQ(rig.facade->importRetry("w-link")->failures, 1);
      // Allows as much time as one whole first wait, which is enough because the wait began at the
      // failure and part of it has passed. The check after it rules out a try that came too early.
      ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-link") == 2; },
                              BitcoinWalletService::kImportRetryFirst));
      EXPECT_GE(loopNow(), nextTryAt);
    } else {
      EXPECT_FALSE(rig.facade->importRetry("w-link").has_value());
      EXPECT_EQ(resumesOf(rig, "w-link"), 1u);
      // No back-off was armed, so the answer of the network is the only thing the resume waits
      // for, and one second is enough for it.
      rig.networkState->set(FixedNetworkState::answering());
      ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-link") == 2; }, Duration::seconds(1)));
    }
    // The next failure while it answers: the second in a row after one
    // that counted, the first after the outage's.
    rig.fake.emit(importCompleted("w-link", {{"success", Value(false)}, {"error", Value("Explorer answered 500")},
                                             {"walletKept", Value(true)}}));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->importRetry("w-link").has_value(); }));
    // The earlier failure is part of the row only if it was counted: 2 after one that came while
    // the network answered, and 1 when the outage took the first.
    EXPECT_EQ(rig.facade->importRetry("w-link")->failures, c.counted ? 2 : 1);
  }

  // Transactions that keep failing while the services answer keep their
  // back-off through an outage, doubling up to the longest wait.
  FacadeRig rig({.script = facadeScript});
  keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-txs","walletName":"Txs","historyOwed":true}])");
  rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
  rig.start();
  std::size_t tries = 0;
  Duration wait = BitcoinWalletService::kImportRetryFirst;
  for (int failure = 1; failure <= 8; ++failure) {
    SCOPED_TRACE("failure " + std::to_string(failure));
    // In the first round the resume of the start is awaited. In each later round most of the wait
    // has already been passed at the end of the round before, so the next try is due within the
    // limit given here.
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-txs") == tries + 1; }, wait));
    ++tries;
    // The end says success, but 2 of the 7 transactions are missing. For the back-off this is a
    // failure like any other, and the number is kept to be shown.
    rig.fake.emit(importCompleted("w-txs", {{"success", Value(true)}, {"transactionCount", Value(7)},
                                            {"transactionsFailed", Value(2)}}));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->importRetry("w-txs").has_value(); }));
    const BitcoinWalletService::ImportRetryState retry = *rig.facade->importRetry("w-txs");
    EXPECT_EQ(retry.failures, failure);
    EXPECT_EQ(retry.transactionsFailed, 2);
    // The wait after the n-th failure is the first wait times 2 to the power n-1, cut at the
    // longest. With 30 s the fourth failure gives 240 s, and the seventh, 1920 s by the rule,
    // gives the longest wait of 1800 s.
    wait = std::min(BitcoinWalletService::kImportRetryFirst * (std::int64_t{1} << (failure - 1)),
                    BitcoinWalletService::kImportRetryMost);
    EXPECT_EQ(retry.nextTryAt, loopNow() + wait);
    // An outage that begins and ends at one moment: the time to wait is not touched by it, so
    // whatever changes below would come from the network's answer alone.
    rig.networkState->set(FixedNetworkState::offline());
    rig.networkState->set(FixedNetworkState::answering());
    settle(*rig.loop);
    EXPECT_EQ(resumesOf(rig, "w-txs"), tries) << "tried again at the outage's end";
    ASSERT_TRUE(rig.facade->importRetry("w-txs").has_value());
    EXPECT_EQ(rig.facade->importRetry("w-txs")->failures, failure);
    // Stops 200 milliseconds before the try is due and leaves the rest to the next round, which
    // then sees the resume arrive.
    rig.loop->advance(wait - Duration::milliseconds(200));
  }
}

// A failure the explorer answered, or took the requests of and answered too
// slowly, proves it was reached, so no outage explains it: it counts for
// the back-off even when the network's state went during the run, whether
// it came back before the end or not. One
// whose lookup could not reach the explorer counts when it comes while the
// state answers, though the state went during its run; only one that comes
// while the state does not answer is the outage's and arms no back-off.
TEST(BitcoinWalletService, AFailureCountsUnlessItComesWhileTheNetworkDoesNotAnswerAndTheExplorerWasNotReached) {
  // The three codes say how far the lookup came: answered with an error, taken but too slow, or
  // not reached. Each is tried with the network back before the end and still gone. Of the six
  // only the last, not reached and still gone, is put down to the outage.
  struct Case {
    const char* name;
    const char* errorCode;
    ErrorCode code;
    bool comesBackBeforeTheEnd;
    bool counted;
  };
  const Case cases[] = {
      {"answered, the network goes and comes back during the run", "chainServiceAnsweredError",
       ErrorCode::chainServiceAnsweredError, true, true},
      {"answered, the run ends while the network does not answer", "chainServiceAnsweredError",
       ErrorCode::chainServiceAnsweredError, false, true},
      {"too slow, the network goes and comes back during the run", "chainServiceSlow", ErrorCode::chainServiceSlow,
       true, true},
      {"too slow, the run ends while the network does not answer", "chainServiceSlow", ErrorCode::chainServiceSlow,
       false, true},
      {"not reached, the network goes and comes back during the run", "chainServiceUnreachable",
       ErrorCode::chainServiceUnreachable, true, true},
      {"not reached, the run ends while the network does not answer", "chainServiceUnreachable",
       ErrorCode::chainServiceUnreachable, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = facadeScript});
    keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-run","walletName":"Run","historyOwed":true}])");
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    rig.start();
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-run") == 1; }));
    // Twenty seconds of the run pass with the network there, then it goes. The run has seen both
    // states by its end, so the result cannot depend on how it began.
    rig.loop->advance(Duration::seconds(20));
    rig.networkState->set(FixedNetworkState::offline());
    rig.loop->advance(Duration::seconds(5));
    if (c.comesBackBeforeTheEnd) rig.networkState->set(FixedNetworkState::answering());
    rig.loop->advance(Duration::seconds(20));
    // The failure is handled somewhere between this moment and the one read after it. The two
    // readings bound the time the back-off was armed, and the time of the next try is checked
    // against both.
    const DateTime endedFrom = loopNow();
    rig.fake.emit(importCompleted("w-run", {{"success", Value(false)}, {"error", Value("Explorer lookup failed")},
                                            {"errorCode", Value(c.errorCode)}, {"walletKept", Value(true)}}));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.seenOf<worker::WalletImportCompletedEvent>() == 1; }));
    settle(*rig.loop, Duration::milliseconds(100));
    EXPECT_TRUE(rig.facade->historyOwed("w-run"));
    const DateTime endedBy = loopNow();
    // With the network still gone even a failure that counts shows no back-off. It is brought back
    // after 5 seconds, well inside the first wait, so a back-off that exists must then be seen
    // still waiting.
    if (!c.comesBackBeforeTheEnd) {
      EXPECT_FALSE(rig.facade->importRetry("w-run").has_value()) << "a back-off shown while nothing answers";
      rig.loop->advance(Duration::seconds(5));
      rig.networkState->set(FixedNetworkState::answering());
      settle(*rig.loop, Duration::milliseconds(100));
    }
    if (c.counted) {
      EXPECT_EQ(resumesOf(rig, "w-run"), 1u) << "tried again at once";
      const std::optional<BitcoinWalletService::ImportRetryState> retry = rig.facade->importRetry("w-run");
      EXPECT_TRUE(retry.has_value()) << "no back-off";
      // Leaves the case without stopping the test, so that the other cases still run and report
      // when one of them has no back-off.
      if (!retry) continue;
      EXPECT_EQ(retry->failures, 1);
      EXPECT_EQ(retry->lastErrorCode, std::optional<ErrorCode>(c.code));
      // The first wait, from the failure: the outage neither lengthened nor
      // shortened it.
      EXPECT_GE(retry->nextTryAt, endedFrom + BitcoinWalletService::kImportRetryFirst);
      // Together with the check above it this puts the next try one first wait after the failure.
      // A wait counted from the network's return would lie about 5 seconds later and fail here.
      EXPECT_LE(retry->nextTryAt, endedBy + BitcoinWalletService::kImportRetryFirst);
      // Tried at the time it shows, not before.
      rig.loop->advance(retry->nextTryAt - loopNow() - Duration::milliseconds(200));
      settle(*rig.loop, Duration::milliseconds(100));
      EXPECT_EQ(resumesOf(rig, "w-run"), 1u) << "tried before the time shown";
      // The clock stands 200 milliseconds or less before the time shown, so one second is ample.
      // The next check makes sure that the try did not come ahead of that time.
      EXPECT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-run") == 2; }, Duration::seconds(1)));
      EXPECT_GE(loopNow(), retry->nextTryAt);
    } else {
      EXPECT_FALSE(rig.facade->importRetry("w-run").has_value()) << "an outage's failure armed a back-off";
      // The one case that does not count: the network is back and no back-off was armed, so the
      // resume must follow almost at once.
      EXPECT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-run") == 2; }, Duration::seconds(1)))
          << "not tried again as soon as the network answers";
    }
  }
}

// A link that comes and goes many times, each run cut by it, and then
// stays: the owed history is checked within a minute of the network
// staying, not after a back-off the outages built.
TEST(BitcoinWalletService, OnALinkThatComesAndGoesTheOwedHistoryIsCheckedOnceTheNetworkStays) {
  // Eight rounds of a network that is there for 20 seconds and gone for four minutes. Were each
  // cut run counted, eight failures would have brought the wait to its longest, half an hour; here
  // no round arms one.
  FacadeRig rig({.script = facadeScript});
  keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-flaky","walletName":"Flaky","historyOwed":true}])");
  rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
  rig.start();
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->historyOwed("w-flaky"); }));
  for (std::size_t round = 1; round <= 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    rig.networkState->set(FixedNetworkState::answering());
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-flaky") == round; }, Duration::seconds(1)));
    rig.loop->advance(Duration::seconds(20));
    // The network goes before the failure is emitted, so the failure comes while nothing answers
    // and belongs to the outage.
    rig.networkState->set(FixedNetworkState::offline());
    rig.fake.emit(importCompleted("w-flaky", {{"success", Value(false)}, {"error", Value("Connection reset")},
                                              {"walletKept", Value(true)}}));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->importRunning("w-flaky"); }));
    EXPECT_FALSE(rig.facade->importRetry("w-flaky").has_value());
    rig.loop->advance(Duration::minutes(4));
    settle(*rig.loop);
  }
  // The network stays.
  rig.networkState->set(FixedNetworkState::answering());
  // The ninth resume, after one in each of the eight rounds. It comes with the network's return,
  // as there is no wait left to finish.
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-flaky") == 9; }, Duration::minutes(1)));
  rig.fake.emit(importCompleted("w-flaky", {{"success", Value(true)}, {"transactionCount", Value(4)}}));
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->isImportPending("w-flaky"); }, Duration::minutes(1)));
  EXPECT_FALSE(rig.facade->historyOwed("w-flaky"));
}

// The failure of a lookup of the explorer, as the worker reports it (the
// wallet kept, its history owed): one it answered with 500, or one that
// could not reach it.
Value explorerFailed(const Value& walletId, ErrorCode code) {
  // Two codes are told apart: the one for an answered error, and everything else, which is
  // reported as not reached. Text and code are chosen together, so they agree with each other.
  const bool answered = code == ErrorCode::chainServiceAnsweredError;
  return workerMap("WalletImportCompleted",
                   {{"walletId", walletId}, {"success", Value(false)}, {"addressCount", Value(0)},
                    {"transactionCount", Value(0)},
                    {"error", Value(answered ? "Explorer answered 500" : "Explorer could not be reached")},
                    {"errorCode", Value(answered ? "chainServiceAnsweredError" : "chainServiceUnreachable")},
                    {"walletKept", Value(true)}});
}

// An explorer whose every lookup fails at once, as `code` says.
FakeWalletWorker::Script failingExplorerScript(ErrorCode code) {
  // The code is copied into the script, which outlives this call. Only resumes fail; a new import
  // and every other message go on to the general script.
  return [code](const ValueMap& map) -> FakeWalletReply {
    const Value* resume = map.find("resume");
    if (textOf(map, "type") == "ImportWallet" && resume != nullptr && resume->isBool() && resume->asBool()) {
      // The failure is the direct answer to the command, so such a run takes no time of its own
      // and the tries are spaced by the back-off alone.
      return {{explorerFailed(*map.find("walletId"), code)}};
    }
    return facadeScript(map);
  };
}

// Half an hour of an explorer that fails every lookup, on a steady network
// and on a link that goes for 5 s every minute, with lookups that fail at
// once and lookups that take 90 s (so that every run of the wavering link
// sees it go), answered with an error or not reached at all: the outages
// undo no back-off, and a failure counts unless it came while the link was
// off, so the wavering link brings about as many tries as the steady one
// (never one a minute); each try comes at the time the back-off showed, or
// at the end of the outage that time fell in; and a back-off shown again
// after an outage shows the time it showed before.
TEST(BitcoinWalletService, ALinkThatWaversKeepsTheBackOffOfAFailingExplorer) {
  // Plays thirty minutes in steps of about half a second and returns how many resumes the worker
  // got. On the way it checks each try against the time shown last, so it judges both the number
  // of tries and their moments.
  auto halfAnHour = [](bool wavers, Duration lookup, ErrorCode code) {
    const bool atOnce = lookup == Duration();
    FacadeRig rig({.script = atOnce ? failingExplorerScript(code) : FakeWalletWorker::Script(facadeScript)});
    keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-500","walletName":"Failing","historyOwed":true}])");
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    rig.start();
    // The start may already have sent the first resume, so the count begins with what is there,
    // and a lookup that takes time is counted from now.
    std::size_t resumes = resumesOf(rig, "w-500");
    std::optional<Duration> runSince;  // the start of the lookup under way
    if (!atOnce && resumes > 0) runSince = rig.loop->now();
    std::optional<DateTime> shown;  // the next try the back-off showed last
    bool answers = true;
    const Duration start = rig.loop->now();
    while (rig.loop->now() - start < Duration::minutes(30)) {
      // The link is off from second 27 to 32 of every minute.
      const std::int64_t second = (rig.loop->now() - start).inSeconds();
      SCOPED_TRACE((wavers ? "wavering, second " : "steady, second ") + std::to_string(second));
      // Off in the seconds 27 to 31 of each minute, five seconds in all. A lookup of 90 seconds is
      // longer than a minute, so it sees at least one such gap wherever it starts.
      const bool answersNow = !wavers || second % 60 < 27 || second % 60 >= 32;
      // Only a change is passed on. Setting the same state at each step would tell the facade of
      // changes the link did not make.
      if (answersNow != answers) {
        answers = answersNow;
        rig.networkState->set(answers ? FixedNetworkState::answering() : FixedNetworkState::offline());
        // Shown again as it was, while it still waits.
        if (answers && shown) {
          if (std::optional<BitcoinWalletService::ImportRetryState> retry = rig.facade->importRetry("w-500")) {
            EXPECT_EQ(*shown, retry->nextTryAt) << "a back-off the outage moved";
          }
        }
      }
      // The lookup has taken its time and fails now, whether the link is there or not. For the
      // code "not reached" that moment decides whether the failure counts.
      if (runSince && rig.loop->now() - *runSince >= lookup) {
        // The lookup ends: a back-off armed now has not been shown yet.
        runSince.reset();
        shown.reset();
        rig.fake.emit(explorerFailed(Value("w-500"), code));
      }
      // Half a second at a time keeps the clock fine enough to catch both ends of the five-second
      // gap. The short settle lets the worker's messages through.
      rig.loop->advance(Duration::milliseconds(500));
      settle(*rig.loop, Duration::milliseconds(10));
      // At most one resume may come in a step; two would mean that the back-off and the return of
      // the link each sent one.
      if (const std::size_t now = resumesOf(rig, "w-500"); now != resumes) {
        EXPECT_EQ(now, resumes + 1);
        resumes = now;
        if (!atOnce) runSince = rig.loop->now();
        if (shown) {
          EXPECT_GE(loopNow(), *shown - Duration::seconds(1)) << "tried before the time shown";
          // A try due inside a gap has to wait for its end, at most five seconds, and the sixth is
          // for the steps of the clock.
          EXPECT_LE(loopNow(), *shown + Duration::seconds(6)) << "tried after the time shown and its outage";
        }
      }
      // The time is noted only while the link is there, as no back-off is shown during a gap. The
      // noted value is what the facade must show again when the link is back.
      if (answers) {
        if (std::optional<BitcoinWalletService::ImportRetryState> retry = rig.facade->importRetry("w-500")) {
          shown = retry->nextTryAt;
        }
      } else {
        EXPECT_FALSE(rig.facade->importRetry("w-500").has_value()) << "a back-off shown while nothing answers";
      }
    }
    return resumes;
  };
  struct Case {
    const char* name;
    Duration lookup;
    ErrorCode code;
    // The tries expected in 30 minutes. With failures at once they come at 0, 30, 90, 210, 450 and
    // 930 s, and the next would be at 1890 s. With lookups of 90 s they come at 0, 120, 270, 480,
    // 810 and 1380 s, and the next at 2430 s. Both give 6.
    std::size_t steady;
  };
  const Case cases[] = {
      // 0 s, then 30 s, 1, 2, 4 and 8 minutes after each failure.
      {"lookups answered with an error at once", Duration(), ErrorCode::chainServiceAnsweredError, 6},
      // 0 s, then 90 s of lookup and 30 s, 1, 2, 4 and 8 minutes.
      {"lookups answered with an error after 90 s", Duration::seconds(90), ErrorCode::chainServiceAnsweredError, 6},
      {"lookups that cannot reach the explorer, at once", Duration(), ErrorCode::chainServiceUnreachable, 6},
      {"lookups that cannot reach the explorer after 90 s", Duration::seconds(90), ErrorCode::chainServiceUnreachable,
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t steady = halfAnHour(false, c.lookup, c.code);
    EXPECT_EQ(steady, c.steady);
    const std::size_t wavering = halfAnHour(true, c.lookup, c.code);
    // One more or one less is allowed, since a gap can put a try off by some seconds and a failure
    // that falls into a gap may not count. A try at each return of the link would give about
    // thirty.
    EXPECT_LE(wavering, steady + 1);
    EXPECT_GE(wavering, steady - 1);
  }
}

// A wallet deleted while its resume runs stays deleted: however the import
// in the worker ends (in success before the deletion took hold, or as
// cancelled by it), the wallet is neither made active nor resumed.
TEST(BitcoinWalletService, AWalletDeletedDuringItsResumeStaysDeletedAndInactive) {
  // The deletion is asked for while a resume is in the worker, so two ends are on their way. The
  // import's may come first and may even say success, and must still not bring the wallet back.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> end;
  };
  const Case cases[] = {
      {"it ends whole just before the deletion", {{"success", Value(true)}, {"transactionCount", Value(2)}}},
      {"it ends cancelled by the deletion",
       {{"success", Value(false)}, {"error", Value("Import cancelled")}, {"errorCode", Value("importCancelled")},
        {"walletKept", Value(true)}}},
      {"it ends as a kept failure", {{"success", Value(false)}, {"error", Value("Explorer answered 500")},
                                     {"walletKept", Value(true)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = facadeScript}, {"w-del"});
    keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-del","walletName":"Deleted","historyOwed":true}])");
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    rig.start();
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-del") == 1; }));
    rig.facade->sendCommand(std::make_shared<const worker::DeleteWalletCommand>(worker::DeleteWalletKeys{"w-del"}));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("DeleteWallet").size() == 1; }));
    // The wallet's row is gone from the directory before either end arrives, as it would be once
    // the worker has applied the deletion.
    rig.wallets->ids.clear();
    // The import's end is emitted ahead of the deletion's answer. In the first case it says
    // success, which for any other wallet with no active one would make it active.
    rig.fake.emit(importCompleted("w-del", c.end));
    rig.fake.emit(workerMap("WalletDeleted", {{"walletId", Value("w-del")}, {"success", Value(true)}}));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->isImportPending("w-del"); }));
    rig.loop->advance(Duration::hours(1));
    // A "ready" after an hour gives both a retry and a resume their chance; the checks below find
    // that neither was taken.
    rig.fake.emit(workerMap("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
    settle(*rig.loop, Duration::seconds(1));
    EXPECT_EQ(rig.facade->activeWalletId(), "");
    EXPECT_EQ(keychainText(rig.keychain, "active_wallet_id"), std::nullopt);
    EXPECT_TRUE(rig.receivedOf("SetActiveWallet").empty());
    EXPECT_EQ(resumesOf(rig, "w-del"), 1u);
    EXPECT_FALSE(rig.facade->importRunning("w-del"));
    EXPECT_FALSE(storedEntry(rig.keychain, "w-del").has_value());
  }

  // A deletion the worker could not apply stays the person's: nothing of
  // the wallet resumes, and the worker is asked again at its next "ready",
  // whose answer ends it.
  FacadeRig rig({.script = facadeScript}, {"w-gone"});
  keychainPut(rig.keychain, "pending_wallet_imports", R"([{"walletId":"w-gone","walletName":"Gone","historyOwed":true}])");
  rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
  rig.start();
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->historyOwed("w-gone"); }));
  // Asked for while offline and just before the network answers. The owed resume is then due, but
  // the deletion already stands and must win over it.
  rig.facade->sendCommand(std::make_shared<const worker::DeleteWalletCommand>(worker::DeleteWalletKeys{"w-gone"}));
  rig.networkState->set(FixedNetworkState::answering());
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("DeleteWallet").size() == 1; }));
  EXPECT_EQ(resumesOf(rig, "w-gone"), 0u) << "resumed while being deleted";
  // The worker answers the deletion with a failure. The wallet still counts as deleted for the
  // person, and the deletion is what is owed now, no longer the history.
  rig.fake.emit(workerMap("WalletDeleted", {{"walletId", Value("w-gone")}, {"success", Value(false)},
                                            {"error", Value("the row is still there")}}));
  rig.loop->advance(Duration::hours(1));
  settle(*rig.loop, Duration::seconds(1));
  EXPECT_EQ(resumesOf(rig, "w-gone"), 0u) << "resumed after the worker's failure";
  EXPECT_TRUE(rig.facade->walletDeleted("w-gone"));
  EXPECT_TRUE(rig.facade->deletionOwed("w-gone"));
  // No clock repeats a deletion: an hour has passed without a second command. Only the worker's
  // next "ready" sends it again.
  EXPECT_EQ(rig.receivedOf("DeleteWallet").size(), 1u) << "asked again before the next ready";
  rig.fake.emit(workerMap("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("DeleteWallet").size() == 2; }));
  rig.fake.emit(workerMap("WalletDeleted", {{"walletId", Value("w-gone")}, {"success", Value(true)}}));
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->deletionOwed("w-gone"); }));
  EXPECT_FALSE(rig.facade->isImportPending("w-gone"));
  EXPECT_EQ(resumesOf(rig, "w-gone"), 0u);
  // The record of deletions under way is emptied only by the successful answer, so a program that
  // ends before it would ask the worker again after its next start.
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return keychainText(rig.keychain, "pending_wallet_deletions") == "[]"; }));
}

// The worker is told of a new import only once its entry is in the
// keychain: a write that fails is written again on the loop's clock before
// it is told; one that keeps failing starts nothing and says so through the
// import's own events. A resume goes on, its entry written at the next
// chance.
TEST(BitcoinWalletService, AWriteOfThePendingListThatFailsIsWrittenAgainBeforeTheWorkerIsTold) {
  {
    SCOPED_TRACE("the keychain takes the entry at its second retry");
    FacadeRig rig({.script = facadeScript});
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    rig.start();
    // Only writing fails, while the list can still be read. The import's entry is then in the
    // facade's memory and not in the keychain.
    rig.keychain.failOn("pending_wallet_imports", host::InMemorySecureStorage::kSet, "the keychain is busy");
    const std::string id = rig.facade->startWalletImport(20, {}, "Retried", std::nullopt, host::secretText("tprvRetried"));
    // The first write failed at once, and after the first wait of one second the second fails too.
    // That is when the line announces the next in 2 s.
    rig.loop->advance(BitcoinWalletService::kPendingWriteRetryFirst);
    settle(*rig.loop, Duration::milliseconds(100));
    EXPECT_TRUE(rig.receivedOf("ImportWallet").empty()) << "told before its entry was stored";
    // The import counts as running although the worker has not heard of it, so the screens show it
    // during the retries and a second request would not start it again.
    EXPECT_TRUE(rig.facade->importRunning(id));
    EXPECT_TRUE(rig.logs.contains("Could not persist pending wallet imports: "));
    EXPECT_TRUE(rig.logs.contains("; written again in 2 s"));
    rig.keychain.clearFaults("pending_wallet_imports");
    // The fault is gone, and the write due after the two seconds succeeds. The command follows the
    // entry, so when it is seen here the entry must be stored.
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 1; }));
    ASSERT_TRUE(storedEntry(rig.keychain, id).has_value());
    EXPECT_TRUE(rig.facade->isImportPending(id));
  }
  {
    SCOPED_TRACE("the keychain keeps failing");
    FacadeRig rig({.script = facadeScript});
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    rig.start();
    rig.keychain.failOn("pending_wallet_imports", host::InMemorySecureStorage::kSet, "the keychain is locked");
    const std::string id = rig.facade->startWalletImport(20, {}, "Refused", std::nullopt, host::secretText("tprvRefused"));
    std::vector<std::shared_ptr<const worker::WalletImportCompletedEvent>> ends;
    // Listening after the start is early enough, as the import's end comes only once the retries
    // are used up, seconds later on the loop's clock.
    auto sub = rig.facade->walletImportEvents(id).listen([&](const worker::WalletMessagePtr& m) {
      if (auto c = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m)) ends.push_back(c);
    });
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !ends.empty(); }, Duration::seconds(30)));
    EXPECT_FALSE(ends[0]->success);
    // Not kept, because nothing was made. The code of its own lets a screen say that the keychain
    // was the reason and not the network or the key.
    EXPECT_FALSE(ends[0]->walletKept);
    EXPECT_EQ(ends[0]->errorCode, std::optional<ErrorCode>(ErrorCode::importNotStored));
    const std::string error = ends[0]->error.value_or("");
    // Finding the text at position 0 means that the error begins with it; the keychain's own
    // reason comes after it and is looked for separately.
    EXPECT_EQ(error.rfind("The import was not started: the keychain did not store its pending entry: ", 0), 0u) << error;
    EXPECT_NE(error.find("the keychain is locked"), std::string::npos) << error;
    EXPECT_TRUE(rig.receivedOf("ImportWallet").empty());
    EXPECT_FALSE(rig.facade->isImportPending(id));
    EXPECT_FALSE(rig.facade->importRunning(id));
    EXPECT_FALSE(rig.logs.contains("tprvRefused"));
    // A resume goes on without its entry stored, and the list is written
    // at the next chance.
    EXPECT_EQ(rig.facade->resumeWalletImport(20, "w-rescan", "Rescan"), ImportStart::started);
    // A resume is of a wallet that exists already, so losing its entry would not lose a key or a
    // wallet. It is sent after the failed writes instead of being given up.
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-rescan") == 1; }, Duration::seconds(30)));
    EXPECT_FALSE(storedEntry(rig.keychain, "w-rescan").has_value());
    rig.keychain.clearFaults("pending_wallet_imports");
    // The facade still has the entry in memory. The "ready" is the next chance to write the list,
    // and no new request for the wallet is needed.
    rig.fake.emit(workerMap("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return storedEntry(rig.keychain, "w-rescan").has_value(); }));
  }
}

// What runs and what waits, as the screens read them: a run's start and its
// highest fraction, and a back-off with what failed and when it is tried
// again; every change of them is told.
TEST(BitcoinWalletService, WhatRunsAndTheBackOffItWaitsOutAreToldAsTheyChange) {
  // Follows one import through two runs and a back-off after each, looking at what a screen would
  // read: the state of the run, the state of the wait, and the changes that tell it to look again.
  FacadeRig rig({.script = facadeScript});
  rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
  rig.start();
  std::vector<std::string> changes;
  auto sub = rig.facade->pendingImportChanges().listen([&](const std::string& id) { changes.push_back(id); });
  // Read just before the call, on the same virtual clock, so the run's start can be compared for
  // equality.
  const DateTime startedAt = loopNow();
  const std::string id = rig.facade->startWalletImport(20, {}, "Followed", std::nullopt, host::secretText("tprvFollowed"));
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 1; }));
  ASSERT_TRUE(rig.facade->runningImport(id).has_value());
  EXPECT_EQ(rig.facade->runningImport(id)->startedAt, startedAt);
  // No fraction differs from a fraction of 0: until the worker reports, a screen has nothing to
  // draw a bar from.
  EXPECT_FALSE(rig.facade->runningImport(id)->fraction.has_value()) << "nothing reported yet is not 0";
  EXPECT_FALSE(rig.facade->importRetry(id).has_value());

  // The fraction follows the highest report; a lower one changes nothing.
  auto progress = [&](double fraction) {
    // Only the fraction changes between reports; the phase and the counts stay as they are, so any
    // change that is told comes from the fraction.
    rig.fake.emit(workerMap("WalletImportProgress", {{"walletId", Value(id)}, {"phase", Value("import")},
                                                     {"message", Value("working")}, {"progress", Value(fraction)},
                                                     {"addressesFound", Value(1)}, {"totalAddresses", Value(1)},
                                                     {"transactionsProcessed", Value(0)},
                                                     {"totalTransactions", Value(0)}}));
  };
  struct Report {
    double sent;
    double shown;
    bool told;
  };
  // 0.16 after 0.22 leaves 0.22 and tells nobody, so a bar does not go back. 1.7 is cut to 1.0 and
  // is told, as that is still higher than 0.5.
  const Report reports[] = {{0.22, 0.22, true}, {0.16, 0.22, false}, {0.5, 0.5, true}, {1.7, 1.0, true}};
  for (const Report& r : reports) {
    SCOPED_TRACE("a report of " + std::to_string(r.sent));
    changes.clear();
    const std::size_t before = rig.seen.size();
    progress(r.sent);
    // Waits for the report on the stream rather than for a change, because the lower one brings no
    // change to wait for.
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.seen.size() > before; }));
    ASSERT_TRUE(rig.facade->runningImport(id)->fraction.has_value());
    EXPECT_DOUBLE_EQ(*rig.facade->runningImport(id)->fraction, r.shown);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), id), r.told ? 1 : 0);
  }

  // A failure that keeps the wallet: nothing runs, the back-off says what
  // failed and when it is tried again.
  changes.clear();
  // An error text and an error code come with the failure. Both are kept in the back-off, so a
  // screen can say what went wrong while it waits.
  rig.fake.emit(workerMap("WalletImportCompleted",
                          {{"walletId", Value(id)}, {"success", Value(false)}, {"addressCount", Value(0)},
                           {"transactionCount", Value(0)}, {"error", Value("Explorer answered 500")},
                           {"errorCode", Value("chainServiceUnreachable")}, {"walletKept", Value(true)}}));
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->importRunning(id); }));
  EXPECT_FALSE(rig.facade->runningImport(id).has_value());
  ASSERT_TRUE(rig.facade->importRetry(id).has_value());
  BitcoinWalletService::ImportRetryState retry = *rig.facade->importRetry(id);
  EXPECT_EQ(retry.failures, 1);
  // The loop's time has not moved since the failure was handled, so the time of the next try is
  // exactly one first wait from now.
  EXPECT_EQ(retry.nextTryAt, loopNow() + BitcoinWalletService::kImportRetryFirst);
  EXPECT_EQ(retry.lastError, std::optional<std::string>("Explorer answered 500"));
  EXPECT_EQ(retry.lastErrorCode, std::optional<ErrorCode>(ErrorCode::chainServiceUnreachable));
  EXPECT_EQ(retry.transactionsFailed, 0);
  EXPECT_GE(std::count(changes.begin(), changes.end(), id), 1);

  // Tried again once the wait is over: a new run, with a start of its own.
  rig.loop->advance(BitcoinWalletService::kImportRetryFirst);
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, id) == 1; }));
  EXPECT_FALSE(rig.facade->importRetry(id).has_value()) << "shown as waiting while it runs";
  ASSERT_TRUE(rig.facade->runningImport(id).has_value());
  EXPECT_EQ(rig.facade->runningImport(id)->startedAt, loopNow());
  // The fraction belongs to one run and not to the import: the first run had reached 1.0, and the
  // second begins with none.
  EXPECT_FALSE(rig.facade->runningImport(id)->fraction.has_value()) << "the last run's fraction carried over";

  // Its transactions fail again: the count is named, the wait doubles.
  rig.fake.emit(workerMap("WalletImportCompleted", {{"walletId", Value(id)}, {"success", Value(true)},
                                                    {"addressCount", Value(2)}, {"transactionCount", Value(5)},
                                                    {"transactionsFailed", Value(2)}}));
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.facade->importRetry(id).has_value(); }));
  retry = *rig.facade->importRetry(id);
  EXPECT_EQ(retry.failures, 2);
  // The second failure in a row, so twice the first wait: 60 s. The resume in between did not set
  // the count back, as it did not end whole.
  EXPECT_EQ(retry.nextTryAt, loopNow() + BitcoinWalletService::kImportRetryFirst * 2);
  // This run ended in success with transactions missing, so there is no error text. The text of
  // the run before must not be left standing beside the new count.
  EXPECT_EQ(retry.lastError, std::nullopt);
  EXPECT_EQ(retry.transactionsFailed, 2);
  // A whole history ends it.
  changes.clear();
  // Waits out the doubled time. The run that follows ends whole, and with that the back-off, the
  // run and the entry are gone together.
  rig.loop->advance(BitcoinWalletService::kImportRetryFirst * 2);
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, id) == 2; }));
  rig.fake.emit(importCompleted(id, {{"success", Value(true)}, {"transactionCount", Value(5)}}));
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.facade->isImportPending(id); }));
  EXPECT_FALSE(rig.facade->importRetry(id).has_value());
  EXPECT_FALSE(rig.facade->runningImport(id).has_value());
  EXPECT_GE(std::count(changes.begin(), changes.end(), id), 2) << "resumed, then ended";
}

// The worker runs one import at a time: one it holds back says so, and the
// facade holds that run as waiting its turn (behind the wallet named, with
// the name its pending entry holds) until the run's first progress, its
// start; from then on the run keeps its last report. Each turn is told.
TEST(BitcoinWalletService, ARunTheWorkerHoldsBackWaitsItsTurnUntilItsFirstProgress) {
  // Two imports are in the worker at once, and the fake plays the queue between them. The second
  // moves from "nothing said" to waiting and then to running, and each move is checked by the
  // run's state and by the changes that were told.
  FacadeRig rig({.script = facadeScript});
  rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
  rig.start();
  const std::string first = rig.facade->startWalletImport(20, {}, "Savings", std::nullopt, host::secretText("tprvA"));
  const std::string second = rig.facade->startWalletImport(20, {}, "Daily", std::nullopt, host::secretText("tprvB"));
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 2; }));
  std::vector<std::string> changes;
  auto sub = rig.facade->pendingImportChanges().listen([&](const std::string& id) { changes.push_back(id); });
  // Emits one event and waits until the stream has delivered it. The changes are emptied first, so
  // afterwards they hold what this one event brought about, which may be nothing.
  const auto told = [&](const std::string& type, std::initializer_list<std::pair<std::string, Value>> pairs) {
    const std::size_t before = rig.seen.size();
    changes.clear();
    rig.fake.emit(workerMap(type, pairs));
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.seen.size() > before; }));
  };
  // The fraction and the step can be chosen apart from each other, so a report can move the step
  // on while the fraction stays.
  const auto progress = [&](const std::string& id, const char* step, double fraction) {
    told("WalletImportProgress", {{"walletId", Value(id)}, {"phase", Value("setup")}, {"step", Value(step)},
                                  {"message", Value("working")}, {"progress", Value(fraction)},
                                  {"addressesFound", Value(0)}, {"totalAddresses", Value(0)},
                                  {"transactionsProcessed", Value(0)}, {"totalTransactions", Value(0)}});
  };
  // Two commands were sent, but the facade does not guess from that which one waits. It says so
  // only after the worker's own word.
  EXPECT_FALSE(rig.facade->runningImport(second)->waitsTurn) << "nothing said of a queue yet";

  told("WalletImportQueued", {{"walletId", Value(second)}, {"behindWalletId", Value(first)}});
  EXPECT_EQ(changes, std::vector<std::string>{second});
  // A copy of the state at this moment. The later states are fetched anew, so this one does not
  // change under the checks.
  BitcoinWalletService::RunningImportState waiting = *rig.facade->runningImport(second);
  EXPECT_TRUE(waiting.waitsTurn);
  EXPECT_EQ(waiting.waitsBehind, std::optional<std::string>(first));
  EXPECT_EQ(waiting.waitsBehindName, std::optional<std::string>("Savings"));
  EXPECT_EQ(waiting.lastProgress, nullptr);
  EXPECT_TRUE(rig.facade->importRunning(second)) << "it is in the worker, as it was";
  EXPECT_FALSE(rig.facade->runningImport(first)->waitsTurn);

  // Its first progress, at the first's end, is its start.
  told("WalletImportCompleted", {{"walletId", Value(first)}, {"success", Value(true)}, {"addressCount", Value(0)},
                                 {"transactionCount", Value(0)}});
  // The end of the import ahead does not start this one: the run counts as waiting until it
  // reports itself. Only the name of the wallet ahead is gone, as it was taken from that wallet's
  // pending entry.
  EXPECT_TRUE(rig.facade->runningImport(second)->waitsTurn);
  EXPECT_EQ(rig.facade->runningImport(second)->waitsBehindName, std::nullopt) << "the wallet ahead has no entry now";
  // The first report of the run is told as a change and ends the waiting. The wallet it waited
  // behind is cleared with it.
  progress(second, "opening", 0.1);
  EXPECT_EQ(changes, std::vector<std::string>{second});
  const BitcoinWalletService::RunningImportState started = *rig.facade->runningImport(second);
  EXPECT_FALSE(started.waitsTurn);
  EXPECT_EQ(started.waitsBehind, std::nullopt);
  ASSERT_NE(started.lastProgress, nullptr);
  EXPECT_EQ(started.lastProgress->step, std::optional<wallet::ImportStep>(wallet::ImportStep::opening));
  // The last report is kept even when its fraction is no higher; a late
  // word of a queue changes nothing once the run reports.
  progress(second, "discovering", 0.1);
  EXPECT_TRUE(changes.empty()) << "no higher fraction, no turn: nothing to tell";
  // The step has moved on to the new one without a change being told. A reader that asks gets the
  // latest report, while one that waits for changes is not woken for it.
  EXPECT_EQ(rig.facade->runningImport(second)->lastProgress->step,
            std::optional<wallet::ImportStep>(wallet::ImportStep::discovering));
  told("WalletImportQueued", {{"walletId", Value(second)}, {"behindWalletId", Value(first)}});
  // A word of the queue that arrives after the first report is out of date. Following it would
  // show a running import as waiting again.
  EXPECT_FALSE(rig.facade->runningImport(second)->waitsTurn);
  EXPECT_TRUE(changes.empty());
}

// A wallet an import made is a new wallet as a created one is: active at
// once when no other is, with the created path's log line; an end that made
// nothing, an address scan and a wallet already active change nothing.
TEST(BitcoinWalletService, AWalletAnImportMadeBecomesActiveWhenNoneIs) {
  // The cases differ in how the import ends and in what is stored as active. A wallet that exists
  // after the end becomes active if no living wallet is; "exists" covers success with the history
  // checked or deferred, and a failure that keeps the wallet.
  struct Case {
    const char* name;
    std::string activeStored;
    std::vector<std::string> wallets;
    std::vector<std::pair<std::string, Value>> end;
    bool scan = false;
    bool becomesActive;
  };
  const Case cases[] = {
      {"its history checked", "", {}, {{"success", Value(true)}, {"transactionCount", Value(3)}}, false, true},
      {"its history deferred", "", {}, {{"success", Value(true)}, {"historyDeferred", Value(true)}}, false, true},
      {"a failure that keeps the wallet", "", {},
       {{"success", Value(false)}, {"error", Value("Could not check the history")}, {"walletKept", Value(true)}},
       false, true},
      {"the stored active wallet is gone", "w-gone", {}, {{"success", Value(true)}}, false, true},
      {"a failure before anything was made", "", {},
       {{"success", Value(false)}, {"error", Value("Wallet creation failed")}}, false, false},
      {"another wallet is active", "w-live", {"w-live"}, {{"success", Value(true)}}, false, false},
      {"an address scan's end", "", {}, {{"success", Value(true)}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = facadeScript}, c.wallets);
    // An empty text means that nothing is stored. "w-gone" is stored but not listed, so it does
    // not count as active, while "w-live" is both and does.
    if (!c.activeStored.empty()) keychainPut(rig.keychain, "active_wallet_id", c.activeStored);
    rig.start();
    std::vector<std::string> changes;
    auto sub = rig.facade->activeWalletChanges().listen([&](const std::string& id) { changes.push_back(id); });
    std::string id = "w-scanned";
    if (c.scan) {
      // The scan's future is dropped on purpose, as the case looks only at the active wallet. Its
      // id is chosen by the test, while an import gives out its own.
      unawaited(rig.facade->scanAddresses({"mzA"}, id, "Scanned"));
    } else {
      id = rig.facade->startWalletImport(20, {}, "Imported", std::nullopt, host::secretText("tprvImported"),
                                         /*deferHistory=*/false);
    }
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.receivedOf("ImportWallet").size() == 1; }));
    rig.fake.emit(importCompleted(id, c.end));
    // The completion is first awaited on the stream and then given time to take effect, since the
    // choice of the active wallet involves the keychain. The cases where nothing happens need that
    // time as well, or they would pass too early.
    settleUntil(*rig.loop, [&] { return rig.seenOf<worker::WalletImportCompletedEvent>() == 1; });
    settle(*rig.loop);
    if (c.becomesActive) {
      EXPECT_EQ(rig.facade->activeWalletId(), id);
      EXPECT_EQ(keychainText(rig.keychain, "active_wallet_id"), id);
      EXPECT_EQ(changes, std::vector<std::string>{id});
      ASSERT_EQ(rig.receivedOf("SetActiveWallet").size(), 1u);
      EXPECT_EQ(textOf(rig.receivedOf("SetActiveWallet")[0], "walletId"), id);
      EXPECT_TRUE(rig.logs.contains("No active wallet: " + id + ", just created, becomes the active wallet"));
    } else {
      EXPECT_NE(rig.facade->activeWalletId(), id);
      EXPECT_TRUE(changes.empty());
      EXPECT_TRUE(rig.receivedOf("SetActiveWallet").empty());
      // In the cases without a change the keychain must hold what it held before: nothing, or the
      // very id that was stored.
      EXPECT_EQ(keychainText(rig.keychain, "active_wallet_id"),
                c.activeStored.empty() ? std::nullopt : std::optional<std::string>(c.activeStored));
    }
  }
}

// ---- a stored list of pending imports that does not read ----

// The stored entry of an earlier run the next cases start with.
constexpr const char* kEarlierOwedList =
    R"([{"walletId":"w-earlier","walletName":"Earlier","gapLimit":20,)"
    R"("startedAt":"2026-03-01T09:00:00.000","historyOwed":true}])";

// The items of the stored list (none stored: none); none while it is no
// JSON array.
std::optional<ValueList> storedListItems(host::InMemorySecureStorage& keychain) {
  // Nothing stored counts as an empty list, as no import is pending either way. nullopt is kept
  // for a text that is no list, so a test can tell the two apart.
  const std::optional<std::string> text = keychainText(keychain, "pending_wallet_imports");
  if (!text) return ValueList{};
  Value list;
  // Only a text that is no JSON is caught. A fault of the keychain still comes out as an
  // exception, since that says nothing about the text.
  try {
    list = jsonDecode(*text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
  // Valid JSON that is not an array, such as a single object, is also no list to the facade.
  if (!list.isList()) return std::nullopt;
  return list.asList();
}

// The ids of the stored list; none while it is no JSON array of objects.
std::optional<std::set<std::string>> storedIds(host::InMemorySecureStorage& keychain) {
  // The ids come as a set, so the order in which the entries are written does not matter to the
  // comparisons. It would also hide an id stored twice.
  const std::optional<ValueList> items = storedListItems(keychain);
  if (!items) return std::nullopt;
  std::set<std::string> ids;
  for (const Value& item : *items) {
    // One item that is no object makes the whole answer nullopt. Lists that mix entries with other
    // items are read with the helper that keeps the two apart.
    if (!item.isMap()) return std::nullopt;
    ids.insert(textOf(item.asMap(), "walletId"));
  }
  return ids;
}

// The first wait before a read of the stored list is tried again for a new
// import that waits for it (a write's first wait), doubled at each try.
constexpr Duration kFirst = BitcoinWalletService::kPendingWriteRetryFirst;

// While the keychain fails to read the stored list, no save writes over it:
// this run's entries wait in memory, and the read is tried again before the
// next save, at the next "ready", at the foreground and, for a new import
// that waits for it, on the loop's clock; what it reads is merged with this
// run's entries and resumes. A new import is told to the worker only once
// the list is read and its entry is written with it.
TEST(BitcoinWalletService, AStoredListTheKeychainCannotReadIsNeverWrittenOver) {
  struct Case {
    const char* name;
    // The import's own reads that still fail before the keychain reads again
    // (the first after kFirst, the next after twice that).
    int readsFailing;
    // What reads the list once the keychain reads again.
    std::function<void(FacadeRig&)> then;
    // How long after the import began it reaches the worker at the latest.
    Duration sentWithin;
    // What else the stored list holds afterwards.
    std::set<std::string> alsoStored;
  };
  // The import reads again after 1, 2 and 4 s, seven seconds in all, which bounds the second case.
  // The last three must be done before the first second is over, which shows that the save, the
  // "ready" or the foreground did the reading and not the import's clock. The half second added to
  // the first two is for settling.
  const Case cases[] = {
      {"the import's own read on the loop's clock", 0, [](FacadeRig& rig) { rig.loop->advance(kFirst); },
       kFirst + Duration::milliseconds(500), {}},
      {"the import's last read, at the end of the bound", 2, [](FacadeRig& rig) { rig.loop->advance(kFirst * 4); },
       kFirst * 7 + Duration::milliseconds(500), {}},
      {"the next save reads first",
       0,
       [](FacadeRig& rig) { EXPECT_EQ(rig.facade->resumeWalletImport(20, "w-later", "Later"), ImportStart::waiting); },
       kFirst - Duration::milliseconds(1), {"w-later"}},
      {"the next ready reads", 0,
       [](FacadeRig& rig) {
         rig.fake.emit(workerMap("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
       },
       kFirst - Duration::milliseconds(1), {}},
      {"the foreground reads", 0,
       [](FacadeRig& rig) { EXPECT_EQ(rig.loop->runUntilComplete(rig.facade->resumePendingImports()), 2u); },
       kFirst - Duration::milliseconds(1), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = facadeScript});
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
    // The entry is put in the keychain before the fault is armed, and the fault covers only
    // reading. The facade could therefore write over the entry it cannot see, and the test makes
    // sure that it does not.
    keychainPut(rig.keychain, "pending_wallet_imports", kEarlierOwedList);
    rig.keychain.failOn("pending_wallet_imports", host::InMemorySecureStorage::kGet, "the keychain is locked");
    rig.start();
    ASSERT_TRUE(rig.logs.contains("Could not read pending wallet imports"));
    // An unread list is not an empty one: the entry is not known yet, and the log line above is
    // the only sign of it.
    EXPECT_FALSE(rig.facade->isImportPending("w-earlier"));
    // A new import waits for the read; its entry is in memory only, and
    // nothing is made meanwhile.
    const Duration began = rig.loop->now();
    const std::string made =
        rig.facade->startWalletImport(20, {}, "Made now", std::nullopt, host::secretText("tprvMadeNow"), true);
    settle(*rig.loop, Duration::milliseconds(100));
    EXPECT_TRUE(rig.logs.contains("Pending wallet imports not stored: the stored list could not be read"));
    // Lets the given number of reads fail, each after twice the wait of the one before. With two
    // failing reads, 1 and 2 s have passed, and the third read, due 4 s later, is the import's
    // last.
    Duration wait = kFirst;
    for (int read = 0; read < c.readsFailing; ++read) {
      rig.loop->advance(wait);
      settle(*rig.loop, Duration::milliseconds(100));
      wait = wait * 2;
    }
    EXPECT_TRUE(rig.receivedOf("ImportWallet").empty()) << "told the worker before its entry was stored";
    // The entry of the new import is in memory and pending, but the worker has not been told,
    // since a crash now would lose it.
    EXPECT_TRUE(rig.facade->isImportPending(made));
    rig.keychain.clearFaults("pending_wallet_imports");
    EXPECT_EQ(keychainText(rig.keychain, "pending_wallet_imports"), kEarlierOwedList) << "written over unread";
    // Only the case's own action follows the end of the fault. What it sets off has to read the
    // list, merge the new entry into it, store it and tell the worker, in that order.
    c.then(rig);
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !rig.receivedOf("ImportWallet").empty(); }));
    EXPECT_LE(rig.loop->now() - began, c.sentWithin);
    std::set<std::string> expected = c.alsoStored;
    // Both the earlier entry and the new one must be stored. With the earlier one missing the list
    // would have been written over, and with the new one missing the worker would have been told
    // too soon.
    expected.insert({"w-earlier", made});
    EXPECT_EQ(*storedIds(rig.keychain), expected) << "the import was told before its entry was stored";
    // One command only: the earlier entry is owed too, but the network does not answer, while the
    // new import defers its history and needs no network.
    ASSERT_EQ(rig.receivedOf("ImportWallet").size(), 1u);
    EXPECT_EQ(textOf(rig.receivedOf("ImportWallet")[0], "walletId"), made);
    EXPECT_TRUE(storedEntry(rig.keychain, "w-earlier")->find("historyOwed")->asBool());
    EXPECT_TRUE(rig.facade->historyOwed("w-earlier"));
    EXPECT_TRUE(rig.facade->importRunning(made));
    // What was read resumes when the network answers.
    rig.networkState->set(FixedNetworkState::answering());
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return resumesOf(rig, "w-earlier") == 1; }));
  }
}

// A new import whose entry cannot be stored because the keychain does not
// read the stored list (or a text kept aside from it) within the bound
// starts nothing and says so through its own events, as one whose write the
// keychain failed: the worker never hears of it, nothing of it stays
// pending, and nothing stored is written over; once the list reads it holds
// what it held.
TEST(BitcoinWalletService, ANewImportWhoseStoredListNeverReadsStartsNothingAndSaysSo) {
  const std::string key(kPendingWalletImportsKey);
  // unused
  const std::string kept = keptAsideName(key, 1);
  struct Case {
    const char* name;
    // What is stored (and kept aside from it), and how its read fails.
    std::string stored;
    std::optional<std::string> aside;
    std::function<void(FacadeRig&)> failRead;
    // Why the list did not read, as the completion's error says it.
    std::string why;
    std::string cause;
  };
  // The keychain's own text for a locked entry, taken from its constant, so the error is checked
  // to hold the keychain's reason and not a reworded one.
  const std::string locked(host::SecureStorageLocked::kLockedText);
  // The third case can read the list itself but not a text kept aside from it earlier. Without
  // that text the facade does not know all that was stored, so it treats the list as unread too.
  const Case cases[] = {
      {"the keychain fails the read", kEarlierOwedList, std::nullopt,
       [&](FacadeRig& rig) { rig.keychain.failOn(key, host::InMemorySecureStorage::kGet, "the keychain is busy"); },
       "the stored list could not be read (", "the keychain is busy)"},
      {"the list's entry is locked", kEarlierOwedList, std::nullopt,
       [&](FacadeRig& rig) { rig.keychain.setEntryLocked(key, true); },
       "the stored list could not be read (SecureStorageException: Failed to read " + key + ": ", locked},
      {"a text kept aside from the list is locked", kEarlierOwedList, R"({"walletId":"w-aside","walletName":"Earlier"})",
       [&](FacadeRig& rig) { rig.keychain.setEntryLocked(kept, true); },
       "the stored list could not be read (SecureStorageException: Failed to read " + kept + ": ", locked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = facadeScript});
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    keychainPut(rig.keychain, "pending_wallet_imports", c.stored);
    // The kept-aside text is stored under its numbered name before the start, and only then is the
    // read made to fail, so the facade meets both from its first read on.
    if (c.aside) keychainPut(rig.keychain, kept, *c.aside);
    c.failRead(rig);
    rig.start();
    std::vector<std::string> changes;
    auto told = rig.facade->pendingImportChanges().listen([&](const std::string& id) { changes.push_back(id); });
    const Duration began = rig.loop->now();
    const std::string id = rig.facade->startWalletImport(20, {}, "Refused", std::nullopt, host::secretText("tprvRefused"));
    std::vector<std::shared_ptr<const worker::WalletImportCompletedEvent>> ends;
    auto sub = rig.facade->walletImportEvents(id).listen([&](const worker::WalletMessagePtr& m) {
      if (auto e = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m)) ends.push_back(e);
    });
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return !ends.empty(); }, Duration::seconds(30)));
    // Read again after 1, 2 and 4 s, as a write the keychain fails is.
    EXPECT_GE(rig.loop->now() - began, kFirst * 7);
    // After the three waits of 1, 2 and 4 s the import gives up; an eighth second would mean a
    // further wait.
    EXPECT_LT(rig.loop->now() - began, kFirst * 8);
    // The last of the three lines: the read after these 4 s is the one that decides.
    EXPECT_TRUE(rig.logs.contains("waits for the stored list of pending imports to read; read again in 4 s"));
    EXPECT_FALSE(ends[0]->success);
    EXPECT_FALSE(ends[0]->walletKept);
    EXPECT_EQ(ends[0]->errorCode, std::optional<ErrorCode>(ErrorCode::importNotStored));
    const std::string error = ends[0]->error.value_or("");
    EXPECT_EQ(error.rfind("The import was not started: the keychain did not store its pending entry: " + c.why, 0), 0u)
        << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    EXPECT_TRUE(rig.receivedOf("ImportWallet").empty()) << "the worker was told";
    EXPECT_FALSE(rig.facade->isImportPending(id));
    EXPECT_FALSE(rig.facade->importRunning(id));
    EXPECT_FALSE(rig.facade->historyOwed(id));
    EXPECT_GE(std::count(changes.begin(), changes.end(), id), 2) << "added, then ended";
    EXPECT_FALSE(rig.logs.contains("tprvRefused"));
    // "Earlier" is the wallet's name in the stored texts. The lines may say that the list could
    // not be read, but must not quote it.
    EXPECT_FALSE(rig.logs.contains("Earlier")) << "a line holds the stored text";
    // Once the list reads (the keychain answers, or a build that reads the
    // text wrote it as a list), it keeps the earlier run's entry and not
    // the import that never started, which is never sent later either.
    rig.keychain.clearAllFaults();
    // A locked entry is set apart from the other faults, so clearing those does not unlock it;
    // both keys are opened here whichever case it was.
    rig.keychain.setEntryLocked(key, false);
    rig.keychain.setEntryLocked(kept, false);
    // Compared byte for byte with what was stored, and nothing new may have been kept aside: a
    // text that could not be read must be left where it is.
    EXPECT_EQ(keychainText(rig.keychain, "pending_wallet_imports"), c.stored) << "written over unread";
    EXPECT_EQ(keychainText(rig.keychain, kept), c.aside) << "kept aside unread";
    EXPECT_EQ(keychainText(rig.keychain, keptAsideName(key, 2)), std::nullopt) << "kept aside unread";
    keychainPut(rig.keychain, "pending_wallet_imports", kEarlierOwedList);
    rig.fake.emit(workerMap("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
    // After the "ready" the list holds the earlier entry alone. The import that was refused is not
    // added now, although its entry had been in memory.
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return storedIds(rig.keychain) == std::set<std::string>{"w-earlier"}; }));
    EXPECT_TRUE(storedEntry(rig.keychain, "w-earlier")->find("historyOwed")->asBool());
    rig.loop->advance(Duration::minutes(1));
    settle(*rig.loop);
    // The earlier wallet's resume is allowed here, as the network answers. What must not appear is
    // a command for the import that was reported as not started.
    for (const ValueMap& m : rig.receivedOf("ImportWallet")) EXPECT_NE(textOf(m, "walletId"), id);
  }
}

// The deletion of one wallet is answered while the stored list cannot be read, so its entry cannot
// be taken out yet. The facade has to remember that it ended and leave it out when the list is
// read at last, while the other entry is taken as usual.
TEST(BitcoinWalletService, AStoredEntryEndedWhileTheListCouldNotBeReadDoesNotComeBack) {
  FacadeRig rig({.script = facadeScript});
  keychainPut(rig.keychain, "pending_wallet_imports",
              R"([{"walletId":"w-deleted","walletName":"Deleted","historyOwed":true},)"
              R"({"walletId":"w-stays","walletName":"Stays","historyOwed":true}])");
  rig.keychain.failOn("pending_wallet_imports", host::InMemorySecureStorage::kGet, "the keychain is locked");
  rig.start();
  // At this moment the facade has no entry of this id in memory, since the read failed. The end
  // must be noted all the same.
  rig.fake.emit(workerMap("WalletDeleted", {{"walletId", Value("w-deleted")}, {"success", Value(true)}}));
  settle(*rig.loop);
  rig.keychain.clearFaults("pending_wallet_imports");
  rig.fake.emit(workerMap("WalletStatus", {{"status", Value("ready")}, {"message", Value("ready again")}}));
  // Begins with two stored entries, so a size of 1 is reached only when the merged list has been
  // written back.
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return storedIds(rig.keychain)->size() == 1; }));
  EXPECT_EQ(*storedIds(rig.keychain), std::set<std::string>{"w-stays"});
  EXPECT_FALSE(rig.facade->isImportPending("w-deleted"));
  EXPECT_TRUE(rig.facade->historyOwed("w-stays"));
}

// The ids of the stored list's entries, and its items that name no wallet
// (as the JSON encoder writes them); none while it is no JSON array.
std::optional<std::pair<std::set<std::string>, std::vector<std::string>>> storedItems(
    host::InMemorySecureStorage& keychain) {
  // Splits the list in two: the ids of the entries that name a wallet, and the other items as JSON
  // text. [{"walletId":"w-ok"},{"walletId":7}] gives the id w-ok and the one text {"walletId":7}.
  const std::optional<ValueList> items = storedListItems(keychain);
  if (!items) return std::nullopt;
  std::pair<std::set<std::string>, std::vector<std::string>> out;
  for (const Value& item : *items) {
    // An item counts as an entry only if its id is a text. A number as the id, or an item that is
    // no object, puts it with the unread ones.
    const Value* id = item.isMap() ? item.asMap().find("walletId") : nullptr;
    if (id != nullptr && id->isText()) {
      out.first.insert(id->asText());
    } else {
      out.second.push_back(jsonEncode(item));
    }
  }
  return out;
}

// An item of a list that does not read is written back as it was stored,
// beside the entries that read, which are taken; a warning counts them and
// never holds their text.
TEST(BitcoinWalletService, WhatOfTheStoredListDoesNotReadIsNeverWrittenOver) {
  struct Case {
    const char* name;
    std::string text;
    // The entries taken.
    std::set<std::string> taken;
    // The items written back as they were.
    std::vector<std::string> kept;
  };
  // In the first list no item reads, in the second one of two. Both are valid arrays, so the list
  // goes on being used and the unread items stay in it.
  const Case cases[] = {
      {"an array of texts", R"(["w-1","Private Savings"])", {}, {R"("w-1")", R"("Private Savings")"}},
      {"one entry of two does not read",
       R"([{"walletId":"w-ok","walletName":"Ok","historyOwed":true},{"walletId":7,"walletName":"Private Savings"}])",
       {"w-ok"}, {R"({"walletId":7,"walletName":"Private Savings"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig({.script = facadeScript});
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
    keychainPut(rig.keychain, "pending_wallet_imports", c.text);
    rig.start();
    const std::string made = rig.facade->startWalletImport(20, {}, "Made", std::nullopt, host::secretText("tprvMade"), true);
    // The line that counts the unread items must be there, while the name inside them must not be
    // in any line. The 30 seconds give later writes time to log as well.
    settle(*rig.loop, Duration::seconds(30));
    EXPECT_FALSE(rig.logs.contains("Private Savings"));
    EXPECT_TRUE(rig.logs.contains("of the stored pending wallet imports do not read; they are kept as they were stored"));
    std::set<std::string> taken = c.taken;
    taken.insert(made);
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return storedItems(rig.keychain)->first == taken; }));
    for (const std::string& id : taken) EXPECT_TRUE(rig.facade->historyOwed(id));
    // The unread items are compared as encoded text and in their order, so an item that had been
    // changed, lost or written twice would show.
    EXPECT_EQ(storedItems(rig.keychain)->second, c.kept);
    // Nothing is put aside, because the list as a whole could be read and the unread items are
    // kept in it.
    EXPECT_EQ(keychainText(rig.keychain, keptAsideName(kPendingWalletImportsKey, 1)), std::nullopt)
        << "a list kept aside";
  }
}

// A new import beside a stored text that does not read as a list, or
// beside a list none of whose items reads, goes ahead at once: a text that
// is no list is kept aside byte for byte under a name of its own and a list
// holding the import is stored in its place; an item that does not read is
// written back beside it. The import is owed across a restart and resumes
// there; a single entry written outside a list is owed and resumes as any,
// carried by the list from then on, so that once it and the new import end
// nothing of them comes back from the text kept aside, which stays as it
// was through every start. No line holds the text.
TEST(BitcoinWalletService, AnImportBesideAStoredTextThatDoesNotReadGoesAheadAndIsOwedAcrossARestart) {
  const std::string key(kPendingWalletImportsKey);
  struct Case {
    const char* name;
    std::string text;
    // The text is no list: it is kept aside.
    bool notAList;
    // The wallet of a single entry outside a list, owed with the import.
    std::optional<std::string> single;
  };
  const Case cases[] = {
      {"a damaged text", "garbage{", true, std::nullopt},
      {"a list cut short", R"([{"walletId":"w-1","walletName":"Private Savings")", true, std::nullopt},
      {"a later build's layout",
       R"({"version":2,"imports":[{"walletId":"w-1","walletName":"Private Savings","historyOwed":true}]})", true,
       std::nullopt},
      {"a single entry outside a list", R"({"walletId":"w-1","walletName":"Private Savings"})", true, "w-1"},
      {"a list whose one entry names no wallet", R"([{"walletId":7}])", false, std::nullopt},
  };
  // The entries the program keeps from one run to the next.
  auto carryOver = [&key](host::InMemorySecureStorage& from, host::InMemorySecureStorage& to) {
    // Copies the list and up to two kept-aside texts, leaving out those not stored. The next rig
    // then finds what a restart would, and a second kept-aside text would not go unnoticed.
    for (const std::string& name : {key, keptAsideName(key, 1), keptAsideName(key, 2)}) {
      if (std::optional<std::string> text = keychainText(from, name)) keychainPut(to, name, *text);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What must stay in the list beside the entries: nothing when the text was no list, as it is
    // then kept aside whole, and the one unreadable item otherwise.
    const std::vector<std::string> unread =
        c.notAList ? std::vector<std::string>{} : std::vector<std::string>{R"({"walletId":7})"};
    std::set<std::string> owed;
    // The single entry is owed together with the import. The new import's id is added once it is
    // known, and the set is then used through the following starts.
    if (c.single) owed.insert(*c.single);
    // Called after each start. The text kept aside must be the same every time, and no second one
    // may appear, which would mean that it had been put aside once more.
    auto checkKept = [&](host::InMemorySecureStorage& keychain) {
      EXPECT_EQ(keychainText(keychain, keptAsideName(key, 1)),
                c.notAList ? std::optional<std::string>(c.text) : std::nullopt);
      EXPECT_EQ(keychainText(keychain, keptAsideName(key, 2)), std::nullopt);
    };

    FacadeRig rig({.script = facadeScript});
    rig.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    keychainPut(rig.keychain, key, c.text);
    rig.start();
    std::vector<std::shared_ptr<const worker::WalletImportCompletedEvent>> ends;
    const std::string made = rig.facade->startWalletImport(20, {}, "Made", std::nullopt, host::secretText("tprvMade"));
    auto sub = rig.facade->walletImportEvents(made).listen([&](const worker::WalletMessagePtr& m) {
      if (auto e = std::dynamic_pointer_cast<const worker::WalletImportCompletedEvent>(m)) ends.push_back(e);
    });
    const Duration began = rig.loop->now();
    // Looks for the new import by its id, as in the case of the single entry that wallet's resume
    // is sent too and may come first.
    ASSERT_TRUE(settleUntil(*rig.loop, [&] {
      const std::vector<ValueMap> sent = rig.receivedOf("ImportWallet");
      return std::any_of(sent.begin(), sent.end(), [&](const ValueMap& m) { return textOf(m, "walletId") == made; });
    }));
    // Less than the first wait of one second: a text that can be read but makes no sense will not
    // get better by waiting, unlike one the keychain refuses.
    EXPECT_LT(rig.loop->now() - began, kFirst) << "it waited for the stored list to read";
    EXPECT_TRUE(ends.empty()) << "the import was refused";
    EXPECT_TRUE(rig.facade->importRunning(made));
    owed.insert(made);
    ASSERT_TRUE(storedItems(rig.keychain).has_value()) << *keychainText(rig.keychain, key);
    // The single entry has been taken into the list by now. From here on it lives there, and the
    // copy kept aside is no longer a source of imports.
    EXPECT_EQ(storedItems(rig.keychain)->first, owed);
    EXPECT_EQ(storedItems(rig.keychain)->second, unread);
    checkKept(rig.keychain);
    if (c.single) {
      EXPECT_TRUE(rig.facade->historyOwed(*c.single));
      // The network answers in this run, so the single entry resumes at once, even though it has
      // only an id and a name.
      EXPECT_EQ(resumesOf(rig, *c.single), 1u);
    }
    // (A single entry's name is logged as any entry's when it resumes.)
    EXPECT_FALSE(rig.logs.contains(c.text)) << "a line holds the stored text";
    if (!c.single) EXPECT_FALSE(rig.logs.contains("Private Savings")) << "a line holds the stored text";
    // The program ends with the import under way.
    rig.loop->runUntilComplete(rig.facade->shutdown());

    FacadeRig next({.script = facadeScript});
    next.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::offline());
    carryOver(rig.keychain, next.keychain);
    next.start();
    ASSERT_TRUE(settleUntil(*next.loop, [&] { return next.facade->isImportPending(made); }));
    EXPECT_TRUE(next.facade->historyOwed(made));
    // Exactly the owed entries and no more. Were the kept-aside text read as a source again, the
    // single entry would still be one, as it has the same id as the one in the list.
    EXPECT_EQ(next.facade->pendingImports().size(), owed.size());
    next.networkState->set(FixedNetworkState::answering());
    for (const std::string& id : owed) {
      ASSERT_TRUE(settleUntil(*next.loop, [&] { return resumesOf(next, id) == 1; })) << id;
    }
    // Each ends whole.
    for (const std::string& id : owed) next.fake.emit(importCompleted(id, {{"success", Value(true)}}));
    // With both ended the list has no entries left, but it is still a list, and the unread item is
    // still in it.
    ASSERT_TRUE(settleUntil(*next.loop, [&] { return storedItems(next.keychain)->first.empty(); }));
    EXPECT_EQ(storedItems(next.keychain)->second, unread);
    checkKept(next.keychain);
    next.loop->runUntilComplete(next.facade->shutdown());

    // The third start finds an empty list beside the text kept aside. The single entry's wallet is
    // named in that text, so this is where it would come back if the facade took entries from
    // there again.
    FacadeRig third({.script = facadeScript});
    third.networkState = std::make_shared<FixedNetworkState>(FixedNetworkState::answering());
    carryOver(next.keychain, third.keychain);
    third.start();
    settle(*third.loop, Duration::seconds(30));
    EXPECT_TRUE(third.facade->pendingImports().empty());
    EXPECT_TRUE(third.receivedOf("ImportWallet").empty()) << "an import that ended came back";
    checkKept(third.keychain);
  }
}

// ---- operations with one answer ----

TEST(BitcoinWalletService, OperationsWithOneAnswer) {
  // Each operation sends one command and turns the one answer into its result or its failure. The
  // script chooses the answer by wallet or by transaction id, so the names in the calls below
  // decide what each case gets.
  struct Case {
    const char* name;
    std::function<void(FacadeRig&)> run;
  };
  const Case cases[] = {
      {"rename validates blanks and 40 characters before sending",
       [](FacadeRig& rig) {
         rig.start();
         // The rename returns its refusal as a value and not as an exception; nullopt is success.
         auto rename = [&](std::string name) { return rig.loop->runUntilComplete(rig.facade->renameWallet("w-1", name)); };
         EXPECT_EQ(rename("   "), AppError(ErrorCode::walletNameEmpty));
         // The limit is part of the error, as a text, so a message can name it. 41 characters are
         // one too many.
         EXPECT_EQ(rename(std::string(41, 'n')), AppError(ErrorCode::walletNameTooLong, {{"max", "40"}}));
         EXPECT_TRUE(rig.receivedOf("RenameWallet").empty());
         // 43 characters with the blanks around them, but 40 without. The blanks are taken off
         // before the length is checked, and the name is sent without them, as the next lines
         // show.
         EXPECT_EQ(rename("  " + std::string(40, 'n') + " "), std::nullopt);
         ASSERT_EQ(rig.receivedOf("RenameWallet").size(), 1u);
         EXPECT_EQ(textOf(rig.receivedOf("RenameWallet")[0], "name"), std::string(40, 'n'));
       }},
      {"rename before the start answers walletNotReady",
       [](FacadeRig& rig) {
         // Returned as a value as well, with no exception, although the facade has not been
         // started and has no worker to send to.
         EXPECT_EQ(rig.loop->runUntilComplete(rig.facade->renameWallet("w-1", "Daily")),
                   AppError(ErrorCode::walletNotReady));
       }},
      {"an invoice is matched by its own command's id only",
       [](FacadeRig& rig) {
         rig.start();
         auto invoice = rig.loop->runUntilComplete(rig.facade->createInvoice(BigInt(1000), "w-1"));
         EXPECT_EQ(invoice->invoiceId, "inv-own");
       }},
      {"an unlock-fee quote unanswered for 60 seconds gives none",
       [](FacadeRig& rig) {
         rig.start();
         const Duration before = rig.loop->now();
         // The script does not know this command, so the limit of 60 seconds runs out. A quote
         // that does not come is no failure for the caller but simply no quote.
         EXPECT_EQ(rig.loop->runUntilComplete(rig.facade->quoteUnlockFee(1500)), std::nullopt);
         EXPECT_EQ(rig.loop->now() - before, Duration::seconds(60));
       }},
      {"a refused lock is returned to the caller",
       [](FacadeRig& rig) {
         rig.start();
         // The future completes with the refusing event. A caller therefore has to look at its
         // success flag, as no exception says that the lock was refused.
         auto locked = rig.loop->runUntilComplete(rig.facade->lockCoins("w-1", 900000, 20000));
         EXPECT_FALSE(locked->success);
         EXPECT_EQ(locked->error, "not enough coins");
         EXPECT_EQ(locked->errorCode, ErrorCode::insufficientFunds);
       }},
      {"a package answer without a package fails with its error or no BEEF",
       [](FacadeRig& rig) {
         rig.start();
         // Success without a package and a refusal are both failures here. The first has no text
         // of its own, so the facade supplies "no BEEF".
         EXPECT_EQ(failureText(*rig.loop, rig.facade->transactionBeef("w-1", "empty")), "Bad state: no BEEF");
         EXPECT_EQ(failureText(*rig.loop, rig.facade->transactionBeef("w-1", "refused")),
                   "Bad state: Transaction not found");
       }},
      {"a refusal that names no error says null, as each operation's failure always has",
       [](FacadeRig& rig) {
         rig.start();
         EXPECT_EQ(failureText(*rig.loop, rig.facade->createInvoice(BigInt(1000), "w-quiet")),
                   "Invoice creation failed: null");
         EXPECT_EQ(failureText(*rig.loop, rig.facade->sendPayment({}, "w-quiet")),
                   "Bad state: Token funding payment failed: null");
         EXPECT_EQ(failureText(*rig.loop, rig.facade->newReceiveAddress("w-quiet")),
                   "The wallet gave no address: null");
         // The worker said success but gave no address. That is reported in the same words as a
         // refusal, so no caller gets an empty address to show.
         EXPECT_EQ(failureText(*rig.loop, rig.facade->newReceiveAddress("w-no-address")),
                   "The wallet gave no address: null");
         EXPECT_EQ(failureText(*rig.loop, rig.facade->splitUTXOsToBenford(5000, 10, {"tx:0"}, "w-quiet")),
                   "Benford split failed: null");
         // The split also writes its failure to the log, beside throwing it.
         EXPECT_TRUE(rig.logs.contains("❌ Benford split failed: null"));
       }},
      {"a refused rename is the rename's refusal, whatever its text reveals",
       [](FacadeRig& rig) {
         rig.start();
         auto rename = [&](std::string walletId) {
           return rig.loop->runUntilComplete(rig.facade->renameWallet(walletId, "Daily"));
         };
         EXPECT_EQ(rename("w-quiet"), AppError(ErrorCode::walletRenameRefused));
         // "Insufficient funds" would give another code if the text were interpreted. The rename
         // keeps its own code and has the text only as a detail.
         EXPECT_EQ(rename("w-funds"), AppError(ErrorCode::walletRenameRefused, {}, "Insufficient funds"));
       }},
      {"a Benford split answers its fee (none when it does not read), coins and transactions",
       [](FacadeRig& rig) {
         rig.start();
         auto split = rig.loop->runUntilComplete(rig.facade->splitUTXOsToBenford(5000, 10, {"tx:0"}, "w-1"));
         // Taken from the text "1234" in the answer; the number of coins and of transactions come
         // with it.
         EXPECT_EQ(split.feeSats, BigInt(1234));
         EXPECT_EQ(split.newCoins, 10);
         EXPECT_EQ(split.transactions, 2);
         const ValueMap command = rig.receivedOf("SplitUTXOsToBenford").at(0);
         // The least size of a part is filled in by the facade, since the call does not name one:
         // 1000, beside the 5000 asked for.
         EXPECT_EQ(command.find("minPartSats")->asInt(), 1000);
         EXPECT_EQ(command.find("partSats")->asInt(), 5000);
         auto oddFee = rig.loop->runUntilComplete(rig.facade->splitUTXOsToBenford(5000, 10, {"tx:0"}, "w-odd-fee"));
         // The fee "unknown" does not read as a number. The split has still been made, so the
         // result stands with no fee and is not turned into a failure.
         EXPECT_EQ(oddFee.feeSats, std::nullopt);
         EXPECT_EQ(oddFee.newCoins, 10);
       }},
      {"a Benford split without a piece size sends none",
       [](FacadeRig& rig) {
         rig.start();
         rig.loop->runUntilComplete(rig.facade->splitUTXOsToBenford(std::nullopt, 7, {"tx:0", "tx:1"}, "w-1"));
         const ValueMap command = rig.receivedOf("SplitUTXOsToBenford").at(0);
         // The key is left out altogether and not sent as null, so find returns no value at all.
         // The least size of 1000 is sent all the same.
         EXPECT_EQ(command.find("partSats"), nullptr);
         EXPECT_EQ(command.find("targetUtxoCount")->asInt(), 7);
         EXPECT_EQ(command.find("minPartSats")->asInt(), 1000);
       }},
      {"a new receive address, and its failures before the start",
       [](FacadeRig& rig) {
         // The failure comes through the future, where sending a command before the start throws
         // at once.
         EXPECT_EQ(failureText(*rig.loop, rig.facade->newReceiveAddress("w-1")),
                   "Bad state: Wallet service not initialized");
         rig.start();
         EXPECT_EQ(rig.loop->runUntilComplete(rig.facade->newReceiveAddress("w-1")), "mzTestAddress");
         // The label is chosen by the facade, as the call gives only the wallet.
         EXPECT_EQ(textOf(rig.receivedOf("GenerateAddress").at(0), "label"), "Get paid");
       }},
      {"the extended public key comes from the stored extended private key before the phrase",
       [](FacadeRig& rig) {
         // Two different phrases give two different keys. The wallet "w-both" has the phrase of
         // one and the extended private key of the other, so the public key that comes back shows
         // which of the two entries was used.
         const std::string phrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                    "abandon abandon about";
         const crypto::SecretBytes seed = bsv::bip39::mnemonicToSeed(phrase);
         const auto fromPhrase =
             bsv::ExtendedPrivateKey::fromSeed(bsv::ByteView(seed.data(), seed.size()), bsv::Network::testnet);
         const crypto::SecretBytes otherSeed = bsv::bip39::mnemonicToSeed("legal winner thank year wave sausage worth "
                                                                   "useful legal winner thank yellow");
         const auto stored =
             bsv::ExtendedPrivateKey::fromSeed(bsv::ByteView(otherSeed.data(), otherSeed.size()), bsv::Network::testnet);
         // No start is needed: the three wallets' keys are stored here and the public key is
         // derived from the keychain alone, without the worker.
         keychainPut(rig.keychain, "wallet_mnemonic_w-both", phrase);
         keychainPut(rig.keychain, "wallet_xpriv_w-both", stored.toString());
         keychainPut(rig.keychain, "wallet_mnemonic_w-phrase", phrase);
         EXPECT_EQ(rig.loop->runUntilComplete(rig.facade->getXPub("w-both")), stored.publicKey().toString());
         EXPECT_EQ(rig.loop->runUntilComplete(rig.facade->getXPub("w-phrase")), fromPhrase.publicKey().toString());
         // A wallet with neither entry has no public key to give. That is answered with nullopt
         // and is not a failure.
         EXPECT_EQ(rig.loop->runUntilComplete(rig.facade->getXPub("w-none")), std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FacadeRig rig;
    c.run(rig);
  }
}

}  // namespace
}  // namespace qm::app
