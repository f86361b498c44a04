#include "platform/p2p/multiaddr.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>

#include "platform/log/errors.h"
#include "platform/p2p/varint.h"

namespace qm::p2p {

namespace {

// How a protocol's value is written: its binary width, or a varint length
// prefix, or nothing.
enum class AddrValueKind { none, ip4, ip6, port, text, peerId, memory };

struct AddrProtocol {
  std::string_view name;
  std::optional<std::uint64_t> code;  // none: no binary form
  AddrValueKind kind;
};

constexpr std::array<AddrProtocol, 13> kAddrProtocols{{
    {"ip4", 0x04, AddrValueKind::ip4},
    {"tcp", 0x06, AddrValueKind::port},
    {"ip6", 0x29, AddrValueKind::ip6},
    {"dns", 0x35, AddrValueKind::text},
    {"dns4", 0x36, AddrValueKind::text},
    {"dns6", 0x37, AddrValueKind::text},
    {"dnsaddr", 0x38, AddrValueKind::text},
    {"udp", 0x0111, AddrValueKind::port},
    {"p2p-circuit", 0x0122, AddrValueKind::none},
    {"p2p", 0x01a5, AddrValueKind::peerId},
    {"quic-v1", 0x01cd, AddrValueKind::none},
    {"memory", 0x0309, AddrValueKind::memory},
    {"udx", std::nullopt, AddrValueKind::none},
}};

const AddrProtocol* addrProtocolByName(std::string_view name) {
  for (const AddrProtocol& p : kAddrProtocols) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

const AddrProtocol* addrProtocolByCode(std::uint64_t code) {
  for (const AddrProtocol& p : kAddrProtocols) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

std::uint64_t addrReadDecimal(std::string_view text, std::uint64_t max, std::string_view what) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    throw FormatError(std::string(what) + " \"" + std::string(text) + "\" is not a number up to " +
                      std::to_string(max));
  }
  return value;
}

// The canonical text of a value read from text; FormatError when it does not
// read.
std::string addrCanonicalValue(const AddrProtocol& p, std::string_view value) {
  switch (p.kind) {
    case AddrValueKind::none:
      return {};
    case AddrValueKind::ip4:
    case AddrValueKind::ip6: {
      const bool v4 = p.kind == AddrValueKind::ip4;
      std::array<std::uint8_t, 16> raw{};
      char text[INET6_ADDRSTRLEN] = {};
      const std::string copy(value);
      if (inet_pton(v4 ? AF_INET : AF_INET6, copy.c_str(), raw.data()) != 1) {
        throw FormatError("\"" + copy + "\" is not an " + std::string(p.name) + " address");
      }
      inet_ntop(v4 ? AF_INET : AF_INET6, raw.data(), text, sizeof text);
      return text;
    }
    case AddrValueKind::port:
      return std::to_string(addrReadDecimal(value, 65535, std::string(p.name) + " port"));
    case AddrValueKind::text:
      if (value.empty()) throw FormatError(std::string(p.name) + " has an empty name");
      return std::string(value);
    case AddrValueKind::peerId:
      return PeerId::fromText(value).toText();
    case AddrValueKind::memory:
      return std::to_string(addrReadDecimal(value, UINT64_MAX, "memory address"));
  }
  return {};
}

void addrAppendValueBytes(crypto::Bytes& out, const AddrProtocol& p, const std::string& value) {
  switch (p.kind) {
    case AddrValueKind::none:
      return;
    case AddrValueKind::ip4:
    case AddrValueKind::ip6: {
      std::array<std::uint8_t, 16> raw{};
      const bool v4 = p.kind == AddrValueKind::ip4;
      inet_pton(v4 ? AF_INET : AF_INET6, value.c_str(), raw.data());
      out.insert(out.end(), raw.begin(), raw.begin() + (v4 ? 4 : 16));
      return;
    }
    case AddrValueKind::port: {
      const auto port = addrReadDecimal(value, 65535, "port");
      out.push_back(static_cast<std::uint8_t>(port >> 8));
      out.push_back(static_cast<std::uint8_t>(port));
      return;
    }
    case AddrValueKind::text:
      writeVarint(out, value.size());
      out.insert(out.end(), value.begin(), value.end());
      return;
    case AddrValueKind::peerId: {
      const PeerId peer = PeerId::fromText(value);
      const crypto::Bytes& mh = peer.multihash();
      writeVarint(out, mh.size());
      out.insert(out.end(), mh.begin(), mh.end());
      return;
    }
    case AddrValueKind::memory: {
      const auto n = addrReadDecimal(value, UINT64_MAX, "memory address");
      for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
      return;
    }
  }
}

crypto::ByteView addrTake(crypto::ByteView bytes, std::size_t& pos, std::size_t n, std::string_view name) {
  if (n > bytes.size() - pos) throw FormatError("truncated " + std::string(name) + " value", pos);
  const crypto::ByteView view = bytes.subspan(pos, n);
  pos += n;
  return view;
}

}  // namespace

Multiaddr Multiaddr::fromText(std::string_view text) {
  if (text.empty()) throw FormatError("empty multiaddress");
  if (text.front() != '/') throw FormatError("multiaddress does not begin with \"/\"");
  // One trailing "/" is tolerated, as other readers of these texts do.
  if (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  Multiaddr out;
  std::size_t pos = 1;
  auto nextPart = [&]() -> std::optional<std::string_view> {
    if (pos > text.size()) return std::nullopt;
    const std::size_t slash = text.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    const std::string_view part = text.substr(pos, end - pos);
    pos = end + 1;
    return part;
  };
  while (auto name = nextPart()) {
    if (name->empty()) throw FormatError("multiaddress has an empty protocol name");
    const AddrProtocol* p = addrProtocolByName(*name);
    if (p == nullptr) throw FormatError("unknown multiaddress protocol \"" + std::string(*name) + "\"");
    std::string value;
    if (p->kind != AddrValueKind::none) {
      const auto raw = nextPart();
      if (!raw) throw FormatError(std::string(p->name) + " has no value");
      value = addrCanonicalValue(*p, *raw);
    }
    out.components_.push_back(Component{std::string(p->name), std::move(value)});
  }
  if (out.components_.empty()) throw FormatError("empty multiaddress");
  return out;
}

std::optional<Multiaddr> Multiaddr::tryFromText(std::string_view text) {
  try {
    return fromText(text);
  } catch (const FormatError&) {
    return std::nullopt;
  }
}

Multiaddr Multiaddr::fromBytes(crypto::ByteView bytes) {
  if (bytes.empty()) throw FormatError("empty multiaddress");
  Multiaddr out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const std::uint64_t code = readVarint(bytes, pos, "multiaddress protocol code");
    const AddrProtocol* p = addrProtocolByCode(code);
    if (p == nullptr) throw FormatError("unknown multiaddress protocol code " + std::to_string(code), start);
    std::string value;
    switch (p->kind) {
      case AddrValueKind::none:
        break;
      case AddrValueKind::ip4:
      case AddrValueKind::ip6: {
        const bool v4 = p->kind == AddrValueKind::ip4;
        const crypto::ByteView raw = addrTake(bytes, pos, v4 ? 4 : 16, p->name);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(v4 ? AF_INET : AF_INET6, raw.data(), text, sizeof text);
        value = text;
        break;
      }
      case AddrValueKind::port: {
        const crypto::ByteView raw = addrTake(bytes, pos, 2, p->name);
        value = std::to_string((static_cast<unsigned>(raw[0]) << 8) | raw[1]);
        break;
      }
      case AddrValueKind::text:
      case AddrValueKind::peerId: {
        const std::uint64_t length = readVarint(bytes, pos, "multiaddress value length");
        if (length > bytes.size() - pos) throw FormatError("truncated " + std::string(p->name) + " value", pos);
        const crypto::ByteView raw = addrTake(bytes, pos, static_cast<std::size_t>(length), p->name);
        if (p->kind == AddrValueKind::peerId) {
          value = PeerId::fromMultihash(raw).toText();
        } else {
          value.assign(raw.begin(), raw.end());
          if (value.empty() || value.find('/') != std::string::npos) {
            throw FormatError(std::string(p->name) + " name is empty or holds \"/\"", start);
          }
        }
        break;
      }
      case AddrValueKind::memory: {
        const crypto::ByteView raw = addrTake(bytes, pos, 8, p->name);
        std::uint64_t n = 0;
        for (const std::uint8_t b : raw) n = (n << 8) | b;
        value = std::to_string(n);
        break;
      }
    }
    out.components_.push_back(Component{std::string(p->name), std::move(value)});
  }
  return out;
}

std::string Multiaddr::toText() const {
  std::string out;
  for (const Component& c : components_) {
    out += '/';
    out += c.protocol;
    if (!c.value.empty()) {
      out += '/';
      out += c.value;
    }
  }
  return out;
}

crypto::Bytes Multiaddr::toBytes() const {
  crypto::Bytes out;
  for (const Component& c : components_) {
    const AddrProtocol* p = addrProtocolByName(c.protocol);
    if (p == nullptr || !p->code) throw FormatError(c.protocol + " has no binary form");
    writeVarint(out, *p->code);
    addrAppendValueBytes(out, *p, c.value);
  }
  return out;
}

std::optional<PeerId> Multiaddr::peerId() const {
  if (components_.empty() || components_.back().protocol != "p2p") return std::nullopt;
  return PeerId::fromText(components_.back().value);
}

Multiaddr Multiaddr::withoutPeerId() const {
  Multiaddr out = *this;
  if (!out.components_.empty() && out.components_.back().protocol == "p2p") out.components_.pop_back();
  return out;
}

Multiaddr Multiaddr::withPeerId(const PeerId& peer) const {
  Multiaddr out = withoutPeerId();
  out.components_.push_back(Component{"p2p", peer.toText()});
  return out;
}

bool Multiaddr::isCircuit() const {
  for (const Component& c : components_) {
    if (c.protocol == "p2p-circuit") return true;
  }
  return false;
}

Multiaddr Multiaddr::encapsulate(const Multiaddr& other) const {
  Multiaddr out = *this;
  out.components_.insert(out.components_.end(), other.components_.begin(), other.components_.end());
  return out;
}

}  // namespace qm::p2p
