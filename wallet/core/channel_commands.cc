/*
 * Implements the out-of-line parts of the channel command base: a constructor that moves the
 * channel id in, and the one-line log text.
 */
#include "wallet/core/channel_commands.h"

namespace qm::wallet {

ChannelCommand::ChannelCommand(std::string channelId, runtime::CommandOptions options)
    : runtime::Command(std::move(options)), channelId_(std::move(channelId)) {}

std::string ChannelCommand::toString() const {
  return commandType() + "(commandId: " + commandId() + ", channelId: " + channelId_ +
         ", timestamp: " + timestamp().toIso8601String() + ")";
}

}  // namespace qm::wallet
