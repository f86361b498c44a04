#include "relay/mailbox_notification.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::relay {
namespace {

TEST(MailboxNotificationTest, ReadsWritesAndFillsServerAndOwner) {
  const MailboxNotification n = MailboxNotification::fromJson(jsonDecode(
      R"({"mailboxPath":"inbox","mailboxType":"claim","messageCount":3,"timestamp":17,"ownerPeerId":""})"));
  EXPECT_EQ(n.mailboxType, MailboxType::claim);
  EXPECT_FALSE(n.ownerPeerId.has_value());
  EXPECT_FALSE(n.serverPeerId.has_value());
  EXPECT_EQ(n.toString(), "MailboxNotification(claim: inbox, count: 3, server: none...)");
  const MailboxNotification filled = n.withServerPeerId("12D3KooWServerPeerIdText").withOwnerIfMissing("me");
  EXPECT_EQ(jsonEncode(filled.toJson()),
            R"({"mailboxPath":"inbox","mailboxType":"claim","ownerPeerId":"me","messageCount":3,"timestamp":17,)"
            R"("serverPeerId":"12D3KooWServerPeerIdText"})");
  EXPECT_EQ(filled.withOwnerIfMissing("other").ownerPeerId, "me");
  EXPECT_EQ(filled.toString(), "MailboxNotification(claim: inbox, count: 3, server: 12D3KooWServ...)");
  for (const char* bad : {R"({"mailboxPath":"inbox","mailboxType":"secret","messageCount":1,"timestamp":1})",
                          R"({"mailboxType":"private","messageCount":1,"timestamp":1})",
                          R"({"mailboxPath":"inbox","mailboxType":"private","messageCount":"1","timestamp":1})"}) {
    EXPECT_THROW(MailboxNotification::fromJson(jsonDecode(bad)), FormatError) << bad;
  }
}

}  // namespace
}  // namespace qm::relay
