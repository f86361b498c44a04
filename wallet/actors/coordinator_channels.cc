// The coordinator's payment channels: the seven channel requests handed to
// the channel adapter, and the three recovery steps at start.

#include <exception>
#include <utility>
#include <vector>

#include "platform/log/errors.h"
#include "wallet/actors/channel_p2p_adapter.h"
#include "wallet/actors/payment_channel_messages.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/model/deferred_payment.h"
#include "wallet/model/payment_channel.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_channels_detail {

// A held payment is read as a channel's funding only when its purpose equals this text;
// failChannelOfFunding leaves a payment with another purpose alone, even when its wallet and txid
// match.
constexpr const char* kChannelFundingPurpose = "channel-funding";
// What follows the prefix in a recipient entry is the channel id: "channel:ch-spent" gives
// "ch-spent", while "1OrdinaryAddress" lacks the prefix and is skipped.
constexpr std::string_view kChannelRecipientPrefix = "channel:";

// True for the states that come before open. Since funding is among them, a client channel whose
// funding failed can still appear in the startup report.
bool channelNeverOpened(PaymentChannelState state) {
  return state == PaymentChannelState::negotiating || state == PaymentChannelState::opening ||
         state == PaymentChannelState::funding;
}

}  // namespace coordinator_channels_detail

using coordinator_channels_detail::channelNeverOpened;
using coordinator_channels_detail::kChannelFundingPurpose;
using coordinator_channels_detail::kChannelRecipientPrefix;

// Settles which adapter the channel requests and the startup recovery use. A configured adapter
// wins; otherwise one is built, provided there is a channel manager. channels_ stays null when
// there is neither, or when the configured adapter is of another type than ChannelP2PAdapter.
void WalletCoordinatorActor::makeChannelAdapter() {
  if (!config_.channelAdapter && config_.channelManager) {
    config_.channelAdapter = std::make_shared<ChannelP2PAdapter>(
        ChannelP2PAdapterParts{.arcActor = config_.arcActor,
                               .channelEvents = config_.channelEvents,
                               .channelManager = config_.channelManager,
                               .replayedChannelEvents = config_.replayedChannelEvents,
                               .timing = config_.channelTiming,
                               .walletManager = config_.walletManager});
  }
  channels_ = std::dynamic_pointer_cast<ChannelP2PAdapter>(config_.channelAdapter);
  // A callback set in the config beforehand is kept. The one installed here captures a bare this:
  // config_ belongs to the actor, so a shared pointer stored in it would keep the actor alive for
  // good.
  if (channels_ && !config_.failChannelOfFunding) {
    config_.failChannelOfFunding = [this](std::string walletId, std::string txid, std::string status) {
      // The future is dropped, so whoever calls the callback does not wait. The coroutine holds
      // its own reference to the actor and logs its failures itself.
      Future<void> telling = failChannelOfFunding(std::move(walletId), std::move(txid), std::move(status));
      (void)telling;
    };
  }
}

// ---- the requests ----

Future<void> WalletCoordinatorActor::handleOpenChannel(std::shared_ptr<const OpenChannelCommand> request) {
  // The adapter takes over the request, and the ready future says only that the handover is done,
  // not that the channel opened. Like the other channel requests below, this needs channels_ to be
  // set.
  channels_->handleOpenChannel(std::move(request));
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::handleAcceptChannel(std::shared_ptr<const AcceptChannelCommand> request) {
  channels_->handleAcceptRequest(std::move(request));
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::handleRejectChannel(std::shared_ptr<const RejectChannelCommand> request) {
  channels_->handleRejectRequest(std::move(request));
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::handleChannelPay(std::shared_ptr<const ChannelPayCommand> request) {
  channels_->handleMakePayment(std::move(request));
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::handleCloseChannel(std::shared_ptr<const CloseChannelCommand> request) {
  channels_->handleCloseChannel(std::move(request));
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::handleExpireChannel(std::shared_ptr<const ExpireChannelCommand> request) {
  channels_->handleExpireChannel(std::move(request));
  return makeReadyFuture();
}

Future<void> WalletCoordinatorActor::handleClaimChannelRefund(
    std::shared_ptr<const ClaimChannelRefundCommand> request) {
  channels_->handleClaimRefund(std::move(request));
  return makeReadyFuture();
}

// ---- recovery at start ----

void WalletCoordinatorActor::startChannelRecovery() {
  // Without an adapter even the report of unfinished channels is left out, not just the settling
  // and resuming.
  if (!channels_) return;
  // The three steps are started without being awaited and can interleave wherever one waits for
  // storage, so none may count on another having finished. Each catches its own exceptions, which
  // nobody would see in the dropped futures.
  Future<void> reporting = reportUnfinishedChannels();
  Future<void> settling = settleServedChannels();
  Future<void> resuming = resumeClientChannels();
  (void)reporting;
  (void)settling;
  (void)resuming;
}

// Goes through each wallet in two passes. The first tells the manager about client channels whose
// funding payment has failed; the second reads the channels again and reports those that never got
// as far as open.
Future<void> WalletCoordinatorActor::reportUnfinishedChannels() {
  // The caller drops the future, so this reference is what keeps the actor and its members valid
  // across the awaits.
  auto keepAlive = shared_from_this();
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  std::optional<std::string> failure;
  try {
    Future<std::vector<std::string>> listing = storage->listWallets();
    const std::vector<std::string> walletIds = co_await listing;
    for (const std::string& walletId : walletIds) {
      Future<std::vector<PaymentChannel>> reading = storage->getPaymentChannelsForWallet(walletId);
      const std::vector<PaymentChannel> channels = co_await reading;
      for (const PaymentChannel& channel : channels) {
        // Only a client channel in funding with a known txid has a held payment to look up. The
        // check also guards the dereferences of fundingTxId below.
        if (channel.role() != PaymentChannelRole::client || channel.state() != PaymentChannelState::funding ||
            !channel.fundingTxId()) {
          continue;
        }
        Future<std::optional<DeferredPayment>> finding = storage->getDeferredPayment(walletId, *channel.fundingTxId());
        const std::optional<DeferredPayment> funding = co_await finding;
        if (funding && funding->state == DeferredPaymentState::failed) {
          // The network's last status becomes the reason, such as "INPUT_SPENT"; a payment without
          // one gives "failed".
          Future<void> telling =
              failChannelOfFunding(walletId, *channel.fundingTxId(), funding->lastNetworkStatus.value_or("failed"));
          // Waiting here puts the message in the manager's hands before the channels are read
          // again. It does not wait for the manager to act on it, so the channel may still read as
          // funding and be reported as such.
          co_await telling;
        }
      }
      Future<std::vector<PaymentChannel>> rereading = storage->getPaymentChannelsForWallet(walletId);
      const std::vector<PaymentChannel> again = co_await rereading;
      std::vector<UnfinishedChannel> unfinished;
      std::string ids;
      for (const PaymentChannel& channel : again) {
        if (!channelNeverOpened(channel.state())) continue;
        unfinished.push_back(UnfinishedChannel{.channelId = channel.channelId(),
                                               .state = std::string(enumName(channel.state())),
                                               .fundingAmountSats = channel.fundingAmountSats(),
                                               .lockTimeUnix = channel.lockTimeUnix()});
        ids += (ids.empty() ? "" : ", ") + channel.channelId();
      }
      // A wallet with nothing unfinished gets neither a log line nor an event.
      if (unfinished.empty()) continue;
      // The log line has to come before the event, which moves the list away and would leave the
      // count at zero.
      logger_.info("Wallet " + walletId + " has " + std::to_string(unfinished.size()) +
                   " channel(s) that never finished opening: " + ids + ". Reported, not retried.");
      emitEvent(std::make_shared<UnfinishedChannelsFoundEvent>(
          UnfinishedChannelsFoundEventFields{.channels = std::move(unfinished)}));
    }
  } catch (const std::exception& e) {
    // The try block spans all wallets, so an exception ends the whole pass: events already emitted
    // stand, and the remaining wallets are not read.
    failure = errorText(e);
  }
  if (failure) logger_.warning("Could not look for unfinished channels at startup: " + *failure, *failure);
}

Future<void> WalletCoordinatorActor::settleServedChannels() {
  auto keepAlive = shared_from_this();
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  std::optional<std::string> failure;
  try {
    Future<std::vector<std::string>> listing = storage->listWallets();
    const std::vector<std::string> walletIds = co_await listing;
    for (const std::string& walletId : walletIds) {
      Future<std::vector<PaymentChannel>> reading = storage->getPaymentChannelsForWallet(walletId);
      const std::vector<PaymentChannel> channels = co_await reading;
      for (const PaymentChannel& channel : channels) {
        // channels_ is tested again here because the code runs after awaits, separately from the
        // check made when recovery started.
        if (channel.role() != PaymentChannelRole::server || !channels_) continue;
        if (channel.state() == PaymentChannelState::open) {
          // An open channel is left to run until shortly before its lock time. With a lock time
          // 7200 s ahead, the close goes out after 5400 s, which is 1800 s before it.
          channels_->settleBeforeLockTime(channel.channelId(), channel.lockTimeUnix());
        } else if (channel.state() == PaymentChannelState::closing) {
          // The extra true is for a channel that was already closing when the coordinator stopped:
          // its close is sent at once instead of waiting for the 1800 s mark.
          channels_->settleBeforeLockTime(channel.channelId(), channel.lockTimeUnix(), true);
        }
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.warning("Could not arm the settlement of served channels at startup: " + *failure, *failure);
}

Future<void> WalletCoordinatorActor::resumeClientChannels() {
  auto keepAlive = shared_from_this();
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  std::optional<std::string> failure;
  try {
    Future<std::vector<std::string>> listing = storage->listWallets();
    const std::vector<std::string> walletIds = co_await listing;
    for (const std::string& walletId : walletIds) {
      Future<std::vector<PaymentChannel>> reading = storage->getPaymentChannelsForWallet(walletId);
      const std::vector<PaymentChannel> channels = co_await reading;
      for (const PaymentChannel& channel : channels) {
        if (channel.role() != PaymentChannelRole::client || !channels_) continue;
        // Negotiating and opening channels are reported but not resumed. A funding channel is
        // resumed as well as reported, even if its funding was found to have failed.
        if (channel.state() == PaymentChannelState::funding || channel.state() == PaymentChannelState::closing) {
          channels_->resumeAfterRestart(channel.channelId());
        }
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) logger_.warning("Could not resume client channels at startup: " + *failure, *failure);
}

// Finds the channels behind a held payment and tells the manager that their funding failed. It
// does not check the payment's state, so the caller must already know that it failed. The strings
// are taken by value because they are used after a suspension.
Future<void> WalletCoordinatorActor::failChannelOfFunding(std::string walletId, std::string fundingTxid,
                                                          std::string status) {
  auto keepAlive = shared_from_this();
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  std::optional<std::string> failure;
  try {
    Future<std::optional<DeferredPayment>> finding = storage->getDeferredPayment(walletId, fundingTxid);
    const std::optional<DeferredPayment> payment = co_await finding;
    // With no such payment, another purpose or no channel manager, the call ends quietly without a
    // log line.
    if (payment && payment->purpose == kChannelFundingPurpose && config_.channelManager) {
      for (const std::string& recipient : payment->recipientAddresses) {
        if (!recipient.starts_with(kChannelRecipientPrefix)) continue;
        // One message goes out for each prefixed recipient, and the channel id comes from that
        // entry, not from a search of the stored channels.
        config_.channelManager->tell(std::make_shared<RecordFundingFailedMessage>(RecordFundingFailedMessageFields{
            .channelId = recipient.substr(kChannelRecipientPrefix.size()), .txid = fundingTxid, .reason = status}));
      }
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // The failure is logged and not rethrown, so the loop in reportUnfinishedChannels carries on
  // with the next channel.
  if (failure) {
    logger_.warning("Could not tell the channel of failed funding " + fundingTxid + ": " + *failure, *failure);
  }
}

}  // namespace qm::wallet::coordinator
