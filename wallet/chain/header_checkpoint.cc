/*
 * Turns a header window file into linked block headers and back. Both ways of reading start with
 * the same check of the head, which also finds where the first header lies; one stops there, the
 * other rebuilds each later header from its 48-byte record and the hash of the header before it.
 * Since the links are computed and not stored, the headers can only be decoded in order. Writing
 * follows the same layout and closes with the hash that decoding will arrive at. Nothing is kept
 * between calls.
 */
#include "wallet/chain/header_checkpoint.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/bitcoin/hashes.h"
#include "platform/log/errors.h"
#include "platform/worker/one_shot_worker.h"

namespace qm::wallet {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'S', 'V', 'H', 'C'};

// What `readHead` learned. The heights are 64-bit although the file holds 32 bits, so start +
// count - 1 cannot wrap.
struct Head {
  std::int64_t startHeight = 0;
  std::int64_t count = 0;
  std::size_t firstHeaderOffset = 0;
  std::size_t nameLength = 0;
};

// Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as an int would
// reach the sign bit. The caller must have made sure that four bytes exist at `at`.
std::uint32_t readU32(bsv::ByteView bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void writeU32(bsv::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The order matters: six bytes must exist before the mark, the format and the name length are
// read, and the length must be checked before the name and the fields after it.
Head readHead(bsv::ByteView bytes, const NetworkParams& params) {
  if (bytes.size() < 6) throw FormatError("not a header window: too short");
  if (!std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    throw FormatError("not a header window: no SVHC mark");
  }
  if (bytes[4] != HeaderCheckpoint::kFormat) {
    throw FormatError("header window format " + std::to_string(bytes[4]) + " is not supported");
  }
  const std::size_t n = bytes[5];
  // The smallest window holds one header: 6 + n for the mark, format, length and name, 8 for the
  // two integers, 80 for the header and 32 for the closing hash, so n + 126. Past this check the
  // first header can be read without another size test.
  if (bytes.size() < n + 126) throw FormatError("not a header window: too short");
  const std::string name(reinterpret_cast<const char*>(bytes.data() + 6), n);
  if (name != params.name()) {
    throw FormatError("the header window is for " + name + ", not " + params.name());
  }
  Head head;
  head.startHeight = readU32(bytes, 6 + n);
  head.count = readU32(bytes, 10 + n);
  // With a count of 0 the last height would fall below the start height.
  if (head.count == 0) throw FormatError("the header window is empty");
  head.firstHeaderOffset = 14 + n;
  head.nameLength = n;
  return head;
}

}  // namespace

std::pair<BlockHeaderAnchor, std::int64_t> HeaderCheckpoint::readAnchor(bsv::ByteView bytes,
                                                                        const NetworkParams& params) {
  const Head head = readHead(bytes, params);
  BlockHeaderAnchor anchor{bsv::BlockHeader::deserialize(bytes.subspan(head.firstHeaderOffset, 80)),
                           head.startHeight};
  // Both ends are included: start 5 and count 8 give 5 + 8 - 1 = 12.
  return {std::move(anchor), head.startHeight + head.count - 1};
}

HeaderCheckpoint HeaderCheckpoint::decode(bsv::ByteView bytes, const NetworkParams& params) {
  const Head head = readHead(bytes, params);
  const std::uint64_t expected =
      kRecordSize * static_cast<std::uint64_t>(head.count) + static_cast<std::uint64_t>(head.nameLength) + 78;
  // This comes before the reserve below, so a count the file does not back up cannot ask for
  // memory. For three regtest headers: 48 * 3 + 7 + 78 = 229.
  if (bytes.size() != expected) {
    throw FormatError("a window of " + std::to_string(head.count) + " headers is " + std::to_string(expected) +
                      " bytes, not " + std::to_string(bytes.size()));
  }

  HeaderCheckpoint window;
  window.network = params.name();
  window.startHeight = head.startHeight;
  window.headers.reserve(static_cast<std::size_t>(head.count));

  // One buffer for every header: each record overwrites the version and the
  // tail, and the previous header's hash is already in bytes 4..35.
  std::array<std::uint8_t, 80> buffer{};
  std::memcpy(buffer.data(), bytes.data() + head.firstHeaderOffset, 80);
  // `at` is the next unread record. After the loop it stands on the closing hash, and with a count
  // of 1 it does so from the start.
  std::size_t at = head.firstHeaderOffset + 80;
  bsv::Hash256 hash{};
  for (std::int64_t i = 0; i < head.count; ++i) {
    const std::int64_t height = head.startHeight + i;
    if (i > 0) {
      std::memcpy(buffer.data(), bytes.data() + at, 4);
      std::memcpy(buffer.data() + 36, bytes.data() + at + 4, 44);
      at += kRecordSize;
    }
    bsv::BlockHeader header = bsv::BlockHeader::deserialize(buffer);
    hash = bsv::doubleSha256(buffer);
    const std::string display = bsv::hashToDisplayHex(hash);
    if (height == 0 && display != params.genesisHash()) {
      throw FormatError("the window starts at height 0 with " + display + ", not the " + params.name() +
                        " genesis block");
    }
    const ProofOfWorkCheck pow = params.checkProofOfWork(header.bits, bsv::Hash(hash));
    if (!pow.ok()) {
      throw FormatError("the header at height " + std::to_string(height) + " fails its proof of work (" +
                        std::string(enumName(*pow.failure)) + ")");
    }
    window.headers.push_back(header);
    // This must come after the header was read and hashed, because it replaces that header's own
    // link with the one the next header needs. The raw hash goes in, not the reversed display
    // form.
    std::memcpy(buffer.data() + 4, hash.data(), 32);
  }
  // Each hash feeds the next header, so a changed byte anywhere in the run also changes this last
  // hash.
  if (!std::equal(hash.begin(), hash.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
    throw FormatError("the last header does not hash to the hash the window ends with");
  }
  return window;
}

Future<HeaderCheckpoint> HeaderCheckpoint::load(bsv::Bytes bytes, const NetworkParams& params) {
  // The parameters are process-wide constants, safe to read from the worker.
  const NetworkParams* shared = &params;
  // The bytes are moved into the worker, so it does not depend on a buffer of the caller.
  return runOneShotWorker([shared](bsv::Bytes mine) { return decode(mine, *shared); }, std::move(bytes));
}

bsv::Bytes HeaderCheckpoint::encode(const std::string& network, std::int64_t startHeight,
                                    const std::vector<bsv::BlockHeader>& headers) {
  if (headers.empty()) throw ArgumentError("headers", "a header window holds at least one header", "[]");
  // The length is stored in a single byte.
  if (network.size() > 255) throw ArgumentError("network", "longer than 255 bytes", network);
  const auto lastHeight = startHeight + static_cast<std::int64_t>(headers.size()) - 1;
  // The last height is checked as well as the first, because the heights run on from the start:
  // 0xffffffff is accepted with one header and refused with two.
  if (startHeight < 0 || lastHeight > 0xffffffffLL) {
    throw ArgumentError("startHeight", "outside the unsigned 32-bit heights of a window", std::to_string(startHeight));
  }
  bsv::Bytes out(kMagic.begin(), kMagic.end());
  out.reserve(kRecordSize * headers.size() + network.size() + 78);
  out.push_back(kFormat);
  out.push_back(static_cast<std::uint8_t>(network.size()));
  out.insert(out.end(), network.begin(), network.end());
  writeU32(out, static_cast<std::uint32_t>(startHeight));
  writeU32(out, static_cast<std::uint32_t>(headers.size()));
  const bsv::Bytes first = headers.front().serialize();
  out.insert(out.end(), first.begin(), first.end());
  for (std::size_t i = 1; i < headers.size(); ++i) {
    // Bytes 4 to 35 are the previous-block hash and are left out, which leaves 4 + 44 = 48 bytes.
    const bsv::Bytes s = headers[i].serialize();
    out.insert(out.end(), s.begin(), s.begin() + 4);
    out.insert(out.end(), s.begin() + 36, s.end());
  }
  // The closing hash is of the last header as decode rebuilds it, each
  // linked to the one before (its own hash, for a linked run).
  bsv::BlockHeader last = headers.front();
  for (std::size_t i = 1; i < headers.size(); ++i) {
    bsv::BlockHeader next = headers[i];
    // If the input is not linked, hashing its last header as given would close the window with a
    // hash that decoding never reaches.
    next.prevBlock = last.hash();
    last = next;
  }
  const bsv::Hash256 closing = last.hash().bytes();
  out.insert(out.end(), closing.begin(), closing.end());
  return out;
}

}  // namespace qm::wallet
