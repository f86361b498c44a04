#pragma once

// `MessageBoxHostStore`: which message-box server ViruDuz payments are read
// from and announced at (the host), and the earlier hosts still read for a
// while so that payments left there are collected.
//
// A host is an HTTPS URI of a scheme, a host name and an optional port only,
// written "https://name[:port]". It starts at the default host and changes
// only through `load` and `setHost`; listeners hear each change. A host left
// behind stays readable for 30 days; the old default host is read until 14
// November 2026 00:00 UTC. Times come from the loop's clock.
//
// Preferences:
//   "viruduz_message_box_host"      the chosen host; absent for the default
//   "viruduz_message_box_previous"  JSON object: earlier host -> ISO-8601
//                                   time until which it is read
//
// Payments may wait at an earlier host, so its record is never written over
// with less than it holds: a member that does not read is written back as it
// was stored, a stored text that is no object is kept aside under a name of
// its own (stored_list_read.h) before a map is written in its place, and
// preferences that could not be read are read again before a choice, which
// fails while they still do not read.
//
// Use on the user-interface loop.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services/listenable_service.h"
#include "app/services/stored_json_list.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {

class MessageBoxHostStore : public ListenableService {
 public:
  static constexpr const char* kHostKey = "viruduz_message_box_host";
  static constexpr const char* kPreviousKey = "viruduz_message_box_previous";
  static constexpr std::int64_t kGraceSeconds = 2'592'000;  // 30 days

  struct Options {
    // The build's settings unless a test points them elsewhere; each must be
    // acceptable to parse (else ArgumentError).
    std::string defaultHost;
    std::string oldDefault;
    // The old default is read before this time.
    DateTime oldDefaultUntil = DateTime::utc(2026, 11, 14);
    // The wall clock; the current loop's when empty.
    std::function<DateTime()> now;
  };
  // The build's default and old default hosts.
  static Options buildOptions();

  MessageBoxHostStore(std::shared_ptr<host::Preferences> preferences, Options options);

  // Reads the chosen host (falling back to the default for one that is no
  // longer acceptable) and the earlier hosts (as far as the stored map
  // reads). Preference read failures leave what was read so far.
  void load();

  const std::string& host() const { return host_; }
  const std::string& defaultHost() const { return options_.defaultHost; }
  bool isDefault() const { return host_ == options_.defaultHost; }

  // Chooses a host (none: the default). The host left is read for 30 more
  // days, the host chosen leaves the earlier hosts; both preferences are
  // written. Choosing the current host changes and writes nothing. A failed
  // write reaches the caller; the choice is kept for this run. When the last
  // load could not read the preferences they are read again first; a read
  // that fails again reaches the caller, with nothing changed or written.
  Future<void> setHost(std::optional<std::string> uri);

  // The earlier hosts still read at `now` (default: the clock's now), then
  // the old default before its end, without the current host and without
  // repeats.
  std::vector<std::string> readAlso(std::optional<DateTime> now = std::nullopt) const;

  // The normalised URI of a typed host: trimmed, "https://" put in front
  // when no scheme is written, then scheme https, a host name holding a dot
  // (lower-cased), an optional port, a path of nothing or "/", and no query,
  // fragment or user information; none when the text is not acceptable.
  static std::optional<std::string> parse(std::string_view text);
  // The URI as text without trailing slashes.
  static std::string hostText(std::string_view uri);

 private:
  DateTime now() const;
  std::string previousJson() const;
  // The earlier host is read until then, in its place when it is one already.
  void readUntil(const std::string& uri, const DateTime& until);

  std::shared_ptr<host::Preferences> preferences_;
  Options options_;
  std::string host_;
  // Earlier host -> time until which it is read, in insertion order.
  std::vector<std::pair<std::string, DateTime>> previous_;
  // The stored members of the earlier hosts that do not read, as stored.
  std::vector<StoredJsonMember> previousUnread_;
  // The stored text of the earlier hosts when it is no map.
  std::optional<std::string> previousNotAMap_;
  // Why the last load could not read the preferences.
  std::exception_ptr readFailure_;
};

}  // namespace qm::app
