#include "app/ui/people/model/identities_pane_model.h"

#include <algorithm>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/ui/widgets/model/avatar_face.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace identities_pane_model {

SnackMessage plain(std::string text) {
  SnackMessage message;
  message.text = std::move(text);
  return message;
}

}  // namespace identities_pane_model

std::string shortIdentityKey(const std::string& key) {
  if (key.size() <= 20) return key;
  return key.substr(0, 10) + "…" + key.substr(key.size() - 8);
}

void RootPopObserver::didChange(const NavigationEvent& event) {
  if (event.kind == NavigationEvent::Kind::Pop && event.below == nullptr && onRootPopped_) onRootPopped_();
}

void RootPopObserver::rootPageClosed() {
  if (onRootPopped_) onRootPopped_();
}

IdentitiesPaneModel::IdentitiesPaneModel(Deps deps, LifeRef life) : deps_(std::move(deps)), life_(std::move(life)) {}

Future<void> IdentitiesPaneModel::open() {
  if (opened_) co_return;
  opened_ = true;
  selectedKey_ = deps_.activeKey();
  notifyListeners();
  Future<void> loading = loadProfiles();
  co_await loading;
}

void IdentitiesPaneModel::later(std::function<void()> task) {
  if (deps_.afterNextFrame) {
    deps_.afterNextFrame(std::move(task));
    return;
  }
  EventLoop::current()->post(std::move(task));
}

Future<void> IdentitiesPaneModel::loadProfiles() {
  const LifeRef life = life_;
  std::vector<app::IdentityProfileSummary> read;
  try {
    Future<std::vector<app::IdentityProfileSummary>> reading = deps_.getAllIdentitySummaries();
    read = co_await reading;
  } catch (...) {
    app::consoleLine("[Identities] profiles failed: " + qm::errorText(std::current_exception()));
    co_return;
  }
  if (!life.alive()) co_return;
  std::map<std::string, app::IdentityProfileSummary> rebuilt;
  for (auto& summary : read) {
    std::string key = summary.publicKey;
    rebuilt.insert_or_assign(std::move(key), std::move(summary));
  }
  summaries_ = std::move(rebuilt);
  notifyListeners();
}

std::string IdentitiesPaneModel::name(const std::string& key, std::size_t position) const {
  const auto found = summaries_.find(key);
  if (found != summaries_.end() && found->second.displayName && !found->second.displayName->empty()) {
    return *found->second.displayName;
  }
  return l10n::AppLocalizations(formats().words()).identitiesPaneFallbackName(static_cast<std::int64_t>(position) + 1);
}

std::vector<IdentityRow> IdentitiesPaneModel::rows() const {
  const std::vector<std::string> keys = deps_.identityKeys();
  const std::optional<std::string> activeKey = deps_.activeKey();
  std::vector<std::string> ordered;
  ordered.reserve(keys.size());
  for (const auto& key : keys) {
    if (activeKey && key == *activeKey) ordered.push_back(key);
  }
  for (const auto& key : keys) {
    if (!activeKey || key != *activeKey) ordered.push_back(key);
  }
  std::vector<IdentityRow> rows;
  rows.reserve(ordered.size());
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    IdentityRow row;
    row.key = ordered[i];
    row.name = name(row.key, i);
    row.shortKey = shortIdentityKey(row.key);
    row.letter = avatarInitial(row.name);
    const auto found = summaries_.find(row.key);
    if (found != summaries_.end() && found->second.avatarData && !found->second.avatarData->empty()) {
      row.avatar = found->second.avatarData;
    }
    row.active = activeKey && row.key == *activeKey;
    row.selected = selectedKey_ && row.key == *selectedKey_;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> IdentitiesPaneModel::detailKey() const {
  if (!selectedKey_) return std::nullopt;
  const std::vector<std::string> keys = deps_.identityKeys();
  if (std::find(keys.begin(), keys.end(), *selectedKey_) == keys.end()) return std::nullopt;
  return selectedKey_;
}

std::string IdentitiesPaneModel::detailStackId() const {
  const std::optional<std::string> key = detailKey();
  if (!key) return {};
  return *key + "#" + std::to_string(detailGeneration_);
}

void IdentitiesPaneModel::select(const std::string& key) {
  if (selectedKey_ && *selectedKey_ == key) return;
  selectedKey_ = key;
  notifyListeners();
}

void IdentitiesPaneModel::copyKey(const std::string& key) {
  deps_.copyToClipboard(key);
  deps_.snacks.show(identities_pane_model::plain(l10n::AppLocalizations(formats().words()).identitiesPaneKeyCopied()));
}

Future<void> IdentitiesPaneModel::createIdentity() {
  const LifeRef life = life_;
  if (creating_) co_return;
  creating_ = true;
  notifyListeners();
  // Taken now, before any wait.
  const SnackHandle snacks = deps_.snacks;
  const l10n::AppLocalizations texts(formats().words());
  const std::string createdText = texts.identitiesPaneCreated();
  const std::string failedLead = texts.failedCreateIdentity();
  std::exception_ptr failure;
  try {
    Future<crypto::SecretBytes> generating = deps_.generatePhrase();
    crypto::SecretBytes phrase = co_await generating;
    Future<void> storing = deps_.createIdentityAccount(std::move(phrase));
    co_await storing;
    snacks.show(identities_pane_model::plain(createdText));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && life.alive()) deps_.showError(snacks, failure, failedLead);
  if (life.alive()) {
    creating_ = false;
    notifyListeners();
  }
  if (!life.alive()) co_return;
  Future<void> loading = loadProfiles();
  co_await loading;
}

void IdentitiesPaneModel::detailClosed() {
  const LifeRef life = life_;
  later([this, life] {
    if (!life.alive()) return;
    selectedKey_ = deps_.activeKey();
    ++detailGeneration_;
    notifyListeners();
    Future<void> loading = loadProfiles();
    (void)loading;
  });
}

void IdentitiesPaneModel::imported() {
  notifyListeners();
  Future<void> loading = loadProfiles();
  (void)loading;
}

}  // namespace qm::ui
