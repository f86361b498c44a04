// Peer payment messages (the body of one frame, as JSON text) handed to a
// payment session in each state that reads peer messages: a payee in idle
// and in invoiceSent, a payer in requestSent and in beefSent, each with a
// wallet that answers at once. A message ends in an answer, no answer or a
// typed error, never another exception; an answer always has a text "type";
// a session is always in a state its road allows, and one that ended has
// been forgotten exactly once. The invoice parts and request-reference
// readers see the same input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/models/console_line.h"
#include "app/models/invoice_parts.h"
#include "app/models/payment_request_ref.h"
#include "app/p2p_worker/payment_session.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"
#include "platform/p2p/key_pair.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"

namespace {

using namespace qm;
using namespace qm::app;
using namespace qm::app::p2p_worker;

EventLoop& sessionFuzzLoop() {
  static EventLoop* l = EventLoop::createVirtual().release();
  return *l;
}

ValueMap walletAnswerFor(const ValueMap& command) {
  const std::string name = command.find("command")->asText();
  if (name == "create_invoice") {
    return Value::map({{"walletId", "w"}, {"invoiceId", "inv"}, {"addresses", Value::list({"a1"})},
                       {"expiresAt", "2030-01-01T00:00:00.000Z"}})
        .asMap();
  }
  if (name == "pay_invoice") return Value::map({{"beef", "AQID"}, {"txid", "tx"}}).asMap();
  return Value::map({{"valid", true}, {"txid", "tx"}, {"broadcasted", true}, {"networkFinal", false}}).asMap();
}

struct FuzzedSession {
  std::shared_ptr<PaymentSession> session;
  int finished = 0;
};

std::shared_ptr<FuzzedSession> fuzzedSession(bool asPayee, std::initializer_list<PaymentState> path) {
  auto out = std::make_shared<FuzzedSession>();
  PaymentSession::Callbacks callbacks;
  callbacks.sendToWallet = [](PaymentSession&, ValueMap command) { return makeReadyFuture(walletAnswerFor(command)); };
  callbacks.onCompleted = [](PaymentSession&) {};
  callbacks.onFailed = [](PaymentSession&, const std::string&) {};
  std::weak_ptr<FuzzedSession> weak = out;
  callbacks.onFinished = [weak](PaymentSession&) {
    if (auto f = weak.lock()) ++f->finished;
  };
  callbacks.sendToMain = [](P2PMessagePtr) {};
  out->session = PaymentSession::create("pay_f", p2p::KeyPair::fromSeed(crypto::Bytes(32, 9)).peerId(), asPayee,
                                        std::move(callbacks));
  out->session->setAmount(BigInt(1000));
  for (PaymentState s : path) out->session->transitionTo(s);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  if (size > 65536) return 0;
  EventLoop& loop = sessionFuzzLoop();
  ConsoleCapture console;
  Value input;
  try {
    input = jsonDecode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Error&) {
    return 0;
  }
  if (!input.isMap()) return 0;
  const ValueMap payload = input.asMap();

  const std::shared_ptr<FuzzedSession> sessions[] = {
      fuzzedSession(true, {}),
      fuzzedSession(true, {PaymentState::invoiceSent}),
      fuzzedSession(false, {PaymentState::requestSent}),
      fuzzedSession(false, {PaymentState::requestSent, PaymentState::invoiceReceived, PaymentState::beefSent}),
  };
  for (const auto& fuzzed : sessions) {
    Future<std::optional<SessionResponse>> answer = fuzzed->session->handleMessage(payload);
    loop.runUntilIdle();
    QM_FUZZ_CHECK(answer.isCompleted());
    try {
      const std::optional<SessionResponse> response = answer.get();
      if (response) {
        const Value* type = response->message.find("type");
        QM_FUZZ_CHECK(type != nullptr && type->isText());
      }
    } catch (const Error&) {
    }
    const PaymentState state = fuzzed->session->state();
    const bool ended = state == PaymentState::completed || state == PaymentState::failed;
    QM_FUZZ_CHECK(fuzzed->finished == (ended ? 1 : 0));
    if (fuzzed->session->asPayee()) {
      QM_FUZZ_CHECK(state != PaymentState::requestSent && state != PaymentState::invoiceReceived &&
                    state != PaymentState::beefSent);
    } else {
      QM_FUZZ_CHECK(state != PaymentState::invoiceSent && state != PaymentState::validating);
    }
    fuzzed->session->dispose();
  }

  if (const Value* outputs = payload.find("outputs")) {
    try {
      const auto parts = InvoiceParts::check(*outputs, {"a1", "a2", "a3"}, BigInt(1000));
      BigInt sum;
      for (const InvoicePart& part : parts) sum = sum + BigInt(part.sats);
      QM_FUZZ_CHECK(sum == BigInt(1000));
    } catch (const FormatError&) {
    }
  }
  if (const Value* note = payload.find("description"); note != nullptr && note->isText()) {
    if (const auto ref = PaymentRequestRef::inNote(note->asText())) {
      QM_FUZZ_CHECK(ref->size() == 8);
      for (char c : *ref) QM_FUZZ_CHECK(PaymentRequestRef::kAlphabet.find(c) != std::string_view::npos);
    }
  }
  return 0;
}
