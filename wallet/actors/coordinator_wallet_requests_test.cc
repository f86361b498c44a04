// The coordinator's wallet life-cycle requests over the real journal, wallet
// projection, aggregates and wallet manager, on the virtual clock. The
// wallet import has no actor of its own here: the test hands the coordinator
// import entry points that record their calls and a notification stream it
// feeds itself. The validation of unmined payments found by an import is a
// scripted stand-in that answers by the package's text.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/async/broadcast.h"
#include "platform/log/errors.h"
#include "wallet/actors/coordinator_rig_test_support.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/actors/wallet_import_interface.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet::coordinator {
namespace coordinator_wallet_requests_test {

// Drives the coordinator through create, import, rename and delete requests by way of a single
// table of rows and one parameterised test body. A row's `act` arranges the rig, sends requests
// and returns the one to be judged; the body then finds the reply by that request's id and checks
// its count, type, success and error text before the row's own `alsoCheck`. What `act` learns
// beyond the returned request travels to `alsoCheck` through members of the fixture, which gtest
// builds anew for each row. Rows that import fill in the import part of the config before they
// start the coordinator, then play the import by feeding notifications.
constexpr const char* kXpriv =
    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
constexpr const char* kWif = "5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ";

// Declared ahead because the two types need each other: a row's callbacks take the fixture by
// reference, while the fixture derives from an interface templated on the row type.
class WalletLifecycleTest;

// One row of the table. `success` and `error` are judged by the shared test body, so `alsoCheck`
// has to cover just what is particular to the row.
struct LifecycleCase {
  // Becomes the last part of the gtest test name, so it must be unique in the table and made of
  // letters and digits.
  std::string name;
  // Arranges, sends the request whose reply the row checks (and whatever
  // else the row needs) and moves the clock; returns that request.
  std::function<CoordinatorRequestPtr(WalletLifecycleTest&)> act;
  // True means that the reply carries no failure at all; the test body compares it with the
  // absence of `failure()`.
  bool success;
  std::string error;  // "": none
  // Runs last, with a reply already known to exist. It may be left out, as the row without a data
  // source does, and the test body then skips it.
  std::function<void(WalletLifecycleTest&, const CoordinatorReply&)> alsoCheck = nullptr;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LifecycleCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

class WalletLifecycleTest : public qm::wallet::testing::CoordinatorRig,
                            public ::testing::WithParamInterface<LifecycleCase> {
 public:
  // Static because the suite is instantiated when no fixture exists yet, and public because that
  // happens outside the class.
  static std::vector<LifecycleCase> cases();

 protected:
  // Rows look for log lines, and one row looks for keys that must be absent from them. At a
  // quieter level the absence of a key would prove little, since the line holding it might not
  // have been written.
  WalletLifecycleTest() { Logger::get(WalletCoordinatorActor::kLoggerName).setLevel(Level::ALL); }
  // The logger is looked up by name and is not owned by the fixture, so the level set in the
  // constructor is cleared here rather than left behind for later tests.
  ~WalletLifecycleTest() override { Logger::get(WalletCoordinatorActor::kLoggerName).setLevel(std::nullopt); }

  // The import entry points record each call (never its key) and take the
  // work; `refuseImports` makes them fail as an import that cannot start.
  void withImport() {
    // A row that does not call withImport leaves the import unconfigured, which is how the refusal
    // for a missing data source is reached. The callbacks read the fixture's members when they are
    // called, so flags such as `refuseImports` may still be set after this.
    config.importNotifications = notifications.stream();
    config.importFromXpriv = [this](XprivImport i) {
      importCalls.push_back("xpriv " + i.walletId + " gap " + std::to_string(i.addressGapLimit));
      // The clear key goes into a member of its own, so that a row can check which key was handed
      // over while the call list stays free of keys.
      importedKey = revealText(i.xpriv);
      return started();
    };
    config.importFromWif = [this](WifImport i) {
      importCalls.push_back("wif " + i.walletId);
      importedKey = revealText(i.wif);
      return started();
    };
    config.resumeImport = [this](ResumedImport i) {
      importCalls.push_back("resume " + i.walletId);
      return started();
    };
  }
  // A ready future says that the import was taken on, not that it is over. Its end reaches the
  // coordinator later, as a completed or failed notification that the row sends.
  Future<void> started() {
    if (refuseImports) {
      // StateError puts "Bad state: " before its message, so the row with a refused start expects
      // "Bad state: The import could not start".
      return makeFailedFuture<void>(std::make_exception_ptr(StateError("The import could not start")));
    }
    return makeReadyFuture();
  }
  // Going idle after each event lets the coordinator deal with it before the row's next step, so
  // checks made between two notifications see the effect of the first.
  void notify(WalletImportNotificationPtr notification) {
    notifications.add(std::move(notification));
    idle();
  }
  // The looked-up count is derived from the found count: progress("w1", 2) reports 2 found and 22
  // looked up. The rows count these events or note their order and do not check the numbers.
  static WalletImportNotificationPtr progress(const std::string& walletId, std::int64_t found) {
    return std::make_shared<WalletImportProgressEvent>(WalletImportProgressEventFields{
        .walletId = walletId, .phase = "scan", .step = ImportStep::discovering, .addressesFound = found,
        .addressesLookedUp = found + 20});
  }
  // The fixed counts are what the rows expect back in the reply: 4 addresses, 64 looked up, 3
  // transactions and 1 skipped. Changing one here means changing those expectations. `beefs` holds
  // the unmined payments still to be offered to the wallet, none by default.
  static WalletImportNotificationPtr completed(const std::string& walletId, std::vector<std::string> beefs = {}) {
    return std::make_shared<WalletImportCompletedEvent>(WalletImportCompletedEventFields{.walletId = walletId,
                                                                                         .addressCount = 4,
                                                                                         .addressesLookedUp = 64,
                                                                                         .transactionCount = 3,
                                                                                         .transactionsSkipped = 1,
                                                                                         .transactionsFailed = 0,
                                                                                         .unminedPaymentBeefs = beefs});
  }
  // The two flags are independent, so a row can send both keys, one, or none. The resume flag is
  // not offered here; rows that resume build their command themselves.
  std::shared_ptr<const ImportWalletCommand> importRequest(const std::string& walletId, bool xpriv, bool wif) {
    ImportWalletCommandFields fields{.walletId = walletId, .networkType = "main"};
    if (xpriv) fields.xpriv = secretText(std::string(kXpriv));
    if (wif) fields.wif = secretText(std::string(kWif));
    return std::make_shared<ImportWalletCommand>(std::move(fields));
  }
  // The validation stand-in: a package "valid" is taken, "refused" is not,
  // "silent" is never answered.
  void scriptValidation() {
    standIn = [this](const CoordinatorRequestPtr& r) -> std::optional<Future<void>> {
      auto validate = std::dynamic_pointer_cast<const ValidateBEEFCommand>(r);
      if (!validate) return std::nullopt;
      validations.push_back(validate->requestId + " " + validate->beef);
      // The returned future is ready even for "silent". What is missing then is the result event,
      // so it is the coordinator's wait for that event that has to run out. The event carries the
      // request's own id, by which the answer is matched to its question.
      if (validate->beef != "silent") {
        coordinatorActor->emitEvent(std::make_shared<BEEFValidationResultEvent>(
            validate->requestId, BEEFValidationResultEventFields{.walletId = validate->walletId,
                                                                 .valid = validate->beef == "valid"}));
      }
      return makeReadyFuture();
    };
  }
  // Counts published events of type E for one wallet; E must have a `walletId` member. Filtering
  // by wallet lets a row prove that another wallet's news was not passed on.
  template <class E>
  std::size_t publishedOf(const std::string& walletId) const {
    std::size_t n = 0;
    for (const auto& e : published) {
      if (const auto* typed = dynamic_cast<const E*>(e.get()); typed && typed->walletId == walletId) ++n;
    }
    return n;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A wrong count is
  // therefore recorded and the function goes on: it returns the first of several replies, or null
  // when there is none, so callers must check for null.
  std::shared_ptr<const CoordinatorReply> onlyReplyTo(const CoordinatorRequestPtr& request) {
    auto replies = repliesTo(request->requestId);
    EXPECT_EQ(replies.size(), 1u) << request->toString();
    return replies.empty() ? nullptr : replies.front();
  }
  // No value means that the wallet has no row. Comparing the result with a name then fails the
  // check instead of reading a missing row.
  std::optional<std::string> rowName(const std::string& walletId) {
    std::optional<Value> row = run(readModel->getWallet(walletId));
    if (!row) return std::nullopt;
    return row->get("name")->asText();
  }

  // One stream serves the imports of all wallets; the wallet id inside each event tells whose news
  // it is.
  StreamController<WalletImportNotificationPtr> notifications;
  // The calls in the order they came, one text for each, so that comparing the whole list also
  // shows that nothing else was called.
  std::vector<std::string> importCalls;
  std::string importedKey;
  bool refuseImports = false;
  // Request id and package text of each validation, in order of arrival.
  std::vector<std::string> validations;
  // Set by `act` and read by `alsoCheck`: the answer to the request that joins a running import,
  // while the row returns the first request.
  std::optional<Future<CoordinatorEventPtr>> secondAnswer;
  // The import of a wallet that was not created, sent beside the one the row returns, so that its
  // reply can be looked up in `alsoCheck`.
  CoordinatorRequestPtr notMade;
};

// The rows are built inside a member function so that their lambdas may use the fixture's
// protected members. They hold no state of their own and do not depend on their order.
std::vector<LifecycleCase> WalletLifecycleTest::cases() {
  using T = WalletLifecycleTest;
  return {
      {"CreateAnswersOnceTheReadModelShowsTheWallet",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         auto create = std::make_shared<CreateWalletCommand>(CreateWalletCommandFields{
             .walletId = "w1", .walletName = "Daily", .mnemonic = secretText(std::string(qm::wallet::testing::kTestPhrase))});
         t.send(create);
         return create;
       },
       true, "",
       [](T& t, const CoordinatorReply& r) {
         // A cast to a reference throws when the reply has another type, which gtest reports as a
         // failure of the row.
         const auto& created = dynamic_cast<const WalletCreatedEvent&>(r);
         std::optional<Value> row = t.run(t.readModel->getWallet("w1"));
         ASSERT_TRUE(row.has_value());
         EXPECT_FALSE(created.rootAddress.empty());
         // The address told in the reply and the one in the projected row must agree, which ties
         // the reply to what the read model shows.
         EXPECT_EQ(row->get("rootAddress")->asText(), created.rootAddress);
       }},
      {"CreateRefusedWithoutTextSaysTheWalletRefused",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         t.scriptManager([](const runtime::MessagePtr& m) -> std::optional<runtime::MessagePtr> {
           // Only the creation message is answered by the script; nullopt declines the rest.
           if (dynamic_cast<const CreateWalletMessage*>(m.get()) == nullptr) return std::nullopt;
           return std::make_shared<WalletCreatedMessage>(WalletCreatedMessageFields{.walletId = "w1", .success = false});
         });
         auto create = std::make_shared<CreateWalletCommand>(CreateWalletCommandFields{.walletId = "w1"});
         t.send(create);
         return create;
       },
       false, "The wallet refused the creation",
       [](T&, const CoordinatorReply& r) {
         const auto& created = dynamic_cast<const WalletCreatedEvent&>(r);
         EXPECT_FALSE(created.walletKept) << "a refusal made nothing";
         EXPECT_FALSE(created.walletUnknown);
       }},
      {"CreateTheManagerDoesNotAnswerMayHaveMadeTheWallet",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         t.scriptManager([](const runtime::MessagePtr& m) -> std::optional<runtime::MessagePtr> {
           if (dynamic_cast<const CreateWalletMessage*>(m.get()) == nullptr) return std::nullopt;
           // An engaged optional holding a null message differs from nullopt: the creation is
           // taken over by the script but gets no answer, so the coordinator's ask has to time
           // out.
           return runtime::MessagePtr();
         });
         auto create = std::make_shared<CreateWalletCommand>(CreateWalletCommandFields{.walletId = "w1"});
         t.send(create);
         // Taken from the config rather than written as a number, so the row keeps step with the
         // timeout.
         t.advance(t.config.walletLifecycleAskTimeout);
         return create;
       },
       false, "",
       [](T&, const CoordinatorReply& r) {
         const auto& created = dynamic_cast<const WalletCreatedEvent&>(r);
         EXPECT_FALSE(created.walletKept);
         EXPECT_TRUE(created.walletUnknown) << "no answer says nothing of what was made";
       }},
      {"CreateMadeButNotShownKeepsTheWallet",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         // The manager says it made the wallet; the read model never shows it.
         t.scriptManager([](const runtime::MessagePtr& m) -> std::optional<runtime::MessagePtr> {
           if (dynamic_cast<const CreateWalletMessage*>(m.get()) == nullptr) return std::nullopt;
           // The scripted success stands in for the real creation, so no row for w1 appears. The
           // coordinator waits for the projection until the time advanced below has passed, and
           // then reports a failure.
           return std::make_shared<WalletCreatedMessage>(
               WalletCreatedMessageFields{.walletId = "w1", .rootAddress = "1root", .success = true});
         });
         auto create = std::make_shared<CreateWalletCommand>(CreateWalletCommandFields{.walletId = "w1"});
         t.send(create);
         t.advance(Duration::seconds(kProjectionAskSeconds));
         return create;
       },
       false, "",
       [](T&, const CoordinatorReply& r) {
         const auto& created = dynamic_cast<const WalletCreatedEvent&>(r);
         EXPECT_TRUE(created.walletKept) << "made, only not shown yet";
         EXPECT_FALSE(created.walletUnknown);
         // The failed reply still carries the address that the manager gave.
         EXPECT_EQ(created.rootAddress, "1root");
       }},
      {"ImportWithoutAnyKeyIsRefusedAtOnce",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.startCoordinator();
         // Neither key is given and resume is not set. The refusal comes before any entry point is
         // called, as the empty call list shows.
         auto request = t.importRequest("w1", false, false);
         t.send(request);
         return request;
       },
       false, "No import key provided (xpriv, wif, or mnemonic required)",
       [](T& t, const CoordinatorReply&) { EXPECT_TRUE(t.importCalls.empty()); }},
      {"ImportWithoutADataSourceIsRefused",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         // A key is given on purpose, so that the refusal can come only from the missing import
         // setup and not from a missing key.
         auto request = t.importRequest("w1", false, true);
         t.send(request);
         return request;
       },
       false, "Importing a wallet needs a blockchain data source, and none was configured"},
      {"ImportThatCannotStartAnswersWithItsError",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.refuseImports = true;
         t.startCoordinator();
         auto request = t.importRequest("w1", false, true);
         t.send(request);
         t.notify(progress("w1", 1));  // nobody listens any more
         return request;
       },
       false, "Bad state: The import could not start",
       [](T& t, const CoordinatorReply&) { EXPECT_EQ(t.publishedOf<ImportProgressEvent>("w1"), 0u); }},
      {"ImportFromXprivAndWifUsesTheXprivAndKeepsBothOutOfEveryText",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.startCoordinator();
         auto request = t.importRequest("w1", true, true);
         t.send(request);
         // Taking the import on must not be answered; the reply is due when the import ends.
         EXPECT_TRUE(t.repliesTo(request->requestId).empty());
         t.notify(progress("w1", 2));
         t.notify(std::make_shared<WalletImportTransactionConfirmedEvent>(
             WalletImportTransactionConfirmedEventFields{.walletId = "w1", .txid = "aa"}));
         t.notify(std::make_shared<WalletImportUTXOConfirmedEvent>(
             WalletImportUTXOConfirmedEventFields{.walletId = "w1", .txid = "aa", .vout = 1}));
         t.notify(completed("w1"));
         return request;
       },
       true, "",
       [](T& t, const CoordinatorReply& r) {
         // The request sets no gap limit, so the 20 recorded here is the default as it arrives at
         // the import. The single entry also shows that the WIF entry point was not called.
         EXPECT_EQ(t.importCalls, (std::vector<std::string>{"xpriv w1 gap 20"}));
         EXPECT_EQ(t.importedKey, kXpriv);
         const auto& done = dynamic_cast<const ImportCompleteEvent&>(r);
         EXPECT_EQ(done.addressCount, 4);
         EXPECT_EQ(done.addressesLookedUp, 64) << "every address looked up, as the import counted them";
         EXPECT_EQ(done.transactionCount, 3);
         EXPECT_EQ(done.transactionsSkipped, 1);
         EXPECT_EQ(t.publishedOf<ImportProgressEvent>("w1"), 1u);
         EXPECT_EQ(t.publishedOf<ImportTransactionConfirmedEvent>("w1"), 1u);
         EXPECT_EQ(t.publishedOf<ImportUTXOConfirmedEvent>("w1"), 1u);
         std::vector<std::string> texts = t.capture.lines();
         for (const auto& e : t.published) texts.push_back(e->toString());
         // Of the messages to the manager only the type names are searched, whereas log lines and
         // published events are searched in full.
         for (const auto& m : *t.toManager) texts.push_back(m->typeName());
         for (const auto& text : texts) {
           EXPECT_EQ(text.find(kXpriv), std::string::npos) << text;
           EXPECT_EQ(text.find(kWif), std::string::npos) << text;
         }
       }},
      {"AnImportThatWaitsItsTurnSaysWhoseImportItWaitsBehind",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.startCoordinator();
         auto request = t.importRequest("w1", false, true);
         t.send(request);
         t.notify(std::make_shared<WalletImportQueuedEvent>(
             WalletImportQueuedEventFields{.walletId = "w1", .behindWalletId = "w0"}));
         t.notify(progress("w1", 1));
         t.notify(completed("w1"));
         return request;
       },
       true, "",
       [](T& t, const CoordinatorReply&) {
         // Both kinds of event go into one list, so the check covers their order as well: the wait
         // is told before the first progress.
         std::vector<std::string> told;
         for (const auto& e : t.published) {
           if (const auto* queued = dynamic_cast<const ImportQueuedEvent*>(e.get())) {
             told.push_back("queued " + queued->walletId + " behind " + queued->behindWalletId);
           } else if (const auto* p = dynamic_cast<const ImportProgressEvent*>(e.get())) {
             told.push_back("progress " + p->walletId);
           }
         }
         EXPECT_EQ(told, (std::vector<std::string>{"queued w1 behind w0", "progress w1"}));
       }},
      {"ImportFailureCarriesTheImportsErrorAndCode",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.startCoordinator();
         auto request = t.importRequest("w1", false, true);
         t.send(request);
         t.notify(std::make_shared<WalletImportFailedEvent>(WalletImportFailedEventFields{
             .walletId = "w1", .error = "The explorer is unreachable", .errorCode = OlvaneErrorCode::chainServiceUnreachable}));
         // A coordinator still listening would answer again, and the shared test body would then
         // count two replies instead of one.
         t.notify(completed("w1"));  // after the failure: nobody listens
         return request;
       },
       false, "The explorer is unreachable",
       [](T&, const CoordinatorReply& r) { EXPECT_EQ(r.errorCode(), OlvaneErrorCode::chainServiceUnreachable); }},
      {"ASecondImportOfTheWalletJoinsTheRunningOneAndGetsItsEnd",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.startCoordinator();
         auto first = t.importRequest("w1", false, true);
         t.send(first);
         t.notify(progress("w1", 1));
         auto second = std::make_shared<ImportWalletCommand>(
             ImportWalletCommandFields{.walletId = "w1", .networkType = "main", .resume = true});
         // The wait is registered before the request is sent, so an answer given straight away
         // could not be missed.
         t.secondAnswer = t.coordinatorActor->awaitReply(second->requestId);
         t.send(second);
         t.notify(progress("w2", 7));  // another wallet's news: not this import's
         t.notify(progress("w1", 2));
         EXPECT_FALSE(t.secondAnswer->isCompleted()) << "answered before the import it follows ended";
         t.notify(completed("w1"));
         // The shared test body judges the first request; the joined one is judged in `alsoCheck`.
         return first;
       },
       true, "",
       [](T& t, const CoordinatorReply&) {
         // Nothing new started, nothing was replaced: the running import's
         // events reached the wallet's followers once.
         EXPECT_EQ(t.importCalls, (std::vector<std::string>{"wif w1"}));
         // One progress came before the second request joined and one after, which makes 2.
         // Passing events on once for each waiting request would give 3.
         EXPECT_EQ(t.publishedOf<ImportProgressEvent>("w1"), 2u);
         EXPECT_EQ(t.publishedOf<ImportProgressEvent>("w2"), 0u);
         // Two requests wait for the end, yet the completion is published once.
         EXPECT_EQ(t.publishedOf<ImportCompleteEvent>("w1"), 1u);
         ASSERT_TRUE(t.secondAnswer->isCompleted());
         const CoordinatorEventPtr answer = t.run(*t.secondAnswer);
         const auto* done = dynamic_cast<const ImportCompleteEvent*>(answer.get());
         ASSERT_NE(done, nullptr);
         EXPECT_TRUE(done->success);
         EXPECT_EQ(done->transactionCount, 3);
         EXPECT_FALSE(t.capture.contains("replaced"));
       }},
      {"AFailedImportSaysWhetherItsWalletIsMade",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.startCoordinator();
         t.createThroughCoordinator("w1");
         auto made = std::make_shared<ImportWalletCommand>(
             ImportWalletCommandFields{.walletId = "w1", .networkType = "main", .resume = true});
         t.send(made);
         t.notify(std::make_shared<WalletImportFailedEvent>(
             WalletImportFailedEventFields{.walletId = "w1", .error = "Could not check the history of mzA"}));
         // w2 was not created, so its failed import must report a wallet that is not made, in
         // contrast to w1, which was created before its import failed. The import of w1 has ended
         // before this one starts.
         t.notMade = t.importRequest("w2", true, false);
         t.send(t.notMade);
         t.notify(std::make_shared<WalletImportFailedEvent>(
             WalletImportFailedEventFields{.walletId = "w2", .error = "Wallet creation failed: refused"}));
         return made;
       },
       false, "Could not check the history of mzA",
       [](T& t, const CoordinatorReply& r) {
         EXPECT_TRUE(dynamic_cast<const ImportCompleteEvent&>(r).walletKept);
         EXPECT_FALSE(dynamic_cast<const ImportCompleteEvent&>(r).walletUnknown);
         std::shared_ptr<const CoordinatorReply> other = t.onlyReplyTo(t.notMade);
         ASSERT_NE(other, nullptr);
         EXPECT_FALSE(dynamic_cast<const ImportCompleteEvent&>(*other).walletKept);
         EXPECT_FALSE(dynamic_cast<const ImportCompleteEvent&>(*other).walletUnknown);
       }},
      {"AFailedImportWhoseWalletCannotBeReadSaysThatItIsNotKnownNotThatItIsNotMade",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.startCoordinator();
         t.createThroughCoordinator("w1");
         // Set after the creation, so that w1 really exists and only the later look at the read
         // model fails.
         t.readModel->failOn("getWallet");
         auto resumed = std::make_shared<ImportWalletCommand>(
             ImportWalletCommandFields{.walletId = "w1", .networkType = "main", .resume = true});
         t.send(resumed);
         t.notify(std::make_shared<WalletImportFailedEvent>(
             WalletImportFailedEventFields{.walletId = "w1", .error = "Could not check the history of mzA"}));
         return resumed;
       },
       false, "Could not check the history of mzA",
       [](T& t, const CoordinatorReply& r) {
         // A failed read proves neither that the wallet is made nor that it is not, so the reply
         // says unknown. Its error text stays that of the import, and the failed read shows in the
         // log.
         EXPECT_FALSE(dynamic_cast<const ImportCompleteEvent&>(r).walletKept);
         EXPECT_TRUE(dynamic_cast<const ImportCompleteEvent&>(r).walletUnknown);
         EXPECT_TRUE(t.capture.contains("Whether wallet w1 is made was not read"));
       }},
      {"UnminedPaymentsAreOfferedOneByOneAndASilentOneIsSkippedAfter180Seconds",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.scriptValidation();
         t.startCoordinator();
         auto request = t.importRequest("w1", true, false);
         t.send(request);
         t.notify(completed("w1", {"refused", "silent", "valid"}));
         // One second short of the limit. The refused package was answered at once, so the second
         // one was offered and is still waiting, while the third has not been offered yet.
         t.loop->advance(Duration::seconds(179));
         t.idle();
         EXPECT_TRUE(t.repliesTo(request->requestId).empty());
         EXPECT_EQ(t.validations, (std::vector<std::string>{"scan-unmined-1 refused", "scan-unmined-2 silent"}));
         // The 180th second ends the wait for the silent package. The "valid" one is then offered
         // and answered, and the import can be reported as complete.
         t.advance(Duration::seconds(1));
         return request;
       },
       true, "",
       [](T& t, const CoordinatorReply& r) {
         EXPECT_EQ(t.validations, (std::vector<std::string>{"scan-unmined-1 refused", "scan-unmined-2 silent",
                                                            "scan-unmined-3 valid"}));
         EXPECT_TRUE(t.capture.contains("An unmined payment to wallet w1 was not taken: TimeoutException"));
         EXPECT_TRUE(t.capture.contains("1 of 3 unmined payment(s) taken by wallet w1"));
         // The import itself reported 3 transactions and one of the three packages was valid: 3 +
         // 1 = 4. The refused and the silent one add nothing.
         EXPECT_EQ(dynamic_cast<const ImportCompleteEvent&>(r).transactionCount, 4)
             << "the 3 recorded by the import and the one payment on its way the wallet took";
         // The wait given up after the timeout must be dropped too, not just the ones that were
         // answered.
         EXPECT_EQ(t.coordinatorActor->awaitedReplyCount(), 0u);
       }},
      {"ResumingNeedsNoKey",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         t.startCoordinator();
         auto request = std::make_shared<ImportWalletCommand>(
             ImportWalletCommandFields{.walletId = "w1", .networkType = "main", .resume = true});
         t.send(request);
         t.notify(completed("w1"));
         return request;
       },
       true, "", [](T& t, const CoordinatorReply&) { EXPECT_EQ(t.importCalls, (std::vector<std::string>{"resume w1"})); }},
      {"RenameAnswersOnceTheReadModelHasTheName",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         t.createThroughCoordinator("w1");
         auto rename = std::make_shared<RenameWalletCommand>(RenameWalletCommandFields{.walletId = "w1", .name = "Savings"});
         t.send(rename);
         return rename;
       },
       true, "", [](T& t, const CoordinatorReply&) { EXPECT_EQ(t.rowName("w1"), "Savings"); }},
      {"RenamingAnUnknownWalletSendsNothing",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         auto rename = std::make_shared<RenameWalletCommand>(RenameWalletCommandFields{.walletId = "ghost", .name = "X"});
         t.send(rename);
         // The missing row is enough to refuse the rename, so no message about the wallet goes
         // out, which `sentAbout` confirms.
         return rename;
       },
       false, "No wallet ghost", [](T& t, const CoordinatorReply&) { EXPECT_TRUE(t.sentAbout("ghost").empty()); }},
      {"DeleteAnswersOnceTheRowIsGone",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         t.createThroughCoordinator("w1");
         auto remove = std::make_shared<DeleteWalletCommand>(DeleteWalletCommandFields{.walletId = "w1", .reason = "test"});
         t.send(remove);
         return remove;
       },
       true, "",
       [](T& t, const CoordinatorReply&) {
         EXPECT_FALSE(t.run(t.readModel->getWallet("w1")).has_value());
         EXPECT_EQ(t.journalLength("w1"), 2);  // created, deleted
       }},
      {"DeletingAWalletWhoseImportRunsEndsThatImportFirst",
       [](T& t) -> CoordinatorRequestPtr {
         t.withImport();
         // Recorded in the same list as the import calls, so that one comparison shows both that
         // the cancel came after the resume and which wallet it named.
         t.config.cancelImport = [&t](std::string walletId) { t.importCalls.push_back("cancel " + walletId); };
         t.startCoordinator();
         t.createThroughCoordinator("w1");
         t.createThroughCoordinator("w2");
         // This import gets no completed or failed notification, so it is still running when its
         // wallet is deleted.
         t.send(std::make_shared<ImportWalletCommand>(
             ImportWalletCommandFields{.walletId = "w1", .networkType = "main", .resume = true}));
         // A wallet without an import: nothing to end.
         t.send(std::make_shared<DeleteWalletCommand>(DeleteWalletCommandFields{.walletId = "w2"}));
         auto remove = std::make_shared<DeleteWalletCommand>(DeleteWalletCommandFields{.walletId = "w1"});
         t.send(remove);
         return remove;
       },
       true, "",
       [](T& t, const CoordinatorReply&) {
         // There is no "cancel w2", although w2 was deleted as well: it had no running import.
         EXPECT_EQ(t.importCalls, (std::vector<std::string>{"resume w1", "cancel w1"}));
         EXPECT_TRUE(t.capture.contains("Ending the import of wallet w1, which is being deleted"));
         EXPECT_FALSE(t.run(t.readModel->getWallet("w1")).has_value());
       }},
      {"ADeletionOfAWalletDeletedBeforeWhoseRowsCameBackEndsWithTheRowsGone",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         t.createThroughCoordinator("w1");
         t.send(std::make_shared<DeleteWalletCommand>(DeleteWalletCommandFields{.walletId = "w1"}));
         // Its row written back over the journal's deletion, as a restore
         // of an earlier build did.
         t.run(t.readModel->storeWallet("w1", "Wallet w1", Value(ValueMap{})));
         // Makes sure that the row is back. Otherwise the final check would hold even if the
         // second deletion did nothing.
         EXPECT_TRUE(t.run(t.readModel->getWallet("w1")).has_value());
         auto remove = std::make_shared<DeleteWalletCommand>(DeleteWalletCommandFields{.walletId = "w1"});
         t.send(remove);
         return remove;
       },
       true, "",
       [](T& t, const CoordinatorReply&) {
         EXPECT_FALSE(t.run(t.readModel->getWallet("w1")).has_value());
         // One event for the creation and one for the first deletion. The second deletion clears
         // the row without adding to the journal.
         EXPECT_EQ(t.journalLength("w1"), 2) << "deleted once";
       }},
      {"DeletingAWalletWithoutJournalFailsWithTheManagersText",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         // Unlike a rename, a deletion is not refused for want of a row. The failure arrives from
         // the manager, and its text is put after "Deleting wallet ghost failed: ".
         auto remove = std::make_shared<DeleteWalletCommand>(DeleteWalletCommandFields{.walletId = "ghost"});
         t.send(remove);
         return remove;
       },
       false, "Deleting wallet ghost failed: Bad state: Wallet not found"},
      {"ARowGoneBeforeTheDeleteBarrierCountsAsApplied",
       [](T& t) -> CoordinatorRequestPtr {
         t.startCoordinator();
         t.createThroughCoordinator("w1");
         // The wallet answers without journaling anything, so only the row
         // check can tell the barrier that the deletion shows.
         t.scriptManager([](const runtime::MessagePtr& m) -> std::optional<runtime::MessagePtr> {
           if (dynamic_cast<const WalletCommandMessage*>(m.get()) == nullptr) return std::nullopt;
           return std::make_shared<WalletDeletedResponse>(WalletDeletedReplyFields{.walletId = "w1"});
         });
         // The row is removed directly, past the journal, which therefore keeps its one event from
         // the creation.
         t.run(t.readModel->deleteWallet("w1"));
         auto remove = std::make_shared<DeleteWalletCommand>(DeleteWalletCommandFields{.walletId = "w1"});
         t.send(remove);
         return remove;
       },
       true, "", [](T& t, const CoordinatorReply&) { EXPECT_EQ(t.journalLength("w1"), 1) << "only the creation"; }},
  };
}

TEST_P(WalletLifecycleTest, AnswersEveryRequestOnce) {
  const LifecycleCase& c = GetParam();
  const CoordinatorRequestPtr request = c.act(*this);
  ASSERT_NE(request, nullptr);
  // Does not advance the clock by itself: `act` has to move time far enough for the reply to be
  // there.
  std::shared_ptr<const CoordinatorReply> reply = onlyReplyTo(request);
  ASSERT_NE(reply, nullptr);
  // The request names the type of its reply, so one check serves creation, import, rename and
  // deletion alike.
  EXPECT_EQ(reply->typeName(), request->replyTypeName());
  // Holds when exactly one of "has a failure" and "should succeed" is true. An unexpected failure
  // prints its text.
  EXPECT_EQ(reply->failure().has_value(), !c.success) << reply->failure().value_or("");
  // Without an expected text just the fact of the failure counts, which the check above has
  // covered.
  if (!c.error.empty()) {
    EXPECT_EQ(reply->failure(), c.error);
  }
  if (c.alsoCheck) c.alsoCheck(*this, *reply);
}

// The name function turns each row's name into the end of the test name, for instance
// Rows/WalletLifecycleTest.AnswersEveryRequestOnce/ResumingNeedsNoKey, so that a single row can be
// picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Rows, WalletLifecycleTest, ::testing::ValuesIn(WalletLifecycleTest::cases()),
                         [](const ::testing::TestParamInfo<LifecycleCase>& info) { return info.param.name; });

}  // namespace coordinator_wallet_requests_test
}  // namespace qm::wallet::coordinator
