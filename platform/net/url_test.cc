/*
 * Checks the encoders, the parser with its accessors, and the inputs that parsing must refuse,
 * each from a list run through one loop. The input text is streamed into the checks, so a failure
 * names the row that caused it.
 */
#include "platform/net/url.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"

namespace qm::net {
namespace {

// A row holds the input, then the expected path segment and the expected query component. These
// differ only for "." and "..", which the path encoder alone rewrites.
TEST(Url, EncodesOneSegmentSoItCannotSplitEndOrClimbThePath) {
  struct Case {
    std::string text;
    std::string segment;
    std::string query;
  };
  const Case cases[] = {
      {"a/b", "a%2Fb", "a%2Fb"},
      {"what?x=1", "what%3Fx%3D1", "what%3Fx%3D1"},
      {"tag#frag", "tag%23frag", "tag%23frag"},
      {"100%", "100%25", "100%25"},
      {"..", "%2E%2E", ".."},
      {".", "%2E", "."},
      {"../etc", "..%2Fetc", "..%2Fetc"},
      {"two words", "two%20words", "two%20words"},
      {"a+b&c", "a%2Bb%26c", "a%2Bb%26c"},
      {"Az09-._~", "Az09-._~", "Az09-._~"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodePathSegment(c.text), c.segment) << c.text;
    EXPECT_EQ(encodeQueryComponent(c.text), c.query) << c.text;
  }
}

TEST(Url, ParsesTheBasesClientsUse) {
  struct Case {
    std::string text;
    std::string scheme, host;
    int port;
    bool explicitPort;
    std::string path;
    std::optional<std::string> query;
    std::string target, hostHeader;
  };
  const Case cases[] = {
      {"https://arc.example.com", "https", "arc.example.com", 443, false, "", std::nullopt, "/", "arc.example.com"},
      {"https://arc.example.com/", "https", "arc.example.com", 443, false, "/", std::nullopt, "/", "arc.example.com"},
      {"https://api.example.com/v1/main/", "https", "api.example.com", 443, false, "/v1/main/", std::nullopt,
       "/v1/main/", "api.example.com"},
      {"http://127.0.0.1:8080/api?x=1&y=2#top", "http", "127.0.0.1", 8080, true, "/api", "x=1&y=2", "/api?x=1&y=2",
       "127.0.0.1:8080"},
      {"HTTP://Node.Example:80", "http", "node.example", 80, true, "", std::nullopt, "/", "node.example:80"},
      {"http://[::1]:9000/p", "http", "::1", 9000, true, "/p", std::nullopt, "/p", "[::1]:9000"},
      {"https://[::1]", "https", "::1", 443, false, "", std::nullopt, "/", "[::1]"},
      {"https://h.example?q", "https", "h.example", 443, false, "", "q", "/?q", "h.example"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    EXPECT_EQ(url.scheme(), c.scheme) << c.text;
    EXPECT_EQ(url.host(), c.host) << c.text;
    EXPECT_EQ(url.port(), c.port) << c.text;
    EXPECT_EQ(url.hasExplicitPort(), c.explicitPort) << c.text;
    EXPECT_EQ(url.path(), c.path) << c.text;
    EXPECT_EQ(url.query(), c.query) << c.text;
    EXPECT_EQ(url.target(), c.target) << c.text;
    EXPECT_EQ(url.hostHeader(), c.hostHeader) << c.text;
  }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  // The first three texts lack "://" and the next two have an empty host. Then come ports that are
  // zero, too large, not numeric or empty, a scheme that starts with a digit, and a bracket that
  // is never closed.
  for (const std::string text : {"", "example.com/path", "/relative", "https://", "https:///path", "http://h:0",
                                 "http://h:65536", "http://h:x1", "http://h:", "1http://h", "http://[::1"}) {
    EXPECT_THROW(Url::parse(text), FormatError) << text;
    EXPECT_EQ(Url::tryParse(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace qm::net
