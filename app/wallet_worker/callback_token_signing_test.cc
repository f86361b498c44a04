#include "app/wallet_worker/callback_token_signing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/wallet_worker/key_storage_messages.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::worker {
namespace {

struct SigningRig {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::vector<CatalogueMessagePtr> sent;
  TokenSignatureRequests requests{[this](CatalogueMessagePtr m) { sent.push_back(std::move(m)); }};

  std::string lastCorrelationId() const {
    return static_cast<const SignCallbackTokenCommand&>(*sent.back()).correlationId;
  }
  void answer(std::string correlationId, std::optional<Bytes> signature, std::optional<std::string> error) {
    SignCallbackTokenResponse response(
        {.correlationId = std::move(correlationId), .signature = std::move(signature), .error = std::move(error)});
    requests.handleResponse(response);
  }
};

std::string signingFailure(const Future<Bytes>& f) {
  try {
    f.get();
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "(signed)";
}

TEST(CallbackTokenSigningTest, AnswersAndSilence) {
  struct Case {
    const char* name;
    std::optional<Bytes> signature;
    std::optional<std::string> error;
    bool answered;
    std::string outcome;  // "(signed)" or the failure's text
  };
  const Bytes signature(64, 0x5A);
  const Case cases[] = {
      {"signed", signature, std::nullopt, true, "(signed)"},
      {"refused with a reason", std::nullopt, "status callbacks are off", true, "Bad state: status callbacks are off"},
      {"refused without a reason", std::nullopt, std::nullopt, true, "Bad state: the main isolate did not sign"},
      {"never answered", std::nullopt, std::nullopt, false,
       "TimeoutException after 0:00:10.000000: the main isolate did not sign the callback token"},
  };
  for (const Case& c : cases) {
    SigningRig rig;
    Future<Bytes> result = rig.requests.sign(Bytes{1, 2, 3});
    ASSERT_EQ(rig.sent.size(), 1u) << c.name;
    const auto& asked = static_cast<const SignCallbackTokenCommand&>(*rig.sent[0]);
    EXPECT_EQ(asked.messageType(), "SignCallbackToken") << c.name;
    EXPECT_EQ(asked.message, (Bytes{1, 2, 3})) << c.name;
    EXPECT_EQ(asked.correlationId.size(), 36u) << c.name;  // a UUID
    rig.loop->advance(Duration::milliseconds(9999));
    EXPECT_FALSE(result.isCompleted()) << c.name;
    if (c.answered) rig.answer(asked.correlationId, c.signature, c.error);
    rig.loop->advance(Duration::milliseconds(1));
    rig.loop->runUntilIdle();
    ASSERT_TRUE(result.isCompleted()) << c.name;
    EXPECT_EQ(signingFailure(result), c.outcome) << c.name;
    if (c.signature) {
      EXPECT_EQ(result.get(), *c.signature) << c.name;
    }
    EXPECT_EQ(rig.requests.pendingCount(), 0u) << c.name;
  }
}

TEST(CallbackTokenSigningTest, LateAndUnknownAnswersAreIgnored) {
  SigningRig rig;
  Future<Bytes> first = rig.requests.sign(Bytes{1});
  const std::string late = rig.lastCorrelationId();
  rig.loop->advance(Duration::seconds(10));
  ASSERT_TRUE(first.hasError());
  Future<Bytes> second = rig.requests.sign(Bytes{2});
  const std::string current = rig.lastCorrelationId();
  EXPECT_NE(current, late);
  rig.answer(late, Bytes(64, 1), std::nullopt);
  rig.answer("unknown", Bytes(64, 1), std::nullopt);
  EXPECT_FALSE(second.isCompleted());
  EXPECT_EQ(rig.requests.pendingCount(), 1u);
  rig.answer(current, Bytes(64, 2), std::nullopt);
  rig.loop->runUntilIdle();
  EXPECT_EQ(second.get(), Bytes(64, 2));
}

TEST(CallbackTokenSigningTest, SignerGivesThePeerIdAndSignsThroughTheRequests) {
  SigningRig rig;
  auto requests = &rig.requests;
  MainIsolateTokenSigner signer(Bytes{9, 8}, [requests](Bytes m) { return requests->sign(std::move(m)); });
  EXPECT_EQ(signer.peerIdBytes(), (Bytes{9, 8}));
  Future<crypto::Bytes> signature = signer.sign(crypto::Bytes{7});
  rig.answer(rig.lastCorrelationId(), Bytes(64, 3), std::nullopt);
  rig.loop->runUntilIdle();
  EXPECT_EQ(signature.get(), Bytes(64, 3));
}

}  // namespace
}  // namespace qm::app::worker
