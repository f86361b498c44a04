/*
 * Pins down how address rows and address metadata convert into each other. The first test feeds
 * fromEntity a table of column combinations, the second feeds it values it must refuse, and the
 * third sends metadata through toEntity and back. The reading tests start from plainRow and change
 * just the columns under test, so a failure points at those columns.
 */
#include "wallet/storage/address_entity.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"
#include "wallet/storage/storage_json_test_support.h"

namespace qm::wallet {
namespace {

// Each key is a 2-digit prefix plus 64 filler digits, 66 hex digits in all, the length of a
// compressed public key. Prefix and filler differ between the two, so a swap of sender and anchor
// shows up in the comparisons.
const std::string kSender = "02" + std::string(64, 'a');
const std::string kAnchor = "03" + std::string(64, 'b');

// A plain receive-chain row without type-42 columns.
AddressEntity plainRow() {
  // Whatever the shared fixture puts in the four type-42 columns is cleared, because a leftover
  // sender key alone would make the row read without a chain.
  AddressEntity row = testing::fullAddressRow();
  row.type42SenderPublicKey.reset();
  row.type42InvoiceNumber.reset();
  row.type42AnchorPublicKey.reset();
  row.type42AnchorContext.reset();
  return row;
}

TEST(AddressEntityTest, ChainAndDerivationAreReadByTheRowsColumns) {
  using O = std::optional<std::string>;
  // An empty expectedChain means the metadata must carry no chain at all, which is a different
  // result from receive.
  struct Case {
    const char* name;
    std::optional<std::int64_t> chain;
    bool isChange;
    O sender, invoice, anchor, context;
    std::optional<AddressChain> expectedChain;
    bool expectDerivation;
  };
  // Chain 2 with the change flag set must read as delegated, so the flag counts only when the
  // chain column is absent. The sender-only row shows that the two rules are separate: the sender
  // key alone removes the chain, yet without invoice and anchor there is no derivation.
  const Case cases[] = {
      {"no chain, change flag", std::nullopt, true, {}, {}, {}, {}, AddressChain::change, false},
      {"no chain, no change flag", std::nullopt, false, {}, {}, {}, {}, AddressChain::receive, false},
      {"chain wins over the flag", 2, true, {}, {}, {}, {}, AddressChain::delegated, false},
      {"type-42 sender: no chain", 1, true, kSender, "inv", kAnchor, {}, std::nullopt, true},
      {"type-42 with context", std::nullopt, false, kSender, "inv", kAnchor, O("0a"), std::nullopt, true},
      {"type-42 with an empty context", std::nullopt, false, kSender, "inv", kAnchor, O(""), std::nullopt, true},
      {"sender only: no chain, no derivation", 0, false, kSender, {}, {}, {}, std::nullopt, false},
      {"no anchor: no derivation", 0, false, kSender, "inv", {}, O("0a"), std::nullopt, false},
      {"no sender: a chain, no derivation", 0, false, {}, "inv", kAnchor, {}, AddressChain::receive, false},
  };
  for (const auto& c : cases) {
    AddressEntity row = plainRow();
    row.chain = c.chain;
    row.isChange = c.isChange;
    row.type42SenderPublicKey = c.sender;
    row.type42InvoiceNumber = c.invoice;
    row.type42AnchorPublicKey = c.anchor;
    row.type42AnchorContext = c.context;
    AddressMetadata m = fromEntity(row);
    EXPECT_EQ(m.chain, c.expectedChain) << c.name;
    // This has to be an ASSERT: the checks below dereference the derivation, so the test must stop
    // here if it is missing.
    ASSERT_EQ(m.type42Derivation.has_value(), c.expectDerivation) << c.name;
    if (c.expectDerivation) {
      EXPECT_EQ(m.type42Derivation->senderPublicKey(), *c.sender) << c.name;
      EXPECT_EQ(m.type42Derivation->invoiceNumber(), *c.invoice) << c.name;
      EXPECT_EQ(m.type42Derivation->anchorPublicKey(), *c.anchor) << c.name;
      // Optionals are compared, so an empty context text must come back as present and empty, not
      // as absent.
      EXPECT_EQ(m.type42Derivation->anchorContext(), c.context) << c.name;
    }
  }
}

TEST(AddressEntityTest, ReadingFailsForAChainOutsideTheThreeAndABadBalance) {
  // 3 and -1 lie directly outside the accepted range on either side.
  for (std::int64_t chain : {3, 5, -1}) {
    AddressEntity row = plainRow();
    row.chain = chain;
    try {
      fromEntity(row);
      // Reached only when no exception was thrown. ADD_FAILURE does not end the test, so the
      // remaining chains are still tried.
      ADD_FAILURE() << "chain " << chain << " read";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), "not an address chain (0 receive, 1 change, 2 delegated)");
      EXPECT_EQ(e.invalidValue(), std::to_string(chain));
    }
  }
  AddressEntity row = plainRow();
  row.balance = "";
  EXPECT_THROW(fromEntity(row), FormatError);
  // Leading digits are not enough: the whole text has to be a number.
  row.balance = "12 sats";
  EXPECT_THROW(fromEntity(row), FormatError);
}

TEST(AddressEntityTest, ConversionsRoundTrip) {
  AddressMetadata change;
  change.address = "1Change";
  change.derivationPath = "m/1/4";
  change.derivationIndex = 4;
  change.chain = AddressChain::change;
  change.purpose = "change";
  change.usageCount = 3;
  // Thirty digits are far beyond a 64-bit integer, so this balance survives only if it travels as
  // text and BigInt throughout.
  change.balance = BigInt::parse("123456789012345678901234567890");
  change.createdAt = testing::localAt();
  change.lastUsedAt = testing::localAt(5);
  change.label = "back";

  AddressMetadata type42;
  type42.address = "1Type42";
  type42.type42Derivation = Type42Derivation::fromMap(
      Value::map({{"anchorPublicKey", kAnchor}, {"senderPublicKey", kSender}, {"invoiceNumber", "2-x y"}}));
  type42.purpose = "type42";
  type42.createdAt = testing::localAt();

  AddressMetadata watched;
  watched.address = "1Watch";
  watched.scriptType = "unknown";
  watched.purpose = "watch";
  watched.isWatched = true;
  // A row keeps no "no chain" apart from receive unless it is type-42.
  watched.chain = AddressChain::receive;

  for (const AddressMetadata* m : {&change, &type42, &watched}) {
    AddressEntity row = toEntity(*m, "w1");
    EXPECT_EQ(row.id, db::kAutoIncrement);
    EXPECT_EQ(row.walletId, "w1");
    EXPECT_EQ(fromEntity(row), *m) << m->address;
  }
  // The round trip would miss a mistake made the same way in both directions, so the stored
  // columns are also checked directly.
  AddressEntity changeRow = toEntity(change, "w1");
  EXPECT_EQ(changeRow.chain, 1);
  EXPECT_TRUE(changeRow.isChange);
  EXPECT_EQ(changeRow.balance, "123456789012345678901234567890");
  AddressEntity type42Row = toEntity(type42, "w1");
  EXPECT_FALSE(type42Row.chain.has_value());
  EXPECT_FALSE(type42Row.isChange);
  EXPECT_EQ(type42Row.type42SenderPublicKey, kSender);
  EXPECT_FALSE(type42Row.type42AnchorContext.has_value());
  EXPECT_FALSE(fromEntity(type42Row).chain.has_value());
}

}  // namespace
}  // namespace qm::wallet
