#include "app/models/peer_id_short.h"

#include <cstddef>
#include <vector>

namespace qm::app {

namespace {

constexpr std::size_t kHead = 10;
constexpr std::size_t kTail = 6;

// Where each character of UTF-8 text starts: at every byte that does not
// continue the one before.
std::vector<std::size_t> characterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::string_view peerIdTail(std::string_view peerId) {
  const std::vector<std::size_t> starts = characterStarts(peerId);
  if (starts.size() <= kTail) return peerId;
  return peerId.substr(starts[starts.size() - kTail]);
}

std::string shortPeerId(std::string_view peerId) {
  const std::vector<std::size_t> starts = characterStarts(peerId);
  // Cutting pays only once the two ends and the ellipsis are shorter than
  // the whole.
  if (starts.size() <= kHead + kTail + 1) return std::string(peerId);
  return std::string(peerId.substr(0, starts[kHead])) + "\u2026" + std::string(peerIdTail(peerId));
}

}  // namespace qm::app
