/*
 * Compares the anchor contexts with byte strings written out by hand, so a change in tag,
 * separator, key or epoch layout shows up even if the code stays consistent with itself. One test
 * covers the BRC-100 context under the accepted network names, the other the tags, the offline
 * context with its largest epoch, and the failures.
 */
#include "app/services/anchor_contexts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "platform/log/errors.h"
#include "platform/value/hex.h"

namespace qm::app {
namespace {

// Kept in lower case because it serves both as input and as part of the expected hex, which the
// encoder writes in lower case.
const std::string kContextKey =
    "1d2c3b4a59687786950a1b2c3d4e5f60718293a4b5c6d7e8f90a0b0c0d0e0f10";

// The BRC-100 identity context for each network, written out byte by byte:
// the tag's UTF-8 bytes, a zero byte, the identity key's 32 bytes.
TEST(AnchorContexts, Brc100HexForEachNetworkAgainstHandBuiltBytes) {
  struct Case {
    const char* network;
    std::string expected;
  };
  const std::string mainTag = "7175696c6c6d6f6f722f6272633130302d6964656e746974792f6d61696e6e6574";
  const std::string testTag = "7175696c6c6d6f6f722f6272633130302d6964656e74697479";
  const std::string regtestTag = "7175696c6c6d6f6f722f6272633130302d6964656e746974792f72656774657374";
  // Network names are read without regard to letter case or surrounding spaces, as " MAIN " shows,
  // and an empty name means the test network.
  const Case cases[] = {
      {"main", mainTag + "00" + kContextKey},       {"mainnet", mainTag + "00" + kContextKey},
      {"livenet", mainTag + "00" + kContextKey},    {" MAIN ", mainTag + "00" + kContextKey},
      {"test", testTag + "00" + kContextKey},       {"testnet", testTag + "00" + kContextKey},
      {"", testTag + "00" + kContextKey},           {"regtest", regtestTag + "00" + kContextKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnchorContexts::brc100Hex(kContextKey, c.network), c.expected) << "network \"" << c.network << "\"";
  }
  // Pure: the same inputs, the same context; upper-case key digits read the same.
  EXPECT_EQ(AnchorContexts::brc100Hex(kContextKey, "main"), AnchorContexts::brc100Hex(kContextKey, "main"));
  std::string upper = kContextKey;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(AnchorContexts::brc100Hex(upper, "regtest"), regtestTag + "00" + kContextKey);
}

TEST(AnchorContexts, TagsAndOfflineContexts) {
  EXPECT_EQ(AnchorContexts::tagFor("tollamere/offline-payments", "main"), "tollamere/offline-payments/mainnet");
  EXPECT_EQ(AnchorContexts::tagFor("tollamere/offline-payments", "regtest"), "tollamere/offline-payments/regtest");
  EXPECT_EQ(AnchorContexts::tagFor("tollamere/offline-payments", "test"), "tollamere/offline-payments");
  EXPECT_EQ(AnchorContexts::tagFor("tollamere/offline-payments", "anything else"), "tollamere/offline-payments");

  // 34 + 1 + 32 + 4 = 71 bytes on the main network; the epoch big-endian.
  const crypto::Bytes offline = AnchorContexts::offline(kContextKey, 0x01020304, "main");
  EXPECT_EQ(hexEncode(offline),
            "746f6c6c616d6572652f6f66666c696e652d7061796d656e74732f6d61696e6e6574" "00" + kContextKey + "01020304");
  EXPECT_EQ(offline.size(), 71u);
  // Skips the bare test-network tag, 26 bytes or 52 hex digits, so the comparison starts at the
  // zero byte. The epoch is the largest allowed and fills all 4 bytes.
  EXPECT_EQ(hexEncode(AnchorContexts::offline(kContextKey, 4294967295LL, "test")).substr(2 * 26),
            "00" + kContextKey + "ffffffff");

  struct Failure {
    const char* name;
    std::function<void()> step;
    std::string text;
  };
  // The epochs -1 and 2^32 lie just outside the range on either side. The last text ends in a
  // colon and a space because the reported value is itself empty.
  const Failure failures[] = {
      {"epoch -1", [] { AnchorContexts::offline(kContextKey, -1, "main"); },
       "Invalid argument (epoch): must fit in 32 bits: -1"},
      {"epoch 2^32", [] { AnchorContexts::offline(kContextKey, 4294967296LL, "main"); },
       "Invalid argument (epoch): must fit in 32 bits: 4294967296"},
      {"empty key", [] { AnchorContexts::offline("", 0, "main"); },
       "Invalid argument (identityPublicKeyHex): is empty: "},
  };
  for (const Failure& f : failures) {
    try {
      f.step();
      // Reached only when the step did not throw; without it, a missing check would pass
      // unnoticed.
      ADD_FAILURE() << f.name << ": no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.toString(), f.text) << f.name;
    }
  }
  EXPECT_THROW(AnchorContexts::brc100Hex("not hex", "main"), FormatError);
}

}  // namespace
}  // namespace qm::app
