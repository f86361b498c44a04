/*
 * Runs one JSON request and answer with the media service on a stream of its own, under one time
 * bound. exchangeCorvelle encodes and frames the request, starts corvelleExchangeSteps and races
 * it against the bound. Both sides share a CorvelleExchangeSlot: the steps put their stream in it,
 * and the time-out resets that stream or, when none is open yet, leaves a mark the steps check
 * once it opens. A body read in full goes through decodeResponse.
 */
#include "app/p2p_worker/corvelle_frame.h"

#include <exception>
#include <utility>

#include "app/models/catalogue_key_rules.h"
#include "platform/log/errors.h"
#include "platform/p2p/host.h"
#include "platform/value/json.h"
#include "relay/relay_frame.h"

namespace qm::app::p2p_worker {

namespace key = catalogue::key;

// The fallback covers an absent or null key; a value of another type, such as the text "true",
// throws instead of reading as false.
bool CorvelleResponse::success() const { return flag("success").value_or(false); }

std::optional<std::string> CorvelleResponse::error() const { return text("error"); }

std::optional<std::string> CorvelleResponse::text(std::string_view name) const {
  return key::OptTextRule{false}.read(body_.find(name), name);
}

std::optional<std::int64_t> CorvelleResponse::integer(std::string_view name) const {
  return key::OptIntRule{}.read(body_.find(name), name);
}

std::optional<bool> CorvelleResponse::flag(std::string_view name) const {
  return key::OptFlagRule{}.read(body_.find(name), name);
}

std::vector<ValueMap> CorvelleResponse::objects(std::string_view name) const {
  return key::MapsRule{.required = false}.read(body_.find(name), name);
}

crypto::Bytes CorvelleFrame::encodeRequest(const ValueMap& map) {
  const std::string text = jsonEncode(Value(map));
  return crypto::Bytes(text.begin(), text.end());
}

CorvelleResponse CorvelleFrame::decodeResponse(crypto::ByteView bytes) {
  const Value answer = jsonDecode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // A text such as [1] is valid JSON and gets past the parser, so the kind is checked before
  // asMap.
  if (!answer.isMap()) key::failKind("answer", "Map", &answer);
  return CorvelleResponse(answer.asMap());
}

namespace {

// The stream of one exchange, so that the bound can end it from outside.
struct CorvelleExchangeSlot {
  std::shared_ptr<p2p::Stream> stream;
  bool abandoned = false;

  void abandon() {
    abandoned = true;
    if (stream) stream->reset();
  }
};

Future<CorvelleResponse> corvelleExchangeSteps(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, std::string protocol,
                                               crypto::Bytes frame, CorvelleLimits limits,
                                               std::shared_ptr<CorvelleExchangeSlot> slot) {
  std::vector<std::string> protocols{std::move(protocol)};
  const std::shared_ptr<p2p::Stream> stream = co_await host->newStream(peer, std::move(protocols), limits.exchange);
  if (slot->abandoned) {
    // Opened after the bound ran out: nobody waits for it.
    stream->reset();
    throw StateError("Media service exchange abandoned");
  }
  slot->stream = stream;
  std::exception_ptr failed;
  crypto::Bytes body;
  try {
    co_await stream->write(std::move(frame));
    // With the default limit of 1048576, a claimed length of 1048576 is read and 1048577 is
    // refused. A length of 0 gives an empty body, which decodeResponse rejects.
    const std::uint32_t length = co_await relay::StreamUtils::readLengthPrefix(stream);
    // Only the peer's claim: checked before a byte of the body is read.
    if (length > limits.maxAnswer) {
      throw FormatError("Media service answer of " + std::to_string(length) + " bytes exceeds the limit of " +
                        std::to_string(limits.maxAnswer) + " bytes");
    }
    body = co_await relay::StreamUtils::readExactly(stream, length);
  } catch (...) {
    // Kept rather than rethrown here, so that the close below runs for a failed exchange as well
    // as a finished one.
    failed = std::current_exception();
  }
  stream->close();
  if (failed) std::rethrow_exception(failed);
  co_return CorvelleFrame::decodeResponse(body);
}

}  // namespace

Future<CorvelleResponse> exchangeCorvelle(std::shared_ptr<p2p::Host> host, p2p::PeerId peer, std::string protocol,
                                          const ValueMap& request, CorvelleLimits limits) {
  // Encoded before the first step runs, so the coroutine owns its bytes and holds no reference to
  // the caller's map. This function is no coroutine itself: an encoding error is thrown by the
  // call, not through the future.
  const crypto::Bytes body = CorvelleFrame::encodeRequest(request);
  crypto::Bytes frame = relay::relayFrame(body);
  auto slot = std::make_shared<CorvelleExchangeSlot>();
  const Duration bound = limits.exchange;
  Future<CorvelleResponse> exchange =
      corvelleExchangeSteps(std::move(host), std::move(peer), std::move(protocol), std::move(frame), limits, slot);
  std::function<Future<CorvelleResponse>()> onTimeout = [slot, bound] {
    slot->abandon();
    return makeFailedFuture<CorvelleResponse>(
        std::make_exception_ptr(TimeoutError("No answer from the media service", bound)));
  };
  return timeout(std::move(exchange), bound, std::move(onTimeout));
}

}  // namespace qm::app::p2p_worker
