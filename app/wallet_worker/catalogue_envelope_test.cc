#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/wallet_worker/catalogue_test_support.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "app/wallet_worker/wallet_isolate_messages.h"
#include "app/wallet_worker/wallet_message_registry.h"
#include "platform/log/errors.h"

namespace qm::app::worker {
namespace {

using testing::catalogueLoop;
using testing::mapOf;
using testing::withoutTime;

// Digits without a leading zero (a lone "0" allowed).
bool envelopeIsNumber(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool idHasForm(const std::string& id) {
  const std::size_t bar = id.find('_');
  if (bar == std::string::npos) return false;
  const std::string_view millis = std::string_view(id).substr(0, bar);
  const std::string_view part = std::string_view(id).substr(bar + 1);
  return envelopeIsNumber(millis) && envelopeIsNumber(part) && part.size() <= 6 && std::stoll(std::string(part)) <= 999'998;
}

TEST(CatalogueEnvelope, IdsOfOneMillisecondAreAllDifferentAndOfTheForm) {
  auto loop = catalogueLoop();
  const std::string millis = std::to_string(loop->wallNow().microsecondsSinceEpoch() / 1000);
  std::unordered_set<std::string> seen;
  for (int i = 0; i < 100'000; ++i) {
    ShutdownWalletCommand message;
    ASSERT_TRUE(idHasForm(message.messageId())) << message.messageId();
    ASSERT_TRUE(seen.insert(message.messageId()).second) << "repeated id " << message.messageId();
    ASSERT_EQ(message.messageId().substr(0, millis.size() + 1), millis + "_") << message.messageId();
  }
}

// The millisecond and the part of an id of the form.
std::pair<std::int64_t, std::int64_t> idParts(const std::string& id) {
  const std::size_t bar = id.find('_');
  return {std::stoll(id.substr(0, bar)), std::stoll(id.substr(bar + 1))};
}

// Every part of a millisecond can be handed out once; the id after the last
// one lends from the next millisecond.
TEST(CatalogueEnvelope, AFullMillisecondLendsFromTheNext) {
  // A millisecond no other test's clock reads.
  auto loop = EventLoop::createVirtual(DateTime::utc(2031, 7, 9, 1, 2, 3, 457));
  const std::int64_t millis = loop->wallNow().microsecondsSinceEpoch() / 1000;
  constexpr std::int64_t kParts = 999'999;
  std::vector<bool> taken(kParts, false);
  for (std::int64_t i = 0; i < kParts; ++i) {
    const std::string id = catalogue::generateMessageId();
    const auto [ms, part] = idParts(id);
    ASSERT_EQ(ms, millis) << "id " << i << ": " << id;
    ASSERT_TRUE(part >= 0 && part < kParts) << id;
    ASSERT_FALSE(taken[static_cast<std::size_t>(part)]) << "repeated id " << id;
    taken[static_cast<std::size_t>(part)] = true;
  }
  const std::string lent = catalogue::generateMessageId();
  EXPECT_TRUE(idHasForm(lent)) << lent;
  EXPECT_EQ(idParts(lent).first, millis + 1) << lent;
  // The clock reaching that next millisecond does not hand its part out again.
  loop->advance(Duration::milliseconds(1));
  std::unordered_set<std::string> next{lent};
  for (int i = 0; i < 10'000; ++i) {
    const std::string id = catalogue::generateMessageId();
    ASSERT_EQ(idParts(id).first, millis + 1) << id;
    ASSERT_TRUE(next.insert(id).second) << "repeated id " << id;
  }
}

// An id is drawn when the message is built, though its text is written on
// the first read: read later (the clock moved on), from a copy, or from
// several threads at once, it is the one of the build's millisecond.
TEST(CatalogueEnvelope, AnIdReadLaterIsTheOneDrawnAtTheBuild) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2031, 7, 10, 4, 5, 6, 789));
  const std::string millis = std::to_string(loop->wallNow().microsecondsSinceEpoch() / 1000);
  const auto message = std::make_shared<const ShutdownWalletCommand>();
  const std::string other = catalogue::generateMessageId();
  loop->advance(Duration::seconds(5));
  std::vector<std::string> reads(4);
  {
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < reads.size(); ++t) {
      readers.emplace_back([&reads, &message, t] { reads[t] = message->messageId(); });
    }
    for (std::thread& t : readers) t.join();
  }
  const ShutdownWalletCommand copy(*message);
  for (const std::string& read : reads) EXPECT_EQ(read, reads.front());
  EXPECT_TRUE(idHasForm(reads.front())) << reads.front();
  EXPECT_EQ(reads.front().substr(0, millis.size() + 1), millis + "_") << reads.front();
  EXPECT_NE(reads.front(), other);
  EXPECT_EQ(copy.messageId(), reads.front());
  EXPECT_EQ(message->toJson().find("messageId")->asText(), reads.front());
  const ShutdownWalletCommand given({}, "1767_5");
  EXPECT_EQ(ShutdownWalletCommand(given).messageId(), "1767_5");
}

// Loops on several threads whose clocks read the same instants (and one
// that goes back to them) share the process's ids: none is handed out twice.
TEST(CatalogueEnvelope, IdsAreUniqueAcrossThreadsOnOneInstant) {
  constexpr int kThreads = 4;
  constexpr int kIds = 20'000;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      auto loop = EventLoop::createVirtual(DateTime::utc(2031, 8, 1, 0, 0, 0, 1));
      ids[static_cast<std::size_t>(t)].reserve(kIds);
      for (int i = 0; i < kIds; ++i) {
        // Every few ids the clock moves on a millisecond, so the threads
        // meet again in each of the same milliseconds.
        if (i % 5000 == 4999) loop->advance(Duration::milliseconds(1));
        ids[static_cast<std::size_t>(t)].push_back(catalogue::generateMessageId());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  {
    // Afterwards, a loop whose clock starts at those instants again.
    auto loop = EventLoop::createVirtual(DateTime::utc(2031, 8, 1, 0, 0, 0, 1));
    ids.emplace_back();
    for (int i = 0; i < kIds; ++i) ids.back().push_back(catalogue::generateMessageId());
  }
  std::unordered_set<std::string> seen;
  for (const auto& list : ids) {
    for (const std::string& id : list) {
      ASSERT_TRUE(idHasForm(id)) << id;
      ASSERT_TRUE(seen.insert(id).second) << "repeated id " << id;
    }
  }
}

TEST(CatalogueEnvelope, EnvelopeKeysComeFirstWithTheLoopTime) {
  auto loop = catalogueLoop();
  const DeleteWalletCommand message({.walletId = "w1"});
  const ValueMap map = message.toJson();
  const std::vector<std::string> keys = map.keys();
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[0], "type");
  EXPECT_EQ(keys[1], "messageId");
  EXPECT_EQ(keys[2], "timestamp");
  EXPECT_EQ(map.find("type")->asText(), "DeleteWallet");
  EXPECT_EQ(map.find("timestamp")->asText(), loop->wallNow().toLocal().toIso8601String());
  // Three fraction digits at a whole millisecond, six otherwise.
  EXPECT_EQ(map.find("timestamp")->asText().size(), std::string("2026-03-04T05:06:07.123").size());
  loop->advance(Duration::microseconds(456));
  const std::string later = DeleteWalletCommand({.walletId = "w1"}).toJson().find("timestamp")->asText();
  EXPECT_EQ(later.size(), std::string("2026-03-04T05:06:07.123456").size()) << later;
}

TEST(CatalogueEnvelope, ReadersTakeTheIdAndNeverTheTime) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  struct Case {
    const char* name;
    Value id;  // "absent" for no key
    bool absent;
    const char* expected;  // nullptr: a fresh id
  };
  const Case cases[] = {
      {"null id", Value(), false, nullptr},
      {"absent id", Value(), true, nullptr},
      {"text id", Value("abc"), false, "abc"},
  };
  for (const Case& c : cases) {
    ValueMapBuilder map;
    map.set("type", Value("WalletDeleted"));
    if (!c.absent) map.set("messageId", c.id);
    map.set("timestamp", Value("2025-01-01T00:00:00.000"));
    map.set("walletId", Value("w"));
    const auto message = WalletMessageRegistry::fromJson(std::move(map).build());
    if (c.expected) {
      EXPECT_EQ(message->messageId(), c.expected) << c.name;
    } else {
      EXPECT_TRUE(idHasForm(message->messageId())) << c.name << ": " << message->messageId();
    }
    EXPECT_EQ(message->timestamp(), loop->wallNow().toLocal()) << c.name;
  }
  EXPECT_THROW(
      WalletMessageRegistry::fromJson(mapOf({{"type", "WalletDeleted"}, {"messageId", 5}, {"walletId", "w"}})),
      TypeError);
}

TEST(CatalogueRegistry, DecodingFailures) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  struct Case {
    const char* name;
    ValueMap map;
    bool typeError;
    std::string message;  // for argument errors
  };
  const Case cases[] = {
      {"raw stop map", mapOf({{"type", "Shutdown"}}), false,
       "Unknown message type: Shutdown. Register it with WalletMessageRegistry.register()"},
      {"type 5", mapOf({{"type", 5}}), true, ""},
      {"no type", mapOf({{"walletId", "w"}}), false, "Message JSON missing \"type\" field"},
      {"null type", mapOf({{"type", Value()}}), false, "Message JSON missing \"type\" field"},
      {"unknown", mapOf({{"type", "Nope"}}), false,
       "Unknown message type: Nope. Register it with WalletMessageRegistry.register()"},
  };
  for (const Case& c : cases) {
    const std::size_t before = WalletMessageRegistry::size();
    try {
      WalletMessageRegistry::fromJson(c.map);
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const TypeError&) {
      EXPECT_TRUE(c.typeError) << c.name;
    } catch (const ArgumentError& e) {
      EXPECT_FALSE(c.typeError) << c.name;
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
    EXPECT_EQ(WalletMessageRegistry::size(), before) << c.name;
  }
}

TEST(CatalogueRegistry, RegisteringTwiceChangesNothingAndEachLoopHasItsOwn) {
  {
    auto loop = catalogueLoop();
    EXPECT_EQ(WalletMessageRegistry::size(), 0u);
    registerTollamereV2MessageTypes();
    const std::size_t once = WalletMessageRegistry::size();
    registerTollamereV2MessageTypes();
    EXPECT_EQ(WalletMessageRegistry::size(), once);
    for (const char* type : {"InitializeWallet", "ShutdownWallet", "WalletImportCompleted", "UpdatePeerId"}) {
      EXPECT_TRUE(WalletMessageRegistry::isRegistered(type)) << type;
    }
    EXPECT_FALSE(WalletMessageRegistry::isRegistered("Shutdown"));
    // The names listed are those registered, each once, in ascending order.
    const std::vector<std::string> types = WalletMessageRegistry::types();
    EXPECT_EQ(types.size(), once);
    EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
    EXPECT_EQ(std::adjacent_find(types.begin(), types.end()), types.end());
    for (const std::string& type : types) EXPECT_TRUE(WalletMessageRegistry::isRegistered(type)) << type;
  }
  // A new loop starts with an empty registry of its own.
  auto other = catalogueLoop();
  EXPECT_EQ(WalletMessageRegistry::size(), 0u);
  EXPECT_TRUE(WalletMessageRegistry::types().empty());
}

// A message of any type with the given keys, for the reload table (whose rows
// name messages of the whole catalogue).
class ReloadProbe final : public WalletIsolateMessage {
 public:
  ReloadProbe(std::string type, ValueMap keys) : WalletIsolateMessage(std::nullopt), type_(std::move(type)), keys_(std::move(keys)) {}
  std::string_view messageType() const override { return type_; }
  ValueMap toJson() const override { return keys_; }
  Value valueOf(std::string_view key) const override {
    const Value* v = keys_.find(key);
    return v ? *v : Value();
  }

 protected:
  ValueMap textForm() const override { return keys_; }

 private:
  std::string type_;
  ValueMap keys_;
};

TEST(CatalogueReload, ChangesWalletsOverEveryRow) {
  auto loop = catalogueLoop();
  struct Case {
    const char* type;
    ValueMap keys;
    bool expected;
  };
  const Case cases[] = {
      {"TransactionImported", {}, true},
      {"TransactionConfirmed", {}, true},
      {"BalanceUpdated", {}, true},
      {"WalletCreated", mapOf({{"success", false}}), true},
      {"WalletDeleted", {}, true},
      {"WalletImportCompleted", mapOf({{"success", false}}), true},
      {"PaymentAccepted", {}, true},
      {"DeferredPaymentBroadcast", {}, true},
      {"DeferredPaymentCancelled", {}, true},
      {"DeferredPaymentReclaimed", {}, true},
      {"WalletRenamed", mapOf({{"success", true}}), true},
      {"WalletRenamed", mapOf({{"success", false}}), false},
      {"BEEFValidationResult", mapOf({{"valid", true}}), true},
      {"BEEFValidationResult", mapOf({{"valid", false}}), false},
      {"BEEFCreated", mapOf({{"success", true}}), true},
      {"BEEFCreated", mapOf({{"success", false}}), false},
      {"CoinsLocked", mapOf({{"transactionId", "t"}}), true},
      {"CoinsLocked", mapOf({{"transactionId", Value()}}), false},
      {"CoinsLocked", {}, false},
      {"CoinsUnlocked", mapOf({{"transactionId", "t"}}), true},
      {"CoinsUnlocked", {}, false},
      {"WalletStatus", mapOf({{"status", "ready"}}), false},
      {"WalletStatus", mapOf({{"status", "wallet_deletion_recorded"}}), true},
      {"WalletStatus", mapOf({{"status", "wallet_deletions_read"}}), true},
      {"WalletError", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(changesWallets(ReloadProbe(c.type, c.keys)), c.expected) << c.type << " " << Value(c.keys).toString();
  }
  // The declared classes answer the same.
  EXPECT_FALSE(changesWallets(WalletRenamedEvent({.requestId = "r", .walletId = "w", .name = "n", .success = false})));
  EXPECT_TRUE(changesWallets(WalletRenamedEvent({.requestId = "r", .walletId = "w", .name = "n"})));
  EXPECT_FALSE(changesWallets(WalletStatusEvent({.status = "ready", .message = "m"})));
  EXPECT_TRUE(changesWallets(
      WalletStatusEvent({.status = std::string(kWalletDeletionRecordedStatus), .message = "Wallet w is being deleted"})));
}

}  // namespace
}  // namespace qm::app::worker

#include "runtime/message_dispatch.h"

namespace qm::app::worker {
namespace {

struct DispatchProbe {
  std::string seen;
  void created(const CreateWalletCommand& c) { seen = "create " + c.walletId; }
  void deleted(const DeleteWalletCommand& c) { seen = "delete " + c.walletId; }
};

TEST(CatalogueDispatch, DecodedMessagesDispatchByTheirClass) {
  auto loop = catalogueLoop();
  registerTollamereV2MessageTypes();
  static const auto table = runtime::MessageTable<void(DispatchProbe&)>(runtime::UnknownMessage::ignored)
                                .on<CreateWalletCommand>(&DispatchProbe::created)
                                .on<DeleteWalletCommand>(&DispatchProbe::deleted);
  struct Case {
    ValueMap map;
    const char* expected;
  };
  const Case cases[] = {
      {mapOf({{"type", "CreateWallet"}, {"walletId", "a"}, {"walletName", "n"}}), "create a"},
      {mapOf({{"type", "DeleteWallet"}, {"walletId", "b"}}), "delete b"},
      {mapOf({{"type", "WalletDeleted"}, {"walletId", "c"}}), ""},
  };
  for (const Case& c : cases) {
    DispatchProbe probe;
    const WalletMessagePtr message = WalletMessageRegistry::fromJson(c.map);
    table.dispatch(probe, *message);
    EXPECT_EQ(probe.seen, c.expected) << message->messageType();
  }
}

}  // namespace
}  // namespace qm::app::worker
