/*
 * Runs actors on a virtual clock and checks what reaches a mailbox, what an ask completes with and
 * what ends up as a dead letter. Many tests spawn through `answering`, whose shared `Seen` record
 * or captured sender lets the test body look at a delivery after the handler has run. Telling a
 * live actor only queues the message, so a test drives the loop with `idle()`, `run()` or
 * `loop->advance()` before it reads the outcome. Error texts are compared in full, so a changed
 * wording in the runtime shows up here.
 */
#include "runtime/actor_ref.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/actor_test_util.h"

namespace qm::runtime {
namespace {

using testing::ActorTest;
using testing::errorOf;
using testing::newJournal;
using testing::Note;
using testing::note;
using testing::recorder;
using testing::Reply;
using testing::ScriptedActor;
using testing::textOf;

using Strings = std::vector<std::string>;

class ActorRefTest : public ActorTest {
 protected:
  // An actor that keeps every envelope detail it sees and answers as `answer`
  // says (nothing when it returns null).
  struct Seen {
    // The same index in both vectors belongs to the same delivery, since the handler pushes to
    // both.
    std::vector<ActorRefPtr> senders;
    std::vector<MessagePtr> payloads;
  };
  using Answer = std::function<void(const ActorRefPtr& sender, const MessagePtr& payload)>;

  // The default `seen` is evaluated per call, so two actors spawned without one do not share a
  // record.
  std::shared_ptr<LocalActorRef> answering(std::string id, Answer answer,
                                           std::shared_ptr<Seen> seen = std::make_shared<Seen>()) {
    // The lambdas capture by value because they run after this function has returned, and the
    // factory may run again on a restart; references to the parameters would dangle.
    return spawn(std::move(id), [answer, seen] {
      return std::make_shared<ScriptedActor>([answer, seen](ScriptedActor& self, MessagePtr m) {
        // Recorded before the answer goes out, so the request is already in `seen` when an ask
        // future completes.
        seen->senders.push_back(self.context().sender());
        seen->payloads.push_back(m);
        // An empty std::function tests false: passing nullptr as `answer` makes an actor that only
        // records.
        if (answer) answer(self.context().sender(), m);
        return makeReadyFuture();
      });
    });
  }
};

// ---- tell ----

TEST_F(ActorRefTest, BareMessageWithoutSenderLeavesTheSenderNull) {
  auto seen = std::make_shared<Seen>();
  auto ref = answering("r", nullptr, seen);
  ref->tell(note("hi"));
  idle();
  ASSERT_EQ(seen->senders.size(), 1u);
  EXPECT_EQ(seen->senders[0], nullptr);
  EXPECT_EQ(textOf(seen->payloads[0]), "hi");
}

TEST_F(ActorRefTest, EnvelopeToldWithASenderIsSeenWithTheNewSenderAndWithoutWithItsOwn) {
  auto seen = std::make_shared<Seen>();
  auto ref = answering("r", nullptr, seen);
  auto other = spawn("other", recorder(newJournal(), "o"));

  // One envelope is told twice, so the second tell also shows that the first left it unchanged:
  // the new sender has to go into a separate envelope.
  auto envelope = std::make_shared<LocalMessage>(note("wrapped"), LocalMessage::Options{.sender = other});
  auto newSender = spawn("new-sender", recorder(newJournal(), "n"));
  ref->tell(envelope, newSender);  // re-wrapped with the new sender
  ref->tell(envelope);             // enqueued itself, with its own sender
  idle();
  ASSERT_EQ(seen->senders.size(), 2u);
  EXPECT_EQ(seen->senders[0], newSender);
  EXPECT_EQ(seen->senders[1], other);
  EXPECT_EQ(textOf(seen->payloads[0]), "wrapped");
}

TEST_F(ActorRefTest, NewEnvelopeHasAUuidCorrelationIdTheLoopTimeAndEmptyMetadata) {
  // Moves the clock off its start, so that a timestamp taken from the start time would differ from
  // the one expected below.
  loop->advance(Duration::seconds(3));
  LocalMessage envelope(note("x"));
  const std::string& id = envelope.correlationId();
  // The text form of a UUID has 36 characters. Index 14 holds the version digit: 8 hex digits, a
  // hyphen, 4 more and another hyphen come before it.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id, envelope.correlationId());  // made once
  EXPECT_NE(id, LocalMessage(note("y")).correlationId());
  EXPECT_TRUE(envelope.metadata()->empty());
  EXPECT_EQ(envelope.timestamp(), loop->wallNow());
  EXPECT_EQ(envelope.sender(), nullptr);
  EXPECT_EQ(envelope.replyTo(), nullptr);
}

// The envelope fields carried by a re-wrap are checked on the envelope the
// receiver's context sees, through a relay that tells on with itself as sender.
TEST_F(ActorRefTest, RewrappedEnvelopeSharesCorrelationIdReplyToTimestampAndMetadataMap) {
  std::vector<std::shared_ptr<const LocalMessage>> received;
  // Built by hand with no system and a null scheduler, so nothing pumps the mailbox and the test
  // can dequeue the stored envelope itself.
  auto catcher = std::make_shared<LocalActorRef>("catcher", std::make_shared<Mailbox>("catcher", nullptr),
                                                 std::make_shared<DeadLetterQueue>(), AskConfig{});
  auto metadata = std::make_shared<Metadata>();
  auto replyTo = spawn("reply-to", recorder(newJournal(), "rt"));
  // No sender is set in the options, so the one found on the queued envelope can only come from
  // the tell.
  auto original = std::make_shared<LocalMessage>(
      note("p"), LocalMessage::Options{.replyTo = replyTo, .correlationId = "corr-7", .metadata = metadata});
  auto sender = spawn("s", recorder(newJournal(), "s"));
  catcher->tell(original, sender);
  auto queued = std::dynamic_pointer_cast<const LocalMessage>(catcher->mailbox()->dequeue());
  ASSERT_NE(queued, nullptr);
  EXPECT_NE(queued, original);
  EXPECT_EQ(queued->sender(), sender);
  EXPECT_EQ(queued->correlationId(), "corr-7");
  EXPECT_EQ(queued->replyTo(), replyTo);
  EXPECT_EQ(queued->timestamp(), original->timestamp());
  EXPECT_EQ(queued->metadata(), metadata);  // the same map, not a copy
  EXPECT_EQ(queued->payload(), original->payload());

  // Without a sender argument nothing has to be replaced, so the very same object is queued.
  catcher->tell(original);
  EXPECT_EQ(catcher->mailbox()->dequeue(), original);
}

TEST_F(ActorRefTest, ReplyClassesAreTheirOwnPayloadWhetherBareOrWrapped) {
  auto reply = std::make_shared<Reply>("r");
  // Compares addresses, not contents: a reply is its own payload, so the receiver finds the same
  // object whether it was told bare or inside another envelope.
  EXPECT_EQ(reply->payload().get(), reply.get());
  LocalMessage wrapped(reply->payload());
  EXPECT_EQ(wrapped.payload().get(), reply.get());
}

TEST_F(ActorRefTest, DeadLetterQueueDropsTheOldestBeyondItsCapacity) {
  auto ref = spawn("gone", recorder(newJournal(), "g"));
  run(system->stop(ref));
  // 1005 letters into the default capacity of 1000 push out the five oldest, "0" to "4", which
  // leaves "5" at the front and "1004" at the back. A sender is passed so that the check below can
  // show it is not attached.
  for (int i = 0; i < 1005; ++i) ref->tell(note(std::to_string(i)), ref);
  const auto& letters = system->deadLetterQueue();
  ASSERT_EQ(letters.length(), 1000u);
  auto first = std::dynamic_pointer_cast<const DeadLetter>(letters.entries().front());
  auto last = std::dynamic_pointer_cast<const DeadLetter>(letters.entries().back());
  ASSERT_TRUE(first && last);
  // The message as it was told: not wrapped, no sender attached.
  EXPECT_NE(dynamic_cast<const Note*>(first->message().get()), nullptr);
  EXPECT_EQ(textOf(first->message()), "5");
  EXPECT_EQ(textOf(last->message()), "1004");
  EXPECT_NE(first->id(), last->id());
}

TEST(DeadLetterQueueTest, DisposeEmptiesButKeepsItUsable) {
  auto loop = EventLoop::createVirtual();
  // Three messages into a capacity of 2 drop "a" and leave "b" as the oldest.
  DeadLetterQueue queue(2);
  queue.enqueue(note("a"));
  queue.enqueue(note("b"));
  queue.enqueue(note("c"));
  ASSERT_EQ(queue.length(), 2u);
  EXPECT_EQ(textOf(queue.entries().front()), "b");
  queue.dispose();
  EXPECT_EQ(queue.length(), 0u);
  queue.enqueue(note("d"));
  EXPECT_EQ(queue.length(), 1u);
}

// These types sit in an unnamed namespace inside qm::runtime, so both parts have to be stripped
// from the name.
struct LocalType : Message {};
// The template argument brings its own namespace: `Note` comes from `testing`, and `Box<Note>`
// must lose that qualifier inside the brackets too.
template <class T>
struct Box : Message {};

TEST(MessageTypeNameTest, NamesTheClassWithoutNamespaces) {
  EXPECT_EQ(typeNameOf<Note>(), "Note");
  EXPECT_EQ(typeNameOf<LocalType>(), "LocalType");
  EXPECT_EQ(typeNameOf<Box<Note>>(), "Box<Note>");
  EXPECT_EQ(LocalType().typeName(), "LocalType");
  // The reported name need not be the C++ class name, and a null payload has a name as well;
  // "Null" appears again in the mismatch text of a typed ask.
  EXPECT_EQ(TextMessage("t").typeName(), "String");
  EXPECT_EQ(payloadTypeName(nullptr), "Null");
}

TEST(AskConfigTest, TextFormShowsTheDefaults) {
  // The text leaves out `retryableErrors` and prints the duration with six fraction digits.
  EXPECT_EQ(AskConfig{}.toString(), "AskConfig{defaultTimeout: 0:00:05.000000, maxRetries: 3, enableRetries: false}");
}

// ---- ask ----

TEST_F(ActorRefTest, AskCompletesWithTheAnswersPayload) {
  auto ref = answering("echo", [](const ActorRefPtr& sender, const MessagePtr& m) {
    sender->tell(std::make_shared<Reply>("re: " + textOf(m)));
  });
  // Both asks are under way before either is awaited, so each answer has to find its own ask.
  auto typed = ref->ask<Reply>(note("hello"), Duration::seconds(1));
  auto untyped = ref->ask(note("again"));
  EXPECT_EQ(run(typed)->text, "re: hello");
  EXPECT_EQ(textOf(run(untyped)), "re: again");
}

TEST_F(ActorRefTest, AskOfAnEnvelopeIsToldWithATemporaryReferenceAsSender) {
  auto seen = std::make_shared<Seen>();
  auto ref = answering(
      "echo",
      [](const ActorRefPtr& sender, const MessagePtr&) { sender->tell(std::make_shared<Reply>("ok")); }, seen);
  // The request is already an envelope and names no sender, so the sender the handler sees was put
  // there by the ask.
  auto request = std::make_shared<LocalMessage>(note("q"), LocalMessage::Options{.correlationId = "corr-9"});
  EXPECT_EQ(textOf(run(ref->ask(request))), "ok");
  ASSERT_EQ(seen->senders.size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this checks the prefix and
  // leaves the rest of the id open.
  EXPECT_EQ(seen->senders[0]->id().rfind("temp_0_", 0), 0u);
}

TEST_F(ActorRefTest, UntypedAskTakesANullPayloadAndTypedAskRejectsIt) {
  auto ref = answering("null", [](const ActorRefPtr& sender, const MessagePtr&) {
    sender->tell(std::make_shared<LocalMessage>(nullptr));
  });
  // Null is a valid result for an untyped ask, since `AnswerType::any()` has no check to refuse
  // it.
  EXPECT_EQ(run(ref->ask(note("q"))), nullptr);
  // `AnswerType::of<Reply>` refuses null, so the ask fails and does not complete with a null
  // `Reply`.
  auto typed = ref->ask<Reply>(note("q"));
  idle();
  EXPECT_EQ(errorOf(typed),
            "Bad state: Ask response type mismatch. Expected: Reply, but received: Null. Response messages should "
            "extend LocalMessage and override the payload getter to return the response object itself.");
}

TEST_F(ActorRefTest, TypedAskWithAnAnswerOfAnotherTypeFailsNamingBothTypes) {
  auto ref = answering("wrong", [](const ActorRefPtr& sender, const MessagePtr&) {
    // The note is wrapped because a bare one would be refused for not being an envelope, which is
    // a different failure.
    sender->tell(std::make_shared<LocalMessage>(note("not a reply")));
  });
  // The cast in `castAnswer` alone would turn a wrong type into null; the `accepts` check makes it
  // an error that names both types.
  auto f = ref->ask<Reply>(note("q"));
  idle();
  EXPECT_EQ(errorOf(f),
            "Bad state: Ask response type mismatch. Expected: Reply, but received: Note. Response messages should "
            "extend LocalMessage and override the payload getter to return the response object itself.");
}

TEST_F(ActorRefTest, AnswerThatIsNoEnvelopeFailsTheAsk) {
  // The temporary reference receives the answer unwrapped; a bare message is refused.
  auto ref = answering("bare", [](const ActorRefPtr& sender, const MessagePtr&) { sender->tell(note("bare")); });
  // An untyped ask takes any payload but still needs an envelope around it, so this failure is not
  // about the answer's type.
  auto f = ref->ask(note("q"));
  idle();
  EXPECT_EQ(errorOf(f),
            "Bad state: Ask response must be a LocalMessage. Received: Note. Exception: type 'Note' is not a "
            "subtype of type 'LocalMessage' in type cast");
}

TEST_F(ActorRefTest, SecondAnswerIsIgnored) {
  auto ref = answering("twice", [](const ActorRefPtr& sender, const MessagePtr&) {
    sender->tell(std::make_shared<Reply>("first"));
    sender->tell(std::make_shared<Reply>("second"));
    // Checked while the handler is still running: telling the answer ends the one-shot reference,
    // without waiting for the handler to return.
    EXPECT_FALSE(sender->isAlive());
  });
  EXPECT_EQ(run(ref->ask<Reply>(note("q")))->text, "first");
}

TEST_F(ActorRefTest, AskTimesOutAtExactlyItsDeadlineAndIgnoresALateAnswer) {
  // Keeps the temporary reference beyond the handler, so the test can answer after the deadline.
  auto held = std::make_shared<std::vector<ActorRefPtr>>();
  auto ref = answering("worker", [held](const ActorRefPtr& sender, const MessagePtr&) { held->push_back(sender); });
  auto f = ref->ask<Reply>(note("q"), Duration::milliseconds(1));
  // The two steps pin the deadline: still pending at 999 microseconds, completed at 1000.
  loop->advance(Duration::microseconds(999));
  EXPECT_FALSE(f.isCompleted());
  loop->advance(Duration::microseconds(1));
  ASSERT_TRUE(f.isCompleted());
  ASSERT_TRUE(f.hasError());
  try {
    // Rethrown to reach `duration()`, which the text alone would not give. An error of another
    // type would pass the catch and fail the test.
    std::rethrow_exception(f.error());
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.message(), "Ask request to actor worker timed out after 1ms (attempt 1)");
    EXPECT_EQ(e.duration(), Duration::milliseconds(1));
    EXPECT_EQ(e.toString(),
              "TimeoutException after 0:00:00.001000: Ask request to actor worker timed out after 1ms (attempt 1)");
  }
  ASSERT_EQ(held->size(), 1u);
  EXPECT_FALSE(held->front()->isAlive());
  // The ask is already settled, so this answer must neither replace the error nor be counted as a
  // dead letter.
  held->front()->tell(std::make_shared<Reply>("too late"));
  idle();
  EXPECT_TRUE(f.hasError());
  EXPECT_EQ(system->deadLetterQueue().length(), 0u);
}

TEST_F(ActorRefTest, AskToABusyActorTimesOutWithTheDefaultOfFiveSeconds) {
  auto gate = std::make_shared<Completer<void>>();
  auto ref = spawn("busy", [gate] {
    return std::make_shared<ScriptedActor>([gate](ScriptedActor&, MessagePtr) -> Future<void> {
      co_await gate->future();
    });
  });
  // Holds the handler at the gate, so the question stays queued behind it. The time-out still runs
  // from the ask, not from the moment a message is handled.
  ref->tell(note("occupy"));
  idle();
  auto f = ref->ask(note("q"));
  loop->advance(Duration::milliseconds(4999));
  EXPECT_FALSE(f.isCompleted());
  loop->advance(Duration::milliseconds(1));
  EXPECT_EQ(errorOf(f),
            "TimeoutException after 0:00:05.000000: Ask request to actor busy timed out after 5000ms (attempt 1)");
  // Releases the first handler before the test ends; the queued question then passes the same open
  // gate.
  gate->complete();
  idle();
}

TEST_F(ActorRefTest, AskToAStoppedReferenceFails) {
  auto ref = spawn("stopped", recorder(newJournal(), "s"));
  run(system->stop(ref));
  // The clock is not advanced here, so the failure comes from the dead reference and not from a
  // time-out.
  auto f = ref->ask(note("q"));
  idle();
  EXPECT_EQ(errorOf(f), "Bad state: Actor stopped is not alive");
}

TEST_F(ActorRefTest, RetriesRepeatTimedOutAttemptsWhenEnabled) {
  ActorSystemConfig config;
  config.askConfig.enableRetries = true;
  config.askConfig.maxRetries = 2;
  // Retries are off by default, so this test needs a system with its own configuration.
  LocalActorSystem retrying(config);
  auto attempts = std::make_shared<int>(0);
  auto ref = run(retrying.spawn("flaky", [attempts] {
    return std::make_shared<ScriptedActor>([attempts](ScriptedActor& self, MessagePtr) {
      // Two silent attempts and an answer on the third: `maxRetries` counts the repeats after the
      // first attempt, so 2 still allows three.
      if (++*attempts == 3) self.context().sender()->tell(std::make_shared<Reply>("third time"));
      return makeReadyFuture();
    });
  }));
  auto f = ref->ask<Reply>(note("q"), Duration::seconds(1));
  EXPECT_EQ(run(f)->text, "third time");
  // The attempts time out at 1 s and 2 s with no pause between them, and the third is answered
  // without further delay.
  EXPECT_EQ(loop->now(), Duration::seconds(2));
  run(retrying.shutdown());
}

TEST_F(ActorRefTest, TemporaryReferenceCannotBeWatchedOrAsked) {
  auto captured = std::make_shared<ActorRefPtr>();
  auto ref = answering("keeper", [captured](const ActorRefPtr& sender, const MessagePtr&) { *captured = sender; });
  // The actor never answers and the clock stands still, so the ask stays pending and its reference
  // alive until the stop below.
  auto f = ref->ask(note("q"), Duration::seconds(1));
  idle();
  ASSERT_NE(*captured, nullptr);
  auto temporary = *captured;
  EXPECT_TRUE(temporary->isAlive());
  try {
    temporary->watch(ref);
    ADD_FAILURE() << "watch succeeded";
  } catch (const UnsupportedError& e) {
    EXPECT_EQ(e.toString(), "Unsupported operation: Cannot watch a temporary actor reference.");
  }
  // `watch` throws from the call itself, whereas `ask` reports its refusal through the returned
  // future, which has already failed here.
  auto asked = temporary->ask(note("q"));
  EXPECT_EQ(errorOf(asked), "Unsupported operation: Cannot ask a temporary actor reference.");
  // Stopping the reference fails the pending ask, so the asker does not have to wait for the
  // deadline.
  temporary->stop();
  EXPECT_FALSE(temporary->isAlive());
  idle();
  EXPECT_EQ(errorOf(f), "Bad state: Temporary actor reference stopped");
}

}  // namespace
}  // namespace qm::runtime
