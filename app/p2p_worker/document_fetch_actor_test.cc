#include "app/p2p_worker/document_fetch_actor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_actor_test_support.h"
#include "app/p2p_worker/worker_messages.h"
#include "platform/value/base64.h"
#include "relay/sf_client.h"
#include "runtime/actor_system.h"

namespace qm::app::p2p_worker {
namespace {

using testing::RelayActorWorld;

// The relay actor ready on a loopback relay server, and the pool of four
// fetch workers over its client, as the coordinator spawns them.
struct PoolWorld : RelayActorWorld {
  PoolWorld() {
    ready();
    const auto got = std::dynamic_pointer_cast<const internal::GetSFClientResponse>(
        ask(std::make_shared<internal::GetSFClientCommand>()));
    client = got ? got->client : nullptr;
    auto send = sendToMain();
    auto factory = [send, c = client] { return std::make_shared<DocumentFetchActor>(send, c); };
    pool = loop->runUntilComplete(system->spawn(DocumentFetchActor::kPoolName, factory, runtime::Pool{4}));
  }
  // Puts a document of this worker through the client; its entity tag.
  std::string put(const std::string& path, const std::string& text) {
    auto put = loop->runUntilComplete(
        client->putDocument(crypto::Bytes(text.begin(), text.end()), "text/plain", std::nullopt, path));
    EXPECT_TRUE(put && put->etag);
    return put && put->etag ? *put->etag : std::string();
  }
  std::shared_ptr<BellwakeGetDocumentCommand> get(const std::string& path,
                                                  std::optional<std::string> ifNoneMatch = std::nullopt) const {
    return std::make_shared<BellwakeGetDocumentCommand>(
        BellwakeGetDocumentKeys{.ownerPeerId = ownPeerId(), .path = path, .ifNoneMatch = std::move(ifNoneMatch)});
  }
  void settle(Duration d = Duration::seconds(30)) { loop->runUntilComplete(delay(d)); }

  std::shared_ptr<relay::SFClient> client;
  std::shared_ptr<runtime::LocalActorRef> pool;
};

TEST(DocumentFetchPool, EachReadIsAnsweredAsItShould) {
  struct Case {
    const char* name;
    std::function<void(PoolWorld&)> check;
  };
  const Case cases[] = {
      {"a read the relay client answers with nothing gives status 500 and nothing else",
       [](PoolWorld& w) {
         w.server().answerAfter(Duration::seconds(60));
         auto command = w.get("slow.txt");
         w.pool->tell(command);
         w.settle(Duration::seconds(90));
         const auto answers = w.sentOf<BellwakeDocumentResponseEvent>();
         ASSERT_EQ(answers.size(), 1u);
         EXPECT_EQ(answers[0]->messageId(), command->messageId());
         EXPECT_EQ(answers[0]->status, 500);
         EXPECT_FALSE(answers[0]->etag);
         EXPECT_TRUE(answers[0]->contentBase64.isNull());
         EXPECT_TRUE(w.logged("[DocumentFetchActor] ❌ Get document returned null"));
       }},
      {"a metadata read of a missing document gives empty texts and zeros",
       [](PoolWorld& w) {
         auto command = std::make_shared<BellwakeHeadDocumentCommand>(
             BellwakeDocumentAddressKeys{.ownerPeerId = w.ownPeerId(), .path = "missing.txt"});
         w.pool->tell(command);
         w.settle();
         const auto answers = w.sentOf<BellwakeDocumentMetadataEvent>();
         ASSERT_EQ(answers.size(), 1u);
         EXPECT_EQ(answers[0]->messageId(), command->messageId());
         EXPECT_EQ(answers[0]->etag, "");
         EXPECT_EQ(answers[0]->contentType, "");
         EXPECT_EQ(answers[0]->lastModified, 0);
         EXPECT_EQ(answers[0]->contentLength, 0);
       }},
      {"a read whose entity tag still matches passes 304 on with no content",
       [](PoolWorld& w) {
         const std::string etag = w.put("notes.txt", "hello");
         w.pool->tell(w.get("notes.txt", etag));
         w.settle();
         const auto answers = w.sentOf<BellwakeDocumentResponseEvent>();
         ASSERT_EQ(answers.size(), 1u);
         EXPECT_EQ(answers[0]->status, 304);
         EXPECT_TRUE(answers[0]->contentBase64.isNull());
       }},
      {"a read of an owner id that is no peer id gives status 500",
       [](PoolWorld& w) {
         w.pool->tell(std::make_shared<BellwakeGetDocumentCommand>(
             BellwakeGetDocumentKeys{.ownerPeerId = "not-a-peer", .path = "x"}));
         w.settle();
         ASSERT_EQ(w.sentOf<BellwakeDocumentResponseEvent>().size(), 1u);
         EXPECT_EQ(w.sentOf<BellwakeDocumentResponseEvent>()[0]->status, 500);
         EXPECT_TRUE(w.logs.contains("[DocumentFetchActor] ❌ Failed to get document: "));
       }},
      {"four reads are in flight at once across the pool",
       [](PoolWorld& w) {
         w.put("shared.txt", "four at once");
         w.server().answerAfter(Duration::seconds(2));
         const Duration began = w.loop->now();
         for (int i = 0; i < 4; ++i) w.pool->tell(w.get("shared.txt"));
         w.loop->runUntilIdle();
         w.loop->advance(Duration::milliseconds(1999));
         EXPECT_TRUE(w.sentOf<BellwakeDocumentResponseEvent>().empty());
         w.loop->advance(Duration::milliseconds(1));
         w.loop->runUntilIdle();
         // One after another they would have taken 8 seconds.
         const auto answers = w.sentOf<BellwakeDocumentResponseEvent>();
         ASSERT_EQ(answers.size(), 4u);
         EXPECT_EQ(w.loop->now() - began, Duration::seconds(2));
         for (const auto& a : answers) {
           EXPECT_EQ(a->status, 200);
           EXPECT_EQ(a->contentBase64, Value(base64Encode(std::string_view("four at once"))));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolWorld world;
    c.check(world);
  }
}

}  // namespace
}  // namespace qm::app::p2p_worker
