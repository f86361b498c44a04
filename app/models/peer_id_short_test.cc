/*
 * Runs one table of peer ids through shortPeerId and peerIdTail side by side, so each row pins the
 * cut form together with the tail it must end in.
 */
#include "app/models/peer_id_short.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::app {
namespace {

TEST(PeerIdShort, OneShortFormThatEndsAsTheNameDoes) {
  struct Case {
    const char* name;
    std::string peerId;
    std::string shortForm;
    std::string tail;
  };
  // The length rows sit on both sides of the limit 10 + 1 + 6 = 17: the id of 18 characters is
  // cut, the one of 17 stays whole. The last row has 19 characters in 35 bytes, so cutting at byte
  // offsets would give another result.
  const Case cases[] = {
      {"an Ed25519 peer id", "12D3KooWSZKuJ7yQm5wPZrQ8XkLhE9bWvLwH3FnYq6TgCzessHaB", "12D3KooWSZ\u2026essHaB",
       "essHaB"},
      {"one character longer than the two ends and the ellipsis", "12D3KooWabXYcdef12", "12D3KooWab\u2026cdef12",
       "cdef12"},
      {"as long as the two ends and the ellipsis: whole", "12D3KooWabXcdef12", "12D3KooWabXcdef12", "cdef12"},
      {"short: whole", "Qm1234", "Qm1234", "Qm1234"},
      {"shorter than the tail", "Qm12", "Qm12", "Qm12"},
      {"empty", "", "", ""},
      {"not cut inside a character", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9XYZ\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc",
       "\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortPeerId(c.peerId), c.shortForm) << c.name;
    EXPECT_EQ(std::string(peerIdTail(c.peerId)), c.tail) << c.name;
  }
}

}  // namespace
}  // namespace qm::app
