/*
 * Checks declared message classes from three sides: the ids, names and envelopes their bases
 * supply, the table that dispatches on those ids, and typed asks between actors. A small shop
 * family serves as the messages throughout. The declared event is held against a hand-written
 * twin, both as a map and as serialized bytes. The table tests call handlers on a plain struct,
 * while the actor tests put a table inside a scripted actor and read its replies through ask.
 */
#include "runtime/message_family.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/errors.h"
#include "runtime/actor_test_util.h"
#include "runtime/cbor_serializer.h"
#include "runtime/message_dispatch.h"

namespace qm::runtime {
namespace {

using testing::ActorTest;
using testing::errorOf;
using testing::ScriptedActor;

// ---- a small family, declared by its fields alone ----

class ShopCommand : public Command {
 public:
  explicit ShopCommand(std::string shopId) : shopId(std::move(shopId)) {}
  std::string shopId;
};

// The constructor argument travels through CommandOf's forwarding constructor to ShopCommand,
// which keeps shopId.
class Stock final : public CommandOf<Stock, ShopCommand> {
 public:
  Stock(std::string shopId, std::int64_t count) : CommandOf(std::move(shopId)), count(count) {}
  std::int64_t count;
};

class Sell final : public CommandOf<Sell, ShopCommand> {
 public:
  explicit Sell(std::string shopId) : CommandOf(std::move(shopId)) {}
};

class Close final : public CommandOf<Close> {};  // not a shop command

class CountQuery final : public QueryOf<CountQuery> {};

class CountReply final : public ReplyOf<CountReply> {
 public:
  explicit CountReply(std::int64_t count) : count(count) {}
  std::int64_t count;
};

class Refusal final : public ReplyOf<Refusal> {
 public:
  explicit Refusal(std::string reason) : reason(std::move(reason)) {}
  std::string reason;
};

class Stocked final : public EventOf<Stocked, "shop.stocked"> {
 public:
  Stocked(std::string shopId, std::int64_t count, std::optional<std::string> note, EventOptions options = {})
      : EventOf(std::move(shopId), "Shop", std::move(options)), count(count), note(std::move(note)) {}
  std::int64_t count;
  std::optional<std::string> note;
  std::vector<std::string> tags{"a", "b"};
  // Covers three kinds of field: count has its own writer, so 5 becomes the text "5"; note is an
  // optional, written as null when empty; tags becomes a list. The order here is the key order of
  // the map form.
  static auto fields() {
    return fieldsOf(field("count", &Stocked::count, [](std::int64_t c) { return Value(std::to_string(c)); }),
                    field("note", &Stocked::note), field("tags", &Stocked::tags));
  }
};

class Sold final : public EventOf<Sold, "shop.sold"> {
 public:
  explicit Sold(std::string shopId) : EventOf(std::move(shopId), "Shop", EventOptions{}) {}
  // The empty list still has to be declared: with neither fields() nor eventData(), eventDataOf()
  // stops at its static_assert.
  static auto fields() { return fieldsOf(); }
};

// The same map form written by hand, as events were before the declaration.
class HandWrittenStocked : public SerializableEvent {
 public:
  // Id, timestamp and version are copied because the comparison covers the whole map, not just the
  // event's own fields.
  HandWrittenStocked(const Stocked& e)
      : SerializableEvent(e.aggregateId(), "Shop",
                          EventOptions{.eventId = e.eventId(), .timestamp = e.timestamp(), .version = e.version()}),
        of_(e) {}
  std::string typeName() const override { return "shop.stocked"; }
  ValueMap getEventData() const override {
    ValueMapBuilder b;
    b.set("count", std::to_string(of_.count));
    b.set("note", of_.note ? Value(*of_.note) : Value());
    // Spelled out rather than read from the event, so this matches only a Stocked that keeps its
    // default tags.
    b.set("tags", Value::list({"a", "b"}));
    return std::move(b).build();
  }

 private:
  // Only a reference is kept, so the Stocked passed in must outlive this object.
  const Stocked& of_;
};

TEST(MessageFamilyTest, EachDeclaredClassHasItsOwnTypeIdAndItsNames) {
  auto stock = std::make_shared<Stock>("s1", 3);
  const std::vector<MessageTypeId> ids{stock->messageTypeId(), Sell("s1").messageTypeId(),
                                       CountQuery().messageTypeId(), CountReply(1).messageTypeId(),
                                       Stocked("s1", 1, std::nullopt).messageTypeId()};
  // Comparing each id with the earlier ones covers each pair once: five ids give 0+1+2+3+4 = 10
  // comparisons.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_NE(ids[i], kUndeclaredMessageType) << i;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]) << i << " " << j;
  }
  EXPECT_EQ(stock->messageTypeId(), messageTypeIdOf<Stock>());
  // A class not declared this way has none.
  EXPECT_EQ(LocalMessage(nullptr).messageTypeId(), kUndeclaredMessageType);

  EXPECT_EQ(stock->typeName(), "Stock");
  EXPECT_EQ(CountReply(1).typeName(), "CountReply");
  EXPECT_EQ(Stocked("s1", 1, std::nullopt).typeName(), "shop.stocked");
  EXPECT_STREQ(Stocked::kType, "shop.stocked");
  // toString() shows the class name although typeName() gives the journaled one. rfind with
  // position 0 can match only at the start, so this is a prefix check that leaves the rest of the
  // id open.
  EXPECT_EQ(Stocked("s1", 1, std::nullopt).toString().rfind("Stocked(id: evt_", 0), 0u);
  // A command and a reply are their own envelopes.
  EXPECT_EQ(stock->payload().get(), stock.get());
  // Must be owned by a shared_ptr: payload() calls shared_from_this(), which throws
  // std::bad_weak_ptr for an object without such an owner.
  auto reply = std::make_shared<CountReply>(2);
  EXPECT_EQ(reply->payload().get(), reply.get());
}

TEST(MessageFamilyTest, EventFieldsGiveTheMapFormAndBytesOfAHandWrittenEvent) {
  const Stocked withNote("s1", 5, "fresh", EventOptions{.eventId = "evt_1", .version = 2});
  const Stocked withoutNote("s1", 5, std::nullopt, EventOptions{.eventId = "evt_2"});
  for (const Stocked* e : {&withNote, &withoutNote}) {
    const HandWrittenStocked hand(*e);
    EXPECT_EQ(Value(e->toMap()), Value(hand.toMap())) << e->eventId();
    EXPECT_EQ(CborSerializer::serializeEvent(*e), CborSerializer::serializeEvent(hand)) << e->eventId();
  }
  // Order is part of the check: the base keys come first, then the event's own fields as fields()
  // lists them.
  EXPECT_EQ(withNote.toMap().keys(), (std::vector<std::string>{"eventId", "timestamp", "version", "metadata", "type",
                                                               "aggregateId", "aggregateType", "count", "note", "tags"}));
  // An empty optional keeps its key and stores null; the key is not left out.
  EXPECT_EQ(*withoutNote.toMap().find("note"), Value());
  EXPECT_TRUE(Sold("s1").getEventData().empty());

  // The walk an encoder does: names, members and written values in order.
  std::vector<std::string> walked;
  // The quotes in the expected texts come from toString() on the written Value, which shows that
  // count is text and not a number.
  forEachField(withNote, [&](const auto& f) { walked.push_back(std::string(f.name) + "=" + f.value(withNote).toString()); });
  EXPECT_EQ(walked, (std::vector<std::string>{"count=\"5\"", "note=\"fresh\"", "tags=[\"a\", \"b\"]"}));
}

// ---- the dispatch table ----

struct Shop {
  std::int64_t count = 0;
  std::vector<std::string> seen;

  std::string stock(const Stock& c) {
    count += c.count;
    return "stocked " + std::to_string(c.count);
  }
  // Taking a shared_ptr makes the table call shared_from_this() on the message, a condition that
  // stock(), with its plain reference, does not have.
  std::string sell(std::shared_ptr<const Sell> c) {
    seen.push_back(c->shopId);
    return "sold";
  }
};

using ShopTable = MessageTable<std::string(Shop&)>;

// Each on() is called on a temporary, so the && overloads pass the same table along the chain and
// it is moved into the result.
ShopTable shopTable(UnknownMessage unknown) {
  return ShopTable(unknown).on<Stock>(&Shop::stock).on<Sell>(&Shop::sell);
}

// Only Error is caught; any other exception leaves the function and fails the running test.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.toString();
  }
  return "no failure";
}

TEST(MessageDispatchTest, HandlersByExactClassWithTheUnknownAnswersAsFallThrough) {
  Shop shop;
  const ShopTable commands = shopTable(UnknownMessage::commandType);
  EXPECT_EQ(commands.dispatch(shop, Stock("s1", 4)), "stocked 4");
  // The temporary shared_ptr lives until the end of the full expression, so sell() finds an owner.
  // A bare Sell("s2") would make this dispatch throw.
  EXPECT_EQ(commands.dispatch(shop, *std::make_shared<Sell>("s2")), "sold");
  EXPECT_EQ(shop.count, 4);
  EXPECT_EQ(shop.seen, std::vector<std::string>{"s2"});
  EXPECT_EQ(commands.size(), 2u);
  EXPECT_TRUE(commands.handles<Stock>());
  // Close was not added, so its id is either past the end of the slots or maps to 0; both mean no
  // handler.
  EXPECT_FALSE(commands.handles(Close()));

  struct Case {
    const char* name;
    UnknownMessage unknown;
    std::shared_ptr<const Message> message;
    std::string failure;
  };
  // The names in these texts come from the C++ class, so the event appears as Sold and not as
  // shop.sold.
  const Case cases[] = {
      {"command", UnknownMessage::commandType, std::make_shared<Close>(),
       "Invalid argument(s): Unknown command type: Close"},
      {"event", UnknownMessage::eventType, std::make_shared<Sold>("s1"), "Invalid argument(s): Unknown event type: Sold"},
      {"undeclared", UnknownMessage::commandType, std::make_shared<LocalMessage>(nullptr),
       "Invalid argument(s): Unknown command type: LocalMessage"},
      {"ignored", UnknownMessage::ignored, std::make_shared<Close>(), "no failure"},
  };
  for (const auto& c : cases) {
    const ShopTable table = shopTable(c.unknown);
    // Starts as a text no handler returns, so the ignored case proves that dispatch gave back a
    // default-constructed string.
    std::string answer = "unset";
    EXPECT_EQ(failureOf([&] { answer = table.dispatch(shop, *c.message); }), c.failure) << c.name;
    if (c.unknown == UnknownMessage::ignored) {
      EXPECT_EQ(answer, "") << c.name;
    }
  }

  // A family check comes before the unknown-type answer, and only on a miss.
  const ShopTable shopOnly = shopTable(UnknownMessage::commandType).expecting<ShopCommand>();
  // Close derives straight from Command, so the cast to ShopCommand fails and this text replaces
  // the unknown-command one.
  EXPECT_EQ(failureOf([&] { shopOnly.dispatch(shop, Close()); }),
            "Invalid argument(s): Expected ShopCommand, got Close");
  EXPECT_EQ(shopOnly.dispatch(shop, Stock("s1", 1)), "stocked 1");
  // The otherwise handler is tried before the UnknownMessage switch, so commandType raises no
  // error here.
  const ShopTable otherwise =
      shopTable(UnknownMessage::commandType).otherwise([](Shop&, const Message& m) { return "other " + m.typeName(); });
  EXPECT_EQ(otherwise.dispatch(shop, Close()), "other Close");

  // One handler per class.
  EXPECT_EQ(failureOf([] { shopTable(UnknownMessage::ignored).on<Stock>([](Shop&, const Stock&) { return ""; }); }),
            "Invalid argument(s): Message type Stock has a handler already");
}

TEST(MessageDispatchTest, AFutureTableAnswersTheUnknownWithAFailedFuture) {
  const auto table = MessageTable<Future<int>(int)>(UnknownMessage::eventType).on<Sold>([](int base, const Sold&) {
    return makeReadyFuture(base + 1);
  });
  EXPECT_EQ(table.dispatch(41, Sold("s1")).get(), 42);
  // The call itself does not throw: with a Future result the ArgumentError is stored in the
  // returned future.
  Future<int> unknown = table.dispatch(1, Stocked("s1", 1, std::nullopt));
  ASSERT_TRUE(unknown.isCompleted());
  EXPECT_EQ(errorOf(unknown), "Invalid argument(s): Unknown event type: Stocked");
  // A Future<void> table takes the void branch of nothing(), which returns a future that is
  // already complete.
  const auto ignoring = MessageTable<Future<void>()>(UnknownMessage::ignored);
  EXPECT_TRUE(ignoring.dispatch(Close()).isCompleted());
}

// ---- asks of declared replies ----

class ShopActorTest : public ActorTest {
 protected:
  // Answers a CountQuery with a CountReply, anything else with a Refusal.
  std::shared_ptr<LocalActorRef> shop() {
    return spawn("shop", [] {
      return std::make_shared<ScriptedActor>([](ScriptedActor& self, MessagePtr m) {
        // Built on the first message and reused after that; the handlers capture nothing, so the
        // table holds no actor's state. Since otherwise() takes over each miss, the ignored
        // answer, a null MessagePtr, is never sent.
        static const auto answers = MessageTable<MessagePtr()>(UnknownMessage::ignored)
                                        .on<CountQuery>([](const CountQuery&) -> MessagePtr {
                                          return std::make_shared<CountReply>(7);
                                        })
                                        .otherwise([](const Message& other) -> MessagePtr {
                                          return std::make_shared<Refusal>("no " + other.typeName());
                                        });
        self.context().sender()->tell(answers.dispatch(*m));
        return makeReadyFuture();
      });
    });
  }
};

TEST_F(ShopActorTest, TypedAskOfADeclaredReplyGetsTheReplyItself) {
  auto ref = shop();
  std::shared_ptr<const CountReply> reply = run(ref->ask<CountReply>(std::make_shared<CountQuery>()));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->count, 7);
  // A command is its own envelope on the way in too.
  auto refused = run(ref->ask<Refusal>(std::make_shared<Close>()));
  // The reason is built from the typeName() of the message the actor received, so it shows that
  // Close arrived as itself and not as a wrapper.
  EXPECT_EQ(refused->reason, "no Close");
}

TEST_F(ShopActorTest, AReplyOfAnotherTypeStillFailsWithTheMismatchText) {
  auto ref = shop();
  auto asked = ref->ask<CountReply>(std::make_shared<Close>());
  // The question and the answer have to pass through the loop before errorOf() can read the
  // failure.
  idle();
  EXPECT_EQ(errorOf(asked),
            "Bad state: Ask response type mismatch. Expected: CountReply, but received: Refusal. Response messages "
            "should extend LocalMessage and override the payload getter to return the response object itself.");
}

}  // namespace
}  // namespace qm::runtime
