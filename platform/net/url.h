#pragma once

// An absolute URL as the HTTP client uses it: scheme, host, port, path and
// query (a fragment is dropped). Parsing never resolves or normalises the
// path; clients that put outside text into a path or a query encode it with
// encodePathSegment / encodeQueryComponent first, so that text never changes
// which resource is asked for.

#include <cstdint>
#include <optional>
#include <string>

namespace qm::net {

class Url {
 public:
  // Parses "scheme://host[:port][/path][?query][#fragment]"; an IPv6 host is
  // written in brackets. Scheme and host are lower-cased. Throws FormatError
  // when there is no scheme, no host, or a port outside 1..65535.
  static Url parse(const std::string& text);
  // As parse(), std::nullopt instead of throwing.
  static std::optional<Url> tryParse(const std::string& text);

  const std::string& scheme() const { return scheme_; }
  // Without brackets for IPv6.
  const std::string& host() const { return host_; }
  // The explicit port, else 443 for https and 80 for anything else.
  std::uint16_t port() const;
  bool hasExplicitPort() const { return explicitPort_.has_value(); }
  // "" when the URL has none.
  const std::string& path() const { return path_; }
  // Without the "?"; std::nullopt when there is no "?".
  const std::optional<std::string>& query() const { return query_; }
  bool isHttps() const { return scheme_ == "https"; }

  // The request target: the path ("/" when empty) and "?query" if any.
  std::string target() const;
  // The Host header: host, and ":port" when the port is explicit.
  std::string hostHeader() const;
  std::string toString() const;
  bool operator==(const Url&) const = default;

 private:
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> explicitPort_;
  std::string path_;
  std::optional<std::string> query_;
};

// Percent-encodes `text` as one path segment: every byte but letters, digits
// and "-", ".", "_", "~" becomes %XX (so "/", "?", "#", "%" and spaces cannot
// split or end the segment), and the segments "." and ".." are written
// "%2E" and "%2E%2E" so that they cannot climb the path.
std::string encodePathSegment(const std::string& text);

// Percent-encodes `text` as a query name or value: as a path segment, spaces
// as "%20"; "." is left as it is.
std::string encodeQueryComponent(const std::string& text);

}  // namespace qm::net
