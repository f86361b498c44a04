// Header windows: the head, the whole decoding with each of its refusals,
// the worker that decodes off the caller's loop, and the shipped
// main-network window.

#include "wallet/chain/header_checkpoint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "testing/regtest_chain.h"

namespace qm::testing {
// The `extern` is needed: a const object at namespace scope would otherwise be private to this
// file and would need its value here.
extern const char* const kSourceDir;
}

namespace qm::wallet {
namespace {

using qm::testing::RegtestChain;

// The FormatError message of `f`, or "" when it did not fail.
template <class F>
std::string formatFailure(F f) {
  // Only a FormatError is caught; another exception leaves the helper and fails the test. The
  // message comes without the "FormatException: " prefix that `toString()` adds.
  try {
    f();
  } catch (const FormatError& e) {
    return e.message();
  }
  return "";
}

class HeaderCheckpointTest : public ::testing::Test {
 protected:
  // Twelve blocks on genesis give the tests heights 0 to 12, and both ends passed to `window` are
  // included.
  HeaderCheckpointTest() { regtest.mineBlocks(12); }

  // A regtest window of the active headers from..to.
  bsv::Bytes window(std::int64_t from, std::int64_t to) {
    return HeaderCheckpoint::encode("regtest", from, regtest.headers(from, to));
  }

  RegtestChain regtest;
  const NetworkParams& params = NetworkParams::regtest();
};

TEST_F(HeaderCheckpointTest, ReadsTheAnchorAndDecodesEveryHeader) {
  const bsv::Bytes bytes = window(5, 12);
  // Heights 5 to 12 are eight headers and "regtest" is seven bytes long: 384 + 7 + 78 = 469.
  EXPECT_EQ(bytes.size(), 48u * 8 + 7 + 78);
  const auto [anchor, last] = HeaderCheckpoint::readAnchor(bytes, params);
  EXPECT_EQ(anchor.height, 5);
  EXPECT_EQ(anchor.hash(), regtest.at(5).hash);
  EXPECT_EQ(last, 12);

  const HeaderCheckpoint decoded = HeaderCheckpoint::decode(bytes, params);
  EXPECT_EQ(decoded.network, "regtest");
  EXPECT_EQ(decoded.startHeight, 5);
  // The comparison covers the previous-block fields too. For heights 6 to 12 they are not in the
  // file, so this shows that decoding restores them.
  EXPECT_EQ(decoded.headers, regtest.headers(5, 12));

  // A window from genesis: the genesis check holds.
  EXPECT_EQ(HeaderCheckpoint::decode(window(0, 3), params).headers, regtest.headers(0, 3));
}

// Apart from the windows built on their own, each case changes a fresh copy of one good window in
// one place, so the text it gets belongs to that change.
TEST_F(HeaderCheckpointTest, RefusesEachMalformedWindowWithItsOwnText) {
  const bsv::Bytes good = window(4, 6);  // n = 7: 48 * 3 + 85 = 229 bytes
  auto changed = [&](std::function<void(bsv::Bytes&)> edit) {
    bsv::Bytes b = good;
    edit(b);
    return b;
  };
  // The mark and the format are right here, so the name length of 200 is what gets it refused: 300
  // bytes are there and 326 are needed.
  bsv::Bytes pastTheEnd = {'S', 'V', 'H', 'C', 1, 200};
  pastTheEnd.resize(300, 0);  // 200 + 126 would be needed

  struct Case {
    const char* name;
    bsv::Bytes bytes;
    const NetworkParams* params;
    std::string headError;    // from readAnchor and decode ("" when the head reads)
    std::string decodeError;  // from decode ("" when it decodes)
  };
  // With a seven-byte name the start height lies at bytes 13 to 16 and the count at 17 to 20, the
  // four bytes the "count 0" case clears. In the case of the wrong first header, the header of
  // height 1 is written as height 0: its proof of work is good, so only the genesis comparison can
  // refuse it.
  const Case cases[] = {
      {"5 bytes", bsv::Bytes{'S', 'V', 'H', 'C', 1}, &params, "not a header window: too short", ""},
      {"name length past the end", pastTheEnd, &params, "not a header window: too short", ""},
      {"SVHD", changed([](bsv::Bytes& b) { b[3] = 'D'; }), &params, "not a header window: no SVHC mark", ""},
      {"format 2", changed([](bsv::Bytes& b) { b[4] = 2; }), &params, "header window format 2 is not supported", ""},
      {"another network", HeaderCheckpoint::encode("mainnet", 0, {NetworkParams::mainnet().genesisHeader()}),
       &NetworkParams::testnet(), "the header window is for mainnet, not testnet", ""},
      {"count 0", changed([](bsv::Bytes& b) { b[17] = b[18] = b[19] = b[20] = 0; }), &params,
       "the header window is empty", ""},
      {"one byte too many", changed([](bsv::Bytes& b) { b.push_back(0); }), &params, "",
       "a window of 3 headers is 229 bytes, not 230"},
      {"one byte too few", changed([](bsv::Bytes& b) { b.pop_back(); }), &params, "",
       "a window of 3 headers is 229 bytes, not 228"},
      {"a wrong first header at 0", HeaderCheckpoint::encode("regtest", 0, regtest.headers(1, 3)), &params, "",
       "the window starts at height 0 with " + regtest.at(1).hash + ", not the regtest genesis block"},
      {"closing hash changed", changed([](bsv::Bytes& b) { b.back() ^= 0x01; }), &params, "",
       "the last header does not hash to the hash the window ends with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatFailure([&] { HeaderCheckpoint::readAnchor(c.bytes, *c.params); }), c.headError);
    // `decode` checks the head first, so where the head is bad both functions give the same text.
    const std::string expected = c.headError.empty() ? c.decodeError : c.headError;
    EXPECT_EQ(formatFailure([&] { HeaderCheckpoint::decode(c.bytes, *c.params); }), expected);
  }

  // Count 1 is exactly n + 126 bytes: head, one whole header, its hash.
  const bsv::Bytes one = window(9, 9);
  EXPECT_EQ(one.size(), 7u + 126);
  EXPECT_EQ(HeaderCheckpoint::decode(one, params).headers, regtest.headers(9, 9));
  // A window starting above 0 has no genesis check.
  EXPECT_EQ(HeaderCheckpoint::decode(HeaderCheckpoint::encode("regtest", 1, regtest.headers(7, 8)), params).startHeight,
            1);
}

// The changed byte lies in a record after the first header, which `readAnchor` does not look at,
// so the anchor still reads while `decode` refuses the window.
TEST_F(HeaderCheckpointTest, OneChangedMerkleRootBytePassesTheHeadButNotTheDecoding) {
  for (std::size_t record = 0; record < 2; ++record) {
    bsv::Bytes bytes = window(4, 6);
    // Record `record` (headers 5 and 6) starts at 14 + 7 + 80 + 48 * record;
    // its merkle root at +4.
    bytes[14 + 7 + 80 + 48 * record + 4 + 10] ^= 0x40;
    SCOPED_TRACE(record);
    EXPECT_EQ(HeaderCheckpoint::readAnchor(bytes, params).first.hash(), regtest.at(4).hash);
    const std::string failure = formatFailure([&] { HeaderCheckpoint::decode(bytes, params); });
    // Regtest's target is so easy that a changed header can still pass by chance. Its new hash
    // then changes the link of what follows, and the damage shows at a later header or at the
    // closing hash, so either refusal is right.
    const bool powFails = failure.find("fails its proof of work (hashAboveTarget)") != std::string::npos;
    const bool closingFails = failure == "the last header does not hash to the hash the window ends with";
    EXPECT_TRUE(powFails || closingFails) << failure;
  }
  // The proof-of-work refusal names the height: an unsolved header.
  auto headers = regtest.headers(4, 6);
  // The window starts at height 4, so index 1 is height 5. Raising the nonce until the check fails
  // makes sure of the refusal, which the flipped byte above could not.
  bsv::BlockHeader unsolved = headers[1];
  while (params.checkProofOfWork(unsolved.bits, unsolved.hash()).ok()) ++unsolved.nonce;
  headers[1] = unsolved;
  // This keeps the list itself linked. The file does not store the field, and decoding stops at
  // height 5 before it gets to this header.
  headers[2].prevBlock = unsolved.hash();
  EXPECT_EQ(formatFailure([&] { HeaderCheckpoint::decode(HeaderCheckpoint::encode("regtest", 4, headers), params); }),
            "the header at height 5 fails its proof of work (hashAboveTarget)");
}

// The same bytes are decoded on the worker and directly, and both results must agree field by
// field.
TEST_F(HeaderCheckpointTest, LoadDecodesOnItsWorkerAndPassesErrorsOn) {
  auto loop = EventLoop::createVirtual();
  const bsv::Bytes bytes = window(2, 12);
  // `load` takes its bytes by value, so `bytes` is still whole for the direct decoding below.
  Future<HeaderCheckpoint> loaded = HeaderCheckpoint::load(bytes, params);
  const HeaderCheckpoint fromWorker = loop->runUntilComplete(loaded);
  const HeaderCheckpoint here = HeaderCheckpoint::decode(bytes, params);
  EXPECT_EQ(fromWorker.network, here.network);
  EXPECT_EQ(fromWorker.startHeight, here.startHeight);
  EXPECT_EQ(fromWorker.headers, here.headers);

  bsv::Bytes damaged = bytes;
  damaged.push_back(0);
  Future<HeaderCheckpoint> failed = HeaderCheckpoint::load(damaged, params);
  try {
    // The worker's exception comes out here, where the caller waits for the result, and not from
    // `load` itself.
    loop->runUntilComplete(failed);
    FAIL() << "decoded a damaged window";
  } catch (const FormatError& e) {
    // Heights 2 to 12 are eleven headers: 48 * 11 + 7 + 78 = 613, and the added byte makes 614.
    EXPECT_EQ(e.toString(), "FormatException: a window of 11 headers is 613 bytes, not 614");
  }
}

TEST(ShippedHeaderWindowTest, TheMainNetworkWindowIsTheGenesisHeaderAndDecodesOffline) {
  const std::string path = std::string(qm::testing::kSourceDir) + "/resources/headers/mainnet.svhc";
  // Binary mode keeps the bytes as they are on platforms that translate line ends.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  // Stream iterators do not convert to bytes, so the braces choose the constructor that copies a
  // range and not a two-element list.
  const bsv::Bytes shipped{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const NetworkParams& mainnet = NetworkParams::mainnet();

  // What the generator makes of the genesis header, byte for byte.
  EXPECT_EQ(shipped, HeaderCheckpoint::encode("mainnet", 0, {mainnet.genesisHeader()}));
  const auto [anchor, last] = HeaderCheckpoint::readAnchor(shipped, mainnet);
  EXPECT_EQ(anchor.height, 0);
  EXPECT_EQ(anchor.hash(), "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
  // One header starting at height 0 ends at 0 + 1 - 1 = 0, so a wallet starting from this window
  // starts at genesis.
  EXPECT_EQ(last, 0);
  const HeaderCheckpoint window = HeaderCheckpoint::decode(shipped, mainnet);
  ASSERT_EQ(window.headers.size(), 1u);
  EXPECT_EQ(window.headers[0], mainnet.genesisHeader());
  // The same intact bytes are refused by name when another network's parameters are given.
  EXPECT_EQ(formatFailure([&] { HeaderCheckpoint::decode(shipped, NetworkParams::testnet()); }),
            "the header window is for mainnet, not testnet");
}

}  // namespace
}  // namespace qm::wallet
