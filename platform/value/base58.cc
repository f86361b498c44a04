#include "platform/value/base58.h"

#include <algorithm>

#include "platform/log/errors.h"

namespace qm {
namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<std::int8_t, 256> makeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 58; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr std::array<std::int8_t, 256> kTable = makeTable();

}  // namespace

std::string base58Encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // log(256) / log(58) < 1.37: room for every base-58 digit of the rest.
  std::vector<std::uint8_t> digits((bytes.size() - zeros) * 137 / 100 + 1);
  std::size_t used = 0;  // digits in use, least significant first
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    std::uint32_t carry = bytes[i];
    for (std::size_t j = 0; j < used; ++j) {
      carry += std::uint32_t{digits[j]} << 8;
      digits[j] = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits[used++] = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  out.reserve(zeros + used);
  for (std::size_t j = used; j > 0; --j) out += kAlphabet[digits[j - 1]];
  return out;
}

std::vector<std::uint8_t> base58Decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // log(58) / log(256) < 0.733: room for every byte of the rest.
  std::vector<std::uint8_t> bytes((text.size() - ones) * 733 / 1000 + 1);
  std::size_t used = 0;  // bytes in use, least significant first
  for (std::size_t i = ones; i < text.size(); ++i) {
    std::int8_t v = kTable[static_cast<unsigned char>(text[i])];
    if (v < 0) throw FormatError("Invalid Base58 character", i);
    std::uint32_t carry = static_cast<std::uint32_t>(v);
    for (std::size_t j = 0; j < used; ++j) {
      carry += std::uint32_t{bytes[j]} * 58;
      bytes[j] = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes[used++] = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
  }
  std::vector<std::uint8_t> out(ones, 0);
  out.reserve(ones + used);
  for (std::size_t j = used; j > 0; --j) out.push_back(bytes[j - 1]);
  return out;
}

std::string base58CheckEncode(std::span<const std::uint8_t> payload, const DoubleSha256& hash) {
  std::array<std::uint8_t, 32> digest = hash(payload);
  std::vector<std::uint8_t> data(payload.begin(), payload.end());
  data.insert(data.end(), digest.begin(), digest.begin() + 4);
  return base58Encode(data);
}

std::vector<std::uint8_t> base58CheckDecode(std::string_view text, const DoubleSha256& hash) {
  std::vector<std::uint8_t> data = base58Decode(text);
  if (data.size() < 4) throw FormatError("Invalid Base58Check: too short for a checksum");
  std::span<const std::uint8_t> payload(data.data(), data.size() - 4);
  std::array<std::uint8_t, 32> digest = hash(payload);
  if (!std::equal(digest.begin(), digest.begin() + 4, data.end() - 4)) {
    throw FormatError("Invalid Base58Check checksum");
  }
  data.erase(data.end() - 4, data.end());
  return data;
}

}  // namespace qm
