#include "app/services/message_box_host_store.h"

#include <algorithm>
#include <charconv>

#include "app/models/text_trim.h"
#include "app/services/stored_list_read.h"
#include "platform/async/event_loop.h"
#include "platform/host/preferences.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

#ifndef QM_MESSAGE_BOX_DEFAULT_HOST
#define QM_MESSAGE_BOX_DEFAULT_HOST "https://message-box-us-1.bsvb.tech"
#endif
#ifndef QM_MESSAGE_BOX_OLD_DEFAULT_HOST
#define QM_MESSAGE_BOX_OLD_DEFAULT_HOST "https://mb.quillmoor.net"
#endif

namespace qm::app {

namespace message_box_host_store_detail {

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace message_box_host_store_detail

using namespace message_box_host_store_detail;

MessageBoxHostStore::Options MessageBoxHostStore::buildOptions() {
  Options options;
  options.defaultHost = QM_MESSAGE_BOX_DEFAULT_HOST;
  options.oldDefault = QM_MESSAGE_BOX_OLD_DEFAULT_HOST;
  return options;
}

MessageBoxHostStore::MessageBoxHostStore(std::shared_ptr<host::Preferences> preferences, Options options)
    : preferences_(std::move(preferences)), options_(std::move(options)), host_(options_.defaultHost) {}

DateTime MessageBoxHostStore::now() const {
  const DateTime at = options_.now ? options_.now() : EventLoop::currentOrThrow().wallNow();
  return DateTime::fromMicrosecondsSinceEpoch(at.microsecondsSinceEpoch(), true);
}

std::optional<std::string> MessageBoxHostStore::parse(std::string_view typed) {
  std::string text = trimmedText(typed);
  if (text.empty()) return std::nullopt;
  if (text.find("://") == std::string::npos) text = "https://" + text;
  const std::size_t schemeEnd = text.find("://");
  if (lowerCase(std::string_view(text).substr(0, schemeEnd)) != "https") return std::nullopt;
  const std::string_view rest = std::string_view(text).substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // Nothing after the host but one "/": no other path, query or fragment.
  if (!tail.empty() && tail != "/") return std::nullopt;
  // No user information, and host names only (no bracketed addresses).
  std::string_view name = authority;
  std::optional<std::uint32_t> port;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    name = authority.substr(0, colon);
    const std::string_view digits = authority.substr(colon + 1);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits.size() > 5 || error != std::errc() || end != digits.data() + digits.size() ||
        value < 1 || value > 65535) {
      return std::nullopt;
    }
    port = value;
  }
  if (name.empty() || name.find('.') == std::string_view::npos || name.front() == '.' || name.back() == '.' ||
      !std::all_of(name.begin(), name.end(), isHostChar)) {
    return std::nullopt;
  }
  std::string uri = "https://" + lowerCase(name);
  if (port) uri += ":" + std::to_string(*port);
  return uri;
}

std::string MessageBoxHostStore::hostText(std::string_view uri) {
  std::string_view text = uri;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

void MessageBoxHostStore::load() {
  const std::string before = host_;
  previous_.clear();
  previousUnread_.clear();
  previousNotAMap_.reset();
  readFailure_ = nullptr;
  try {
    const std::optional<std::string> stored = preferences_->getString(kHostKey);
    const std::optional<std::string> parsed = stored ? parse(*stored) : std::nullopt;
    host_ = parsed ? *parsed : options_.defaultHost;
    const std::optional<std::string> previous = storedPreferenceText(*preferences_, kPreviousKey);
    if (previous && !previous->empty()) {
      using Earlier = std::pair<std::string, DateTime>;
      StoredJsonMap<Earlier> read;
      try {
        read = readStoredJsonMap<Earlier>(*previous, "earlier message-box hosts",
                                          [](const std::string& key, const Value& value) -> std::optional<Earlier> {
                                            const std::optional<std::string> uri = parse(key);
                                            if (!uri || !value.isText()) return std::nullopt;
                                            const std::optional<DateTime> until = DateTime::tryParse(value.asText());
                                            if (!until) return std::nullopt;
                                            return Earlier{*uri, *until};
                                          });
      } catch (const FormatError&) {
        // No map: kept aside before one is written in its place.
        previousNotAMap_ = previous;
      }
      for (const auto& [uri, until] : read.entries) readUntil(uri, until);
      // Written back as they were: a later build may read them.
      previousUnread_ = std::move(read.unread);
    }
  } catch (const Error&) {
    // What was read so far stands; the rest reads as absent, and nothing is
    // written over it (setHost).
    readFailure_ = std::current_exception();
  }
  if (host_ != before) notifyListeners();
}

void MessageBoxHostStore::readUntil(const std::string& uri, const DateTime& until) {
  const auto found =
      std::find_if(previous_.begin(), previous_.end(), [&](const auto& entry) { return entry.first == uri; });
  if (found != previous_.end()) {
    found->second = until;
  } else {
    previous_.emplace_back(uri, until);
  }
}

std::string MessageBoxHostStore::previousJson() const {
  std::vector<std::pair<std::string, Value>> members;
  for (const auto& [uri, until] : previous_) members.emplace_back(uri, Value(until.toIso8601String()));
  return storedJsonMapText(members, previousUnread_);
}

Future<void> MessageBoxHostStore::setHost(std::optional<std::string> uri) {
  // Hosts that could not be read are not absent: the host left and the
  // earlier hosts are known before anything is written over them.
  if (readFailure_) load();
  if (readFailure_) std::rethrow_exception(readFailure_);
  const std::string chosen = uri ? *uri : options_.defaultHost;
  if (chosen == host_) co_return;
  readUntil(host_, now() + Duration::seconds(kGraceSeconds));
  std::erase_if(previous_, [&](const auto& entry) { return entry.first == chosen; });
  host_ = chosen;
  notifyListeners();
  const bool isDefaultHost = isDefault();
  const std::string previous = previousJson();
  Future<void> writingHost = isDefaultHost ? preferences_->remove(kHostKey) : preferences_->setString(kHostKey, chosen);
  co_await writingHost;
  // A stored text that was no map is kept aside before the map is written
  // in its place.
  const std::optional<std::string> notAMap = previousNotAMap_;
  Future<void> writingPrevious = writeStoredList(StoredListPlace(preferences_), kPreviousKey, previous, notAMap);
  co_await writingPrevious;
  if (notAMap && previousNotAMap_ == notAMap) previousNotAMap_.reset();
}

std::vector<std::string> MessageBoxHostStore::readAlso(std::optional<DateTime> at) const {
  const DateTime when = at ? *at : now();
  std::vector<std::string> hosts;
  auto add = [&](const std::string& uri) {
    if (uri != host_ && std::find(hosts.begin(), hosts.end(), uri) == hosts.end()) hosts.push_back(uri);
  };
  for (const auto& [uri, until] : previous_) {
    if (until > when) add(uri);
  }
  if (!options_.oldDefault.empty() && when < options_.oldDefaultUntil) add(options_.oldDefault);
  return hosts;
}

}  // namespace qm::app
