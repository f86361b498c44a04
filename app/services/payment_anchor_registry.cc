/*
 * Derives anchor contexts from identity key, epoch and network, and hands reads and writes of
 * anchor rows to the query and row helpers on one shared database. The writing calls build their
 * row data in one common step, so a stored context always comes from the stored identity, epoch
 * and network. The reverse direction, from a context back to its epoch, works by reading a
 * candidate and deriving the context again to confirm it.
 */
#include "app/services/payment_anchor_registry.h"

#include <utility>

#include "app/services/anchor_contexts.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"

namespace qm::app {

namespace {

std::string anchorRegistryLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// The default clock looks up the current event loop at each call, not here, so a registry can be
// built before a loop runs.
PaymentAnchorRegistry::PaymentAnchorRegistry(std::shared_ptr<db::Database> database, Clock now)
    : database_(std::move(database)), now_(now ? std::move(now) : Clock([] {
      return EventLoop::currentOrThrow().wallNow();
    })) {}

std::string PaymentAnchorRegistry::anchorContextHex(std::string_view identityPublicKeyHex, std::int64_t epoch,
                                                    std::string_view network) {
  return hexEncode(AnchorContexts::offline(identityPublicKeyHex, epoch, network));
}

// The last four bytes are only a candidate epoch, read with the highest byte first: 00 00 01 02
// gives 258. It is returned only if the context derived from it equals the whole input, so foreign
// bytes that merely end in a plausible number give none.
std::optional<std::int64_t> PaymentAnchorRegistry::epochOf(std::string_view identityPublicKeyHex,
                                                           std::string_view contextHex, std::string_view network) {
  if (identityPublicKeyHex.empty()) return std::nullopt;
  crypto::Bytes context;
  try {
    context = hexDecode(contextHex);
  } catch (const FormatError&) {
    return std::nullopt;
  }
  // Keeps n - 4 from wrapping around, as the size is unsigned.
  if (context.size() < 4) return std::nullopt;
  const std::size_t n = context.size();
  // Widened before shifting, so a high first byte does not turn negative: FF FF FF FF gives
  // 4294967295.
  const std::int64_t epoch = (std::int64_t{context[n - 4]} << 24) | (std::int64_t{context[n - 3]} << 16) |
                             (std::int64_t{context[n - 2]} << 8) | std::int64_t{context[n - 1]};
  // Lets a context written in capitals match; the comparison relies on hexEncode writing lower
  // case.
  const std::string given = anchorRegistryLower(contextHex);
  if (anchorContextHex(identityPublicKeyHex, epoch, network) == given) return epoch;
  // Also accepts a context made for the network name "test", whichever network the caller names.
  if (anchorContextHex(identityPublicKeyHex, epoch, "test") == given) return epoch;
  return std::nullopt;
}

// The query runs inside the coroutine, so what it throws reaches the caller on awaiting. The two
// reads below work the same way.
Future<std::optional<PaymentAnchor>> PaymentAnchorRegistry::current(std::string identityPublicKeyHex,
                                                                    std::string network) {
  co_return PaymentAnchorQuery::currentAnchor(*database_, identityPublicKeyHex, network);
}

Future<std::int64_t> PaymentAnchorRegistry::latestEpoch(std::string identityPublicKeyHex) {
  co_return PaymentAnchorQuery::latestEpoch(*database_, identityPublicKeyHex);
}

Future<std::vector<PaymentAnchor>> PaymentAnchorRegistry::walletAnchors(std::string identityPublicKeyHex,
                                                                        std::string network) {
  co_return PaymentAnchorQuery::walletAnchors(*database_, identityPublicKeyHex, network);
}

PaymentAnchorIssue PaymentAnchorRegistry::issueOf(std::string anchorPublicKey, std::int64_t epoch,
                                                  std::string identityPublicKeyHex, std::string network,
                                                  std::string walletId) const {
  // Derived before the moves below, since it reads both the identity key and the network.
  std::string context = anchorContextHex(identityPublicKeyHex, epoch, network);
  return PaymentAnchorIssue{.anchorPublicKey = anchorRegistryLower(anchorPublicKey),
                            .anchorContextHex = std::move(context),
                            .identityPublicKey = std::move(identityPublicKeyHex),
                            .epoch = epoch,
                            .walletId = std::move(walletId),
                            .networkType = std::move(network)};
}

// Not a coroutine: a context that cannot be derived throws at the call itself, not through the
// future, so callers need the call as well as the await inside their try. The time is likewise
// taken at the call.
Future<PaymentAnchor> PaymentAnchorRegistry::publish(std::string anchorPublicKey, std::int64_t epoch,
                                                     std::string identityPublicKeyHex, std::string network,
                                                     std::string walletId) {
  return PaymentAnchorRows::publishCurrent(
      database_, issueOf(std::move(anchorPublicKey), epoch, std::move(identityPublicKeyHex), std::move(network),
                         std::move(walletId)),
      now_());
}

// Takes the same row data as publish but goes to a separate writer, which is how wallet and
// request documents are kept apart from the current anchor.
Future<PaymentAnchor> PaymentAnchorRegistry::recordWalletAnchor(std::string anchorPublicKey, std::int64_t epoch,
                                                                std::string identityPublicKeyHex,
                                                                std::string network, std::string walletId) {
  return PaymentAnchorRows::recordWalletAnchor(
      database_, issueOf(std::move(anchorPublicKey), epoch, std::move(identityPublicKeyHex), std::move(network),
                         std::move(walletId)),
      now_());
}

// The epoch is taken as given: an anchor retired from epoch 2 gets the context of epoch 2, even if
// the registry already holds a higher one.
Future<PaymentAnchor> PaymentAnchorRegistry::recordRetired(std::string anchorPublicKey, std::int64_t epoch,
                                                           std::string identityPublicKeyHex, std::string network,
                                                           std::string walletId) {
  return PaymentAnchorRows::recordRetired(
      database_, issueOf(std::move(anchorPublicKey), epoch, std::move(identityPublicKeyHex), std::move(network),
                         std::move(walletId)),
      now_());
}

}  // namespace qm::app
