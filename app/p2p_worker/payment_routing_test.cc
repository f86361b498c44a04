#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/message_frame.h"
#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/p2p_worker_test_support.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/p2p_worker/wallet_request_messages.h"
#include "app/p2p_worker/wallet_requests.h"
#include "platform/p2p/key_pair.h"

namespace qm::app::p2p_worker {
namespace {

using Received = std::vector<std::string>;

// A protocol that notes the wallet answers it is handed: "<name> <type>".
class AnswerRecorder final : public ProtocolHandler, public WalletAnswerHandler {
 public:
  AnswerRecorder(PeerProtocol protocol, std::shared_ptr<Received> received)
      : protocol_(protocol), received_(std::move(received)) {}
  int protocolId() const override { return protocol_.id; }
  std::vector<std::string> protocolStrings() const override { return {std::string(protocol_.protocolString)}; }
  std::string protocolName() const override { return std::string(protocol_.name); }
  Future<void> handleStream(std::shared_ptr<p2p::Stream> stream) override {
    stream->reset();
    return makeReadyFuture();
  }
  void handleWalletResponse(P2PMessagePtr answer) override {
    received_->push_back(std::string(protocol_.name) + " " + std::string(answer->messageType()));
  }

 private:
  PeerProtocol protocol_;
  std::shared_ptr<Received> received_;
};

std::shared_ptr<runtime::LocalActorRef> startedRoutingCoordinator(testing::WorkerWorld& world, P2PCoordinatorParts parts) {
  auto factory = [parts = std::move(parts)] { return std::make_shared<P2PCoordinatorActor>(parts); };
  auto coordinator = world.loop->runUntilComplete(world.system->spawn("p2p-coordinator", factory));
  coordinator->tell(std::make_shared<InitializeP2PMessage>(testing::testInitializeKeys()));
  world.loop->runUntilIdle();
  coordinator->tell(std::make_shared<StartP2PMessage>());
  world.loop->runUntilIdle();
  return coordinator;
}

TEST(P2PCoordinatorWalletAnswers, TheRouterHandsEachAnswerToItsProtocolByClass) {
  testing::WorkerWorld world;
  std::vector<WalletAnswerRouter> routers;
  P2PCoordinatorParts parts = testing::standInParts(world, &routers);
  auto received = std::make_shared<Received>();
  auto recorder = [received](PeerProtocol p) {
    return [received, p](const ProtocolContext&) { return std::make_shared<AnswerRecorder>(p, received); };
  };
  parts.paymentProtocol = recorder(kPaymentProtocol);
  parts.tokenTransferProtocol = recorder(kTokenTransferProtocol);
  parts.tokenStampProtocol = recorder(kTokenStampProtocol);
  auto coordinator = startedRoutingCoordinator(world, std::move(parts));
  ASSERT_EQ(routers.size(), 1u);

  struct Case {
    P2PMessagePtr answer;
    Received expected;
  };
  const Case cases[] = {
      {std::make_shared<WalletCreateInvoiceResponse>(), {"payment WalletCreateInvoiceResponse"}},
      {std::make_shared<WalletPayInvoiceResponse>(), {"payment WalletPayInvoiceResponse"}},
      {std::make_shared<WalletValidateBEEFResponse>(), {"payment WalletValidateBEEFResponse"}},
      {std::make_shared<PaymentNetworkResult>(), {"payment PaymentNetworkResult"}},
      {std::make_shared<WalletBuildStampTxResponse>(), {"token_stamp WalletBuildStampTxResponse"}},
      {std::make_shared<WalletValidateStampRequestResponse>(), {"token_stamp WalletValidateStampRequestResponse"}},
      {std::make_shared<WalletBuildWitnessTxResponse>(), {"token_transfer WalletBuildWitnessTxResponse"}},
      {std::make_shared<WalletBuildTokenTransferResponse>(), {"token_transfer WalletBuildTokenTransferResponse"}},
      {std::make_shared<WalletProvisionWitnessFundingResponse>(),
       {"token_transfer WalletProvisionWitnessFundingResponse"}},
      {std::make_shared<WalletGetReceiveAddressResponse>(), {"token_transfer WalletGetReceiveAddressResponse"}},
      {std::make_shared<WalletImportTokenBeefResponse>(),
       {"token_transfer WalletImportTokenBeefResponse", "token_stamp WalletImportTokenBeefResponse"}},
  };
  for (const Case& c : cases) {
    received->clear();
    routers[0](c.answer);
    EXPECT_EQ(*received, c.expected) << c.answer->messageType();
  }
}

TEST(P2PCoordinatorWalletAnswers, AProtocolThatTakesNoAnswersDropsThem) {
  testing::WorkerWorld world;
  std::vector<WalletAnswerRouter> routers;
  auto coordinator = startedRoutingCoordinator(world, testing::standInParts(world, &routers));
  ASSERT_EQ(routers.size(), 1u);
  // The stand-ins are no answer handlers: nothing happens, nothing fails.
  routers[0](std::make_shared<WalletCreateInvoiceResponse>());
  routers[0](std::make_shared<WalletImportTokenBeefResponse>());
  world.loop->runUntilIdle();
  EXPECT_EQ(world.sent.size(), 2u) << "the initialised and started reports only";
}

// Without a factory of its own the coordinator serves payment streams with
// the payment protocol.
TEST(P2PCoordinatorWalletAnswers, WithoutAPaymentFactoryThePaymentProtocolServes) {
  testing::WorkerWorld world;
  ConsoleCapture console;
  registerP2PIsolateMessageTypes();
  std::vector<WalletAnswerRouter> routers;
  P2PCoordinatorParts parts = testing::standInParts(world, &routers);
  parts.paymentProtocol = nullptr;
  auto coordinator = startedRoutingCoordinator(world, std::move(parts));
  ASSERT_EQ(world.statuses().size(), 2u);
  const Value addresses = *world.status(1)->data->find("addresses");
  const p2p::PeerId coordinatorPeer = p2p::KeyPair::fromSeed(testing::testSeed().view()).peerId();

  auto raw = testing::startedMemoryHost(*world.loop, *world.network, 0x55);
  raw->peerStore().addAddress(coordinatorPeer, p2p::Multiaddr::fromText(addresses.at(0).asText()), Duration::hours(1));
  std::vector<std::string> protocols{std::string(kPaymentProtocol.protocolString)};
  auto stream = world.loop->runUntilComplete(raw->newStream(coordinatorPeer, protocols, Duration::seconds(5)));
  world.loop->runUntilComplete(MessageFrame::write(
      stream, 1, Value::map({{"type", "beef_payment"}, {"sessionId", "pay_1"}, {"txid", "t"}}).asMap()));
  const ValueMap reply = world.loop->runUntilComplete(MessageFrame::read(stream)).payload;
  EXPECT_EQ(Value(reply)["error"], Value("No payment request for this session"));
  EXPECT_TRUE(world.logged("[PaymentProtocol] Incoming payment stream from " + raw->peerId().toText()));

  // A payment request is served too: the invoice command goes out to the
  // user-interface side, and the router brings the wallet's answer back.
  auto second = world.loop->runUntilComplete(raw->newStream(coordinatorPeer, protocols, Duration::seconds(5)));
  world.loop->runUntilComplete(MessageFrame::write(
      second, 1, Value::map({{"type", "payment_request"}, {"sessionId", "pay_2"}, {"amount", "5"}}).asMap()));
  world.loop->runUntilIdle();
  std::shared_ptr<const WalletCreateInvoiceCommand> create;
  for (const P2PMessagePtr& m : world.sent) {
    if (auto c = std::dynamic_pointer_cast<const WalletCreateInvoiceCommand>(m)) create = c;
  }
  ASSERT_TRUE(create);
  routers[0](std::make_shared<WalletCreateInvoiceResponse>(WalletCreateInvoiceResponseKeys{
      .correlationId = create->correlationId,
      .success = true,
      .walletId = "w",
      .invoiceId = "inv",
      .addresses = std::vector<std::string>{"a"},
      .expiresAt = "2026-03-04T05:06:30.000Z"}));
  const ValueMap invoice = world.loop->runUntilComplete(MessageFrame::read(second)).payload;
  EXPECT_EQ(Value(invoice)["type"], Value("invoice_response"));
  EXPECT_EQ(Value(invoice)["invoiceId"], Value("inv"));
  stream->close();
  second->close();
  raw->stop();
  world.loop->runUntilIdle();
}

}  // namespace
}  // namespace qm::app::p2p_worker
