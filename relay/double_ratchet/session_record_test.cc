// Session records: the stored form, its failures, and the ordering of
// states by promote and keep.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/log/errors.h"
#include "relay/double_ratchet/exceptions.h"
#include "relay/double_ratchet/failure_text_for_test.h"
#include "relay/double_ratchet/session_record.h"

namespace qm::double_ratchet {
namespace {

using crypto::Bytes;
using crypto::SecretBytes;

using test::failureOf;

// A state told apart by its base key's first byte.
SessionState stateNamed(std::uint8_t name) {
  const IdentityKeyPair identity = IdentityKeyPair::fromSeed(Bytes(32, 0x31));
  Bytes base(32, 0);
  base[0] = name;
  return SessionState{identity.identityKey(), Bytes(64, 0xad), DhPublicKey(base), std::nullopt,
                      RatchetState(DhKeyPair::fromPrivate(Bytes(32, 2)), std::nullopt, SecretBytes(Bytes(32, 3)),
                                   std::nullopt, std::nullopt, 0, 0, 0)};
}

std::string names(const SessionRecord& record) {
  std::string out;
  for (const SessionState& s : record.states()) out += std::to_string(s.baseKey.bytes()[0]);
  return out;
}

TEST(SessionRecordTest, EmptyRecordIsFiveBytes) {
  const SessionRecord empty;
  EXPECT_EQ(empty.current(), nullptr);
  const SecretBytes bytes = empty.encode();
  EXPECT_EQ(hex(bytes.view()), "0100000000");
  const SessionRecord back = SessionRecord::decode(bytes.view());
  EXPECT_TRUE(back.states().empty());
  EXPECT_EQ(back.current(), nullptr);
}

TEST(SessionRecordTest, PromoteAndKeep) {
  SessionRecord record;
  record.keep(stateNamed(1));
  EXPECT_EQ(names(record), "1") << "keep on an empty record places the state first";
  for (std::uint8_t n = 2; n <= 5; ++n) record.promote(stateNamed(n));
  EXPECT_EQ(names(record), "54321");
  record.promote(stateNamed(6));
  EXPECT_EQ(names(record), "65432") << "a sixth state drops the oldest";
  record.promote(std::size_t{3});
  EXPECT_EQ(names(record), "36542") << "promoting a state already there drops nothing";
  record.keep(stateNamed(7));
  EXPECT_EQ(names(record), "37654") << "keep leaves the current state first";
  record.promote(std::size_t{0});
  EXPECT_EQ(names(record), "37654");
  EXPECT_EQ(failureOf([&] { record.promote(std::size_t{5}); }), "RangeError: no session state at 5");
}

// A record with every optional part present: pending pre-keys with and
// without a one-time id, chains, counters, skipped keys and earlier keys.
SessionRecord fullRecord() {
  const IdentityKeyPair identity = IdentityKeyPair::fromSeed(Bytes(32, 0x41));
  RatchetState ratchet(DhKeyPair::fromPrivate(Bytes(32, 5)), DhKeyPair::fromPrivate(Bytes(32, 6)).publicKey(),
                       SecretBytes(Bytes(32, 7)), SecretBytes(Bytes(32, 8)), SecretBytes(Bytes(32, 9)), 3, 4,
                       4294967295u);
  const DhPublicKey earlier = DhKeyPair::fromPrivate(Bytes(32, 10)).publicKey();
  ratchet.putSkipped(skippedKey(earlier, 17), SecretBytes(Bytes(32, 11)));
  ratchet.putSkipped(skippedKey(earlier, 2), SecretBytes(Bytes(32, 12)));
  ratchet.previous.push_back(earlier);
  ratchet.previous.push_back(DhKeyPair::fromPrivate(Bytes(32, 13)).publicKey());
  SessionState first{identity.identityKey(), Bytes(64, 0x1a), DhPublicKey(Bytes(32, 0x2b)),
                     PendingPreKey{7, 42}, ratchet};
  SessionState second = first;
  second.pending = PendingPreKey{8, std::nullopt};
  SessionState third = first;
  third.pending.reset();
  third.ratchet.dhRemote.reset();
  third.ratchet.sendingChainKey.reset();
  SessionRecord record;
  record.promote(third);
  record.promote(second);
  record.promote(first);
  return record;
}

TEST(SessionRecordTest, RoundTripKeepsEveryField) {
  const SessionRecord record = fullRecord();
  const SecretBytes bytes = record.encode();
  const SessionRecord back = SessionRecord::decode(bytes.view());
  ASSERT_EQ(back.states().size(), 3u);
  EXPECT_EQ(hex(back.encode().view()), hex(bytes.view()));
  const SessionState& s = back.states()[0];
  EXPECT_EQ(s.pending->signedPreKeyId, 7u);
  EXPECT_EQ(s.pending->oneTimePreKeyId, 42u);
  EXPECT_FALSE(back.states()[1].pending->oneTimePreKeyId);
  EXPECT_FALSE(back.states()[2].pending);
  EXPECT_FALSE(back.states()[2].ratchet.dhRemote);
  EXPECT_EQ(s.ratchet.sendCount, 3u);
  EXPECT_EQ(s.ratchet.receiveCount, 4u);
  EXPECT_EQ(s.ratchet.previousSendCount, 4294967295u);
  ASSERT_EQ(s.ratchet.skipped.size(), 2u);
  const DhPublicKey earlier = DhKeyPair::fromPrivate(Bytes(32, 10)).publicKey();
  EXPECT_EQ(s.ratchet.skipped[0].first, hex(earlier.bytes()) + ":17") << "map order kept";
  EXPECT_EQ(s.ratchet.skipped[1].first, hex(earlier.bytes()) + ":2");
  EXPECT_EQ(s.ratchet.previous.size(), 2u);
  EXPECT_EQ(s.ratchet.previous[0], earlier);
  EXPECT_EQ(s.associatedData, Bytes(64, 0x1a));
  EXPECT_EQ(s.ratchet.dhSelf.publicKey(), DhKeyPair::fromPrivate(Bytes(32, 5)).publicKey());
}

TEST(SessionRecordTest, CopyIsIndependent) {
  SessionRecord record = fullRecord();
  RatchetState copy = record.current()->ratchet.copy();
  copy.takeSkipped(copy.skipped.front().first);
  copy.previous.clear();
  copy.sendCount = 99;
  EXPECT_EQ(record.current()->ratchet.skipped.size(), 2u);
  EXPECT_EQ(record.current()->ratchet.previous.size(), 2u);
  EXPECT_EQ(record.current()->ratchet.sendCount, 3u);
}

TEST(SessionRecordTest, DecodingFailures) {
  const Bytes full = crypto::toBytes(fullRecord().encode().view());
  auto at = [&](std::size_t i, std::uint8_t v) {
    Bytes b = full;
    b[i] = v;
    return b;
  };
  Bytes longer = full;
  longer.push_back(0);
  Bytes moreStates = full;
  moreStates[4] = 4;
  Bytes badIdentity = full;
  badIdentity[5] = 2;  // y = 2: no point
  std::fill(badIdentity.begin() + 6, badIdentity.begin() + 37, 0);
  // Offsets of the first state: identity 5..36, blob length 37..40, data
  // 41..104, base key 105..136, pending flag 137.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* failure;
  };
  const Case cases[] = {
      {"version 2", at(0, 2), "InvalidMessageException: unknown session record version"},
      {"empty", {}, "InvalidMessageException: truncated"},
      {"one extra byte", longer, "InvalidMessageException: trailing bytes"},
      {"a state more than there is", moreStates, "InvalidMessageException: truncated"},
      {"identity not on the curve", badIdentity, "InvalidKeyException: not a point on Ed25519"},
      {"associated data longer than the record", at(37, 0xff), "InvalidMessageException: truncated"},
      {"pending flag 2", at(137, 2), "InvalidMessageException: bad flag"},
      {"one-time flag 2", at(142, 2), "InvalidMessageException: bad flag"},
      {"peer ratchet key flag 3", at(147 + 64, 3), "InvalidMessageException: bad flag"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf([&] { SessionRecord::decode(c.bytes); }), c.failure) << c.name;
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_EQ(failureOf([&] { SessionRecord::decode(crypto::ByteView(full).first(n)); }),
              "InvalidMessageException: truncated")
        << n << " bytes";
  }
}

}  // namespace
}  // namespace qm::double_ratchet
