/*
 * Checks the JSON form of the message, the errors for input it refuses, and the trip through
 * bytes. The cases start from one sample message and mostly change a single thing in it, so a
 * failure points to that change.
 */
#include "app/models/offline_payment_message.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

// Builds an equal message on every call, so tests can compare a result with a second call. The
// derivation's keys are not in alphabetical order, so sorting them would show up in the exact text
// compared below.
OfflinePaymentMessage sampleMessage(std::optional<std::string> note) {
  OfflinePaymentMessage m;
  m.paymentId = "6f1c2d3e-0000-4000-8000-000000000001";
  m.senderPeerId = "12D3KooWPayer";
  m.beefHex = "0100beef";
  m.txid = std::string(64, 'f');
  m.type42Derivations = {Value::map({{"anchorPublicKey", "02aa"},
                                     {"anchorContext", "c0ffee"},
                                     {"senderPublicKey", "03bb"},
                                     {"invoiceNumber", "2-3241645161d8-x y"}})};
  m.amountSats = 4200;
  m.description = std::move(note);
  m.timestamp = 1714566600123;
  return m;
}

TEST(OfflinePaymentMessageTest, KeyOrderWithAndWithoutANote) {
  struct Case {
    const char* name;
    std::optional<std::string> note;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"no note",
       std::nullopt,
       {"paymentId", "senderPeerId", "beefHex", "txid", "type42Derivations", "amountSats", "timestamp", "version"}},
      {"with a note",
       std::string("thanks"),
       {"paymentId", "senderPeerId", "beefHex", "txid", "type42Derivations", "amountSats", "description", "timestamp",
        "version"}},
  };
  for (const auto& c : cases) {
    Value json = sampleMessage(c.note).toJson();
    // Compares the order of the keys as well as their presence; the description belongs between
    // amountSats and timestamp.
    EXPECT_EQ(json.asMap().keys(), c.keys) << c.name;
    EXPECT_EQ(json["version"], Value(2)) << c.name;
    EXPECT_EQ(OfflinePaymentMessage::fromJson(json), sampleMessage(c.note)) << c.name;
  }
  // Fixes the exact text, including the absence of spaces between members, which a comparison of
  // parsed values would not notice.
  EXPECT_EQ(jsonEncode(sampleMessage(std::nullopt).toJson()),
            "{\"paymentId\":\"6f1c2d3e-0000-4000-8000-000000000001\",\"senderPeerId\":\"12D3KooWPayer\","
            "\"beefHex\":\"0100beef\",\"txid\":\"" + std::string(64, 'f') + "\",\"type42Derivations\":[{"
            "\"anchorPublicKey\":\"02aa\",\"anchorContext\":\"c0ffee\",\"senderPublicKey\":\"03bb\","
            "\"invoiceNumber\":\"2-3241645161d8-x y\"}],\"amountSats\":4200,\"timestamp\":1714566600123,"
            "\"version\":2}");
}

TEST(OfflinePaymentMessageTest, VersionIsReadFirst) {
  Value good = sampleMessage(std::nullopt).toJson();
  struct Case {
    const char* name;
    Value json;
    const char* formatMessage;  // null: not a format error
    bool typeError;
  };
  // The case with only version 1 lacks every other key and must still fail on its version, which
  // proves the order of the checks. The case without txid passes the version check and so fails
  // with a TypeError.
  const Case cases[] = {
      {"missing version", good.without("version"), "unsupported offline payment version 1", false},
      {"null version", good.with("version", Value()), "unsupported offline payment version 1", false},
      {"version 3", good.with("version", 3), "unsupported offline payment version 3", false},
      {"version 1 with keys missing", Value::map({{"version", 1}}), "unsupported offline payment version 1", false},
      {"version as text", good.with("version", "2"), nullptr, true},
      {"version 2 without txid", good.without("txid"), nullptr, true},
      {"derivation value not text", good.with("type42Derivations", Value::list({Value::map({{"anchorPublicKey", 5}})})),
       nullptr, true},
      {"derivation not a map", good.with("type42Derivations", Value::list({Value("02aa")})), nullptr, true},
      {"not a map", Value::list({}), nullptr, true},
  };
  for (const auto& c : cases) {
    if (c.formatMessage) {
      // Caught by hand because the message text is compared too. An exception of another type
      // leaves the loop and fails the test.
      try {
        OfflinePaymentMessage::fromJson(c.json);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const FormatError& e) {
        EXPECT_EQ(e.message(), c.formatMessage) << c.name;
      }
    } else {
      EXPECT_THROW(OfflinePaymentMessage::fromJson(c.json), TypeError) << c.name;
    }
  }
  // The unchanged message must be readable, or the refusals above could come from a fault in the
  // sample itself.
  OfflinePaymentMessage read = OfflinePaymentMessage::fromJson(good);
  EXPECT_EQ(read.version, 2);
  EXPECT_EQ(read.toJson()["version"], Value(2));
}

TEST(OfflinePaymentMessageTest, NonAsciiNotesGoThroughBytesAndBack) {
  const char* notes[] = {"Grüße aus Köln", "お茶代です 🍵", "naïve café — €5"};
  for (const char* note : notes) {
    auto m = sampleMessage(std::string(note));
    Bytes bytes = m.toBytes();
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find(note), std::string::npos) << note;
    EXPECT_EQ(OfflinePaymentMessage::fromBytes(bytes), m) << note;
  }
  Bytes broken = sampleMessage(std::string("é")).toBytes();
  auto at = std::string(broken.begin(), broken.end()).find("\xC3\xA9");
  // Stops the test if the letter is not found. Otherwise at + 1 would wrap round to 0, the opening
  // brace would be overwritten, and the error below would come from broken JSON and not from
  // broken UTF-8.
  ASSERT_NE(at, std::string::npos);
  // The letter is the two bytes C3 A9. A continuation byte lies between 80 and BF, and 28 does
  // not, so the decoder must refuse the text.
  broken[at + 1] = 0x28;  // a lead byte without its continuation
  EXPECT_THROW(OfflinePaymentMessage::fromBytes(broken), FormatError);
}

}  // namespace
}  // namespace qm::app
